// Scanline renderer: one visible line, drawn in one go from the registers captured at its
// dot 1 and the live OAM, palette, nametables and pattern memory. Mid-line changes are not
// reproduced. Reports sprite overflow and the dot of the sprite-0 hit to the catch-up.
#include <algorithm>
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

// The same as byte masks: $FF where the pixel's bit is set. Two planes then pick each
// pixel's colour from four candidates with a few AND/OR operations on all eight at once.
static constexpr plane_table make_plane_masks() {
    plane_table t{};
    for (int bits = 0; bits < 256; bits++) t.spread[bits] = planes.spread[bits] * 0xFF;  // no carries: bytes are 0 or 1
    return t;
}
static constexpr plane_table plane_masks = make_plane_masks();

// A pattern byte with its bits reversed, so that bit k is pixel k from the left.
struct bit_table {
    uint8_t reversed[256];
};
static constexpr bit_table make_bit_table() {
    bit_table t{};
    for (int b = 0; b < 256; b++) {
        unsigned r = 0;
        for (int k = 0; k < 8; k++) r |= ((unsigned(b) >> k) & 1u) << (7 - k);
        t.reversed[b] = static_cast<uint8_t>(r);
    }
    return t;
}
static constexpr bit_table bits = make_bit_table();

// A line's colours for the palette and greyscale bit they were made from: each pixel value
// (line_colours), and each background palette's four colours repeated in all eight bytes
// of a word as draw_background takes them, transparent pixels taking the backdrop. Palettes change rarely, so a line
// compares 33 bytes instead of making them again.
static struct {
    bool made;
    uint8_t palette[32];
    uint8_t mask_grey;
    uint8_t colour_of[32];
    uint64_t fill[4][4];
} colours_made;

// Which OAM entries cover each line, for the sprite height and the OAM Y bytes they were
// found from (oam holds all 256 bytes; only every fourth decides which entries cover a
// line). Games rewrite OAM about once a frame, mostly moving sprites sideways or changing
// their tiles; each line compares the Y bytes instead of testing all 64 entries.
static struct {
    bool made;
    int height;
    uint8_t oam[256];
    uint8_t count[240];
    uint8_t entries[240][64];
} sprites_made;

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

// The background of a line in colour indices (the backdrop where a pixel is transparent)
// and opacity ($FF where a pixel is opaque), 33 tiles from regs->v as bg_fetch reads them.
// fill holds each palette's colours 0-3 in all eight bytes of a word, as (colour 0,
// colour 0 ^ colour 1, colour 2, colour 2 ^ colour 3), so that a pixel's colour is picked
// with XOR and AND alone. Without sprites on the line nobody asks for the opacity.
template <bool with_opacity>
static void draw_background(const ppu_line* regs, const uint64_t fill[4][4], uint8_t* colours, uint8_t* opaque) {
    // The line's row of tiles lies at one coarse Y and fine Y; only coarse X moves, into
    // the next horizontal nametable after column 31. The pattern rows of the table, by
    // the 1 KiB window a tile's 16 bytes lie in; usually the four windows are one block.
    unsigned v = regs->v;
    const unsigned coarse_y = (v >> 5) & 31, fine_y = (v >> 12) & 7;
    const unsigned window0 = (regs->ctrl & CTRL_BG_TABLE) ? 4 : 0;
    const uint8_t* rows[4];
    for (int w = 0; w < 4; w++) rows[w] = nes_bus_state.chr_window[window0 + w] + fine_y;
    const bool one_block = rows[1] == rows[0] + 1024 && rows[2] == rows[0] + 2048 && rows[3] == rows[0] + 3072;
    const unsigned attribute_shift = (coarse_y & 2) << 1;
    // A tile like the one before it (a run of sky or blank tiles) repeats its pixels.
    unsigned last_pattern = 256;
    const uint64_t* last_fill = nullptr;
    uint64_t pixels = 0, covered = 0;
    for (int tile = 0; tile < FETCH_TILES;) {
        const uint8_t* page = P.vram + nametable_page_offset(static_cast<uint16_t>(v));
        const uint8_t* names = page + coarse_y * 32;
        const uint8_t* attributes = page + 0x3C0 + (coarse_y >> 2) * 8;
        const unsigned first = v & 31;
        const unsigned count = std::min(32 - first, unsigned(FETCH_TILES - tile));
        for (unsigned coarse_x = first; coarse_x < first + count; coarse_x++) {
            const unsigned pattern = names[coarse_x];
            const uint64_t* f = fill[(attributes[coarse_x >> 2] >> (attribute_shift | (coarse_x & 2))) & 3];
            if (pattern != last_pattern || f != last_fill) {
                last_pattern = pattern;
                last_fill = f;
                const uint8_t* row = one_block ? rows[0] + pattern * 16 : rows[pattern >> 6] + (pattern & 63) * 16;
                const uint64_t lo = plane_masks.spread[row[0]], hi = plane_masks.spread[row[8]];
                const uint64_t low = f[0] ^ (f[1] & lo);   // colour 1 or 0
                const uint64_t high = f[2] ^ (f[3] & lo);  // colour 3 or 2
                pixels = low ^ ((low ^ high) & hi);
                covered = lo | hi;
            }
            std::memcpy(colours + (tile + coarse_x - first) * 8, &pixels, 8);
            if constexpr (with_opacity) std::memcpy(opaque + (tile + coarse_x - first) * 8, &covered, 8);
        }
        tile += int(count);
        v = (v & ~31u) ^ 0x400;  // column 0 of the next horizontal nametable
    }
}

static void make_colours(uint8_t mask) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    colours_made.made = true;
    std::memcpy(colours_made.palette, P.palette, 32);
    colours_made.mask_grey = mask & MASK_GREYSCALE;
    uint8_t* colour_of = colours_made.colour_of;
    line_colours(mask, colour_of);
    for (int p = 0; p < 4; p++) {  // see draw_background
        const uint64_t c0 = colour_of[0] * ONES, c1 = colour_of[p * 4 + 1] * ONES;
        const uint64_t c2 = colour_of[p * 4 + 2] * ONES, c3 = colour_of[p * 4 + 3] * ONES;
        colours_made.fill[p][0] = c0;
        colours_made.fill[p][1] = c0 ^ c1;
        colours_made.fill[p][2] = c2;
        colours_made.fill[p][3] = c2 ^ c3;
    }
}

// Whether the Y bytes of OAM (bytes 0, 4, 8, ...) equal those of `made`: the differences
// of all bytes in eight-byte words, then only the Y bytes' positions looked at, with no
// early exit, so that the compiler makes it a few vector operations.
static bool same_sprite_rows(const uint8_t* oam, const uint8_t* made) {
    uint64_t differ = 0;
    for (int i = 0; i < 256; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, oam + i, 8);
        std::memcpy(&b, made + i, 8);
        differ |= a ^ b;
    }
    uint64_t y_bytes;  // $FF at bytes 0 and 4 of a word in memory order
    const uint8_t pattern[8] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    std::memcpy(&y_bytes, pattern, 8);
    return (differ & y_bytes) == 0;
}

static void find_sprites(int height) {
    sprites_made.made = true;
    sprites_made.height = height;
    std::memcpy(sprites_made.oam, P.oam, 256);
    std::memset(sprites_made.count, 0, sizeof sprites_made.count);
    for (int i = 0; i < 64; i++) {
        for (int line = P.oam[i * 4] + 1, row = 0; row < height && line < 240; row++, line++)
            sprites_made.entries[line][sprites_made.count[line]++] = static_cast<uint8_t>(i);
    }
}

// The line's sprites over the background in out, OAM entry by entry: an earlier entry
// keeps the pixels it covers whatever its priority; a sprite behind the background shows
// only where the background is transparent. Reports overflow and the sprite-0 hit dot.
static void draw_sprites(int line, const ppu_line* regs, const uint8_t colour_of[32], const uint8_t* opaque,
                         uint8_t* out, uint8_t* overflow) {
    const int height = sprite_height(regs->ctrl);
    const bool clip_left = (regs->mask & MASK_SPRITES_LEFT) == 0;
    uint64_t taken[4] = {};  // one bit per pixel
    int count = 0;
    for (int n = 0; n < sprites_made.count[line]; n++) {
        const int i = sprites_made.entries[line][n];
        const uint8_t* entry = &P.oam[i * 4];
        int row = line - entry[0] - 1;  // a sprite at Y covers lines Y+1 .. Y+height
        if (count >= 8) {
            *overflow = 1;
            if (P.unlimited_sprites != 1) break;
        }
        count++;
        const unsigned attr = entry[2], x0 = entry[3];
        if (attr & ATTR_VFLIP) row = height - 1 - row;
        const unsigned addr = sprite_row_address(regs->ctrl, entry[1], unsigned(row));
        unsigned lo = chr_byte(addr), hi = chr_byte(addr + 8);
        if ((attr & ATTR_HFLIP) == 0) {  // pixel k is bit 7 - k; flipped, bit k already
            lo = bits.reversed[lo];
            hi = bits.reversed[hi];
        }
        const unsigned base = SPR_PIXEL | ((attr & ATTR_PALETTE) << 2);
        for (unsigned covered = lo | hi; covered != 0; covered &= covered - 1) {
            const unsigned k = unsigned(std::countr_zero(covered));
            const unsigned x = x0 + k;
            if (x > 255) break;  // no wrap to the left edge
            uint64_t& word = taken[x >> 6];
            const uint64_t bit = 1ull << (x & 63);
            if (word & bit) continue;
            word |= bit;
            if (clip_left && x < 8) continue;
            if (opaque[x]) {
                if (i == 0 && x <= 254 && P.sprite0_dot < 0) P.sprite0_dot = int32_t(x + 1);
                if (attr & ATTR_BEHIND) continue;
            }
            out[x] = colour_of[base | ((lo >> k) & 1) | ((hi >> k) & 1) << 1];
        }
    }
}

void render_line_ex(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow) {
    P.sprite0_dot = -1;
    const uint8_t mask = regs->mask;
    if ((mask & MASK_RENDERING) == 0) {
        std::memset(out, P.palette[0], 256);  // rendering off: the backdrop, no greyscale
        return;
    }
    if (!colours_made.made || colours_made.mask_grey != (mask & MASK_GREYSCALE) ||
        std::memcmp(colours_made.palette, P.palette, 32) != 0)
        make_colours(mask);
    const uint8_t* colour_of = colours_made.colour_of;

    bool sprites = (mask & MASK_SPRITES) != 0;
    if (sprites) {
        const int height = sprite_height(regs->ctrl);
        if (!sprites_made.made || sprites_made.height != height || !same_sprite_rows(P.oam, sprites_made.oam))
            find_sprites(height);
        sprites = sprites_made.count[line] != 0;
    }

    // The background in colours and opacity from the fine scroll on; transparent when off
    // or in the clipped left column.
    uint8_t colours[FETCH_VALUES], opaque_fetch[FETCH_VALUES];
    const uint8_t* opaque = opaque_fetch;
    if (mask & MASK_BG) {
        if (sprites) draw_background<true>(regs, colours_made.fill, colours, opaque_fetch);
        else draw_background<false>(regs, colours_made.fill, colours, opaque_fetch);
        opaque += regs->fine_x;
        std::memcpy(out, colours + regs->fine_x, 256);
        if ((mask & MASK_BG_LEFT) == 0) {
            std::memset(out, colour_of[0], 8);
            std::memset(opaque_fetch + regs->fine_x, 0, 8);
        }
    } else {
        std::memset(out, colour_of[0], 256);
        std::memset(opaque_fetch, 0, 256);
    }
    if (sprites) draw_sprites(line, regs, colour_of, opaque, out, overflow);
}
