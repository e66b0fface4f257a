// Scanline renderer: one visible line, drawn in one go from the registers captured at its
// dot 1 and the live OAM, palette, nametables and pattern memory. Mid-line changes are not
// reproduced. Reports sprite overflow and the dot of the sprite-0 hit to the catch-up.
#include <array>
#include <bit>
#include <cstring>

#include "ppu_internal.h"

using namespace ppu_internal;

// ---- data ---------------------------------------------------------------------------
//
// Background value: colour (bits 0-1, 0 = transparent) | palette << 2.
// Sprite value: see SPR_PIXEL in ppu_internal.h.

enum { FETCH_TILES = 33, FETCH_VALUES = FETCH_TILES * 8 };

// Eight pixels of one pattern plane, one byte (0 or 1) per pixel, leftmost pixel in the
// first byte in memory. Combining two planes and a palette then works on all eight
// pixels at once: the per-byte values never carry into a neighbour.
struct plane_table {
    uint64_t spread[256];
};
static constexpr plane_table make_plane_table() {
    plane_table t{};
    for (int bits = 0; bits < 256; bits++) {
        std::array<uint8_t, 8> px{};
        for (int k = 0; k < 8; k++) px[k] = static_cast<uint8_t>((bits >> (7 - k)) & 1);
        t.spread[bits] = std::bit_cast<uint64_t>(px);  // the bytes in memory order, as memcpy would
    }
    return t;
}
static constexpr plane_table planes = make_plane_table();

// ---- interface and algorithm --------------------------------------------------------

// 33 tiles of background from the nametable position in regs->v, so that any fine
// scroll 0-7 still covers 256 pixels.
void bg_fetch(const ppu_line* regs, uint8_t* out) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    unsigned v = regs->v;
    const unsigned table = (regs->ctrl & CTRL_BG_TABLE) ? 0x1000u : 0u;
    const unsigned fine_y = (v >> 12) & 7;
    for (int tile = 0; tile < FETCH_TILES; tile++) {
        const uint8_t* page = P.vram + nametable_page_offset(static_cast<uint16_t>(v));
        const unsigned coarse_x = v & 31, coarse_y = (v >> 5) & 31;
        const unsigned pattern = page[v & 0x3FF];
        const unsigned attribute = page[0x3C0 + ((coarse_y >> 2) << 3) + (coarse_x >> 2)];
        const uint64_t palette = ((attribute >> (((coarse_y & 2) << 1) | (coarse_x & 2))) & 3) << 2;
        const unsigned addr = table + pattern * 16 + fine_y;
        const uint64_t colour = planes.spread[chr_byte(addr)] | (planes.spread[chr_byte(addr + 8)] << 1);
        const uint64_t opaque = (colour | (colour >> 1)) & ONES;  // 1 where colour != 0
        const uint64_t values = colour | opaque * palette;        // palette only on opaque pixels
        std::memcpy(out + tile * 8, &values, 8);
        if (coarse_x == 31) v = (v & ~31u) ^ 0x400;  // into the next horizontal nametable
        else v++;
    }
}

// Sprites of this line into sprite (256 values); returns through overflow. The result
// tells whether any sprite was taken on the line.
static bool draw_sprites(int line, const ppu_line* regs, uint8_t* sprite, uint8_t* overflow) {
    const int height = sprite_height(regs->ctrl);
    int taken = 0;
    for (int i = 0; i < 64; i++) {
        const uint8_t* entry = &P.oam[i * 4];
        const int y = entry[0], tile = entry[1], attr = entry[2], x = entry[3];
        int row = line - y - 1;  // a sprite at Y covers lines Y+1 .. Y+height
        if (row < 0 || row >= height) continue;
        if (taken >= 8) {
            *overflow = 1;
            if (P.unlimited_sprites != 1) break;
        }
        taken++;
        if (attr & ATTR_VFLIP) row = height - 1 - row;
        const unsigned addr = sprite_row_address(regs->ctrl, unsigned(tile), unsigned(row));
        const unsigned lo = chr_byte(addr), hi = chr_byte(addr + 8);
        const uint8_t base = static_cast<uint8_t>(((attr & ATTR_PALETTE) << 2) | SPR_PIXEL |
                                                  (i == 0 ? SPR_ZERO : 0) |
                                                  ((attr & ATTR_BEHIND) ? SPR_BEHIND : 0));
        for (int k = 0; k < 8 && x + k <= 255; k++) {
            const int b = (attr & ATTR_HFLIP) ? k : 7 - k;
            const unsigned colour = ((lo >> b) & 1) | (((hi >> b) & 1) << 1);
            // Earlier OAM entries keep their pixels, whatever their priority.
            if (colour != 0 && (sprite[x + k] & 0x1F) == 0)
                sprite[x + k] = static_cast<uint8_t>(base | colour);
        }
    }
    return taken > 0;
}

void render_line_ex(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow) {
    P.sprite0_dot = -1;
    const uint8_t mask = regs->mask;
    if ((mask & MASK_RENDERING) == 0) {
        std::memset(out, P.palette[0], 256);  // rendering off: the backdrop, no greyscale
        return;
    }

    uint8_t fetch[FETCH_VALUES];
    const uint8_t* background;
    if (mask & MASK_BG) {
        bg_fetch(regs, fetch);
        background = fetch + regs->fine_x;
        if ((mask & MASK_BG_LEFT) == 0) std::memset(fetch + regs->fine_x, 0, 8);
    } else {
        std::memset(fetch, 0, 256);
        background = fetch;
    }

    uint8_t sprite[256];
    std::memset(sprite, 0, sizeof sprite);
    bool any_sprite = false;
    if (mask & MASK_SPRITES) {
        any_sprite = draw_sprites(line, regs, sprite, overflow);
        if ((mask & MASK_SPRITES_LEFT) == 0) std::memset(sprite, 0, 8);
    }

    uint8_t colour_of[32];
    line_colours(mask, colour_of);

    for (int x = 0; x < 256; x += 8) {  // eight at a time: one wide store instead of eight
        uint8_t colours[8];
        for (int k = 0; k < 8; k++) colours[k] = colour_of[background[x + k]];  // 0: transparent
        std::memcpy(out + x, colours, 8);
    }
    if (!any_sprite) return;
    // Sprite pixels over the background: a stored sprite value is never transparent.
    for (int x = 0; x < 256; x++) {
        const uint8_t s = sprite[x];
        if (s == 0) continue;
        if (background[x] & 3) {
            if ((s & SPR_ZERO) && x <= 254 && P.sprite0_dot < 0) P.sprite0_dot = x + 1;
            if (s & SPR_BEHIND) continue;
        }
        out[x] = colour_of[s & 0x1F];
    }
}
