// Shared inside the picture unit only (ppu.cpp, ppu_render.cpp, ppu_interp.cpp): the
// record and the address rules that the register file, the renderer and the in-between
// frames all apply. Nothing outside the picture unit includes this header.
#pragma once

#include <cstdint>

#include "machine.h"
#include "ppu.h"

namespace ppu_internal {

// The picture-unit record; outside the picture unit it is reached through nes_ppu_state.
extern nes_ppu_t P;

// Offset of the 1 KiB vram page that nametable address a ($2000-$3EFF) falls in.
inline int nametable_page_offset(uint16_t a) {
    switch (nes_bus_state.mirroring) {
    case 0: return (a & 0x800) ? 0x400 : 0;  // horizontal: $2000/$2400 page 0, $2800/$2C00 page 1
    case 1: return (a & 0x400) ? 0x400 : 0;  // vertical: $2000/$2800 page 0, $2400/$2C00 page 1
    case 3: return 0x400;
    default: return 0;                       // 2 and anything unknown: page 0
    }
}

inline uint8_t& nametable_byte(uint16_t a) { return P.vram[nametable_page_offset(a) + (a & 0x3FF)]; }

// Palette entry for palette address (or picked pixel value) a: $3F10/$14/$18/$1C and their
// mirrors share the background entries $3F00/$04/$08/$0C.
inline int palette_entry(unsigned a) { return (a & 0x13) == 0x10 ? (a & 0x0C) : (a & 0x1F); }

// Pattern memory byte at a ($0000-$1FFF) through the mapper's 1 KiB windows.
inline uint8_t& chr_byte(unsigned a) { return nes_bus_state.chr_window[(a >> 10) & 7][a & 0x3FF]; }

}  // namespace ppu_internal
