// Picture-unit timing: frame lengths, the first frame callback, the event deadline, the
// extra lines of "Remove slowdown", the scroll updates of the catch-up, and a comparison
// of the catch-up against a plain dot-by-dot stepping over frames with random register
// traffic. The PPU is driven by setting the CPU's cycle count; no CPU runs.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

uint8_t chr[8192];
nes_ppu_t* P;

struct frame_record {
    uint64_t dots;
    uint64_t cycles;
    int scanline, dot;
};
std::vector<frame_record> frames;

void reset_ppu(int pal) {
    std::memset(&nes_cpu_state, 0, sizeof nes_cpu_state);
    for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
    nes_bus_state.mirroring = 1;
    nes_cart_state.chr_is_ram = 1;
    nes_cart_state.pal = pal;
    nes_ppu_reset();
    uint64_t size = 0;
    P = nes_ppu_state(&size);
    frames.clear();
    test_frame_calls = 0;
    test_frame_hook = [] {
        frames.push_back({P->dots, nes_cpu_state.cycles, P->scanline, P->dot});
    };
}

void run_to_cycle(uint64_t c) {
    nes_cpu_state.cycles = c;
    nes_ppu_sync();
}

// Advances in uneven steps so that catch-ups end at all sorts of dots; fails after twice
// the CPU time the frames can take (a PAL frame with extra lines is under 70,000 cycles).
void run_frames_in_steps(int count, uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    size_t want = frames.size() + size_t(count);
    const uint64_t limit = nes_cpu_state.cycles + uint64_t(count) * 2 * 70000;
    while (frames.size() < want && nes_cpu_state.cycles < limit)
        run_to_cycle(nes_cpu_state.cycles + 1 + rng() % 700);
    if (frames.size() < want) ADD_FAILURE() << "only " << frames.size() << " frames by cycle " << limit;
}

class PpuTiming : public ::testing::Test {
protected:
    void SetUp() override { reset_ppu(0); }
    void TearDown() override { test_frame_hook = nullptr; }
};

TEST_F(PpuTiming, FirstFrameCallbackNtscAtCycle27395) {
    run_to_cycle(27394);
    EXPECT_EQ(test_frame_calls, 0u);
    EXPECT_EQ(P->dots, 82182u);  // the next dot to run is line 241 dot 1
    run_to_cycle(27395);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].dots, 82182u);  // the callback runs while dot 82,182 executes
    EXPECT_EQ(frames[0].cycles, 27395u);
    EXPECT_EQ(frames[0].scanline, 241);
    EXPECT_EQ(frames[0].dot, 1);
    EXPECT_EQ(P->frame_count, 1u);
    EXPECT_EQ(P->snap_count, 1u);
    EXPECT_TRUE(P->status & 0x80);
}

TEST_F(PpuTiming, FirstFrameCallbackPal) {
    reset_ppu(1);
    EXPECT_EQ(P->lines_per_frame, 312);
    run_to_cycle(25682);  // floor(16 * 25682 / 5) = 82182: dot 82,182 not yet run
    EXPECT_EQ(test_frame_calls, 0u);
    run_to_cycle(25683);
    EXPECT_EQ(test_frame_calls, 1u);
}

TEST_F(PpuTiming, FrameLengthsNtscAndPal) {
    const struct { int pal; uint64_t dots; } cases[] = {{0, 89342}, {1, 106392}};
    for (const auto& c : cases) {
        reset_ppu(c.pal);
        run_frames_in_steps(4);
        for (size_t i = 1; i < frames.size(); i++)
            EXPECT_EQ(frames[i].dots - frames[i - 1].dots, c.dots) << "pal " << c.pal;
        EXPECT_EQ(P->paused_dots, 0u);
    }
}

// The event is dot 1 of the next line, or of this line while its dot 1 has not run (a
// poll can come at dot 0 or 1: one that looked a line further would let that line's
// work, the start of vertical blank among it, wait for the poll after). Every CPU cycle
// of a few lines, then random steps. With slowdown removal on, the extra lines have no
// dot 1 with work: from the last line before them on, the next event is the pre-render
// line's dot 1 (frame 0 runs without them, frames 1 and 2 with them).
TEST_F(PpuTiming, NextEventIsTheFirstCycleAfterTheNextDot1) {
    for (int overclock = 0; overclock <= 1; overclock++) {
        for (int pal = 0; pal <= 1; pal++) {
            reset_ppu(pal);
            nes_ppu_set_overclock(overclock);
            std::mt19937_64 rng(7);
            int before_dot1 = 0, in_extra_lines = 0;
            const uint64_t end = overclock ? 3 * 2 * 35000 : 1500 * 80;
            for (int i = 0; nes_cpu_state.cycles < end; i++) {
                run_to_cycle(nes_cpu_state.cycles + (i < 1200 ? 1 : rng() % 150));
                const bool dot1_ran = P->dot >= 2;
                before_dot1 += !dot1_ran;
                uint64_t line_start = P->dots - uint64_t(P->dot) + (dot1_ran ? 341 : 0);
                const int next_line = P->scanline + (dot1_ran ? 1 : 0);
                const int pre_render = P->lines_per_frame + P->overclock_active - 1;
                if (next_line >= P->lines_per_frame - 1 && next_line < pre_render) {
                    line_start += uint64_t(pre_render - next_line) * 341;
                    in_extra_lines++;
                }
                const uint64_t event = nes_ppu_next_event();
                auto target = [&](uint64_t c) { return pal ? c * 16 / 5 : c * 3; };
                ASSERT_GE(target(event), line_start + 2) << "pal " << pal << ", line " << P->scanline << ", dot " << P->dot;
                ASSERT_LT(target(event - 1), line_start + 2) << "pal " << pal << ", line " << P->scanline << ", dot " << P->dot;
            }
            EXPECT_GT(before_dot1, 0) << "pal " << pal;
            EXPECT_EQ(in_extra_lines > 0, overclock == 1) << "pal " << pal;
        }
    }
}

TEST_F(PpuTiming, VblankRequestsNmiAndQuitBecomesASafePoint) {
    nes_ppu_write(0, 0x80);
    nes_cpu_state.deadline = 12345;
    test_frame_hook = [] {
        EXPECT_EQ(nes_cpu_state.nmi_pending, 1);  // requested before the callback
        nes_cpu_state.quit = 1;
    };
    run_to_cycle(30000);
    EXPECT_EQ(test_frame_calls, 1u);
    EXPECT_EQ(nes_cpu_state.deadline, 0u);
    EXPECT_EQ(nes_cpu_state.safe_point, 1);
}

TEST_F(PpuTiming, NoNmiWithoutCtrlBit7) {
    run_to_cycle(30000);
    EXPECT_EQ(test_frame_calls, 1u);
    EXPECT_EQ(nes_cpu_state.nmi_pending, 0);
    EXPECT_EQ(nes_cpu_state.safe_point, 0);
}

TEST_F(PpuTiming, PreRenderLineClearsFlagsAtDot1) {
    run_to_cycle(28000);  // inside vertical blank
    P->status |= 0x60;
    P->sprite0_dot = 77;
    const uint64_t pre_render_dot1 = 261 * 341 + 1;
    run_to_cycle(pre_render_dot1 / 3);  // dot target 261*341: dot 0 of the pre-render line
    EXPECT_EQ(P->status & 0xE0, 0xE0);
    run_to_cycle(pre_render_dot1 / 3 + 1);
    EXPECT_EQ(P->status & 0xE0, 0);
    EXPECT_EQ(P->sprite0_dot, -1);
}

// Dot index reached by the catch-up when the CPU is at the first cycle whose dot target
// covers dot_index, i.e. dot_index has been executed.
uint64_t cycle_after_dot(uint64_t dot_index) { return (dot_index + 1 + 2) / 3; }

TEST_F(PpuTiming, ScrollUpdatesWhileRendering) {
    nes_ppu_write(1, 0x08);
    P->t = 0x7FFF;
    P->v = 0x0000;
    run_to_cycle((10 * 341 + 250) / 3);  // line 10, before dot 256
    ASSERT_EQ(P->scanline, 10);
    ASSERT_LT(P->dot, 256);
    const uint16_t before = P->v;
    ASSERT_NE(before & 0x7000, 0x7000);
    run_to_cycle(cycle_after_dot(10 * 341 + 257));
    EXPECT_EQ(P->v, static_cast<uint16_t>(((before + 0x1000) & 0xFBE0) | 0x041F))
        << "dot 256 fine Y + 1, dot 257 horizontal copy";
    P->v = 0;
    run_to_cycle(cycle_after_dot(261 * 341 + 304));
    EXPECT_EQ(P->v, 0x7FFF) << "pre-render: horizontal copy at 257, vertical at 280-304";
}

TEST_F(PpuTiming, VerticalIncrementWraps) {
    const struct { uint16_t v, want; } cases[] = {
        {0x1000, 0x2000},                 // fine Y + 1
        {0x7000 | (5 << 5), 6 << 5},      // fine Y 7: coarse Y + 1
        {0x7000 | (29 << 5), 0x0800},     // row 29: next vertical nametable
        {0x7800 | (29 << 5), 0x0000},
        {0x7000 | (31 << 5), 0x0000},     // rows 30-31 (attribute area): wrap without flip
    };
    for (const auto& c : cases) {
        reset_ppu(0);
        nes_ppu_write(1, 0x10);
        run_to_cycle(85);  // dot 255 of line 0
        P->v = c.v;
        run_to_cycle(86);  // runs dots 255-257
        EXPECT_EQ(P->v & 0xFBE0, c.want) << std::hex << c.v;
    }
}

TEST_F(PpuTiming, RenderingDisabledLeavesVButCapturesLines) {
    P->v = 0x1234;
    P->t = 0x7FFF;
    nes_ppu_write(0, 0x01);
    run_to_cycle(29780 * 2);
    EXPECT_EQ(P->v, 0x1234);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].scanline, 241);
    EXPECT_EQ(P->line_regs[239].v, 0x1234);
    EXPECT_EQ(P->line_regs[239].ctrl, 0x01);
    EXPECT_EQ(P->snapshots[P->snap_index].lines[100].v, 0x1234);
}

TEST_F(PpuTiming, OverclockDoublesFramesAndCountsPausedDots) {
    const struct { int pal; uint64_t frame_dots; } cases[] = {{0, 89342}, {1, 106392}};
    for (const auto& c : cases) {
        reset_ppu(c.pal);
        nes_ppu_set_overclock(1);  // before the first frame begins: latched at the wrap only
        run_frames_in_steps(2);
        EXPECT_EQ(frames[1].dots - frames[0].dots, c.frame_dots) << "frame 0 started without extra lines";
        const uint64_t paused_before = P->paused_dots;
        run_frames_in_steps(3);
        for (size_t i = 2; i < frames.size(); i++)
            EXPECT_EQ(frames[i].dots - frames[i - 1].dots, 2 * c.frame_dots);
        EXPECT_EQ(P->paused_dots - paused_before, 3 * c.frame_dots);
        const uint64_t cycles = c.pal ? P->paused_dots * 5 / 16 : P->paused_dots / 3;
        EXPECT_EQ(nes_ppu_paused_cycles(), cycles);
    }
}

TEST_F(PpuTiming, ExtraLinesKeepVblankSet) {
    nes_ppu_set_overclock(1);
    run_frames_in_steps(1);  // frame 0 (no extra lines) ends; frame 1 has them
    run_frames_in_steps(1);
    run_to_cycle(nes_cpu_state.cycles + 341 * 100 / 3);  // well inside the extra lines
    EXPECT_GT(P->scanline, 261);
    EXPECT_TRUE(P->status & 0x80);
    EXPECT_EQ(P->overclock_active, 262);
}

// Frame k's extra lines lie between its vertical blank and that of frame k + 1, so
// frames[k + 1] - frames[k] tells whether frame k had them.
TEST_F(PpuTiming, OverclockChangeMidFrameAffectsFollowingFrames) {
    run_frames_in_steps(1);
    run_to_cycle(nes_cpu_state.cycles + 341 * 120 / 3);  // frame 1, about line 100
    nes_ppu_set_overclock(1);
    run_frames_in_steps(2);
    EXPECT_EQ(frames[1].dots - frames[0].dots, 89342u);
    EXPECT_EQ(frames[2].dots - frames[1].dots, 89342u) << "frame 1 had begun before the switch";
    run_to_cycle(nes_cpu_state.cycles + 341 * 120 / 3);  // inside frame 2's extra lines
    EXPECT_GT(P->paused_dots, 0u);
    nes_ppu_set_overclock(0);
    run_frames_in_steps(2);
    EXPECT_EQ(frames[3].dots - frames[2].dots, 2 * 89342u) << "frame 2 keeps its extra lines";
    EXPECT_EQ(frames[4].dots - frames[3].dots, 89342u);
    EXPECT_EQ(P->paused_dots, 89342u);
    EXPECT_EQ(nes_ppu_paused_cycles(), 89342u / 3);
}

TEST_F(PpuTiming, SyncFromInsideTheFrameCallbackIsIgnored) {
    test_frame_hook = [] {
        nes_cpu_state.cycles += 1000;
        nes_ppu_sync();
    };
    run_to_cycle(30000);
    EXPECT_EQ(test_frame_calls, 1u);
}

// The unit judges loaded records itself: its own record after a few frames (with extra
// lines on the way) is accepted at the CPU's cycle count, and each position it can
// never reach is refused, as is a frame count the dots cannot give.
TEST_F(PpuTiming, OnlyRecordsTheUnitCanReachAreValid) {
    nes_ppu_write(1, 0x1E);
    run_to_cycle(100000);
    nes_ppu_set_overclock(1);
    run_to_cycle(200000);
    nes_ppu_set_overclock(0);
    run_to_cycle(300000);
    ASSERT_GT(P->paused_dots, 0u);
    const uint64_t cycles = nes_cpu_state.cycles;
    const nes_ppu_t good = *P;
    ASSERT_TRUE(nes_ppu_state_valid(good, cycles));

    struct bad_case {
        const char* what;
        void (*damage)(nes_ppu_t&);
    } cases[] = {
        {"scanline 100000", [](nes_ppu_t& p) { p.scanline = 100000; }},
        {"dot -7", [](nes_ppu_t& p) { p.dot = -7; }},
        {"snap_index 9", [](nes_ppu_t& p) { p.snap_index = 9; }},
        {"lines_per_frame 5", [](nes_ppu_t& p) { p.lines_per_frame = 5; }},
        {"overclock_active -3", [](nes_ppu_t& p) { p.overclock_active = -3; }},
        {"fine_x 200", [](nes_ppu_t& p) { p.fine_x = 200; }},
        {"frame count with the top bit set", [](nes_ppu_t& p) { p.frame_count |= 1ull << 63; }},
        {"frame count two ahead", [](nes_ppu_t& p) { p.frame_count += 2; }},
        {"frame count two behind", [](nes_ppu_t& p) { p.frame_count -= 2; }},
    };
    for (const bad_case& c : cases) {
        nes_ppu_t bad = good;
        c.damage(bad);
        EXPECT_FALSE(nes_ppu_state_valid(bad, cycles)) << c.what;
    }
    EXPECT_FALSE(nes_ppu_state_valid(good, cycles + 100000)) << "the CPU a frame and more ahead";
}

// ---- comparison with a dot-by-dot stepping ------------------------------------------

bool reference_in_callback;

// One pass per dot, exactly as the frame is described: the slow form of the catch-up.
void reference_sync() {
    const uint64_t target = P->pal == 1 ? nes_cpu_state.cycles * 16 / 5 : nes_cpu_state.cycles * 3;
    if (reference_in_callback) return;
    while (P->dots < target) {
        const int last = P->lines_per_frame + P->overclock_active - 1;
        const bool rendering = (P->mask & 0x18) != 0;
        if (P->scanline <= 239) {
            if (P->dot == 1) {
                ppu_line& r = P->line_regs[P->scanline];
                r = ppu_line{P->v, P->fine_x, P->ctrl, P->mask, 0};
                if (P->scanline == 0) std::memcpy(P->oam_line0, P->oam, 256);
                uint8_t overflow = 0;
                render_line_ex(P->scanline, &r, P->framebuffer[P->scanline], &overflow);
                if (overflow == 1) P->status |= 0x20;
            }
            if (P->dot == P->sprite0_dot) P->status |= 0x40;
            if (rendering && P->dot == 256) {
                uint16_t v = P->v;
                if ((v & 0x7000) != 0x7000) {
                    v += 0x1000;
                } else {
                    v &= 0x0FFF;
                    int y = (v >> 5) & 31;
                    if (y == 29) { y = 0; v ^= 0x800; }
                    else if (y == 31) y = 0;
                    else y++;
                    v = static_cast<uint16_t>((v & ~0x3E0) | (y << 5));
                }
                P->v = v;
            }
            if (rendering && P->dot == 257) P->v = static_cast<uint16_t>((P->v & 0xFBE0) | (P->t & 0x041F));
        } else if (P->scanline == 241 && P->dot == 1) {
            P->status |= 0x80;
            P->frame_count++;
            P->snap_index ^= 1;
            std::memcpy(&P->snapshots[P->snap_index], P->line_regs, sizeof(ppu_snapshot));
            P->snap_count++;
            if (P->ctrl & 0x80) { nes_cpu_state.nmi_pending = 1; nes_cpu_state.deadline = 0; }
            reference_in_callback = true;
            nes_frame_callback();
            reference_in_callback = false;
            if (nes_cpu_state.quit == 1) { nes_cpu_state.safe_point = 1; nes_cpu_state.deadline = 0; }
        } else if (P->scanline == last) {
            if (P->dot == 1) { P->status &= 0x1F; P->sprite0_dot = -1; }
            if (rendering && P->dot == 257) P->v = static_cast<uint16_t>((P->v & 0xFBE0) | (P->t & 0x041F));
            if (rendering && P->dot >= 280 && P->dot <= 304)
                P->v = static_cast<uint16_t>((P->v & 0x841F) | (P->t & 0x7BE0));
        }
        if (P->lines_per_frame - 1 <= P->scanline && P->scanline < last) P->paused_dots++;
        P->dots++;
        if (++P->dot == 341) {
            P->dot = 0;
            if (P->scanline++ == last) { P->scanline = 0; P->overclock_active = P->overclock_lines; }
        }
    }
}

struct side {
    std::vector<uint8_t> ppu = std::vector<uint8_t>(sizeof(nes_ppu_t));
    nes_cpu_t cpu{};
    std::vector<uint8_t> chr = std::vector<uint8_t>(8192);
    std::vector<uint64_t> frame_dots;
};

// Random register traffic at random cycles, through the bus on the unit's side (whose
// status reads and unchanged writes may leave the catch-up for later) and with a catch-up
// before every access on the reference's: every value read, and every eighth step the
// whole record once the unit has caught up, must be the reference's.
TEST(PpuCatchUp, MatchesDotByDotSteppingWithRandomRegisterTraffic) {
    for (uint64_t seed = 1; seed <= 3; seed++) {
        reset_ppu(seed == 3 ? 1 : 0);
        std::mt19937_64 rng(seed);
        for (auto& b : chr) b = static_cast<uint8_t>(rng());
        for (auto& b : P->vram) b = static_cast<uint8_t>(rng());
        for (auto& b : P->palette) b = static_cast<uint8_t>(rng() & 0x3F);
        for (auto& b : P->oam) b = static_cast<uint8_t>(rng());
        for (int i = 0; i < 16; i++) P->oam[i * 4] = static_cast<uint8_t>(40 + i * 3);  // crowded lines
        P->oam[3] = 100;
        P->mask = 0x1E;
        P->ctrl = 0x80;

        side a, b;
        std::memcpy(a.ppu.data(), P, sizeof(nes_ppu_t));
        std::memcpy(a.chr.data(), chr, sizeof chr);
        b = a;
        side* current = nullptr;
        test_frame_hook = [&] {
            current->frame_dots.push_back(P->dots);
            nes_ppu_set_overclock(int(P->frame_count % 3 == 1));  // as the host does each frame
            nes_ppu_set_unlimited_sprites(int(P->frame_count & 1));
            if (P->frame_count == 6) nes_cpu_state.quit = 1;
        };

        uint64_t cycles = 7;
        for (int step = 0; step < 4000; step++) {
            uint64_t r = rng();
            cycles += (r % 16 == 0) ? r % 3000 : r % 120;
            const int reg = int((r >> 20) & 7);
            const uint8_t value = static_cast<uint8_t>(r >> 32);
            const bool is_read = (r >> 40) & 1;
            const bool set_overclock = (r >> 41) % 64 == 0;
            const bool compare_records = step % 8 == 7;
            uint8_t read[2] = {};
            for (side* s : {&a, &b}) {
                current = s;
                std::memcpy(P, s->ppu.data(), sizeof(nes_ppu_t));
                std::memcpy(chr, s->chr.data(), sizeof chr);
                nes_cpu_state = s->cpu;
                nes_cpu_state.cycles = cycles;
                // The unit's side goes through the bus, which may leave the catch-up for
                // later; the reference catches up before every access.
                const uint16_t addr = static_cast<uint16_t>(0x2000 + reg);
                uint8_t v = value;
                if ((r >> 42) & 1) v = reg == 0 ? P->ctrl : reg == 1 ? P->mask : value;  // unchanged
                if (s == &b) reference_sync();
                if (set_overclock) nes_ppu_set_overclock(int(value & 1));
                else if (is_read) read[s == &b] = s == &a ? nes_io_read(addr) : nes_ppu_read(addr);
                else if (s == &a) nes_io_write(addr, v);
                else nes_ppu_write(addr, v);
                if (s == &a && compare_records) nes_ppu_sync();
                std::memcpy(s->ppu.data(), P, sizeof(nes_ppu_t));
                std::memcpy(s->chr.data(), chr, sizeof chr);
                s->cpu = nes_cpu_state;
            }
            ASSERT_EQ(read[0], read[1]) << "seed " << seed << " step " << step;
            if (!compare_records) continue;
            ASSERT_EQ(std::memcmp(a.ppu.data(), b.ppu.data(), sizeof(nes_ppu_t)), 0)
                << "seed " << seed << " step " << step;
            ASSERT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << "seed " << seed << " step " << step;
            ASSERT_EQ(a.chr, b.chr);
        }
        EXPECT_EQ(a.frame_dots, b.frame_dots);
        EXPECT_GE(a.frame_dots.size(), 8u) << "the run should cover several frames";
        const nes_ppu_t* end = reinterpret_cast<const nes_ppu_t*>(a.ppu.data());
        EXPECT_GT(end->paused_dots, 0u);
        test_frame_hook = nullptr;
    }
}

// Status reads through the bus, a few cycles apart for three frames, each finding what a
// catch-up before it would have found: the unit leaves its catch-up for later while no dot
// up to the read can change the status bits, so long runs of reads find it behind.
// Sprite 0 over opaque tiles and crowded lines make the sprite-0 hit and the overflow
// flag rise in every frame; slowdown removal comes and goes.
TEST(PpuCatchUp, StatusReadsFindWhatACatchUpBeforeEachFinds) {
    for (uint64_t seed = 1; seed <= 4; seed++) {
        std::vector<uint8_t> found[2];
        for (int reference = 0; reference <= 1; reference++) {
            reset_ppu(seed == 4 ? 1 : 0);
            std::mt19937_64 rng(seed);
            for (auto& b : chr) b = static_cast<uint8_t>(rng() | 0x81);
            for (auto& b : P->vram) b = static_cast<uint8_t>(rng());
            for (auto& b : P->oam) b = static_cast<uint8_t>(rng());
            for (int i = 0; i < 16; i++) P->oam[i * 4] = static_cast<uint8_t>(40 + i * 3);
            P->oam[0] = static_cast<uint8_t>(rng() % 200), P->oam[3] = static_cast<uint8_t>(rng() % 240);
            P->mask = seed == 2 ? 0x00 : 0x1E;
            test_frame_hook = [] { nes_ppu_set_overclock(int(P->frame_count % 2 == 1)); };
            uint64_t cycles = 7;
            while (P->frame_count < 3) {
                cycles += 1 + rng() % (rng() % 8 == 0 ? 300 : 12);
                nes_cpu_state.cycles = cycles;
                if (reference) {
                    reference_sync();
                    found[1].push_back(nes_ppu_read(0x2002));
                } else {
                    found[0].push_back(nes_io_read(0x2002));
                }
            }
            test_frame_hook = nullptr;
        }
        ASSERT_EQ(found[0].size(), found[1].size()) << "seed " << seed;
        for (size_t i = 0; i < found[0].size(); i++)
            ASSERT_EQ(found[0][i], found[1][i]) << "seed " << seed << ", read " << i;
        EXPECT_NE(std::count(found[1].begin(), found[1].end(), found[1][0]), ptrdiff_t(found[1].size()));
    }
}

// nes_ppu_steady_until promises that after a $2002 read or a write that changes nothing,
// such accesses up to the cycle it returns find what those found: after random register
// traffic and such an access, stepping dot by dot to that cycle leaves the status bits as
// the access left them and calls no frame callback, and the unit's own catch-up ends in
// the same record.
TEST(PpuCatchUp, SteadyUntilCoversOnlyDotsThatLeaveTheStatus) {
    for (uint64_t seed = 1; seed <= 3; seed++) {
        reset_ppu(seed == 3 ? 1 : 0);
        std::mt19937_64 rng(seed);
        for (auto& b : chr) b = static_cast<uint8_t>(rng());
        for (auto& b : P->vram) b = static_cast<uint8_t>(rng());
        for (auto& b : P->oam) b = static_cast<uint8_t>(rng());
        for (int i = 0; i < 16; i++) P->oam[i * 4] = static_cast<uint8_t>(40 + i * 3);
        P->oam[3] = 100;
        P->mask = 0x1E;
        test_frame_hook = [] { nes_ppu_set_overclock(int(P->frame_count % 3 == 1)); };
        uint64_t cycles = 7, checked = 0, across_work = 0;
        for (int step = 0; step < 20000; step++) {
            const uint64_t r = rng();
            cycles += (r % 16 == 0) ? r % 3000 : (r % 4 == 0 ? r % 4 : r % 120);
            if ((r >> 8) % 2) run_to_cycle(cycles);  // else the access finds the unit behind
            nes_cpu_state.cycles = cycles;
            if ((r >> 9) % 3 == 0) nes_io_write(0x2001, P->mask);  // a write that changes nothing
            else nes_io_read(0x2002);
            const uint64_t steady = nes_ppu_steady_until(cycles);
            if (steady > cycles) {
                nes_ppu_t before, stepped;
                std::memcpy(&before, P, sizeof before);
                const uint64_t calls = test_frame_calls;
                nes_cpu_state.cycles = steady;
                reference_sync();
                std::memcpy(&stepped, P, sizeof stepped);
                ASSERT_EQ(stepped.status, before.status) << "seed " << seed << " step " << step;
                ASSERT_EQ(test_frame_calls, calls) << "seed " << seed << " step " << step;
                across_work += stepped.v != before.v;
                std::memcpy(P, &before, sizeof before);
                cycles = steady;
                run_to_cycle(cycles);
                ASSERT_EQ(std::memcmp(&stepped, P, sizeof stepped), 0) << "seed " << seed << " step " << step;
                checked++;
            }
            if ((r >> 44) % 8 == 0) {
                const uint8_t value = static_cast<uint8_t>(r >> 32);
                const int reg = int((r >> 20) & 7);
                nes_ppu_sync();
                if (reg == 1) nes_ppu_write(0x2001, value & 0x1E);
                else if (reg == 5 || reg == 6) nes_ppu_write(static_cast<uint16_t>(0x2000 + reg), value);
            }
        }
        EXPECT_GT(checked, 1000u) << "seed " << seed;
        EXPECT_GT(across_work, 100u) << "seed " << seed << ": stretches over dots that move v";
        test_frame_hook = nullptr;
    }
}

}  // namespace
