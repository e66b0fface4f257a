// The static recompiler's output: C++ source for the bank functions and their table.
//
// Each generated function keeps the CPU registers and flags in local variables, which the
// compiler can hold in host registers, and writes them back to nes_cpu_state before every
// call into the runtime (I/O, mapper writes, polls) and whenever it returns, so everything
// the rest of the machine can observe is exactly what the interpreter would show.
#pragma once

#include <string>

#include "analysis.h"

// ---- interface ----------------------------------------------------------------------

// nes_recomp_bNN_XXXX, the name of the function for bank in half.
std::string recomp_function_name(int bank, int half);

// Writes dir/recomp_table.cpp and dir/recomp_part0.cpp .. recomp_part<parts-1>.cpp (the
// functions spread over them for parallel compilation). Files whose text is unchanged are
// not rewritten, so a repeated run does not trigger recompilation.
bool recomp_emit(const recomp_rom_t& rom, const recomp_program_t& prog, const std::string& dir,
                 int parts, std::string* error);
