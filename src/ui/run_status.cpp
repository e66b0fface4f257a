// The build's facts and the words for what the game runs.
#include "run_status.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <initializer_list>

#include "generated/recomp.h"
#include "rom.h"
#include "runtime/cart.h"
#include "runtime/run.h"

// ---- data ---------------------------------------------------------------------------

static build_facts g_facts;
// A separate flag is needed because both facts being false is a valid answer, so g_facts alone
// can't show whether it was filled in.
static bool g_facts_known;

// ---- the build ----------------------------------------------------------------------

static bool has_native_code() {
    // The table holds two entries for each bank, hence twice the count: 8 banks mean indices 0 to
    // 15. One non-null entry is enough; with no banks the loop never runs and the answer is false.
    for (int32_t i = 0; i < 2 * nes_recomp_bank_count; i++)
        if (nes_recomp_table[i]) return true;
    return false;
}

// CMake leaves its cache at the top of every build folder; no package carries one.
static bool in_build_folder() {
    // SDL keeps ownership of this string, so it isn't freed here.
    const char* base = SDL_GetBasePath();
    if (!base) return false;
    char path[4096];
    SDL_PathInfo info;
    // Looks beside the program and two folders above it: a program in build/a/b/ finds
    // build/CMakeCache.txt through the second name. A path too long for the buffer counts as not
    // found, and so does a folder of that name.
    for (const char* up : {"CMakeCache.txt", "../../CMakeCache.txt"})
        if (rom_join(base, up, path, sizeof path) && SDL_GetPathInfo(path, &info) &&
            info.type == SDL_PATHTYPE_FILE)
            return true;
    return false;
}

// The table scan and the file lookups run on the first call only, unless build_facts_set came
// before it. The reference is to the one shared object, so a later build_facts_set shows through
// it too.
const build_facts& build_facts_now() {
    if (!g_facts_known) {
        g_facts = {has_native_code(), in_build_folder()};
        g_facts_known = true;
    }
    return g_facts;
}

// Raising the flag as well keeps the next build_facts_now from overwriting these values with
// detected ones.
void build_facts_set(const build_facts& facts) {
    g_facts = facts;
    g_facts_known = true;
}

// ---- the mode -----------------------------------------------------------------------

run_mode run_mode_of(const build_facts& build, bool rom_matches, bool interpret_only) {
    // The order decides which reason is reported when several hold: without native code, a ROM
    // that doesn't match and --interpret still give RUN_NO_NATIVE_CODE.
    if (!build.native_code) return RUN_NO_NATIVE_CODE;
    if (!rom_matches) return RUN_OTHER_VERSION;
    // Reached only when native code exists and the ROM matches, so RUN_ASKED means that native
    // code could have run.
    return interpret_only ? RUN_ASKED : RUN_NATIVE;
}

run_mode run_mode_now() {
    // Worked out afresh on each call, so the result follows the cartridge state, while the build
    // facts stay cached.
    return run_mode_of(build_facts_now(), nes_cart_state.prg_crc32 == nes_recomp_prg_crc32,
                       nes_interpret_only());
}

// ---- the words ----------------------------------------------------------------------

// How a player of a build without native code gets one: from the source, which builds on
// Linux; the Windows program is cross-built there.
#ifdef _WIN32
static const char MADE_FROM_SOURCE_HELP[] =
    "This build runs every ROM in the 6502 interpreter. Native code is made from your own ROM "
    "by building the game from its source with it, on Linux: make windows ROM=your-dump.nes "
    "makes a Windows program of your own.";
static const char MADE_FROM_SOURCE_WELCOME[] =
    "This build runs every ROM in the interpreter; native code is made from your own ROM by "
    "building the game from its source on Linux (make windows ROM=your-dump.nes).";
#else
static const char MADE_FROM_SOURCE_HELP[] =
    "This build runs every ROM in the 6502 interpreter. Native code is made from your own ROM "
    "by building the game from its source with it: make run ROM=your-dump.nes, or make package "
    "or make windows with ROM= for packages of your own.";
static const char MADE_FROM_SOURCE_WELCOME[] =
    "This build runs every ROM in the interpreter; native code is made from your own ROM by "
    "building the game from its source (make run ROM=your-dump.nes).";
#endif

// Returns string literals, which the caller must not release. RUN_ASKED has no case of its own and
// takes the default.
const char* run_status_line(run_mode mode) {
    switch (mode) {
    case RUN_NATIVE: return "Runs native code made from this ROM.";
    case RUN_NO_NATIVE_CODE: return "Runs in the interpreter: this build has no native code.";
    case RUN_OTHER_VERSION:
        return "Runs in the interpreter: this ROM isn't the version this build was made from.";
    default: return "Runs in the interpreter, as the command line asked (--interpret).";
    }
}

// Fills buf with at most size bytes, terminator included, cutting longer text. Only the native and
// other-version texts use rom, and only the latter uses built.
void run_status_help(run_mode mode, const build_facts& build, uint32_t rom, uint32_t built,
                     char* buf, size_t size) {
    switch (mode) {
    case RUN_NATIVE:
        // The cast matches %X whatever type uint32_t is; 08 keeps leading zeros, so 0x1A2B prints
        // as 00001A2B.
        std::snprintf(buf, size,
                      "The game's 6502 program was translated ahead of time into native code from "
                      "this ROM (PRG CRC-32 %08X); what the translation could not find runs in the "
                      "interpreter.",
                      unsigned(rom));
        return;
    case RUN_NO_NATIVE_CODE:
        std::snprintf(buf, size, "%s",
                      build.source_build
                          ? "This build runs every ROM in the 6502 interpreter. Native code is made "
                            "from your own ROM when the game is built with it: the next make run "
                            "builds it for the ROM installed in the data folder (make run "
                            "ROM=your-dump.nes for another one)."
                          : MADE_FROM_SOURCE_HELP);
        return;
    case RUN_OTHER_VERSION:
        // The build's checksum comes first and the loaded ROM's second, as the sentence names
        // them. The closing %s adds the make hint, or nothing outside a build folder.
        std::snprintf(buf, size,
                      "This build's native code was made from another ROM (PRG CRC-32 %08X; this "
                      "one's is %08X), so the whole game runs in the interpreter: slower, and with "
                      "cheats disabled.%s",
                      unsigned(built), unsigned(rom),
                      build.source_build ? " make run ROM=your-dump.nes builds native code for this one." : "");
        return;
    default:
        std::snprintf(buf, size,
                      "Started with --interpret: the whole game runs in the interpreter, the "
                      "reference that the native code is compared with.");
        return;
    }
}

const char* run_status_cheats(run_mode mode) {
    // Handled apart because in such a build no ROM, not even the supported one, would be enough.
    if (mode == RUN_NO_NATIVE_CODE)
        return "Cheats need a build with native code made from the supported ROM version (Europe).";
    return "Cheats need the supported ROM version (Europe).";
}

// Having nothing to say is an empty string, never null: the welcome window tests note[0] without a
// null check.
const char* run_status_welcome(const build_facts& build) {
    if (build.native_code) return "";
    return build.source_build
               ? "This build runs every ROM in the interpreter. Once your ROM is installed, the "
                 "next make run builds native code for it."
               : MADE_FROM_SOURCE_WELCOME;
}

const char* run_status_installed(const build_facts& build) {
    // The message promises that the next make run builds native code, so it is kept to source
    // builds that have none yet. The empty string makes rom_picker_run skip the toast.
    if (build.native_code || !build.source_build) return "";
    return "ROM installed. It runs in the interpreter now; the next make run builds native code for it.";
}
