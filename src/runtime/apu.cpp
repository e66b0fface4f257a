// Placeholder audio unit until the real one lands: silent, no interrupts.
#include "apu.h"

static nes_apu_t A;

void nes_apu_reset(int32_t) { A = nes_apu_t{}; }
void nes_apu_sync() {}
void nes_apu_write(uint16_t, uint8_t) {}
uint8_t nes_apu_read_status() { return 0; }
uint8_t nes_apu_irq() { return 0; }
uint64_t nes_apu_take_samples(int16_t*, uint64_t) { return 0; }
nes_apu_t* nes_apu_state(uint64_t* size) { *size = sizeof(A); return &A; }
