// The picture unit's row marks, which let the rewind history pass over the rows of the
// frame buffer that did not change: whole frames drawn into the frame buffer as the
// catch-up draws them, with one input changed between frames (or between two lines) the
// ways a running machine changes it. A row without a mark must hold exactly the pixels it
// held when the marks were taken before; a frame drawn again from the same inputs marks
// nothing; rows drawn elsewhere (run-ahead's) neither mark nor touch the frame buffer.
// What the rows show (their sources) lets the rewind history code a scrolled picture
// without looking at it: coded so, every older picture must come back byte for byte.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/rewind.h"
#include "runtime/rewind_delta.h"
#include "test_support.h"

// No frames are run here; the picture unit still needs the callback to link.
void nes_frame_callback() {}

namespace {

uint8_t chr[8192];
nes_ppu_t* P;

class PpuRowMarks : public ::testing::TestWithParam<uint8_t> {
protected:
    uint64_t dots = 1;  // of line 0's dot 1
    ppu_line lines[240];
    std::mt19937 rng{23};

    void SetUp() override {
        for (auto& b : chr) b = uint8_t(rng());
        for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
        nes_bus_state.mirroring = 1;
        nes_cart_state.pal = 0;
        nes_cart_state.chr_is_ram = GetParam();
        nes_ppu_reset();
        uint64_t size = 0;
        P = nes_ppu_state(&size);
        for (auto& b : P->vram) b = uint8_t(rng() % 5);  // runs of equal tiles
        for (auto& b : P->palette) b = uint8_t(rng() & 0x3F);
        for (int i = 0; i < 64; i++) {  // sprites down the screen
            P->oam[i * 4] = uint8_t(i * 4);
            P->oam[i * 4 + 1] = uint8_t(rng());
            P->oam[i * 4 + 2] = uint8_t(rng());
            P->oam[i * 4 + 3] = uint8_t(rng());
        }
        set_lines(0x0005, 3, 0x10, 0x1E);
        nes_ppu_mark_rows(true);
    }
    void TearDown() override { nes_ppu_mark_rows(false); }

    void set_lines(uint16_t v0, uint8_t fine_x, uint8_t ctrl, uint8_t mask) {
        for (int l = 0; l < 240; l++) {
            const unsigned y = (v0 >> 5 & 31) * 8 + (v0 >> 12) + unsigned(l);
            const uint16_t v = uint16_t((v0 & 0x0C1F) | ((y >> 3) % 30) << 5 | (y & 7) << 12);
            lines[l] = ppu_line{v, fine_x, ctrl, mask, 0};
        }
    }
    void write(int reg, uint8_t value) { nes_ppu_write(uint16_t(0x2000 + reg), value); }
    void write_vram(unsigned addr, uint8_t value) {
        write(6, uint8_t(addr >> 8));
        write(6, uint8_t(addr));
        write(7, value);
    }
    // One input changed the way a running machine changes it; returns what.
    const char* change(int kind, unsigned r, int line) {
        switch (kind) {
        case 0: write_vram(0x2000 + (r & 0xFFF), uint8_t(r >> 16)); return "a nametable byte";
        case 1: write_vram(0x23C0 + (r & 0xC3F), uint8_t(r >> 16)); return "an attribute byte";
        case 2: write_vram(0x3F00 + (r & 0x1F), uint8_t(r >> 16 & 0x3F)); return "a palette entry";
        case 3: write_vram(0x3F00 + (r & 0x1F), P->palette[r & 0x1F]); return "a palette entry written again";
        case 4: write_vram(r & 0x1FFF, uint8_t(r >> 16)); return "a byte of pattern memory";
        case 5:
            write(3, uint8_t(r));
            write(4, uint8_t(r >> 8));
            return "an OAM byte";
        case 6: {
            uint8_t page[256];
            std::memcpy(page, P->oam, 256);
            if (r & 1) page[(r >> 8) % 256] = uint8_t(r >> 16);
            nes_ppu_oam_dma(page);
            return "OAM by DMA, the same or one byte changed";
        }
        case 7: nes_bus_state.chr_window[r % 8] = chr + (r >> 8) % 8 * 1024; return "a CHR window";
        case 8: nes_bus_state.mirroring = int32_t(r % 4); return "the mirroring";
        case 9: set_lines(uint16_t(r & 0x7FFF), uint8_t(r >> 16 & 7), lines[0].ctrl, lines[0].mask); return "the scroll";
        case 10:
            for (int l = line; l < 240; l++) lines[l].fine_x = uint8_t(r & 7);
            return "the fine scroll from this line on";
        case 11:
            for (auto& l : lines) l.ctrl = uint8_t(r & 0x38);
            return "the pattern tables or sprite height";
        case 12:
            for (int l = line; l < 240; l++) lines[l].mask = uint8_t((r & 0x1E) | (lines[l].mask & 1));
            return "clipping or rendering from this line on";
        case 13:
            for (auto& l : lines) l.mask ^= 1;
            return "greyscale";
        case 14: P->unlimited_sprites = uint8_t(r & 1); return "the sprite limit";
        default: return "nothing";
        }
    }
    // A frame's lines into `rows` (the frame buffer unless said), each one line's dots
    // after the one before, with one change before line change_at.
    void draw_frame(int change_at, int kind, unsigned r, const char** what, uint8_t (*rows)[256] = nullptr) {
        if (!rows) rows = P->framebuffer;
        for (int line = 0; line < 240; line++) {
            if (line == change_at) *what = change(kind, r, line);
            P->dots = dots + uint64_t(line) * 341;
            P->lines_per_frame = 262;
            uint8_t overflow = 0;
            render_line_ex(line, &lines[line], rows[line], &overflow);
        }
        dots += 262 * 341;
    }
};

bool marked(const uint64_t marks[4], int row) { return marks[row / 64] >> (row % 64) & 1; }

TEST_P(PpuRowMarks, AnUnmarkedRowHoldsThePixelsItHeldWhenTheMarksWereTaken) {
    std::vector<uint8_t> before(sizeof P->framebuffer);
    uint64_t marks[4];
    const char* what = "the first frame";
    draw_frame(-1, 0, 0, &what);
    nes_ppu_take_row_marks(marks);
    int unmarked = 0, quiet_frames = 0;
    for (int frame = 0; frame < 600; frame++) {
        std::memcpy(before.data(), P->framebuffer, before.size());
        const int kind = int(rng() % 18);
        draw_frame(int(rng() % 240), kind, unsigned(rng()), &what);
        if (kind == 16) {  // a loaded record: another frame buffer
            for (int i = 0; i < 16; i++) P->framebuffer[rng() % 240][rng() % 256] ^= 1;
            nes_ppu_state_valid(*P, 0);
            what = "a loaded record";
        }
        nes_ppu_take_row_marks(marks);
        for (int row = 0; row < 240; row++) {
            if (marked(marks, row)) continue;
            unmarked++;
            ASSERT_EQ(std::memcmp(P->framebuffer[row], &before[size_t(row) * 256], 256), 0)
                << "frame " << frame << " row " << row << " after " << what;
        }
        // The same inputs again, from the first line to the last: nothing to mark. (The
        // greyscale bit is the same on every line of these frames: switched within a frame,
        // it makes the renderer make its colours and rows again at every switch.)
        if (kind == 17) {
            draw_frame(-1, 0, 0, &what);
            nes_ppu_take_row_marks(marks);
            ASSERT_EQ(marks[0] | marks[1] | marks[2] | marks[3], 0u) << "frame " << frame << " drawn again";
            quiet_frames++;
        }
    }
    EXPECT_GT(unmarked, 240 * 100) << "most rows of most frames stay as they were";
    EXPECT_GT(quiet_frames, 10);
}

TEST_P(PpuRowMarks, RowsDrawnElsewhereLeaveTheFrameBufferAndItsMarksAlone) {
    const char* what = "";
    draw_frame(-1, 0, 0, &what);
    uint64_t marks[4];
    nes_ppu_take_row_marks(marks);
    std::vector<uint8_t> kept(&P->framebuffer[0][0], &P->framebuffer[0][0] + sizeof P->framebuffer);
    static uint8_t elsewhere[240][256];
    nes_ppu_draw_into(elsewhere);
    EXPECT_EQ(nes_ppu_framebuffer(), &elsewhere[0][0]);
    draw_frame(0, 9, 0x1234567, &what, elsewhere);  // another scroll, drawn elsewhere
    nes_ppu_draw_into(nullptr);
    EXPECT_EQ(nes_ppu_framebuffer(), &P->framebuffer[0][0]);
    nes_ppu_take_row_marks(marks);
    EXPECT_EQ(marks[0] | marks[1] | marks[2] | marks[3], 0u);
    EXPECT_EQ(std::memcmp(kept.data(), P->framebuffer, kept.size()), 0);
    EXPECT_NE(std::memcmp(elsewhere, P->framebuffer, sizeof elsewhere), 0) << "the scroll shows there";
}

TEST_P(PpuRowMarks, MarkingSwitchedOnMarksEveryRow) {
    nes_ppu_mark_rows(false);
    const char* what = "";
    draw_frame(-1, 0, 0, &what);
    uint64_t marks[4];
    nes_ppu_take_row_marks(marks);
    nes_ppu_mark_rows(true);
    nes_ppu_take_row_marks(marks);
    for (int row = 0; row < 240; row++) ASSERT_TRUE(marked(marks, row)) << row;
}

// Scrolling by a few pixels and rows, sprites moving, the left column blanked now and
// then, besides the other changes: each picture coded from the next one with the rows'
// marks and hints comes back exactly, and most rows are coded from their hints.
TEST_P(PpuRowMarks, PicturesCodedFromWhatTheirRowsShowComeBackExactly) {
    uint16_t v0 = 0x0005;
    uint8_t fine_x = 3;
    const char* what = "the first frame";
    draw_frame(-1, 0, 0, &what);
    uint64_t marks[4];
    nes_ppu_take_row_marks(marks);
    nes_ppu_row_source older[240], newer[240];
    nes_ppu_row_sources(older);
    std::vector<uint8_t> before(sizeof P->framebuffer), coded(nes_delta_bound(sizeof P->framebuffer, 1)),
        built(sizeof P->framebuffer);
    uint64_t hinted = 0, rows = 0;
    for (int frame = 0; frame < 300; frame++) {
        std::memcpy(before.data(), P->framebuffer, before.size());
        // A scroll of up to 7 pixels and 9 rows either way, then sprites moved.
        const unsigned x = (unsigned(v0 & 31) * 8 + fine_x + 512 + unsigned(rng() % 15) - 7) % 256;
        const unsigned y = ((v0 >> 5 & 31) * 8 + (v0 >> 12) + 240 + unsigned(rng() % 19) - 9) % 240;
        v0 = uint16_t((x >> 3) | (y >> 3) << 5 | (y & 7) << 12);
        fine_x = uint8_t(x & 7);
        set_lines(v0, fine_x, lines[0].ctrl, uint8_t(frame % 7 == 0 ? 0x18 : 0x1E));
        for (int i = 0; i < 64; i++) P->oam[i * 4 + 3] = uint8_t(P->oam[i * 4 + 3] + 3), P->oam[i * 4] ^= uint8_t(i % 5 == 0);
        nes_ppu_oam_dma(P->oam);
        const int kind = int(rng() % 24);  // now and then another change too
        draw_frame(int(rng() % 240), kind, unsigned(rng()), &what);
        nes_ppu_take_row_marks(marks);
        nes_ppu_row_sources(newer, marks);
        nes_delta_row_hint hints[240];
        nes_rewind_row_hints(older, newer, marks, hints);
        uint64_t same_rows[4];
        for (int i = 0; i < 4; i++) same_rows[i] = ~marks[i];
        for (const nes_delta_row_hint& h : hints) hinted += h.known;
        rows += 240;

        nes_delta_coder c{};
        nes_delta_begin(&c, coded.data());
        std::vector<uint8_t> older_picture = before;  // coding makes it the newer one
        nes_delta_region(&c, older_picture.data(), &P->framebuffer[0][0], before.size(), NES_DELTA_PICTURE, 0,
                         same_rows, hints);
        const uint64_t length = nes_delta_end(&c);
        ASSERT_EQ(std::memcmp(older_picture.data(), P->framebuffer, before.size()), 0);
        ASSERT_TRUE(nes_delta_apply(coded.data(), length, &P->framebuffer[0][0], before.size(), built.data()));
        for (int row = 0; row < 240; row++)
            ASSERT_EQ(std::memcmp(&built[size_t(row) * 256], &before[size_t(row) * 256], 256), 0)
                << "frame " << frame << " row " << row << (hints[row].known ? ", hinted" : "") << " after " << what;
        for (int row = 0; row < 240; row++)
            if (marks[row / 64] >> (row % 64) & 1) older[row] = newer[row];
    }
    EXPECT_GT(hinted, rows / 2);
}

INSTANTIATE_TEST_SUITE_P(Chr, PpuRowMarks, ::testing::Values(uint8_t(1), uint8_t(0)),
                         [](const auto& info) { return info.param ? std::string("Ram") : std::string("Rom"); });

}  // namespace
