// Power-on, the run loop, interrupts and safe points.
#pragma once

#include <cstdint>

#include "machine.h"

// ---- data ---------------------------------------------------------------------------

struct nes_options_t {
    uint8_t interpret;        // 1: never call generated code
    const char* trace_path;   // collect interpreted block entries into this file at shutdown
    int32_t watch_addr;       // RAM byte to watch in interpreted code; negative: none
    int32_t pal;              // 1 PAL timing, 0 NTSC
};

// ---- interface ----------------------------------------------------------------------

void nes_power_on(const nes_options_t* options);
void nes_run();                                  // returns once quit is set
int nes_poll(nes_cpu_t* cpu, uint16_t resume);   // 1: pc was written, re-dispatch

// Called right after CLI, PLP and RTI have written the I flag, by the interpreter and by
// generated code alike, so that both treat an interrupt that was held masked the same
// way. It may change `deadline` and nothing else (generated code reads back only the
// clock after it). Nothing is needed yet: a masked IRQ keeps `deadline` at 0, so the next
// block end polls anyway.
inline void nes_i_flag_written(nes_cpu_t* cpu) { (void)cpu; }

int nes_illegal_opcode(nes_cpu_t* cpu);          // 2-cycle one-byte NOP; always 1
void nes_at_safe_point(void (*fn)(void*), void* user);
double nes_cpu_hz();
double nes_frame_hz();

// The run loop's step: the game's markers and patches at pc, then one interpreted
// instruction (0 the block goes on, 1 it ended). The watch loop steps with it too.
int interp_step();
