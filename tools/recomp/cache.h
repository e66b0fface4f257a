// The build cache of `make run`: one folder per ROM and trace the game is built from,
// named after their content, so that going back to a ROM builds nothing new and a rebuild
// is decided by what the files hold, never by when they were written.
//
// CACHE/KEY, with KEY the PRG CRC-32 in eight upper-case hexadecimal digits, followed by
// "-" and the CRC-32 of the trace entries when there are any, holds:
//   rom.nes    the ROM as the generator reads it (header, PRG and CHR, without a trainer)
//   trace.txt  the trace entries, sorted and without repeats ("BB:AAAA" lines)
//   used       when it was last chosen: a number, higher for later choices
// and then whatever the build writes there (generated code, objects, the program).
// CACHE/index.txt lists the keys, one a line in order; the build reads it to know them.
// Every file is written only when its bytes change.
#pragma once

#include <string>
#include <vector>

// ---- data ---------------------------------------------------------------------------

// Folders kept: beyond this, the least recently chosen ones are removed.
constexpr int recomp_cache_keep = 8;

struct recomp_stage_result {
    std::string key;
    std::vector<std::string> notes;  // what the player should know (a trace not there yet)
};

// ---- interface ----------------------------------------------------------------------

// Puts the ROM and the entries of the trace files into their folder under cache (created
// when missing), updates the index and removes the folders beyond recomp_cache_keep. A
// trace file that does not exist yet is left out with a note; one that is not a regular
// file is an error.
bool recomp_stage(const std::string& cache, const char* rom_path, const std::vector<const char*>& traces,
                  recomp_stage_result* result, std::string* error);

// Whether name has the form of a key.
bool recomp_is_cache_key(const std::string& name);
