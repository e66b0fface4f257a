// The program's entry point and the whole life of the process: command line, scripted
// input, start-up, the run, and shutdown.
//
// Everything that happens while the game runs happens in nes_frame_callback (frame.cpp).
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "host.h"
#include "input.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "runtime/trace.h"
#include "slots.h"
#include "ui/ui.h"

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
    "  --no-flicker        draw more than 8 sprites per line\n"
    "  --save-state-at N FILE   save a state at frame N\n"
    "  --load-state FILE   start from a save state\n"
    "  --skip-at N         trigger Quick skip at frame N (testing)\n"
    "  --watch ADDR        with --interpret: log instructions that change RAM byte ADDR (hex)\n"
    "  --ram-log FILE      append the 2 KiB of RAM every frame (for finding cheats)\n";

// What the command line sets beyond G and the runtime options.
struct command_line {
    const char* rom_path;     // the last word that is not an option
    const char* region;       // --region WORD, or null for the header's region
    const char* load_state;   // --load-state FILE
    int scale;                // --scale N
};

enum { PARSE_OK = -1 };  // otherwise the parse result is the exit status

// ---- command line -------------------------------------------------------------------

static void usage() { std::fputs(USAGE, stderr); }

// --cheat ID[=N]: PARSE_OK, or 2 after the message for an unknown id or a value out of range.
static int apply_cheat(const char* arg) {
    char id[64];
    std::snprintf(id, sizeof id, "%s", arg);
    int value = 1;
    if (char* eq = std::strchr(id, '=')) {
        *eq = 0;
        value = std::atoi(eq + 1);
    }
    for (int32_t i = 0; i < nes_cheat_count; i++) {
        const nes_cheat_def& def = nes_cheat_defs[i];
        if (std::strcmp(def.id, id) != 0) continue;
        int largest = def.choice_count ? def.choice_count : 1;  // 0 choices: on/off
        if (value < 1 || value > largest) {
            std::fprintf(stderr, "cheat '%s' takes 1..%d\n", id, largest);
            return 2;
        }
        nes_cheats[i] = uint8_t(value);
        return PARSE_OK;
    }
    std::fprintf(stderr, "unknown cheat '%s'\n", id);
    return 2;
}

// Reads the words after the program name from left to right. An option is recognised only
// when all of its arguments are present; checks happen while scanning, so nothing after a
// rejected word is looked at.
static int parse_command_line(int argc, char** argv, command_line* cl, nes_options_t* opt) {
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        int left = argc - 1 - i;  // words after this one
        if (w[0] != '-') {
            cl->rom_path = w;
        } else if (!std::strcmp(w, "--interpret")) {
            opt->interpret = 1;
        } else if (!std::strcmp(w, "--trace") && left >= 1) {
            opt->trace_path = argv[++i];
        } else if (!std::strcmp(w, "--region") && left >= 1) {
            cl->region = argv[++i];
        } else if (!std::strcmp(w, "--scale") && left >= 1) {
            cl->scale = std::atoi(argv[++i]);
        } else if (!std::strcmp(w, "--no-audio")) {
            G.no_audio = true;
        } else if (!std::strcmp(w, "--headless")) {
            G.headless = true;
        } else if (!std::strcmp(w, "--frames") && left >= 1) {
            G.max_frames = std::atol(argv[++i]);
        } else if (!std::strcmp(w, "--input") && left >= 1) {
            G.input_path = argv[++i];
        } else if (!std::strcmp(w, "--screenshot") && left >= 1) {
            G.screenshot_path = argv[++i];
        } else if (!std::strcmp(w, "--cheat") && left >= 1) {
            int status = apply_cheat(argv[++i]);
            if (status != PARSE_OK) return status;
        } else if (!std::strcmp(w, "--overclock")) {
            ui_config.remove_slowdown = true;
        } else if (!std::strcmp(w, "--no-flicker")) {
            ui_config.no_flicker = true;
        } else if (!std::strcmp(w, "--save-state-at") && left >= 2) {
            G.save_state_at = std::atol(argv[++i]);
            G.save_state_path = argv[++i];
        } else if (!std::strcmp(w, "--load-state") && left >= 1) {
            cl->load_state = argv[++i];
        } else if (!std::strcmp(w, "--skip-at") && left >= 1) {
            G.skip_at = std::atol(argv[++i]);
        } else if (!std::strcmp(w, "--watch") && left >= 1) {
            opt->watch_addr = int32_t(std::strtol(argv[++i], nullptr, 16));
        } else if (!std::strcmp(w, "--ram-log") && left >= 1) {
            G.ram_log = std::fopen(argv[++i], "wb");  // null: the run goes on without a log
        } else {
            usage();
            return 2;
        }
    }
    return PARSE_OK;
}

// ---- windowed start-up --------------------------------------------------------------

// Log file, version and environment lines, SDL gamepad, audio and video, the window and
// renderer with their driver fallbacks, the menu and fullscreen go here, between the script
// and the ROM. Until they exist a windowed run cannot start.
static bool start_windowed(int scale) {
    (void)scale;
    std::fputs("error: windowed mode is not available in this build yet; use --headless\n", stderr);
    return false;
}

// ---- start-up steps -----------------------------------------------------------------

// The generated code belongs to one ROM; any other runs wholly in the interpreter, without
// cheats (neither from the command line nor from the settings).
static void check_rom_version(const char* path, nes_options_t* opt) {
    if (nes_cart_state.prg_crc32 == nes_recomp_prg_crc32) {
        // The right ROM, but code generated without the game tables' hooks: no cheats.
        if (nes_recomp_hooks) return;
        std::fputs("warning: the cheats and markers do not fit the ROM this build was recompiled "
                   "from; cheats disabled.\n", stderr);
        ui_cheats_available = false;
        std::memset(nes_cheats, 0, size_t(nes_cheat_count));
        return;
    }
    std::fprintf(stderr,
                 "warning: %s is not the ROM this build was recompiled from (PRG CRC32 %08X, "
                 "expected %08X); running in the interpreter, cheats disabled.\n",
                 path, unsigned(nes_cart_state.prg_crc32), unsigned(nes_recomp_prg_crc32));
    opt->interpret = 1;
    ui_cheats_available = false;
    std::memset(nes_cheats, 0, size_t(nes_cheat_count));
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
}

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    command_line cl = {};
    cl.scale = 3;
    nes_options_t options = {};
    options.watch_addr = -1;

    int status = parse_command_line(argc, argv, &cl, &options);
    if (status != PARSE_OK) return status;

    if (G.input_path && !read_script(G.input_path)) {
        std::fprintf(stderr, "error: cannot read %s\n", G.input_path);
        return 1;
    }

    if (!G.headless && !start_windowed(cl.scale)) return 1;

    // The ROM: the command line's, else one found without asking (the welcome screen of a
    // windowed run comes after rom_find).
    const char* path = cl.rom_path;
    if (!path) path = rom_find();
    if (!path) {
        std::fputs("error: ROM not found. Pass the path to your Velvet Comet dump.\n", stderr);
        usage();
        return 1;
    }

    std::fprintf(stderr, "ROM: %s\n", path);
    char err[256] = "";
    if (!nes_cart_load(path, err, sizeof err) || !nes_mapper_init(err, sizeof err)) {
        std::fprintf(stderr, "error: %s\n", err);
        return 1;
    }
    check_rom_version(path, &options);

    options.pal = nes_cart_state.pal;
    if (cl.region) options.pal = std::strcmp(cl.region, "pal") == 0;

    // A windowed run opens its audio stream here.

    nes_power_on(&options);
    if (cl.load_state && !nes_state_load(cl.load_state, err, sizeof err)) {
        std::fprintf(stderr, "error: %s: %s\n", cl.load_state, err);
        return 1;
    }

    G.frame_ns = uint64_t(1000000000.0 / nes_frame_hz());
    G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;

    nes_run();

    std::fputs("exiting normally\n", stderr);
    if (G.screenshot_path) save_screenshot(G.screenshot_path);
    nes_shutdown();
    print_statistics();
    // A windowed run ends the menu (which writes the settings) and SDL here.
    return 0;
}
