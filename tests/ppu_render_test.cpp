// The scanline renderer on small hand-made scenes: sprite ranges, 8x16 halves, flips,
// edges, the 8-sprite limit, priority, clipping, greyscale, fine scroll and the
// sprite-0 hit dot.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

// No frames are run here; the picture unit still needs the callback to link.
void nes_frame_callback() {}

namespace {

uint8_t chr[8192];
nes_ppu_t* P;

// Tiles of the fixture (both pattern tables unless noted):
enum : uint8_t {
    TILE_EMPTY = 0, TILE_C1 = 1, TILE_C2 = 2, TILE_C3 = 3,  // solid colour 1, 2, 3
    TILE_LEFT = 4,                                          // only the leftmost pixel, colour 1
    TILE_TOP = 5,                                           // only row 0, colour 3
};

void solid(unsigned table, unsigned tile, int colour) {
    for (int r = 0; r < 8; r++) {
        chr[table + tile * 16 + r] = (colour & 1) ? 0xFF : 0x00;
        chr[table + tile * 16 + r + 8] = (colour & 2) ? 0xFF : 0x00;
    }
}

// Colour index the renderer must output for a picked pixel value p (palette number and
// colour in the low bits, $10 for sprites).
uint8_t colour_for(int p) { return P->palette[(p & 0x13) == 0x10 ? (p & 0x0C) : (p & 0x1F)]; }

struct result {
    std::vector<uint8_t> out = std::vector<uint8_t>(256);
    uint8_t overflow = 0;
};

class PpuRender : public ::testing::Test {
protected:
    ppu_line regs{0, 0, 0, 0x1E, 0};  // background and sprites on, nothing clipped

    void SetUp() override {
        std::memset(chr, 0, sizeof chr);
        for (unsigned table : {0x0000u, 0x1000u}) {
            solid(table, TILE_C1, 1);
            solid(table, TILE_C2, 2);
            solid(table, TILE_C3, 3);
            chr[table + TILE_LEFT * 16] = 0x80;
            for (int r = 1; r < 8; r++) chr[table + TILE_LEFT * 16 + r] = 0x80;
            chr[table + TILE_TOP * 16] = 0xFF;
            chr[table + TILE_TOP * 16 + 8] = 0xFF;
        }
        // 8x16 tiles $24/$25 differ between the tables so that the table choice shows.
        solid(0x1000, 0x24, 1);
        solid(0x1000, 0x25, 2);
        solid(0x0000, 0x24, 3);
        solid(0x0000, 0x25, 3);
        for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
        nes_bus_state.mirroring = 1;
        nes_cart_state.pal = 0;
        nes_ppu_reset();
        uint64_t size = 0;
        P = nes_ppu_state(&size);
        for (int i = 0; i < 32; i++) P->palette[i] = static_cast<uint8_t>(0x01 + i);  // all distinct
        std::memset(P->oam, 0xFF, sizeof P->oam);  // every sprite off screen (Y = 255)
    }

    result render(int line) {
        result r;
        render_line_ex(line, &regs, r.out.data(), &r.overflow);
        return r;
    }
    void sprite(int i, int y, int tile, int attr, int x) {
        P->oam[i * 4] = static_cast<uint8_t>(y);
        P->oam[i * 4 + 1] = static_cast<uint8_t>(tile);
        P->oam[i * 4 + 2] = static_cast<uint8_t>(attr);
        P->oam[i * 4 + 3] = static_cast<uint8_t>(x);
    }
    // Background tile at nametable column (row of v's coarse Y 0).
    void bg_tile(int column, uint8_t tile) { P->vram[column] = tile; }
    static bool has_sprite(const result& r) {
        for (uint8_t c : r.out) if (c != colour_for(0)) return true;
        return false;
    }
};

TEST_F(PpuRender, SpriteCoversLinesYPlus1ToYPlusHeight) {
    const struct { int y; bool tall; int first, last; } cases[] = {
        {0, false, 1, 8},        // Y = 0 first shows on line 1
        {100, false, 101, 108},
        {238, false, 239, 239},
        {239, false, -1, -1},    // never drawn
        {255, false, -1, -1},
        {230, true, 231, 239},   // 8x16: rows 0-8 only
        {0, true, 1, 16},
    };
    for (const auto& c : cases) {
        std::memset(P->oam, 0xFF, sizeof P->oam);
        sprite(5, c.y, c.tall ? 0x25 : TILE_C1, 0, 40);
        regs.ctrl = c.tall ? 0x20 : 0x00;
        for (int line = 0; line < 240; line++) {
            const bool expected = line >= c.first && line <= c.last && c.first >= 0;
            EXPECT_EQ(has_sprite(render(line)), expected) << "Y " << c.y << " line " << line;
        }
    }
}

TEST_F(PpuRender, TallSpriteHalvesComeFromTileBit0Table) {
    regs.ctrl = 0x20 | 0x08;  // 8x16; the 8x8 table bit must not matter
    sprite(3, 50, 0x25, 0, 60);
    EXPECT_EQ(render(51).out[60], colour_for(0x11)) << "upper half: $24 from $1000";
    EXPECT_EQ(render(58).out[60], colour_for(0x11));
    EXPECT_EQ(render(59).out[60], colour_for(0x12)) << "lower half: $25 from $1000";
    EXPECT_EQ(render(66).out[60], colour_for(0x12));
    sprite(3, 50, 0x25, 0x80, 60);  // vertical flip swaps the halves
    EXPECT_EQ(render(51).out[60], colour_for(0x12));
    EXPECT_EQ(render(66).out[60], colour_for(0x11));
}

TEST_F(PpuRender, SmallSpritesUseCtrlBit3Table) {
    solid(0x1000, 0x30, 2);
    solid(0x0000, 0x30, 1);
    sprite(0, 10, 0x30, 0, 0);
    regs.ctrl = 0x08;
    EXPECT_EQ(render(11).out[0], colour_for(0x12));
    regs.ctrl = 0x00;
    EXPECT_EQ(render(11).out[0], colour_for(0x11));
}

TEST_F(PpuRender, FlipsAndPaletteBits) {
    sprite(1, 20, TILE_LEFT, 0x02, 100);  // palette 2
    result r = render(21);
    EXPECT_EQ(r.out[100], colour_for(0x19));
    EXPECT_EQ(r.out[107], colour_for(0));
    sprite(1, 20, TILE_LEFT, 0x40 | 0x03, 100);  // horizontal flip, palette 3
    r = render(21);
    EXPECT_EQ(r.out[100], colour_for(0));
    EXPECT_EQ(r.out[107], colour_for(0x1D));
    sprite(1, 20, TILE_TOP, 0x80, 100);  // vertical flip: row 0 shows on the last line
    EXPECT_EQ(render(21).out[100], colour_for(0));
    EXPECT_EQ(render(28).out[100], colour_for(0x13));
}

TEST_F(PpuRender, SpriteAtX250ShowsSixPixelsAndDoesNotWrap) {
    sprite(2, 30, TILE_C1, 0, 250);
    result r = render(31);
    for (int x = 0; x < 256; x++)
        EXPECT_EQ(r.out[x], x >= 250 ? colour_for(0x11) : colour_for(0)) << x;
}

TEST_F(PpuRender, NinthSpriteOnALine) {
    for (int i = 0; i < 9; i++) sprite(i, 40, TILE_C1, 0, 20 * i);
    struct { uint8_t unlimited; bool ninth_drawn; } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        P->unlimited_sprites = c.unlimited;
        result r = render(41);
        EXPECT_EQ(r.overflow, 1) << "overflow is raised either way";
        for (int i = 0; i < 8; i++) EXPECT_EQ(r.out[20 * i], colour_for(0x11));
        EXPECT_EQ(r.out[160] == colour_for(0x11), c.ninth_drawn);
    }
    sprite(8, 200, TILE_C1, 0, 160);  // eight in range: no overflow
    P->unlimited_sprites = 0;
    EXPECT_EQ(render(41).overflow, 0);
}

TEST_F(PpuRender, LowerIndexWinsOverlapEvenBehindBackground) {
    bg_tile(1, TILE_C1);  // opaque background on x 8-15, transparent from 16
    sprite(0, 0, TILE_C2, 0x20, 12);  // behind the background, palette 0
    sprite(1, 0, TILE_C3, 0x01, 12);  // in front, palette 1
    result r = render(1);
    for (int x = 12; x < 16; x++) EXPECT_EQ(r.out[x], colour_for(0x01)) << "background shows: " << x;
    for (int x = 16; x < 20; x++) EXPECT_EQ(r.out[x], colour_for(0x12)) << "sprite 0 shows: " << x;
    EXPECT_EQ(P->sprite0_dot, 13) << "first opaque overlap at x = 12";
}

TEST_F(PpuRender, FrontSpriteOverBackground) {
    bg_tile(0, TILE_C2);
    bg_tile(1, TILE_C2);
    sprite(4, 0, TILE_C1, 0x00, 0);
    result r = render(1);
    EXPECT_EQ(r.out[0], colour_for(0x11));
    EXPECT_EQ(r.out[8], colour_for(0x02));
    EXPECT_EQ(P->sprite0_dot, -1) << "only OAM entry 0 hits";
}

TEST_F(PpuRender, GreyscaleKeepsOnlyBits4And5) {
    for (int i = 0; i < 32; i++) P->palette[i] = static_cast<uint8_t>(0x3F - i);
    for (int c = 0; c < 32; c++) bg_tile(c, static_cast<uint8_t>(c % 4));
    sprite(0, 0, TILE_C3, 0x02, 50);
    regs.mask = 0x1F;
    result grey = render(1);
    regs.mask = 0x1E;
    result colour = render(1);
    for (int x = 0; x < 256; x++) EXPECT_EQ(grey.out[x], colour.out[x] & 0x30) << x;
}

TEST_F(PpuRender, LeftColumnClipping) {
    for (int c = 0; c < 32; c++) bg_tile(c, TILE_C1);
    sprite(0, 0, TILE_C2, 0, 0);
    const struct { uint8_t mask; uint8_t at_0; int hit_dot; } cases[] = {
        {0x1E, 0x12, 1},   // nothing clipped: sprite 0 hits at x = 0
        {0x1C, 0x12, -1},  // background clipped: the sprite shows but cannot hit there
        {0x1A, 0x01, -1},  // sprites clipped: background shows
        {0x18, 0x00, -1},  // both clipped: backdrop
    };
    for (const auto& c : cases) {
        regs.mask = c.mask;
        result r = render(1);
        EXPECT_EQ(r.out[0], colour_for(c.at_0)) << std::hex << int(c.mask);
        EXPECT_EQ(r.out[8], colour_for(0x01)) << std::hex << int(c.mask);
        EXPECT_EQ(P->sprite0_dot, c.hit_dot) << std::hex << int(c.mask);
    }
    regs.mask = 0x1C;
    sprite(0, 0, TILE_C2, 0, 4);  // reaches x 8-11, past the clipped column
    render(1);
    EXPECT_EQ(P->sprite0_dot, 9);
}

TEST_F(PpuRender, SpriteZeroAtX255NeverHits) {
    for (int c = 0; c < 32; c++) bg_tile(c, TILE_C1);
    sprite(0, 0, TILE_C2, 0, 255);
    result r = render(1);
    EXPECT_EQ(r.out[255], colour_for(0x12));
    EXPECT_EQ(P->sprite0_dot, -1);
    sprite(0, 0, TILE_C2, 0, 254);
    render(1);
    EXPECT_EQ(P->sprite0_dot, 255);
}

TEST_F(PpuRender, RenderingOffIsBackdropWithoutGreyscale) {
    P->palette[0] = 0x2D;
    for (int c = 0; c < 32; c++) bg_tile(c, TILE_C1);
    for (int i = 0; i < 9; i++) sprite(i, 0, TILE_C1, 0, 8 * i);
    P->sprite0_dot = 33;
    regs.mask = 0x01;
    result r = render(1);
    for (int x = 0; x < 256; x++) ASSERT_EQ(r.out[x], 0x2D) << x;
    EXPECT_EQ(r.overflow, 0);
    EXPECT_EQ(P->sprite0_dot, -1);
}

TEST_F(PpuRender, FineXShiftsTheFetch) {
    for (int c = 0; c < 32; c++) bg_tile(c, static_cast<uint8_t>(1 + c % 3));
    P->vram[0x400] = TILE_C1;  // column 0 of the next nametable, reached by the 33rd tile
    regs.fine_x = 7;
    result r = render(0);
    for (int x = 0; x < 256; x++) {
        const int column = (x + 7) / 8;
        const int colour = column == 32 ? 1 : 1 + column % 3;
        ASSERT_EQ(r.out[x], colour_for(colour)) << x;
    }
}

TEST_F(PpuRender, FetchReadsAttributesFineYAndCrossesNametables) {
    // v: coarse X 30, coarse Y 3, fine Y 5, nametable 0; vertical mirroring.
    ppu_line at{static_cast<uint16_t>(30 | (3 << 5) | (5 << 12)), 0, 0x10, 0x08, 0};
    const unsigned row = 3 * 32;
    P->vram[row + 30] = 0x40;
    P->vram[row + 31] = TILE_C2;
    P->vram[0x400 + row] = TILE_C3;  // the next horizontal nametable
    // Column 30, row 3: attribute byte $3C0 + 7, bottom-right quadrant (bits 6-7).
    P->vram[0x3C0 + 7] = 0xC0;
    chr[0x1000 + 0x40 * 16 + 5] = 0x81;  // fine Y row 5 of tile $40 in table $1000: pixels 0 and 7
    chr[0x1000 + 0x40 * 16 + 5 + 8] = 0x01;
    uint8_t out[264];
    bg_fetch(&at, out);
    EXPECT_EQ(out[0], 1 | (3 << 2));
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[7], 3 | (3 << 2));
    EXPECT_EQ(out[8], 2 | (3 << 2));
    EXPECT_EQ(out[16], 3) << "nametable 1 column 0, attribute 0";
}

// ---- against a per-pixel model --------------------------------------------------------

// The line renderer picks colours for eight pixels at a time and composites sprite by
// sprite; on random scenes it must give what a plain per-pixel model of the line gives:
// bg_fetch's values, each sprite drawn into a sprite line (earlier entries keep their
// pixels), both columns clipped as the mask says, then each pixel chosen by priority.
struct model_line {
    std::vector<uint8_t> out = std::vector<uint8_t>(256);
    uint8_t overflow = 0;
    int sprite0_dot = -1;
};

model_line model(int line, const ppu_line& regs) {
    model_line m;
    auto colour = [&](int p) {
        const uint8_t grey = (regs.mask & 0x01) ? 0x30 : 0x3F;
        return static_cast<uint8_t>(colour_for(p) & grey);
    };
    if ((regs.mask & 0x18) == 0) {
        std::fill(m.out.begin(), m.out.end(), P->palette[0]);
        return m;
    }
    uint8_t fetch[264] = {};
    if (regs.mask & 0x08) {
        bg_fetch(&regs, fetch);
        if ((regs.mask & 0x02) == 0) std::memset(fetch + regs.fine_x, 0, 8);
    }
    const uint8_t* bg = (regs.mask & 0x08) ? fetch + regs.fine_x : fetch;
    uint8_t sprite[256] = {};  // colour | palette << 2 | $10, $40 for entry 0, $80 behind
    if (regs.mask & 0x10) {
        const int height = (regs.ctrl & 0x20) ? 16 : 8;
        int taken = 0;
        for (int i = 0; i < 64; i++) {
            const uint8_t* e = &P->oam[i * 4];
            int row = line - e[0] - 1;
            if (row < 0 || row >= height) continue;
            if (taken >= 8) {
                m.overflow = 1;
                if (P->unlimited_sprites != 1) break;
            }
            taken++;
            if (e[2] & 0x80) row = height - 1 - row;
            unsigned addr = height == 16 ? ((e[1] & 1u) << 12) | (((e[1] & 0xFEu) | (row >> 3)) << 4) | (row & 7u)
                                         : ((regs.ctrl & 0x08) ? 0x1000u : 0u) | (e[1] << 4) | unsigned(row);
            auto chr_at = [](unsigned a) { return nes_bus_state.chr_window[(a >> 10) & 7][a & 0x3FF]; };
            const unsigned lo = chr_at(addr), hi = chr_at(addr + 8);
            for (int k = 0; k < 8 && e[3] + k <= 255; k++) {
                const int b = (e[2] & 0x40) ? k : 7 - k;
                const int c = ((lo >> b) & 1) | (((hi >> b) & 1) << 1);
                if (c != 0 && sprite[e[3] + k] == 0)
                    sprite[e[3] + k] = uint8_t(c | (e[2] & 3) << 2 | 0x10 | (i == 0 ? 0x40 : 0) | (e[2] & 0x20 ? 0x80 : 0));
            }
        }
        if ((regs.mask & 0x04) == 0) std::memset(sprite, 0, 8);
    }
    for (int x = 0; x < 256; x++) {
        const uint8_t s = sprite[x];
        m.out[x] = colour(bg[x]);
        if (s == 0) continue;
        if (bg[x] & 3) {
            if ((s & 0x40) && x <= 254 && m.sprite0_dot < 0) m.sprite0_dot = x + 1;
            if (s & 0x80) continue;
        }
        m.out[x] = colour(s & 0x1F);
    }
    return m;
}

TEST_F(PpuRender, RandomScenesMatchAPerPixelModel) {
    std::mt19937 rng(7);
    for (int scene = 0; scene < 3000; scene++) {
        for (auto& b : chr) b = uint8_t(rng());
        for (auto& b : P->vram) b = uint8_t(scene % 3 == 0 ? rng() % 3 : rng());  // some runs of equal tiles
        for (auto& b : P->palette) b = uint8_t(rng() & 0x3F);
        for (auto& b : P->oam) b = uint8_t(rng());
        const int line = int(rng() % 239);
        for (int i = 0; i < 64; i++)  // crowd some sprites onto the line
            if (rng() % 3 == 0) P->oam[i * 4] = uint8_t(line - 1 - int(rng() % 16));
        P->unlimited_sprites = uint8_t(rng() & 1);
        nes_bus_state.mirroring = int32_t(rng() % 4);
        for (int i = 0; i < 8; i++)  // 1 KiB windows in order, or anywhere in pattern memory
            nes_bus_state.chr_window[i] = chr + (scene % 2 ? i : int(rng() % 8)) * 1024;
        regs = ppu_line{uint16_t(rng() & 0x7FFF), uint8_t(rng() & 7), uint8_t(rng()), uint8_t(rng()), 0};
        SCOPED_TRACE("scene " + std::to_string(scene));
        const model_line want = model(line, regs);
        const result got = render(line);
        ASSERT_EQ(got.out, want.out);
        ASSERT_EQ(got.overflow, want.overflow);
        ASSERT_EQ(P->sprite0_dot, want.sprite0_dot);
        // The next line of the scene after a write that switched the sprite height and
        // greyscale: nothing the renderer kept from the line before may stand.
        regs.ctrl ^= 0x20;
        regs.mask ^= 0x01;
        const model_line switched = model(line + 1, regs);
        const result next = render(line + 1);
        ASSERT_EQ(next.out, switched.out) << "after the switch";
        ASSERT_EQ(next.overflow, switched.overflow) << "after the switch";
        // Then one byte of one entry changed, a Y that brings it onto the line or another
        // byte: the line follows it.
        const int entry = int(rng() % 64), byte = int(rng() % 4);
        P->oam[entry * 4 + byte] = uint8_t(byte == 0 ? line - int(rng() % 8) : int(rng()));
        const model_line changed = model(line + 1, regs);
        const result after = render(line + 1);
        ASSERT_EQ(after.out, changed.out) << "after OAM byte " << entry * 4 + byte << " changed";
        ASSERT_EQ(after.overflow, changed.overflow) << "after OAM byte " << entry * 4 + byte << " changed";
    }
    for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
}

}  // namespace
