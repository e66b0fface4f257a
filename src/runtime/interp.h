// The 6502 interpreter: the official instructions, one per call, on a CPU record.
#pragma once

#include "machine.h"

// Runs the instruction at cpu->pc. Returns 0 while the block goes on, 1 when it ended at
// a control transfer (pc is where execution continues, the deadline already checked).
int nes_interp_step(nes_cpu_t* cpu);
