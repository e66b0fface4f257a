// What this build is, and whether the game runs its native code or the interpreter, and
// why, in the words the menu, the welcome screen and the ROM check use.
//
// A build made from a player's ROM carries the native code of that ROM; the interpreter
// build (the packages, the Windows zip, `make run` before a ROM was given) carries none and
// runs every ROM in the interpreter, which is no fault of the ROM's.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct build_facts {
    bool native_code;   // generated code is linked in
    bool source_build;  // the program runs from a build folder of the source, where
                        // `make run` makes native code for the installed ROM
};

// Why the game runs what it runs.
enum run_mode : int {
    RUN_NATIVE = 0,      // the native code made from this ROM
    RUN_NO_NATIVE_CODE,  // the interpreter: this build has none
    RUN_OTHER_VERSION,   // the interpreter: the code was made from another ROM
    RUN_ASKED,           // the interpreter: the command line asked for it (--interpret)
};

// ---- interface ----------------------------------------------------------------------

// This build's facts, found once: the table of generated functions, and a CMakeCache.txt
// beside the program (or two folders up, for the builds made per ROM in build/game/KEY/).
const build_facts& build_facts_now();
// Other facts in their place (tests).
void build_facts_set(const build_facts& facts);

// From the facts, whether the loaded ROM is the one the code was made from, and whether the
// run calls generated code at all.
run_mode run_mode_of(const build_facts& build, bool rom_matches, bool interpret_only);
// The game as it runs now.
run_mode run_mode_now();

// The menu's line for a mode ("Runs native code made from this ROM.") and its help: how
// native code is made, or why this ROM has none (rom and built are the PRG CRC-32s of the
// ROM in use and of the one the code was made from).
const char* run_status_line(run_mode mode);
void run_status_help(run_mode mode, const build_facts& build, uint32_t rom, uint32_t built,
                     char* buf, size_t size);

// The cheats section's words when cheats are off.
const char* run_status_cheats(run_mode mode);

// On the welcome screen of a build without native code, what it does with the ROM; "" for
// a build with native code.
const char* run_status_welcome(const build_facts& build);
// Said once a welcome screen of a build without native code has installed a ROM; "" where
// there is nothing to say (a build with native code, or no source to build it from).
const char* run_status_installed(const build_facts& build);
