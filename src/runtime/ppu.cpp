// Placeholder picture unit until the real one lands: registers read as open latch, no frames.
#include "ppu.h"

static nes_ppu_t P;

void nes_ppu_reset() { P = nes_ppu_t{}; P.lines_per_frame = 262; P.sprite0_dot = -1; }
void nes_ppu_sync() {}
uint64_t nes_ppu_next_event() { return ~0ull; }
uint8_t nes_ppu_read(uint16_t) { return P.io_latch; }
void nes_ppu_write(uint16_t, uint8_t value) { P.io_latch = value; }
void nes_ppu_oam_dma(const uint8_t*) {}
const uint8_t* nes_ppu_framebuffer() { return &P.framebuffer[0][0]; }
uint64_t nes_ppu_frame_count() { return P.frame_count; }
void nes_ppu_set_overclock(int) {}
void nes_ppu_set_unlimited_sprites(int on) { P.unlimited_sprites = static_cast<uint8_t>(on); }
uint64_t nes_ppu_paused_cycles() { return 0; }
nes_ppu_t* nes_ppu_state(uint64_t* size) { *size = sizeof(P); return &P; }
void render_line_ex(int32_t, const ppu_line*, uint8_t*, uint8_t*) {}
void bg_fetch(const ppu_line*, uint8_t*) {}
bool nes_ppu_render_interpolated(uint8_t*, float) { return false; }
