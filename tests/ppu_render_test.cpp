// The scanline renderer on small hand-made scenes: sprite ranges, 8x16 halves, flips,
// edges, the 8-sprite limit, priority, clipping, greyscale, fine scroll and the
// sprite-0 hit dot; then the fast renderer against the plain rule on random scenes and on
// runs of frames in which one input at a time changes.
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

// ---- against the plain rule ---------------------------------------------------------

// The line renderer picks colours for eight pixels at a time, keeps rows of background
// decoded from line to line and frame to frame, and merges sprites through bit masks; on
// random scenes it must give what render_line_plain, the rule pixel by pixel, gives.
struct drawn {
    std::vector<uint8_t> out = std::vector<uint8_t>(256);
    uint8_t overflow = 0;
    int sprite0_dot = -1;
    bool operator==(const drawn&) const = default;
};

drawn draw_plain(int line, const ppu_line& regs) {
    drawn d;
    render_line_plain(line, &regs, d.out.data(), &d.overflow);
    d.sprite0_dot = P->sprite0_dot;
    return d;
}

drawn draw_fast(int line, const ppu_line& regs) {
    drawn d;
    render_line_ex(line, &regs, d.out.data(), &d.overflow);
    d.sprite0_dot = P->sprite0_dot;
    return d;
}

std::string differences(const drawn& got, const drawn& want) {
    std::string s;
    for (int x = 0; x < 256; x++)
        if (got.out[x] != want.out[x]) {
            s += "first pixel differing: x " + std::to_string(x);
            break;
        }
    if (got.overflow != want.overflow) s += " overflow";
    if (got.sprite0_dot != want.sprite0_dot)
        s += " sprite-0 dot " + std::to_string(got.sprite0_dot) + " not " + std::to_string(want.sprite0_dot);
    return s;
}

void random_scene(std::mt19937& rng, int scene, int line) {
    for (auto& b : chr) b = uint8_t(rng());
    for (auto& b : P->vram) b = uint8_t(scene % 3 == 0 ? rng() % 3 : rng());  // some runs of equal tiles
    for (auto& b : P->palette) b = uint8_t(rng() & 0x3F);
    for (auto& b : P->oam) b = uint8_t(rng());
    for (int i = 0; i < 64; i++)  // crowd some sprites onto the line
        if (rng() % 3 == 0) P->oam[i * 4] = uint8_t(line - 1 - int(rng() % 16));
    P->unlimited_sprites = uint8_t(rng() & 1);
    nes_bus_state.mirroring = int32_t(rng() % 4);
    for (int i = 0; i < 8; i++)  // 1 KiB windows in order, or anywhere in pattern memory
        nes_bus_state.chr_window[i] = chr + (scene % 2 ? i : int(rng() % 8)) * 1024;
}

TEST_F(PpuRender, RandomScenesMatchThePlainRule) {
    nes_cart_state.chr_is_ram = 1;  // every scene writes new pattern memory
    std::mt19937 rng(7);
    for (int scene = 0; scene < 3000; scene++) {
        const int line = int(rng() % 239);
        random_scene(rng, scene, line);
        regs = ppu_line{uint16_t(rng() & 0x7FFF), uint8_t(rng() & 7), uint8_t(rng()), uint8_t(rng()), 0};
        SCOPED_TRACE("scene " + std::to_string(scene));
        drawn want = draw_plain(line, regs), got = draw_fast(line, regs);
        ASSERT_EQ(got, want) << differences(got, want);
        // The next line after a write that switched the sprite height and greyscale.
        regs.ctrl ^= 0x20;
        regs.mask ^= 0x01;
        want = draw_plain(line + 1, regs);
        got = draw_fast(line + 1, regs);
        ASSERT_EQ(got, want) << "after the switch: " << differences(got, want);
        // Then one byte of one entry changed, a Y that brings it onto the line or another
        // byte: the line follows it.
        const int entry = int(rng() % 64), byte = int(rng() % 4);
        P->oam[entry * 4 + byte] = uint8_t(byte == 0 ? line - int(rng() % 8) : int(rng()));
        want = draw_plain(line + 1, regs);
        got = draw_fast(line + 1, regs);
        ASSERT_EQ(got, want) << "after OAM byte " << entry * 4 + byte << " changed: " << differences(got, want);
    }
    for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
}

// Whole frames drawn as the catch-up draws them, each line one line's dots after the one
// before, with one change between frames (or between two lines) made the ways a running
// machine makes it. What the renderer kept must follow every change, and only then.
// With CHR RAM the register file writes pattern memory and a put-back machine brings
// other pattern memory; CHR ROM stays as it is.
class PpuRenderFrames : public PpuRender, public ::testing::WithParamInterface<uint8_t> {
protected:
    uint64_t dots = 1;     // of line 0's dot 1
    int extra_lines = 0;   // of the frame being drawn

    void SetUp() override {
        PpuRender::SetUp();
        nes_cart_state.chr_is_ram = GetParam();
    }
    void write(int reg, uint8_t value) { nes_ppu_write(uint16_t(0x2000 + reg), value); }
    void write_vram(unsigned addr, uint8_t value) {
        write(6, uint8_t(addr >> 8));
        write(6, uint8_t(addr));
        write(7, value);
    }
    void set_window(int i, uint8_t* at) { nes_bus_state.chr_window[i] = at; }
};

TEST_P(PpuRenderFrames, SequencesOfFramesWithSomeInputsChangedMatchThePlainRule) {
    std::mt19937 rng(11);
    random_scene(rng, 1, 100);
    for (int i = 0; i < 32; i++) P->oam[i * 4] = uint8_t(i * 7);  // sprites down the screen
    P->oam[0] = 60;
    P->oam[3] = 40;
    // Per-line registers: a scroll that changes at line 120 and every few frames.
    ppu_line lines[240];
    auto set_lines = [&](uint16_t v0, uint8_t fine_x, uint8_t ctrl, uint8_t mask) {
        for (int l = 0; l < 240; l++) {
            const unsigned y = (v0 >> 5 & 31) * 8 + (v0 >> 12) + unsigned(l);
            const uint16_t v = uint16_t((v0 & 0x0C1F) | ((y >> 3) % 30) << 5 | (y & 7) << 12);
            lines[l] = ppu_line{v, fine_x, ctrl, mask, 0};
        }
    };
    set_lines(0x0005, 3, 0x10, 0x1E);
    const char* what = "the first frame";
    for (int frame = 0; frame < 400; frame++) {
        const int change_at = int(rng() % 240);  // before this line of the frame
        const int kind = int(rng() % 18);
        const unsigned r = unsigned(rng());
        for (int line = 0; line < 240; line++) {
            if (line == change_at || (change_at == 0 && line == 0)) {
                switch (kind) {
                case 0: write_vram(0x2000 + (r & 0xFFF), uint8_t(r >> 16)); what = "a nametable byte"; break;
                case 1: write_vram(0x23C0 + (r & 0xC3F), uint8_t(r >> 16)); what = "an attribute byte"; break;
                case 2: write_vram(0x3F00 + (r & 0x1F), uint8_t(r >> 16)); what = "a palette entry"; break;
                case 3: write_vram(r & 0x1FFF, uint8_t(r >> 16)); what = "a byte of CHR RAM"; break;
                case 4:
                    write(3, uint8_t(r));
                    write(4, uint8_t(r >> 8));
                    what = "an OAM byte";
                    break;
                case 5: {
                    uint8_t page[256];
                    for (auto& b : page) b = uint8_t(rng());
                    for (int i = 0; i < 64; i += 3) page[i * 4] = uint8_t(r % 200 + i);
                    nes_ppu_oam_dma(page);
                    what = "OAM by DMA";
                    break;
                }
                case 6: set_window(int(r % 8), chr + (r >> 8) % 8 * 1024); what = "a CHR window"; break;
                case 7:
                    for (int i = 0; i < 8; i++) set_window(i, chr + i * 1024);
                    what = "CHR windows in one block";
                    break;
                case 8: nes_bus_state.mirroring = int32_t(r % 4); what = "the mirroring"; break;
                case 9: set_lines(uint16_t(r & 0x7FFF), uint8_t(r >> 16 & 7), lines[0].ctrl, lines[0].mask); what = "the scroll"; break;
                case 10:
                    for (int l = line; l < 240; l++) lines[l].fine_x = uint8_t(r & 7), lines[l].v ^= uint16_t(r >> 8 & 0x41F);
                    what = "the scroll from this line on";
                    break;
                case 11:
                    for (auto& l : lines) l.ctrl = uint8_t(r & 0x38);
                    what = "the pattern tables or sprite height";
                    break;
                case 12:
                    for (auto& l : lines) l.mask = uint8_t(0x18 | (r & 0x07) | (r & 0x100 ? 0 : 0xE0));
                    what = "greyscale, emphasis or clipping";
                    break;
                case 13:
                    for (int l = line; l < 240; l++) lines[l].mask = uint8_t(r & 0x1F);
                    what = "rendering switched from this line on";
                    break;
                case 14: P->unlimited_sprites = uint8_t(r & 1); what = "the sprite limit"; break;
                case 15:
                    extra_lines = (r & 1) ? 262 : 0;
                    what = "the extra lines";
                    break;
                default: what = "nothing"; break;
                }
            }
            P->dots = dots + uint64_t(line) * 341;
            P->lines_per_frame = 262;
            P->overclock_active = extra_lines;
            SCOPED_TRACE(std::string("frame ") + std::to_string(frame) + " line " + std::to_string(line) +
                         " after " + what);
            const drawn want = draw_plain(line, lines[line]), got = draw_fast(line, lines[line]);
            ASSERT_EQ(got, want) << differences(got, want);
        }
        dots += uint64_t(262 + extra_lines) * 341;
        if (kind == 16) {  // a machine put back to an earlier frame, its memory and all
            for (int i = 0; i < 64; i++) P->vram[rng() % 2048] = uint8_t(rng());
            P->palette[rng() % 32] = uint8_t(rng() & 0x3F);
            P->oam[rng() % 256] = uint8_t(rng());
            if (GetParam() == 1)
                for (auto& b : chr) b = uint8_t(rng());
            dots -= 5 * 262 * 341;
            what = "a machine put back";
        } else if (kind == 17) {  // a loaded record at the very dot the next frame would have
            for (int i = 0; i < 64; i++) P->vram[rng() % 2048] = uint8_t(rng());
            P->oam[rng() % 256] = uint8_t(rng());
            if (GetParam() == 1)
                for (auto& b : chr) b = uint8_t(rng());
            nes_ppu_state_valid(*P, 0);
            what = "a loaded record";
        }
    }
    for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
}

INSTANTIATE_TEST_SUITE_P(Chr, PpuRenderFrames, ::testing::Values(uint8_t(1), uint8_t(0)),
                         [](const auto& info) { return info.param ? std::string("Ram") : std::string("Rom"); });

}  // namespace
