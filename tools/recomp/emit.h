// The static recompiler's output: C++ source for the bank functions and their table.
//
// Each generated function keeps the CPU registers and flags in local variables, which the
// compiler can hold in host registers, and writes them back to nes_cpu_state before every
// call into the runtime (I/O, mapper writes, polls) and whenever it returns, so everything
// the rest of the machine can observe is exactly what the interpreter would show.
#pragma once

#include <string>

#include "analysis.h"

// ---- data -------------------------------------------------------------------------

struct recomp_emit_options {
    // Files recomp_part0.cpp .. recomp_part<parts-1>.cpp: the code is spread over as many
    // of them as its size calls for (one per thousand instructions or so), evenly by size,
    // and the rest hold nothing to compile.
    int parts = 4;
    // At most this many instructions are written (one per byte of a 128 KiB ROM), so that
    // any ROM and trace compile in bounded time and memory; the code left out runs in the
    // interpreter.
    size_t max_instructions = 131072;
};

struct recomp_emit_result {
    size_t instructions = 0;  // written
    size_t left_out = 0;      // found, but left to the interpreter by max_instructions
    int parts_used = 0;       // part files with code
};

// ---- interface ----------------------------------------------------------------------

// nes_recomp_bNN_XXXX, the name of the function for bank in half.
std::string recomp_function_name(int bank, int half);

// Writes text to path unless the file already holds exactly that (so that its time stays
// and nothing that depends on it is rebuilt).
bool recomp_write_file_if_changed(const std::string& path, const std::string& text, std::string* error);

// Writes dir/recomp_table.cpp and the part files. Files whose text is unchanged are not
// rewritten, so a repeated run does not trigger recompilation.
bool recomp_emit(const recomp_rom_t& rom, const recomp_program_t& prog, const std::string& dir,
                 const recomp_emit_options& options, recomp_emit_result* result, std::string* error);
