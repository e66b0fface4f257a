// Placeholder run loop until the real one lands.
#include "run.h"

#include "cart.h"

void nes_power_on(const nes_options_t* o) { nes_cart_state.pal = o->pal; }
void nes_run() {}
int nes_poll(nes_cpu_t*, uint16_t) { return 0; }
int nes_illegal_opcode(nes_cpu_t* cpu) { cpu->cycles += 2; cpu->pc++; return 1; }
void nes_at_safe_point(void (*)(void*), void*) {}
double nes_cpu_hz() { return nes_cart_state.pal == 1 ? 1662607.0 : 1789773.0; }
double nes_frame_hz() { return nes_cart_state.pal == 1 ? 50.007 : 60.0988; }
void nes_shutdown() {}
int cmp_u32(const void* a, const void* b) {
    uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x > y ? 1 : x < y ? -1 : 0;
}
