// The 6502 interpreter: the official instructions, one per call, on a CPU record.
#pragma once

#include <cstdint>

#include "machine.h"

// Runs the instruction at cpu->pc. Returns 0 while the block goes on, 1 when it ended at
// a control transfer (pc is where execution continues, the deadline already checked).
int nes_interp_step(nes_cpu_t* cpu);

// Runs the block at cpu->pc: instructions until one ends the block or a safe point is
// requested. Before an instruction on a page that hook_pages marks (256 entries, one per
// page), hook runs the game's markers and patches: it returns -1 to let the instruction
// run, else the result of the patch that took its place. Returns the number of
// instructions, patched ones included.
uint64_t nes_interp_block(nes_cpu_t* cpu, const uint8_t* hook_pages, int (*hook)(nes_cpu_t*));
