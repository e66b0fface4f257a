// Shared inside the picture unit only (ppu.cpp, ppu_render.cpp, ppu_interp.cpp): the
// record, the register bits, and the address and colour rules that the register file,
// the renderer and the in-between frames all apply. Nothing outside the picture unit
// includes this header.
#pragma once

#include <cstdint>

#include "machine.h"
#include "ppu.h"

namespace ppu_internal {

// ---- data ---------------------------------------------------------------------------

// The picture-unit record; outside the picture unit it is reached through nes_ppu_state.
extern nes_ppu_t P;

// $2000 PPUCTRL.
enum : uint8_t {
    CTRL_NAMETABLE = 0x03, CTRL_INC32 = 0x04, CTRL_SPRITE_TABLE = 0x08, CTRL_BG_TABLE = 0x10,
    CTRL_SPRITE_16 = 0x20, CTRL_NMI = 0x80,
};

// $2001 PPUMASK.
enum : uint8_t {
    MASK_GREYSCALE = 0x01, MASK_BG_LEFT = 0x02, MASK_SPRITES_LEFT = 0x04, MASK_BG = 0x08,
    MASK_SPRITES = 0x10, MASK_RENDERING = MASK_BG | MASK_SPRITES,
};

// $2002 PPUSTATUS.
enum : uint8_t { STATUS_OVERFLOW = 0x20, STATUS_SPRITE0 = 0x40, STATUS_VBLANK = 0x80 };

// Byte 2 of an OAM entry.
enum : uint8_t { ATTR_PALETTE = 0x03, ATTR_BEHIND = 0x20, ATTR_HFLIP = 0x40, ATTR_VFLIP = 0x80 };

// A sprite layer value: colour (bits 0-1) | palette << 2 | SPR_PIXEL, with SPR_ZERO for
// OAM entry 0 and SPR_BEHIND for a sprite behind the background.
enum : uint8_t { SPR_PIXEL = 0x10, SPR_ZERO = 0x40, SPR_BEHIND = 0x80 };

// ---- interface ----------------------------------------------------------------------

// What the renderer keeps from line to line (ppu_render.cpp) stands only while nothing
// it was made from changes behind its back. The register file counts the writes to each
// kind of memory the renderer reads, so that it compares what it kept only after one;
// a record about to be loaded makes it compare again what it kept (render_forget), and
// reset (a new cartridge) drops everything (render_reset).
struct render_write_counts {
    uint64_t pattern, nametables, palette, oam;
};
extern render_write_counts render_writes;
void render_forget();
void render_reset();
// The line sequence and write counts as they stand, and back (nes_ppu_keep, nes_ppu_put_back).
void render_keep(nes_ppu_kept* out);
void render_put_back(const nes_ppu_kept* kept);

// Visible lines first .. first + count - 1 with rendering off, all with the registers
// `regs`, the first's dot 1 at dot count first_dot1 and each a line after the one before,
// into `rows`: what render_line_ex does for each of them, at once.
void render_lines_off(int32_t first, int32_t count, uint64_t first_dot1, const ppu_line* regs, uint8_t (*rows)[256]);

// Offset of the 1 KiB vram page that nametable address a ($2000-$3EFF) falls in.
inline int nametable_page_offset(uint16_t a) {
    switch (nes_bus_state.mirroring) {
    case NES_MIRROR_HORIZONTAL: return (a & 0x800) ? 0x400 : 0;
    case NES_MIRROR_VERTICAL: return (a & 0x400) ? 0x400 : 0;
    case NES_MIRROR_SINGLE_1: return 0x400;
    default: return 0;  // NES_MIRROR_SINGLE_0
    }
}

inline uint8_t& nametable_byte(uint16_t a) { return P.vram[nametable_page_offset(a) + (a & 0x3FF)]; }

// Palette entry for palette address (or picked pixel value) a: $3F10/$14/$18/$1C and their
// mirrors share the background entries $3F00/$04/$08/$0C.
inline int palette_entry(unsigned a) { return (a & 0x13) == 0x10 ? (a & 0x0C) : (a & 0x1F); }

// Pattern memory byte at a ($0000-$1FFF) through the mapper's 1 KiB windows.
inline uint8_t& chr_byte(unsigned a) { return nes_bus_state.chr_window[(a >> 10) & 7][a & 0x3FF]; }

// Pattern address of row `row` (0 to height - 1, flips already applied) of a sprite with
// OAM tile byte `tile`: 8x16 sprites take their table from bit 0 of the tile and cover
// two tiles, 8x8 sprites take it from PPUCTRL.
inline unsigned sprite_row_address(uint8_t ctrl, unsigned tile, unsigned row) {
    if (ctrl & CTRL_SPRITE_16) return ((tile & 1u) << 12) | (((tile & 0xFEu) | (row >> 3)) << 4) | (row & 7u);
    return ((ctrl & CTRL_SPRITE_TABLE) ? 0x1000u : 0u) | (tile << 4) | row;
}

inline int sprite_height(uint8_t ctrl) { return (ctrl & CTRL_SPRITE_16) ? 16 : 8; }

// The colour of every pixel value of a line (its low five bits) under that line's mask:
// the palette entry, with greyscale applied.
inline void line_colours(uint8_t mask, uint8_t colour_of[32]) {
    const uint8_t grey = (mask & MASK_GREYSCALE) ? 0x30 : 0x3F;
    for (unsigned p = 0; p < 32; p++) colour_of[p] = P.palette[palette_entry(p)] & grey;
}

}  // namespace ppu_internal
