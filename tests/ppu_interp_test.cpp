// In-between frames: sprite matching and sliding, horizontal scroll interpolation with
// its cut and 9-bit wrap, left-column clipping, disabled lines and the missing sprite
// limit. Snapshots are written straight into the PPU record.
#include <cstring>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

// Frames run here only to count snapshots.
void nes_frame_callback() {}

namespace {

uint8_t chr[8192];
nes_ppu_t* P;
std::vector<uint8_t> out(512 * 480);

constexpr uint8_t BACKDROP = 0x0F, SPRITE_COLOUR = 0x21;  // palette[0], palette[$11]

void solid(unsigned tile, int colour) {
    for (int r = 0; r < 8; r++) {
        chr[tile * 16 + r] = (colour & 1) ? 0xFF : 0x00;
        chr[tile * 16 + r + 8] = (colour & 2) ? 0xFF : 0x00;
    }
}

// v of line L with the vertical position a frame without vertical scroll would have.
uint16_t line_v(int line, int x9) {
    return static_cast<uint16_t>(((line & 7) << 12) | ((line >> 3) << 5) | ((x9 >> 3) & 31) | (((x9 >> 8) & 1) << 10));
}

class PpuInterp : public ::testing::Test {
protected:
    ppu_snapshot* cur = nullptr;
    ppu_snapshot* prev = nullptr;

    void SetUp() override {
        std::memset(chr, 0, sizeof chr);
        solid(1, 1);
        solid(2, 2);
        solid(3, 3);
        for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
        nes_bus_state.mirroring = 1;
        nes_cart_state.pal = 0;
        nes_ppu_reset();
        uint64_t size = 0;
        P = nes_ppu_state(&size);
        for (int i = 0; i < 32; i++) P->palette[i] = static_cast<uint8_t>(0x10 + i);
        P->palette[0] = BACKDROP;
        P->palette[0x11] = SPRITE_COLOUR;
        P->snap_count = 2;
        P->snap_index = 1;
        cur = &P->snapshots[1];
        prev = &P->snapshots[0];
        for (ppu_snapshot* s : {cur, prev}) {
            std::memset(s->oam, 0xFF, sizeof s->oam);
            for (int line = 0; line < 240; line++) s->lines[line] = ppu_line{line_v(line, 0), 0, 0, 0x1E, 0};
        }
    }

    static void sprite(ppu_snapshot* s, int i, int y, int tile, int attr, int x) {
        uint8_t* e = &s->oam[i * 4];
        e[0] = static_cast<uint8_t>(y);
        e[1] = static_cast<uint8_t>(tile);
        e[2] = static_cast<uint8_t>(attr);
        e[3] = static_cast<uint8_t>(x);
    }
    static uint8_t at(int row, int col) { return out[size_t(row) * 512 + size_t(col)]; }

    // First and one-past-last output column of sprite colour on an output row.
    static std::pair<int, int> sprite_span(int row) {
        int first = -1, end = -1;
        for (int c = 0; c < 512; c++) {
            if (at(row, c) == SPRITE_COLOUR) {
                if (first < 0) first = c;
                end = c + 1;
            }
        }
        return {first, end};
    }

    // Background columns distinct by tile: nametable pixel x shows colour 1 + (x / 8) % 3.
    void striped_background() {
        for (int page = 0; page < 2; page++)
            for (int i = 0; i < 960; i++) P->vram[page * 0x400 + i] = static_cast<uint8_t>(1 + (i % 32) % 3);
    }
    static uint8_t stripe_colour(int nametable_x) {
        const int c = 1 + ((nametable_x & 255) / 8) % 3;
        return static_cast<uint8_t>(0x10 + c);  // palette[c], attribute 0
    }
    void scroll(ppu_snapshot* s, int line, int x9) {
        s->lines[line].v = line_v(line, x9);
        s->lines[line].fine_x = static_cast<uint8_t>(x9 & 7);
    }
};

TEST_F(PpuInterp, NeedsTwoSnapshots) {
    nes_ppu_reset();
    std::fill(out.begin(), out.end(), 0xAB);
    EXPECT_FALSE(nes_ppu_render_interpolated(out.data(), 0.5f));
    nes_cpu_state.cycles = 0;
    for (int frames = 1; frames <= 2; frames++) {
        nes_cpu_state.cycles += 29781;
        nes_ppu_sync();
        EXPECT_EQ(P->snap_count, uint64_t(frames));
        if (frames == 1) {
            EXPECT_FALSE(nes_ppu_render_interpolated(out.data(), 0.5f));
            EXPECT_EQ(out[12345], 0xAB) << "untouched";
        }
    }
    EXPECT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    EXPECT_EQ(out[12345], P->palette[0]) << "rendering was off in both frames";
}

TEST_F(PpuInterp, MatchedSpriteSlidesBack) {
    sprite(prev, 7, 46, 1, 0, 100);
    sprite(cur, 7, 50, 1, 0, 104);  // moved 4 right and 4 down
    const struct { float t; int col, row; } cases[] = {
        {1.0f, 208, 102},  // the current frame
        {0.5f, 204, 98},   // half way: 2 source pixels = 4 output columns back
        {0.0f, 200, 94},   // the previous frame
        {0.2f, 200, 94},   // k = 1.6: sprites move in whole source pixels, rounded
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), c.t));
        EXPECT_EQ(sprite_span(c.row + 4), std::make_pair(c.col, c.col + 16)) << "t " << c.t;
        EXPECT_EQ(sprite_span(c.row - 1).first, -1) << "t " << c.t;
        EXPECT_EQ(sprite_span(c.row).first, c.col) << "t " << c.t;
        EXPECT_EQ(sprite_span(c.row + 15).first, c.col) << "t " << c.t;
        EXPECT_EQ(sprite_span(c.row + 16).first, -1) << "t " << c.t;
    }
}

TEST_F(PpuInterp, UnmatchedSpriteStaysAtItsPosition) {
    const struct { int prev_x, prev_y, prev_tile, prev_attr; } cases[] = {
        {91, 50, 1, 0},   // moved 13: too far
        {104, 37, 1, 0},  // moved 13 down: too far
        {100, 50, 2, 0},  // other tile
        {100, 50, 1, 1},  // other attributes
    };
    for (const auto& c : cases) {
        sprite(prev, 0, c.prev_y, c.prev_tile, c.prev_attr, c.prev_x);
        sprite(cur, 0, 50, 1, 0, 104);
        ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
        EXPECT_EQ(sprite_span(110), std::make_pair(208, 224)) << c.prev_x << " " << c.prev_tile;
    }
}

TEST_F(PpuInterp, IdenticalSpritesTakeTheNearestMatch) {
    sprite(prev, 0, 50, 1, 0, 100);
    sprite(prev, 1, 50, 1, 0, 108);
    sprite(cur, 0, 50, 1, 0, 111);  // 3 right of the second, 11 of the first
    sprite(cur, 1, 50, 1, 0, 103);  // 3 right of the first
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    // Both slide 3 back: one block from 2*103-3 to 2*111-3+16.
    EXPECT_EQ(sprite_span(110), std::make_pair(203, 235));
    for (int c = 203; c < 235; c++) EXPECT_EQ(at(110, c), SPRITE_COLOUR) << c;

    // The vertical distance counts too: at 3 across both, 1 up beats 7 down.
    std::memset(prev->oam, 0xFF, sizeof prev->oam);
    std::memset(cur->oam, 0xFF, sizeof cur->oam);
    sprite(prev, 0, 50, 1, 0, 100);
    sprite(prev, 1, 58, 1, 0, 100);
    sprite(cur, 0, 57, 1, 0, 103);
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    EXPECT_EQ(sprite_span(117).first, 203) << "slid 3 back and 1 down: the top row is 2*58+1";
    EXPECT_EQ(sprite_span(116).first, -1);
}

TEST_F(PpuInterp, ScrollInterpolationShiftsLines) {
    striped_background();
    const struct { int prev_x9, cur_x9, x2; } cases[] = {
        {10, 13, 23},    // moved 3: 1.5 pixels = 3 output columns back
        {13, 10, 23},    // moved back
        {0, 16, 16},     // 16 still slides
        {0, 17, 34},     // 17 is a cut
        {511, 1, 0},     // wraps: d = 2
        {1, 511, 0},     // d = -2 the other way: 1022 + 2, modulo 1024
        {100, 400, 800}, // large jump
    };
    for (const auto& c : cases) {
        scroll(prev, 60, c.prev_x9);
        scroll(cur, 60, c.cur_x9);
        ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
        for (int row : {120, 121}) {
            for (int j = 0; j < 512; j++) {
                const int pixel = ((c.x2 & 1023) + j) >> 1;  // nametable pixel (of 512) shown at j
                ASSERT_EQ(at(row, j), stripe_colour(pixel)) << c.prev_x9 << "->" << c.cur_x9 << " j " << j;
            }
        }
        EXPECT_EQ(at(122, 0), stripe_colour(0)) << "other lines keep their own scroll";
    }
}

TEST_F(PpuInterp, LeftColumnsFollowMaskBits) {
    striped_background();
    sprite(prev, 0, 50, 1, 0, 0);
    sprite(cur, 0, 50, 1, 0, 4);  // slides in from the left: drawn from column 4
    for (int line = 0; line < 240; line++) cur->lines[line].mask = 0x18;  // both left columns hidden
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    EXPECT_EQ(sprite_span(110), std::make_pair(16, 20));
    EXPECT_EQ(at(110, 2), BACKDROP);
    EXPECT_EQ(at(20, 15), BACKDROP) << "background hidden too";
    EXPECT_EQ(at(20, 16), stripe_colour(8));
    for (int line = 0; line < 240; line++) cur->lines[line].mask = 0x1E;
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    EXPECT_EQ(sprite_span(110), std::make_pair(4, 20));
}

TEST_F(PpuInterp, DisabledLinesAreBackdropAndSpritesNeedTheirLineEnabled) {
    striped_background();
    sprite(cur, 0, 50, 1, 0, 100);
    sprite(cur, 1, 120, 1, 0, 100);
    cur->lines[55].mask = 0x01;       // rendering off on line 55 (greyscale ignored)
    cur->lines[121].mask = 0x08;      // sprites off on the first line of sprite 1
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    for (int j = 0; j < 512; j++) {
        ASSERT_EQ(at(110, j), BACKDROP) << j;
        ASSERT_EQ(at(111, j), BACKDROP) << j;
    }
    EXPECT_EQ(sprite_span(108).first, 200);
    EXPECT_EQ(sprite_span(250).first, -1) << "sprite 1 skipped";
}

TEST_F(PpuInterp, MoreThanEightSpritesOnALineAllAppear) {
    for (int i = 0; i < 12; i++) sprite(cur, i, 50, 1, 0, 16 + 20 * i);
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    for (int i = 0; i < 12; i++) EXPECT_EQ(at(110, 2 * (16 + 20 * i)), SPRITE_COLOUR) << i;
}

TEST_F(PpuInterp, LowerEntryOnTopAndBehindBackground) {
    striped_background();
    sprite(cur, 0, 50, 2, 0x01, 100);  // palette 1, colour 2: value $16
    sprite(cur, 1, 50, 1, 0, 104);
    sprite(cur, 2, 80, 1, 0x20, 100);  // behind an opaque background
    ASSERT_TRUE(nes_ppu_render_interpolated(out.data(), 0.5f));
    EXPECT_EQ(at(110, 210), P->palette[0x16]) << "entry 0 drawn last, on top";
    EXPECT_EQ(at(110, 220), SPRITE_COLOUR);
    EXPECT_EQ(at(170, 200), stripe_colour(100));
}

}  // namespace
