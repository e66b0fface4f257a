// In-between frames for frame interpolation: the last completed frame redrawn at 512 x 480
// from the two latest snapshots, with matched sprites and each line's horizontal scroll
// moved part of the way back towards where they were one frame earlier. The machine is
// not run again; vertical scroll is not interpolated.
#include <cmath>
#include <cstring>

#include "ppu_internal.h"

using namespace ppu_internal;

// ---- data ---------------------------------------------------------------------------

enum { OUT_W = 512, OUT_H = 480, MATCH_RANGE = 12, SCROLL_CUT = 16 };

// Sprite layer at output resolution: sprite values without SPR_ZERO, or 0.
static uint8_t spr[OUT_H][OUT_W];

// ---- algorithm ----------------------------------------------------------------------

// Index of the previous frame's sprite that current entry (y, tile, attr, x) most likely
// was: same tile and attributes, within 12 pixels both ways, nearest; -1 for none.
static int match_sprite(const uint8_t* prev_oam, int y, int tile, int attr, int x) {
    int best = -1, best_dist = 0;
    for (int m = 0; m < 64; m++) {
        const uint8_t* p = &prev_oam[m * 4];
        if (p[0] > 238 || p[1] != tile || p[2] != attr) continue;
        const int dx = x - p[3], dy = y - p[0];
        if (dx < -MATCH_RANGE || dx > MATCH_RANGE || dy < -MATCH_RANGE || dy > MATCH_RANGE) continue;
        const int dist = dx * dx + dy * dy;
        if (best < 0 || dist < best_dist) {
            best = m;
            best_dist = dist;
        }
    }
    return best;
}

static void draw_sprite(const ppu_snapshot& cur, const uint8_t* entry, int row0, int col0) {
    const int y = entry[0], tile = entry[1], attr = entry[2];
    const ppu_line& regs = cur.lines[y + 1];
    const int height = sprite_height(regs.ctrl);
    const uint8_t base =
        static_cast<uint8_t>(((attr & ATTR_PALETTE) << 2) | SPR_PIXEL | ((attr & ATTR_BEHIND) ? SPR_BEHIND : 0));
    for (int r = 0; r < height; r++) {
        const int row = (attr & ATTR_VFLIP) ? height - 1 - r : r;
        const unsigned addr = sprite_row_address(regs.ctrl, unsigned(tile), unsigned(row));
        const unsigned lo = chr_byte(addr), hi = chr_byte(addr + 8);
        for (int k = 0; k < 8; k++) {
            const int b = (attr & ATTR_HFLIP) ? k : 7 - k;
            const unsigned colour = ((lo >> b) & 1) | (((hi >> b) & 1) << 1);
            if (colour == 0) continue;
            for (int out_row = row0 + 2 * r; out_row <= row0 + 2 * r + 1; out_row++) {
                if (out_row < 0 || out_row >= OUT_H) continue;
                const bool left_shown = cur.lines[out_row / 2].mask & MASK_SPRITES_LEFT;
                for (int col = col0 + 2 * k; col <= col0 + 2 * k + 1; col++) {
                    if (col < 0 || col >= OUT_W || (col < 16 && !left_shown)) continue;
                    spr[out_row][col] = static_cast<uint8_t>(base | colour);
                }
            }
        }
    }
}

// Horizontal scroll as a pixel position in the 512-pixel wide pair of nametables.
static int scroll_x9(const ppu_line& regs) {
    return ((regs.v & 31) << 3) | regs.fine_x | (((regs.v >> 10) & 1) << 8);
}

static void draw_line(const ppu_line& regs, const ppu_line& prev, float k, uint8_t* row0, uint8_t* row1,
                      const uint8_t* spr0, const uint8_t* spr1) {
    const uint8_t mask = regs.mask;
    if ((mask & MASK_RENDERING) == 0) {
        std::memset(row0, P.palette[0], OUT_W);
        std::memset(row1, P.palette[0], OUT_W);
        return;
    }
    const int x9 = scroll_x9(regs);
    int d = (x9 - scroll_x9(prev)) & 511;
    if (d >= 256) d -= 512;
    int x2 = 2 * x9;
    if (d >= -SCROLL_CUT && d <= SCROLL_CUT) x2 -= int(std::lround(float(d) * k));  // larger: a cut
    x2 &= 1023;
    const ppu_line moved{static_cast<uint16_t>((regs.v & 0xFBE0) | ((x2 >> 4) & 0x1F) | (((x2 >> 9) & 1) << 10)),
                         static_cast<uint8_t>((x2 >> 1) & 7), regs.ctrl, mask, 0};
    const int half = x2 & 1;

    uint8_t fetch[264];
    if (mask & MASK_BG) bg_fetch(&moved, fetch);
    else std::memset(fetch, 0, sizeof fetch);

    uint8_t colour_of[32];
    line_colours(mask, colour_of);

    for (int j = 0; j < OUT_W; j++) {
        uint8_t b = fetch[moved.fine_x + ((j + half) >> 1)];
        if (j < 16 && !(mask & MASK_BG_LEFT)) b = 0;
        const bool b_opaque = b & 3;
        const uint8_t s0 = spr0[j], s1 = spr1[j];
        const uint8_t p0 = ((s0 & 3) && (!b_opaque || !(s0 & SPR_BEHIND))) ? s0 : b_opaque ? b : 0;
        const uint8_t p1 = ((s1 & 3) && (!b_opaque || !(s1 & SPR_BEHIND))) ? s1 : b_opaque ? b : 0;
        row0[j] = colour_of[p0 & 0x1F];
        row1[j] = colour_of[p1 & 0x1F];
    }
}

bool nes_ppu_render_interpolated(uint8_t* out, float t) {
    if (P.snap_count < 2) return false;
    const ppu_snapshot& cur = P.snapshots[P.snap_index & 1];
    const ppu_snapshot& prev = P.snapshots[(P.snap_index & 1) ^ 1];
    const float k = 2.0f * (1.0f - t);  // output pixels per source pixel of movement
    const int kr = int(k + 0.5f);

    std::memset(spr, 0, sizeof spr);
    // Highest entry first, so that lower entries end on top as on the console. Every
    // sprite is drawn: no per-line limit here.
    for (int n = 63; n >= 0; n--) {
        const uint8_t* entry = &cur.oam[n * 4];
        const int y = entry[0], x = entry[3];
        if (y > 238) continue;
        const int m = match_sprite(prev.oam, y, entry[1], entry[2], x);
        const int dx = m < 0 ? 0 : x - prev.oam[m * 4 + 3];
        const int dy = m < 0 ? 0 : y - prev.oam[m * 4];
        if ((cur.lines[y + 1].mask & MASK_SPRITES) == 0) continue;
        draw_sprite(cur, entry, 2 * (y + 1) - dy * kr, 2 * x - dx * kr);
    }

    for (int line = 0; line < 240; line++)
        draw_line(cur.lines[line], prev.lines[line], k, out + (2 * line) * OUT_W, out + (2 * line + 1) * OUT_W,
                  spr[2 * line], spr[2 * line + 1]);
    return true;
}
