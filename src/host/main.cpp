// The program's entry point and the whole life of the process: command line, scripted
// input, start-up, the run, and shutdown.
//
// Everything that happens while the game runs happens in nes_frame_callback (frame.cpp).
#include <SDL3/SDL.h>
// Windows: its entry point, which hands main() the command line as UTF-8.
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "controls_link.h"
#include "files.h"
#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "host.h"
#include "input.h"
#include "pacing.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "runtime/trace.h"
#include "runtime/utf8_path.h"
#include "slots.h"
#include "suspend.h"
#include "time_controls.h"
#include "ui/run_status.h"
#include "ui/start_over.h"
#include "ui/ui.h"
#include "window.h"

// ---- data ---------------------------------------------------------------------------

static const char USAGE[] =
    "usage: velvet-comet [options] [rom.nes]\n"
    "  (without a ROM argument the remembered ROM is used, or you are asked once)\n"
    "  --interpret         run everything in the interpreter (reference mode)\n"
    "  --trace FILE        record code the interpreter had to run (feeds the recompiler)\n"
    "  --region ntsc|pal   override the ROM header's region\n"
    "  --scale N           window scale (default 3)\n"
    "  --no-audio\n"
    "  --headless          no window/audio, run as fast as possible\n"
    "  --frames N          quit after N frames\n"
    "  --input FILE        scripted input: lines of '<frame> <buttons>' (ABsSUDLR)\n"
    "  --screenshot FILE   save a BMP of the last frame on exit\n"
    "  --cheat ID[=N]      enable a cheat, e.g. invincible or stage_select=5\n"
    "  --overclock         remove slowdown (extra CPU time per frame)\n"
    "  --no-overclock      keep the console's own CPU time per frame (slowdown stays)\n"
    "  --no-flicker        draw more than 8 sprites per line\n"
    "  --save-state-at N FILE   save a state at frame N\n"
    "  --load-state FILE   start from a save state\n"
    "  --skip-at N         trigger Quick skip at frame N (testing)\n"
    "  --watch ADDR        with --interpret: log instructions that change RAM byte ADDR (hex)\n"
    "  --ram-log FILE      append the 2 KiB of RAM every frame (for finding cheats)\n"
    "  --rewind-at F N     at frame F, go back N frames (testing)\n"
    "  --run-ahead N       show the picture N frames ahead, 0-2 (a quicker answer to the pad)\n"
    "  -h, --help          print this list and exit\n";

// What the command line sets beyond G and the runtime options.
struct command_line {
    const char* rom_path;     // the last word that is not an option
    const char* region;       // --region WORD, or null for the header's region
    const char* load_state;   // --load-state FILE
    int scale;                // --scale N
};

enum { PARSE_OK = -1 };  // otherwise the parse result is the exit status

// Largest window scale: a window of 8192 x 7680.
static const int64_t SCALE_MAX = 32;

// ---- command line -------------------------------------------------------------------

static void usage() { std::fputs(USAGE, stderr); }

// The whole word is a decimal number from lo to hi. Junk or an overflow is refused rather
// than read as 0 or clamped, which would turn a typo into an endless run.
static bool whole_number(const char* word, int64_t lo, int64_t hi, int64_t* out) {
    const char* digits = word[0] == '-' ? word + 1 : word;
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char* end;
    long long value = std::strtoll(word, &end, 10);
    if (errno != 0 || *end != 0 || value < lo || value > hi) return false;
    *out = value;
    return true;
}

// A RAM address in hexadecimal digits (an optional "0x" allowed), $0000-$FFFF.
static bool hex_address(const char* word, int32_t* out) {
    const char* digits = word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? word + 2 : word;
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end;
    long value = std::strtol(word, &end, 16);
    if (errno != 0 || *end != 0 || value > 0xFFFF) return false;
    *out = int32_t(value);
    return true;
}

// --cheat ID[=N]: PARSE_OK, or 2 after the message for an unknown id or a value out of range.
static int apply_cheat(const char* arg) {
    char id[64];
    std::snprintf(id, sizeof id, "%s", arg);
    int64_t value = 1;
    bool number = true;
    if (char* eq = std::strchr(id, '=')) {
        *eq = 0;
        number = whole_number(eq + 1, INT32_MIN, INT32_MAX, &value);
    }
    for (int32_t i = 0; i < nes_cheat_count; i++) {
        const nes_cheat_def& def = nes_cheat_defs[i];
        if (std::strcmp(def.id, id) != 0) continue;
        int largest = def.choice_count ? def.choice_count : 1;  // 0 choices: on/off
        if (!number || value < 1 || value > largest) {
            std::fprintf(stderr, "cheat '%s' takes 1..%d\n", id, largest);
            return 2;
        }
        nes_cheats[i] = uint8_t(value);
        return PARSE_OK;
    }
    std::fprintf(stderr, "unknown cheat '%s'\n", id);
    return 2;
}

// The options and the words each takes after it, as the usage text names them.
enum option_id {
    OPT_INTERPRET, OPT_TRACE, OPT_REGION, OPT_SCALE, OPT_NO_AUDIO, OPT_HEADLESS, OPT_FRAMES,
    OPT_INPUT, OPT_SCREENSHOT, OPT_CHEAT, OPT_OVERCLOCK, OPT_NO_OVERCLOCK, OPT_NO_FLICKER,
    OPT_SAVE_STATE_AT, OPT_LOAD_STATE, OPT_SKIP_AT, OPT_WATCH, OPT_RAM_LOG, OPT_REWIND_AT,
    OPT_RUN_AHEAD, OPT_COUNT
};

struct option_def {
    const char* name;
    int words;          // arguments it takes
    const char* shown;  // their names, for the message about a missing one
};

static const option_def OPTIONS[OPT_COUNT] = {
    {"--interpret", 0, ""},        {"--trace", 1, "FILE"},        {"--region", 1, "ntsc|pal"},
    {"--scale", 1, "N"},           {"--no-audio", 0, ""},         {"--headless", 0, ""},
    {"--frames", 1, "N"},          {"--input", 1, "FILE"},        {"--screenshot", 1, "FILE"},
    {"--cheat", 1, "ID[=N]"},      {"--overclock", 0, ""},        {"--no-overclock", 0, ""},
    {"--no-flicker", 0, ""},       {"--save-state-at", 2, "N FILE"}, {"--load-state", 1, "FILE"},
    {"--skip-at", 1, "N"},         {"--watch", 1, "ADDR"},        {"--ram-log", 1, "FILE"},
    {"--rewind-at", 2, "F N"},     {"--run-ahead", 1, "N"},
};

static int option_of(const char* word) {
    for (int i = 0; i < OPT_COUNT; i++)
        if (!std::strcmp(word, OPTIONS[i].name)) return i;
    return -1;
}

// One line naming the option and the word at fault; the usage text follows it.
static bool refuse_number(const char* option, const char* word, int64_t lo, int64_t hi) {
    if (hi == INT64_MAX)
        std::fprintf(stderr, "error: %s takes a whole number from %lld up, not '%s'\n", option,
                     (long long)lo, word);
    else
        std::fprintf(stderr, "error: %s takes a whole number from %lld to %lld, not '%s'\n", option,
                     (long long)lo, (long long)hi, word);
    return false;
}

static bool number_argument(const char* option, const char* word, int64_t lo, int64_t hi, int64_t* out) {
    return whole_number(word, lo, hi, out) || refuse_number(option, word, lo, hi);
}

// What one option does with its words (args[0], args[1]); false after the line that says
// what is wrong with them.
static bool apply_option(int id, char** args, command_line* cl, nes_options_t* opt, int* cheat_status) {
    const char* name = OPTIONS[id].name;
    int64_t n = 0;
    switch (option_id(id)) {
    case OPT_INTERPRET: opt->interpret = 1; return true;
    case OPT_TRACE: opt->trace_path = args[0]; return true;
    case OPT_REGION: cl->region = args[0]; return true;
    case OPT_SCALE:
        if (!number_argument(name, args[0], 1, SCALE_MAX, &n)) return false;
        cl->scale = int(n);
        return true;
    case OPT_NO_AUDIO: G.no_audio = true; return true;
    case OPT_HEADLESS: G.headless = true; return true;
    case OPT_FRAMES: return number_argument(name, args[0], 0, INT64_MAX, &G.max_frames);  // 0: no limit
    case OPT_INPUT: G.input_path = args[0]; return true;
    case OPT_SCREENSHOT: G.screenshot_path = args[0]; return true;
    case OPT_CHEAT: *cheat_status = apply_cheat(args[0]); return *cheat_status == PARSE_OK;
    case OPT_OVERCLOCK: ui_config.remove_slowdown = true; return true;
    case OPT_NO_OVERCLOCK: ui_config.remove_slowdown = false; return true;
    case OPT_NO_FLICKER: ui_config.no_flicker = true; return true;
    case OPT_SAVE_STATE_AT:
        if (!number_argument(name, args[0], 0, INT64_MAX, &G.save_state_at)) return false;
        G.save_state_path = args[1];
        return true;
    case OPT_LOAD_STATE: cl->load_state = args[0]; return true;
    case OPT_SKIP_AT: return number_argument(name, args[0], 0, INT64_MAX, &G.skip_at);  // 0: none
    case OPT_WATCH:
        if (hex_address(args[0], &opt->watch_addr)) return true;
        std::fprintf(stderr, "error: %s takes a RAM address in hexadecimal digits, 0-FFFF, not '%s'\n",
                     name, args[0]);
        return false;
    case OPT_RAM_LOG: G.ram_log_path = args[0]; return true;  // opened once the ROM is known
    case OPT_REWIND_AT:
        // One rewind per run: a second would silently replace the first.
        if (time_config.rewind_at != 0) {
            std::fprintf(stderr, "error: %s is given twice; a run goes back once\n", name);
            return false;
        }
        return number_argument(name, args[0], 1, INT64_MAX, &time_config.rewind_at) &&
               number_argument(name, args[1], 1, INT64_MAX, &time_config.rewind_frames);
    case OPT_RUN_AHEAD:
        if (!number_argument(name, args[0], 0, RUN_AHEAD_MAX, &n)) return false;
        time_config.run_ahead = int32_t(n);
        time_config.run_ahead_given = true;
        return true;
    case OPT_COUNT: break;
    }
    return false;
}

// Reads the words after the program name from left to right. An option is recognised only
// when all of its arguments are present and its numbers are whole numbers in range;
// checks happen while scanning, so nothing after a rejected word is looked at. A rejected
// word is named in one line before the usage text.
static int parse_command_line(int argc, char** argv, command_line* cl, nes_options_t* opt) {
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (w[0] != '-') {
            cl->rom_path = w;
            continue;
        }
        if (!std::strcmp(w, "--help") || !std::strcmp(w, "-h")) {
            std::fputs(USAGE, stdout);  // asked for: no error, and the list can be paged
            return 0;
        }
        const int id = option_of(w);
        if (id < 0) {
            std::fprintf(stderr, "error: unknown option '%s'\n", w);
            usage();
            return 2;
        }
        const option_def& o = OPTIONS[id];
        if (argc - 1 - i < o.words) {
            std::fprintf(stderr, "error: %s needs %s after it\n", o.name, o.shown);
            usage();
            return 2;
        }
        int cheat_status = PARSE_OK;
        if (!apply_option(id, argv + i + 1, cl, opt, &cheat_status)) {
            if (cheat_status != PARSE_OK) return cheat_status;  // its own message, no usage
            usage();
            return 2;
        }
        i += o.words;
    }
    return PARSE_OK;
}

// ---- files of the run ---------------------------------------------------------------

// An output named on the command line must not be one of the run's inputs: writing it
// would destroy the ROM, the script or the state the run starts from. (Saving over the
// state that was loaded is fine: it is read before anything is written.)
static bool outputs_spare_inputs(const char* rom, const command_line& cl, const nes_options_t& opt) {
    struct named { const char* what; const char* path; };
    const named outputs[] = {{"RAM log", G.ram_log_path}, {"screenshot", G.screenshot_path},
                             {"save state", G.save_state_path}, {"trace", opt.trace_path}};
    const named inputs[] = {{"ROM", rom}, {"input script", G.input_path}, {"state to load", cl.load_state}};
    for (const named& out : outputs) {
        for (const named& in : inputs) {
            if (!out.path || !in.path || !same_file(out.path, in.path)) continue;
            if (out.path == G.save_state_path && in.path == cl.load_state) continue;
            std::fprintf(stderr, "error: the %s file %s is the %s\n", out.what, out.path, in.what);
            return false;
        }
    }
    return true;
}

static bool open_ram_log() {
    if (!G.ram_log_path) return true;
    G.ram_log = nes_fopen(G.ram_log_path, "wb");
    if (G.ram_log) return true;
    std::fprintf(stderr, "error: cannot write the RAM log %s: %s\n", G.ram_log_path, std::strerror(errno));
    return false;
}

// The --save-state-at frame must come in this run: after the frame the run starts from
// (a loaded state's), and not after the frame limit.
static bool save_frame_reachable() {
    if (!G.save_state_path) return true;
    uint64_t first = nes_ppu_frame_count() + 1;
    uint64_t last = G.max_frames == 0 ? UINT64_MAX : std::max(uint64_t(G.max_frames), first);
    uint64_t at = uint64_t(G.save_state_at);
    if (at >= first && at <= last) return true;
    std::fprintf(stderr, "error: frame %lld of --save-state-at is never reached in this run\n",
                 (long long)G.save_state_at);
    return false;
}

// Closes the RAM log (its last records reach the file only now) and says which file the
// command line asked for was not written.
static void finish_outputs() {
    if (G.ram_log && std::fclose(G.ram_log) != 0) {
        std::fprintf(stderr, "error: cannot write the RAM log %s\n", G.ram_log_path);
        G.output_failed = true;
    }
    G.ram_log = nullptr;
    if (G.save_state_path && !G.state_save_tried) {
        std::fprintf(stderr, "error: the run ended before frame %lld of --save-state-at; no state saved\n",
                     (long long)G.save_state_at);
        G.output_failed = true;
    }
}

// ---- start-up steps -----------------------------------------------------------------

// Headless: on standard error only. Windowed: also in a message box over the game window.
static void startup_error(const char* message) {
    std::fprintf(stderr, "error: %s\n", message);
    if (!G.headless) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Velvet Comet", message, G.window);
}

// The path that rom_find or the welcome screen allocated; it lives as long as the process
// (or until another ROM is chosen).
static char* found_rom_path;

// The command line's ROM, else one found without asking, else (windowed) the welcome
// screen's; null after the message when there is none.
static const char* find_rom(const command_line& cl) {
    if (cl.rom_path) return cl.rom_path;
    if ((found_rom_path = rom_find())) return found_rom_path;
    if (!G.headless) {
        if ((found_rom_path = rom_picker_run(G.window, G.renderer))) return found_rom_path;
        std::fputs("no ROM chosen, exiting\n", stderr);
        return nullptr;
    }
    std::fputs("error: ROM not found. Pass the path to your Velvet Comet dump.\n", stderr);
    usage();
    return nullptr;
}

// A ROM path on a folder, device or FIFO is refused before opening: a FIFO would block.
// False with the reason in err (of ROM_MSG_SIZE bytes).
static bool load_cartridge(const char* path, char* err) {
    std::fprintf(stderr, "ROM: %s\n", path);
    if (!is_regular_file(path))
        std::snprintf(err, ROM_MSG_SIZE, "cannot open %s", path);
    else if (nes_cart_load(path, err, ROM_MSG_SIZE) && nes_mapper_init(err, ROM_MSG_SIZE))
        return true;
    return false;
}

// The ROM the run starts with, loaded: the command line's (or, headless, the one found),
// which ends the program with a message when it cannot be loaded; windowed, a ROM found
// without asking that cannot be loaded brings the welcome screen, with the reason, until
// the player chooses one that can (or gives up: null).
static const char* load_first_rom(const char* path, const command_line& cl) {
    char err[ROM_MSG_SIZE] = "";
    while (!load_cartridge(path, err)) {
        if (cl.rom_path || G.headless) {
            startup_error(err);
            return nullptr;
        }
        std::fprintf(stderr, "error: %s\n", err);
        char reason[2 * ROM_MSG_SIZE], why[ROM_MSG_SIZE + 8];
        if (check_rom(path, why) != ROM_UNUSABLE) std::snprintf(why, sizeof why, "%s.", err);
        std::snprintf(reason, sizeof reason, "The ROM found at start can't be used. %s", why);
        SDL_free(found_rom_path);
        found_rom_path = rom_picker_run(G.window, G.renderer, reason);
        if (!found_rom_path) {
            std::fputs("no ROM chosen, exiting\n", stderr);
            return nullptr;
        }
        path = found_rom_path;
    }
    return path;
}

// The generated code belongs to one ROM; any other runs wholly in the interpreter, without
// cheats (neither from the command line nor from the settings).
static void check_rom_version(const char* path, nes_options_t* opt) {
    ui_cheats_available = true;  // a ROM chosen from the menu is looked at afresh
    if (nes_cart_state.prg_crc32 == nes_recomp_prg_crc32) {
        // The right ROM, but code generated without the game tables' hooks: no cheats.
        if (nes_recomp_hooks) return;
        std::fputs("warning: the cheats and markers do not fit the ROM this build was recompiled "
                   "from; cheats disabled.\n", stderr);
        ui_cheats_available = false;
        std::memset(nes_cheats, 0, size_t(nes_cheat_count));
        return;
    }
    // A build without native code has no version to compare with: every ROM is as good.
    if (!build_facts_now().native_code)
        std::fprintf(stderr, "%s runs in the interpreter: this build has no native code; cheats disabled.\n",
                     path);
    else
        std::fprintf(stderr,
                     "warning: %s is not the ROM this build was recompiled from (PRG CRC32 %08X, "
                     "expected %08X); running in the interpreter, cheats disabled.\n",
                     path, unsigned(nes_cart_state.prg_crc32), unsigned(nes_recomp_prg_crc32));
    opt->interpret = 1;
    ui_cheats_available = false;
    std::memset(nes_cheats, 0, size_t(nes_cheat_count));
}

static bool load_start_state(const char* path) {
    char err[256] = "";
    if (!is_regular_file(path))
        std::snprintf(err, sizeof err, "no save state in this slot");  // the loader's words
    else if (nes_state_load(path, err, sizeof err))
        return true;
    std::fprintf(stderr, "error: %s: %s\n", path, err);
    return false;
}

// ---- another ROM from the menu --------------------------------------------------------

// The command line's options, and the region word, for each start.
static nes_options_t start_options;
static const char* start_region;

// Power-on with the loaded cartridge in the command line's modes and its region.
static void start_machine(const char* path) {
    nes_options_t options = start_options;
    check_rom_version(path, &options);
    options.pal = nes_cart_state.pal;
    if (start_region) options.pal = std::strcmp(start_region, "pal") == 0;
    nes_power_on(&options);
}

// The ROM the game runs, for the messages of a new start.
static char running_rom[4096];

static void restart_pacing() {
    G.frame_ns = frame_period_ns(nes_frame_hz());
    G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;
}

// The menu's "Start over" at a safe point: the running ROM from power-on, with a new
// rewind history.
static void start_over(void*) {
    if (G.audio_stream) SDL_ClearAudioStream(G.audio_stream);
    start_machine(running_rom);
    if (!time_start()) nes_cpu_state.quit = 1;
    restart_pacing();
    std::fputs("started over from power-on\n", stderr);
    ui_toast("Started over from power-on");
}

// "Choose another ROM..." at a safe point: the welcome screen, then the game starts afresh
// with the chosen ROM. "Back to the game" goes on where the game stood; closing the window
// ends the run.
static void choose_another_rom(void*) {
    if (G.audio_stream) SDL_ClearAudioStream(G.audio_stream);
    const char* reason = nullptr;
    char err[ROM_MSG_SIZE];
    for (;;) {
        bool back = false;
        char* chosen = rom_picker_run(G.window, G.renderer, reason, &back);
        if (back) break;
        if (!chosen) {
            std::fputs("no ROM chosen, exiting\n", stderr);
            nes_cpu_state.quit = 1;
            return;
        }
        SDL_free(found_rom_path);
        found_rom_path = chosen;
        if (load_cartridge(chosen, err)) {
            std::snprintf(running_rom, sizeof running_rom, "%s", chosen);
            start_machine(chosen);
            // A fresh history: nothing of the other ROM can be gone back to.
            if (!time_start()) nes_cpu_state.quit = 1;
            break;
        }
        // The copy was checked before it was installed; a failure now is the system's.
        std::fprintf(stderr, "error: %s\n", err);
        reason = err;
    }
    restart_pacing();
}

static void print_statistics() {
    std::fprintf(stderr,
                 "frames: %llu, recompiled entries: %llu, interpreted blocks: %llu "
                 "(%llu instructions, %llu unique)\n",
                 (unsigned long long)nes_ppu_frame_count(),
                 (unsigned long long)nes_stats_state.recompiled_entries,
                 (unsigned long long)nes_stats_state.interpreted_blocks,
                 (unsigned long long)nes_stats_state.interpreted_instructions,
                 (unsigned long long)nes_stats_state.unique_blocks);
    if (!G.headless)
        std::fprintf(stderr, "audio: %llu samples fed in %llu frames\n",
                     (unsigned long long)G.audio_samples_fed,
                     (unsigned long long)nes_ppu_frame_count());
}

// The folder variables of the XDG base-directory convention, which counts an empty value
// as unset. SDL takes an empty one for a folder name: XDG_DATA_HOME="" would put the data
// folder at /velvet-comet-recomp.
static void unset_empty_xdg_folders() {
#ifndef _WIN32  // the data folder is SDL's per-user folder there, whatever these say
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* value = std::getenv(name);
        if (value && !*value) unsetenv(name);
    }
#endif
}

// A pipe whose reader has gone (standard error into a closed `| head`, a FIFO given as an
// output) makes the write fail with EPIPE, which the writer reports, instead of ending the
// game. A handler rather than SIG_IGN: an ignored signal stays ignored in the programs SDL
// starts (the file manager), a handler does not.
#ifdef SIGPIPE
static void broken_pipe(int) {}
#endif

static void ignore_broken_pipes() {
#ifdef SIGPIPE
    struct sigaction action = {};
    action.sa_handler = broken_pipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
#endif
}

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    console_attach();
    unset_empty_xdg_folders();
#ifdef SIGXFSZ
    // Beyond a file-size limit a write then fails with an error the save, RAM log and
    // trace report, instead of the process being killed in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    ignore_broken_pipes();
    command_line cl = {};
    cl.scale = 0;  // none given: the remembered window, else the default scale
    nes_options_t options = {};
    options.watch_addr = -1;

    int status = parse_command_line(argc, argv, &cl, &options);
    if (status != PARSE_OK) return status;

    if (G.input_path && !read_script(G.input_path)) {
        std::fprintf(stderr, "error: cannot read %s\n", G.input_path);
        return 1;
    }

    controls_connect();  // before the menu reads controls.ini
    if (!G.headless && !start_windowed(cl.scale)) return 1;

    const char* path = find_rom(cl);
    if (!path) return 1;
    if (!outputs_spare_inputs(path, cl, options)) return 2;
    if (!(path = load_first_rom(path, cl))) return 1;

    if (!G.headless) open_audio_stream();
    if (!open_ram_log()) return 1;

    start_options = options;
    start_region = cl.region;
    std::snprintf(running_rom, sizeof running_rom, "%s", path);
    start_machine(path);
    if (!G.headless) {
        G.choose_another_rom = choose_another_rom;
        ui_set_start_over(start_over);
    }
    // The log said why; the player is told what it means for the game.
    if (!G.headless && !app_data_dir())
        ui_toast_for("No data folder: settings, saves\nand screenshots are not kept", UI_START_TOAST_MS);
    if (cl.load_state && !load_start_state(cl.load_state)) return 1;
    resume_at_start(cl.load_state || G.input_path);
    if (!save_frame_reachable()) return 1;
    if (!time_start()) return 1;

    restart_pacing();

    nes_run();

    std::fputs("exiting normally\n", stderr);
    if (G.screenshot_path && !save_screenshot(G.screenshot_path)) G.output_failed = true;
    const bool trace_written = nes_shutdown();
    if (!trace_written) G.output_failed = true;
    print_statistics();
    finish_outputs();
    suspend_at_exit();  // the machine as nes_run left it: nothing since has changed it
    if (!G.headless) end_windowed();
    return G.output_failed ? 1 : 0;
}
