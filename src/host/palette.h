// The console's 64 colours, 0x00RRGGBB; a colour index i selects PALETTE[i & 0x3F].
#pragma once

#include <cstdint>

extern const uint32_t PALETTE[64];

// The picture's pixel for colour index i: its colour with the top byte set to $FF, which
// the XRGB8888 texture and the screenshots expect. The two high bits of i select nothing.
inline uint32_t palette_pixel(uint8_t index) { return PALETTE[index & 0x3F] | 0xFF000000u; }
