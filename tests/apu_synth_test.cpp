// The band-limited synthesis: clean tones at their level, at any rate scale; the record
// (and so the box filter, state files and every golden value) the same whichever
// synthesis plays; output that does not depend on how the catch-ups fall; no click when
// a state is loaded; and an exact return to a record that comes back, as run-ahead's do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tools/apu_tone_measure.h"
#include "runtime/apu.h"
#include "runtime/apu_synth.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

const uint64_t START = 7;
const uint64_t FRAME_CYCLES_NUM = 89342, FRAME_CYCLES_DEN = 3;

nes_apu_t& record() {
    uint64_t size;
    return *nes_apu_state(&size);
}

void reset_unit(int synthesis) {
    nes_cart_state.pal = 0;
    nes_cpu_state = nes_cpu_t{};
    nes_cpu_state.cycles = START;
    nes_ppu_reset();
    nes_apu_set_synthesis(synthesis);
    nes_apu_reset(48000);
}

std::vector<int16_t> take_all() {
    std::vector<int16_t> out;
    int16_t buffer[1000];
    while (uint64_t n = nes_apu_take_samples(buffer, 1000)) out.insert(out.end(), buffer, buffer + n);
    return out;
}

// Moves the CPU to the end of frame k and takes what the frame made.
std::vector<int16_t> frame(uint64_t k) {
    nes_cpu_state.cycles = START + k * FRAME_CYCLES_NUM / FRAME_CYCLES_DEN;
    nes_apu_sync();
    return take_all();
}

void write(uint16_t addr, uint8_t v) { nes_io_write(addr, v); }

class apu_synth_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { load_rom_or_fail(write_temp_file("apu_synth.nes", make_ines(2, 1))); }
    void SetUp() override {
        load_rom_or_fail(write_temp_file("apu_synth.nes", make_ines(2, 1)));  // the windows, after any tone
    }
    void TearDown() override {
        nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
        nes_apu_set_rate_scale(1.0);
    }
};

// The 4,474 Hz square wave, at the nominal rate and at both ends of the rate scale: what
// folds back and the rest of the spectrum far below the tone, the harmonics in the
// audible band at the ideal square wave's level. (tools/apu_tone prints the figures.)
TEST_F(apu_synth_test, a_square_wave_is_clean_and_at_its_level) {
    for (double scale : {1.0, 1.005, 0.995}) {
        SCOPED_TRACE(scale);
        const tone::square t{24};
        const tone::figures f = tone::measure(t, tone::play(t, NES_APU_SYNTH_BANDLIMITED, tone::FFT_SIZE, scale), scale);
        EXPECT_LT(f.worst_other_db, -75.0) << "at " << f.worst_other_hz << " Hz";
        EXPECT_LT(f.others_db, -65.0);
        ASSERT_EQ(f.harmonics.size(), 2u);  // 4.5 and 13.4 kHz
        for (const tone::harmonic& h : f.harmonics) EXPECT_NEAR(h.level_db, 0.0, 0.75) << "harmonic " << h.n;
    }
    // The box filter, for contrast: its folded partials are what the synthesis is for.
    const tone::square t{24};
    const tone::figures box = tone::measure(t, tone::play(t, NES_APU_SYNTH_BOX, tone::FFT_SIZE));
    EXPECT_GT(box.worst_other_db, -40.0);
}

TEST_F(apu_synth_test, tones_near_1_and_10_khz_keep_their_level) {
    for (uint16_t period : {111, 10}) {
        const tone::square t{period};
        SCOPED_TRACE(t.hz());
        const tone::figures f = tone::measure(t, tone::play(t, NES_APU_SYNTH_BANDLIMITED, tone::FFT_SIZE));
        EXPECT_NEAR(f.fundamental_db, 0.0, 0.25);
    }
}

// Random register writes, some frames taken at once and some in slices: the record is
// byte for byte the one the box filter alone leaves, and the synthesis gives the same
// samples however the catch-ups fall.
TEST_F(apu_synth_test, the_record_and_the_samples_do_not_depend_on_the_synthesis_or_the_slices) {
    struct run {
        std::vector<nes_apu_t> records;
        std::vector<int16_t> samples;
    };
    auto play = [](int synthesis, bool sliced) {
        run r;
        reset_unit(synthesis);
        uint32_t seed = 4242;
        auto rnd = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        static const uint16_t regs[] = {0x4000, 0x4002, 0x4003, 0x4004, 0x4006, 0x4007, 0x4008, 0x400A,
                                        0x400B, 0x400C, 0x400E, 0x400F, 0x4011, 0x4015, 0x4017};
        write(0x4015, 0x0F);
        for (uint64_t k = 1; k <= 40; k++) {
            const uint64_t end = START + k * FRAME_CYCLES_NUM / FRAME_CYCLES_DEN;
            for (int i = 0; i < 30; i++) {
                nes_cpu_state.cycles += rnd() % 900;
                if (nes_cpu_state.cycles >= end) break;
                const bool slice = rnd() % 2;
                if (sliced && slice) nes_apu_sync();  // a catch-up that changes nothing
                const uint16_t reg = regs[rnd() % (sizeof regs / sizeof regs[0])];
                uint8_t v = uint8_t(rnd());
                if (reg == 0x4015) v |= 0x0F;
                if (reg == 0x4017) v &= 0xC0;
                write(reg, v);
            }
            const std::vector<int16_t> s = frame(k);
            r.samples.insert(r.samples.end(), s.begin(), s.end());
            r.records.push_back(record());
        }
        return r;
    };
    const run box = play(NES_APU_SYNTH_BOX, false);
    const run clean = play(NES_APU_SYNTH_BANDLIMITED, false);
    const run clean_sliced = play(NES_APU_SYNTH_BANDLIMITED, true);
    ASSERT_EQ(box.records.size(), clean.records.size());
    for (size_t i = 0; i < box.records.size(); i++)
        ASSERT_EQ(std::memcmp(&box.records[i], &clean.records[i], sizeof(nes_apu_t)), 0) << "frame " << i + 1;
    EXPECT_EQ(clean.samples, clean_sliced.samples);
    EXPECT_NE(clean.samples, box.samples);
    ASSERT_GT(clean.samples.size(), 39u * 798);
    // Both play the same sound, the synthesis some samples later.
    double diff = 0, level = 0;
    for (size_t i = 2000; i + 20 < box.samples.size(); i++) {
        diff += std::abs(double(clean.samples[i + 20]) - double(box.samples[i]));
        level += std::abs(double(box.samples[i]));
    }
    EXPECT_LT(diff, 0.5 * level);
}

// The steps' filter: flat through the audible band, and what lies from 28 kHz up (which
// would fold below 20 kHz) far below it.
TEST_F(apu_synth_test, the_filter_passes_the_audible_band_and_stops_what_would_fold_into_it) {
    for (double hz = 0; hz <= 20000; hz += 250) {
        EXPECT_NEAR(20 * std::log10(apu_synth_gain(hz / tone::RATE)), 0.0, 0.1) << hz << " Hz";
    }
    for (double hz = 28000; hz <= 400000; hz += 250) {
        EXPECT_LT(20 * std::log10(apu_synth_gain(hz / tone::RATE)), -80.0) << hz << " Hz";
    }
}

// A loaded record that the synthesis has not seen starts it at rest at the record's own
// level: a quiet record loaded into loud play gives quiet samples at once, with no click
// from the level before.
TEST_F(apu_synth_test, a_loaded_state_starts_from_its_level_without_a_click) {
    reset_unit(NES_APU_SYNTH_BOX);
    write(0x4011, 0x7F);  // a high DMC level standing still
    for (uint64_t k = 1; k <= 30; k++) frame(k);
    const std::unique_ptr<nes_apu_t> quiet = std::make_unique<nes_apu_t>(record());

    reset_unit(NES_APU_SYNTH_BANDLIMITED);
    write(0x4015, 0x01);
    write(0x4000, 0xBF);
    write(0x4002, 0x40);
    write(0x4003, 0x01);
    std::vector<int16_t> loud;
    for (uint64_t k = 1; k <= 40; k++) {
        const std::vector<int16_t> s = frame(k);
        loud.insert(loud.end(), s.begin(), s.end());
    }
    int loudest = 0;
    for (int16_t v : loud) loudest = std::max(loudest, std::abs(int(v)));
    ASSERT_GT(loudest, 2000);

    std::memcpy(&record(), quiet.get(), sizeof(nes_apu_t));  // as a state load does
    nes_cpu_state.cycles = quiet->cycle;
    std::vector<int16_t> after;
    for (uint64_t k = 1; k <= 3; k++) {
        nes_cpu_state.cycles = quiet->cycle + k * 29781;
        nes_apu_sync();
        const std::vector<int16_t> s = take_all();
        after.insert(after.end(), s.begin(), s.end());
    }
    ASSERT_GT(after.size(), 2000u);
    for (size_t i = 0; i < after.size(); i++) ASSERT_LE(std::abs(int(after[i])), 2) << "sample " << i;
}

// A record handed out and later put back (run-ahead does it every frame: a snapshot, the
// frames ahead, the snapshot restored) takes the synthesis back to where it stood then,
// so the sound goes on exactly as without the excursion.
TEST_F(apu_synth_test, a_record_that_comes_back_brings_back_the_synthesis) {
    auto play = [](bool excursions) {
        reset_unit(NES_APU_SYNTH_BANDLIMITED);
        write(0x4015, 0x0F);
        write(0x4000, 0xBF);
        write(0x4002, 0x30);
        write(0x4003, 0x00);
        write(0x400C, 0x3F);
        write(0x400E, 0x03);
        write(0x400F, 0x08);
        std::vector<int16_t> heard;
        std::unique_ptr<nes_apu_t> saved = std::make_unique<nes_apu_t>();
        for (uint64_t k = 1; k <= 20; k++) {
            if (excursions && k % 4 == 0) {
                *saved = record();
                const uint64_t cpu = nes_cpu_state.cycles;
                for (uint64_t ahead = k; ahead < k + 2; ahead++) {
                    if (ahead == k) write(0x4002, 0x90);  // the future sounds different
                    frame(ahead);
                }
                std::memcpy(&record(), saved.get(), sizeof(nes_apu_t));
                nes_cpu_state.cycles = cpu;
            }
            if (k == 8) write(0x4004, 0x70);  // in the sound's own timeline
            const std::vector<int16_t> s = frame(k);
            heard.insert(heard.end(), s.begin(), s.end());
        }
        return heard;
    };
    const std::vector<int16_t> straight = play(false), with_excursions = play(true);
    ASSERT_GT(straight.size(), 19u * 798);
    EXPECT_EQ(with_excursions, straight);
}

}  // namespace
