// Placeholder interpreter until the real one lands.
#include "run.h"

int nes_interp_step(nes_cpu_t* cpu) { return nes_illegal_opcode(cpu); }
