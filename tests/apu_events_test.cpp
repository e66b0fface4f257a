// The audio unit steps from event to event; the per-cycle rule (apu_reference) is what it
// must match. Random register writes, $4015 reads, polls and looks at the record at random
// cycles, played on both: every status byte, interrupt line, predicted interrupt cycle,
// sample and record byte must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/apu.h"
#include "runtime/apu_reference.h"
#include "runtime/apu_rules.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

const uint64_t START = 7;

struct rng {
    uint32_t seed;
    uint32_t next() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool chance(uint32_t one_in) { return below(one_in) == 0; }
};

// A register write as a game might make it: mostly channels on, periods over the whole
// range (silent ones below 8 included), sweeps both ways, short DMC samples with and
// without interrupt and loop, the sequencer in both modes with and without the inhibit.
struct write_t {
    uint16_t addr;
    uint8_t value;
};
write_t random_write(rng& r) {
    static const uint16_t regs[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007,
                                    0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F, 0x4010, 0x4011,
                                    0x4012, 0x4013, 0x4015, 0x4017, 0x4009, 0x400D};
    const uint16_t addr = regs[r.below(sizeof regs / sizeof regs[0])];
    uint8_t v = static_cast<uint8_t>(r.next());
    switch (addr) {
    case 0x4001: case 0x4005:
        if (r.chance(3)) v &= 0x7F;  // sweep off, but its negate and shift still mute
        break;
    case 0x4002: case 0x4006: case 0x400A:
        if (r.chance(4)) v &= 0x0F;  // short periods: fast edges, or silence below 8
        break;
    case 0x4003: case 0x4007: case 0x400B:
        if (r.chance(2)) v &= 0xF8;  // period high bits 0
        break;
    case 0x400E:
        if (r.chance(3)) v &= 0x83;  // the shortest noise periods
        break;
    case 0x4010:
        if (r.chance(2)) v |= 0x0C;  // fast rates
        break;
    case 0x4013:
        v &= 0x03;  // short samples, so that they end and interrupt
        break;
    case 0x4015:
        if (r.chance(2)) v |= 0x1F;
        break;
    case 0x4017:
        v &= 0xC0;
        break;
    default:
        break;
    }
    return {addr, v};
}

class apu_events_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<uint8_t> rom = make_ines(2, 1);
        for (size_t i = 16; i < 16 + 32768; i++) rom[i] = static_cast<uint8_t>(i * 73 + (i >> 7));
        load_rom_or_fail(write_temp_file("apu_events.nes", rom));
    }
    void TearDown() override {
        nes_ppu_set_overclock(0);
        nes_cart_state.pal = 0;
    }

    std::unique_ptr<nes_apu_t> ref = std::make_unique<nes_apu_t>();

    void reset(int pal, int overclock) {
        nes_cart_state.pal = pal;
        nes_cpu_state = nes_cpu_t{};
        nes_cpu_state.cycles = START;
        nes_ppu_reset();
        nes_ppu_set_overclock(overclock);
        nes_apu_reset(48000);
        uint64_t size;
        *ref = *nes_apu_state(&size);
    }

    // The reference brought to where the unit is heading: the CPU's cycles less the extra
    // lines' time.
    void reference_to_now() {
        nes_ppu_sync();
        apu_reference_run(*ref, nes_cpu_state.cycles - nes_ppu_paused_cycles());
    }

    static bool reference_irq(const nes_apu_t& a) { return a.frame_irq || a.dmc.irq; }

    // The samples both have made since the last take: the unit's into got, the reference's
    // into want.
    void take_both(std::vector<int16_t>& got, std::vector<int16_t>& want) {
        int16_t buf[512];
        while (uint64_t n = nes_apu_take_samples(buf, 512)) got.insert(got.end(), buf, buf + n);
        nes_apu_t& a = *ref;
        for (; a.ring_read != a.ring_write; a.ring_read = (a.ring_read + 1) & (APU_RING_SIZE - 1))
            want.push_back(a.ring[a.ring_read]);
    }

    // Plays one scenario; fails at the first difference.
    void play(uint32_t seed, int pal, int overclock, uint64_t cycles) {
        reset(pal, overclock);
        rng r{seed};
        std::vector<int16_t> got, want;
        while (nes_cpu_state.cycles < START + cycles) {
            // Mostly short steps, as between register accesses; now and then a long one.
            nes_cpu_state.cycles += r.chance(20) ? r.below(20000) : r.chance(3) ? r.below(8) : r.below(400);
            const uint32_t what = r.below(16);
            if (what < 7) {
                const write_t w = random_write(r);
                nes_io_write(w.addr, w.value);
                reference_to_now();
                apu_write_register(*ref, w.addr, w.value);
            } else if (what < 9) {
                const uint8_t status = nes_io_read(0x4015);
                reference_to_now();
                ASSERT_EQ(status, apu_read_status(*ref)) << "$4015 at cycle " << nes_cpu_state.cycles;
            } else if (what < 13) {
                // A poll: the line must be the reference's, caught up or owed.
                nes_ppu_sync();
                nes_apu_poll();
                reference_to_now();
                ASSERT_EQ(nes_apu_irq() != 0, reference_irq(*ref)) << "line at cycle " << nes_cpu_state.cycles;
                irqs += nes_apu_irq();
                // Where the line is predicted to rise, the reference raises it first.
                const uint64_t rise = nes_apu_next_irq();
                if (rise != UINT64_MAX && rise - nes_cpu_state.cycles < 40000 && overclock == 0) {
                    nes_apu_t ahead = *ref;
                    while (!reference_irq(ahead) && ahead.cycle < rise) apu_reference_run(ahead, ahead.cycle + 1);
                    ASSERT_EQ(ahead.cycle, rise) << "predicted at cycle " << nes_cpu_state.cycles;
                    predictions++;
                }
            } else if (what < 14) {
                nes_apu_sync();
                reference_to_now();
                take_both(got, want);
            } else if (what < 15) {
                // The record as the last access or poll left it, with its channels advanced
                // and what a poll owed settled; the reference stands there too.
                uint64_t size;
                ASSERT_EQ(std::memcmp(nes_apu_state(&size), ref.get(), sizeof(nes_apu_t)), 0)
                    << "record at cycle " << nes_cpu_state.cycles;
            } else {
                nes_apu_sync();  // an access that catches up and does nothing else
                reference_to_now();
            }
        }
        nes_apu_sync();
        reference_to_now();
        take_both(got, want);
        ASSERT_EQ(got, want);
        uint64_t size;
        ASSERT_EQ(std::memcmp(nes_apu_state(&size), ref.get(), sizeof(nes_apu_t)), 0) << "record at the end";
        EXPECT_GT(got.size(), (cycles - nes_ppu_paused_cycles()) / 40);
    }

    // Over all scenarios, that the comparisons met what they are for.
    int predictions = 0, irqs = 0;

    // Some sound, then a level that holds for seconds (the channels silenced, the DMC's
    // output level set): the high-pass settles until its step changes nothing, and the
    // samples become one value. Long steps, polls and takes now and then; the ring is
    // full when the level begins to hold, and fills again later, so that samples are
    // dropped while the filter settles and once it has.
    // Returns the last samples taken.
    std::vector<int16_t> play_steady(uint32_t seed, int pal, int overclock) {
        reset(pal, overclock);
        rng r{seed};
        std::vector<int16_t> got, want;
        auto write_both = [&](uint16_t addr, uint8_t value) {
            nes_io_write(addr, value);
            reference_to_now();
            apu_write_register(*ref, addr, value);
        };
        for (int i = 0; i < 2000; i++) {  // about 25 frames, the ring full by their end
            nes_cpu_state.cycles += r.below(750);
            const write_t w = random_write(r);
            write_both(w.addr, w.value);
        }
        write_both(0x4015, 0x00);
        write_both(0x4011, uint8_t(r.below(128)));
        const uint64_t end = nes_cpu_state.cycles + 200 * 29781ull;
        for (int step = 0; nes_cpu_state.cycles < end; step++) {
            nes_cpu_state.cycles += r.below(30000);
            nes_ppu_sync();
            nes_apu_poll();
            const bool ring_filling = step < 30 || (step >= 120 && step < 180);  // settling, then settled
            if (step % 4 == 0 && !ring_filling) {
                nes_apu_sync();
                reference_to_now();
                take_both(got, want);
            }
        }
        nes_apu_sync();
        reference_to_now();
        take_both(got, want);
        EXPECT_EQ(got, want);
        uint64_t size;
        EXPECT_EQ(std::memcmp(nes_apu_state(&size), ref.get(), sizeof(nes_apu_t)), 0) << "record at the end";
        return std::vector<int16_t>(got.end() - std::min<ptrdiff_t>(2000, ptrdiff_t(got.size())), got.end());
    }
};

TEST_F(apu_events_test, a_level_held_for_seconds_matches_the_per_cycle_rule) {
    for (uint32_t seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<int16_t> tail = play_steady(seed, seed == 4, seed % 2 == 0);
        if (HasFailure()) return;
        ASSERT_EQ(tail.size(), 2000u);
        EXPECT_EQ(std::count(tail.begin(), tail.end(), tail.back()), 2000) << "the filter should have settled";
    }
}

// Region and slowdown removal (whose extra lines the unit does not hear), a few seeds each.
TEST_F(apu_events_test, random_accesses_match_the_per_cycle_rule) {
    struct scenario {
        int pal, overclock;
    };
    for (const scenario& s : {scenario{0, 0}, scenario{1, 0}, scenario{0, 1}, scenario{1, 1}}) {
        for (uint32_t seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE(std::string(s.pal ? "PAL" : "NTSC") + (s.overclock ? " with extra lines" : "") +
                         ", seed " + std::to_string(seed));
            play(seed * 7919u + uint32_t(s.pal * 2 + s.overclock), s.pal, s.overclock, 8 * 29781);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(predictions, 20);
    EXPECT_GT(irqs, 20);
}

}  // namespace
