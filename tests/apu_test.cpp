// Audio unit: sample and interrupt timing, channel rules, DMC fetches, and the exact
// arithmetic of the mixer, resampler and high-pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/apu.h"
#include "runtime/apu_resample.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

static const uint64_t START = 7;  // CPU cycles right after power-on

// Cycles per frame as a fraction: NTSC 89,342 dots / 3, PAL 106,392 dots x 5 / 16.
struct region {
    int pal;
    uint64_t frame_num, frame_den;
    int samples_min, samples_max;
    uint64_t irq_period;
};
static const region NTSC = {0, 89342, 3, 798, 799, 29829};
static const region PAL = {1, 106392 * 5, 16, 959, 960, 33253};

static nes_apu_t& apu() {
    uint64_t size;
    return *nes_apu_state(&size);
}

static void reset_machine(int pal = 0) {
    nes_cart_state.pal = pal;
    nes_cpu_state = nes_cpu_t{};
    nes_cpu_state.cycles = START;
    nes_ppu_reset();
    nes_apu_reset(48000);
}

// Moves the CPU to n cycles after reset and catches the unit up, as a poll would.
static void run_to(uint64_t n) {
    nes_cpu_state.cycles = START + n;
    nes_apu_sync();
}
static uint64_t elapsed() { return nes_cpu_state.cycles - START; }

static void write(uint16_t addr, uint8_t v) { nes_io_write(addr, v); }
static uint8_t status() { return nes_io_read(0x4015); }

static std::vector<int16_t> take_all() {
    std::vector<int16_t> out;
    int16_t buf[1000];
    while (uint64_t n = nes_apu_take_samples(buf, 1000)) out.insert(out.end(), buf, buf + n);
    return out;
}

static int max_abs(const std::vector<int16_t>& v, size_t from) {
    int m = 0;
    for (size_t i = from; i < v.size(); i++) m = std::max(m, std::abs(int(v[i])));
    return m;
}

// Pulse 1 playing a steady tone: duty 2, length halted, constant volume 15.
static void start_tone() {
    write(0x4015, 0x01);
    write(0x4000, 0xBF);
    write(0x4002, 0x80);
    write(0x4003, 0x09);  // period $180, length index 1
}

class apu_test : public ::testing::Test {
protected:
    // A 32 KiB NROM image with marked bytes where the DMC tests fetch.
    static void SetUpTestSuite() {
        std::vector<uint8_t> rom = make_ines(2, 1);
        rom[16 + 0x0000] = 0xA5;  // $8000
        rom[16 + 0x0001] = 0x11;  // $8001
        rom[16 + 0x7FFE] = 0x3C;  // $FFFE
        rom[16 + 0x7FFF] = 0x5A;  // $FFFF
        load_rom_or_fail(write_temp_file("apu.nes", rom));
    }
    void SetUp() override { reset_machine(); }
    void TearDown() override {
        test_frame_hook = nullptr;
        nes_cart_state.pal = 0;
        nes_apu_set_rate_scale(1.0);
        nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
    }
};

// ---- samples and timing ---------------------------------------------------------------

TEST_F(apu_test, each_frame_yields_the_expected_number_of_samples) {
    for (const region& r : {NTSC, PAL}) {
        SCOPED_TRACE(r.pal ? "PAL" : "NTSC");
        reset_machine(r.pal);
        start_tone();
        uint64_t total = 0;
        for (uint64_t k = 1; k <= 60; k++) {
            run_to(k * r.frame_num / r.frame_den);
            uint64_t n = take_all().size();
            EXPECT_GE(n, uint64_t(r.samples_min)) << "frame " << k;
            EXPECT_LE(n, uint64_t(r.samples_max)) << "frame " << k;
            total += n;
        }
        // 60 frames of cycles at 48 kHz, within one sample.
        double cycles = 60.0 * double(r.frame_num) / double(r.frame_den);
        double hz = r.pal ? 1662607.0 : 1789773.0;
        EXPECT_NEAR(double(total), cycles * 48000.0 / hz, 1.0);
    }
}

TEST_F(apu_test, rate_scale_changes_samples_per_second_within_its_clamp) {
    struct scale_case {
        double asked, used;
    };
    const scale_case cases[] = {{1.0, 1.0},     {1.005, 1.005}, {0.995, 0.995}, {1.002, 1.002},
                                {2.0, 1.005},   {0.5, 0.995},   {-1.0, 0.995},  {NAN, 1.0}};
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.asked);
        reset_machine();
        nes_apu_set_rate_scale(c.asked);
        start_tone();
        const uint64_t cycles = 120 * NTSC.frame_num / NTSC.frame_den;
        uint64_t total = 0;
        for (uint64_t k = 1; k <= 120; k++) {
            run_to(k * NTSC.frame_num / NTSC.frame_den);
            total += take_all().size();
        }
        EXPECT_NEAR(double(total), double(cycles) * 48000.0 * c.used / 1789773.0, 1.0);
        EXPECT_EQ(apu().ratio, 48000.0 / 1789773.0);  // the record keeps the nominal rate
    }
}

// A rate scale that moves every frame, as the host's rate control moves it: the samples
// and the record do not depend on where the catch-ups fall, every record is one the unit
// can produce, and the frames yield what their scales ask for.
TEST_F(apu_test, a_moving_rate_scale_gives_the_same_samples_however_the_catch_ups_fall) {
    struct run {
        std::vector<int16_t> samples;
        std::vector<nes_apu_t> records;
        double expected = 0;
    };
    auto play = [](bool sliced) {
        run r;
        reset_machine();
        start_tone();
        uint32_t seed = 77;
        double scale = 1.0;
        for (uint64_t k = 1; k <= 90; k++) {
            scale += k < 45 ? 0.0002 : -0.0002;  // up past the clamp, then back down through 1
            nes_apu_set_rate_scale(scale);
            const double used = std::clamp(scale, 0.995, 1.005);
            const uint64_t from = (k - 1) * NTSC.frame_num / NTSC.frame_den, to = k * NTSC.frame_num / NTSC.frame_den;
            r.expected += double(to - from) * 48000.0 * used / 1789773.0;
            for (int i = 0; sliced && i < 5; i++) {
                seed = seed * 1103515245u + 12345u;
                run_to(from + (seed >> 8) % (to - from));
            }
            run_to(to);
            const std::vector<int16_t> s = take_all();
            r.samples.insert(r.samples.end(), s.begin(), s.end());
            r.records.push_back(apu());
        }
        return r;
    };
    const run whole = play(false), sliced = play(true);
    EXPECT_EQ(whole.samples, sliced.samples);
    ASSERT_EQ(whole.records.size(), sliced.records.size());
    for (size_t i = 0; i < whole.records.size(); i++) {
        EXPECT_EQ(std::memcmp(&whole.records[i], &sliced.records[i], sizeof(nes_apu_t)), 0) << "frame " << i + 1;
        EXPECT_TRUE(nes_apu_state_valid(whole.records[i], whole.records[i].cycle, 0)) << "frame " << i + 1;
    }
    EXPECT_NEAR(double(whole.samples.size()), whole.expected, 2.0);
}

TEST_F(apu_test, silence_settles_to_zero_despite_dc_offsets) {
    write(0x4011, 0x7F);  // DMC level high; the triangle also rests at 15 from reset
    run_to(30000);
    std::vector<int16_t> first = take_all();
    ASSERT_FALSE(first.empty());
    EXPECT_GT(first[0], 1000);  // the step from nothing to the offsets is heard at first
    run_to(10 * 29781);
    take_all();
    run_to(11 * 29781);
    std::vector<int16_t> last = take_all();
    ASSERT_GT(last.size(), 700u);
    EXPECT_EQ(max_abs(last, 0), 0);
}

TEST_F(apu_test, full_ring_drops_samples_but_the_filter_moves_on) {
    // Reference: drained every frame.
    start_tone();
    std::vector<int16_t> all;
    size_t produced_by_25 = 0;
    for (uint64_t k = 1; k <= 26; k++) {
        run_to(k * 29781);
        std::vector<int16_t> s = take_all();
        all.insert(all.end(), s.begin(), s.end());
        if (k == 25) produced_by_25 = all.size();
    }
    ASSERT_GT(produced_by_25, size_t(APU_RING_SIZE));
    // Not drained for 25 frames: the ring keeps its first 16,383 samples.
    reset_machine();
    start_tone();
    run_to(25 * 29781);
    std::vector<int16_t> kept = take_all();
    ASSERT_EQ(kept.size(), size_t(APU_RING_SIZE - 1));
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
    // The next frame continues exactly where the undisturbed run is.
    run_to(26 * 29781);
    std::vector<int16_t> after = take_all();
    ASSERT_EQ(produced_by_25 + after.size(), all.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), all.begin() + long(produced_by_25)));
}

TEST_F(apu_test, take_samples_copies_in_chunks_across_the_ring_end) {
    start_tone();
    int16_t none[1];
    EXPECT_EQ(nes_apu_take_samples(none, 1), 0u);
    run_to(25 * 29781);  // fills the ring
    take_all();
    run_to(35 * 29781);  // about 8,000 samples, written across the end of the ring
    nes_apu_t& a = apu();
    uint64_t pending = (a.ring_write - a.ring_read) & (APU_RING_SIZE - 1);
    ASSERT_GT(a.ring_read + pending, uint64_t(APU_RING_SIZE));
    std::vector<int16_t> expect;
    for (uint64_t i = 0; i < pending; i++)
        expect.push_back(a.ring[(a.ring_read + i) % APU_RING_SIZE]);

    EXPECT_EQ(nes_apu_take_samples(none, 0), 0u);
    std::vector<int16_t> got;
    int16_t buf[333];
    while (uint64_t n = nes_apu_take_samples(buf, 333)) {
        EXPECT_LE(n, 333u);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(a.ring_read, a.ring_write);
}

// ---- mixer and resampler arithmetic ---------------------------------------------------

static float reference_mix(int pulse_sum, int noise, int triangle, int dmc) {
    float pulse = pulse_sum == 0 ? 0.0f : 95.88f / (8128.0f / float(pulse_sum) + 100.0f);
    float x = float(noise) / 12241.0f + float(triangle) / 8227.0f + float(dmc) / 22638.0f;
    float tnd = x == 0.0f ? 0.0f : 159.79f / (1.0f / x + 100.0f);
    return pulse + tnd;
}

// Holds every channel at a chosen output for one cycle and makes that cycle end an
// output sample, so prev_avg is exactly the mixer output of that cycle.
static double mixer_output(int p1, int p2, int noise, int triangle, int dmc) {
    nes_apu_t& a = apu();
    for (apu_pulse* p : {&a.pulse1, &a.pulse2}) {
        p->length = 1;
        p->period = 8;
        p->timer = 100;
        p->duty = 3;
        p->step = 0;  // $9F: step 0 plays 1
        p->const_volume = 1;
        p->sweep_negate = 0;
        p->sweep_shift = 0;
    }
    a.pulse1.volume = uint8_t(p1);
    a.pulse2.volume = uint8_t(p2);
    a.triangle.length = 0;
    a.triangle.step = uint8_t(15 - triangle);  // the table descends from 15 to 0 first
    a.noise.length = 1;
    a.noise.shift = 2;
    a.noise.timer = 100;
    a.noise.const_volume = 1;
    a.noise.volume = uint8_t(noise);
    a.dmc.level = uint8_t(dmc);
    a.dmc.silence = 1;
    a.dmc.timer = 100;
    a.frame_cycle = 0;
    a.phase = 1.0 - a.ratio / 2;
    a.sum = 0;
    a.sum_count = 0;
    nes_cpu_state.cycles++;
    nes_apu_sync();
    return a.prev_avg;
}

TEST_F(apu_test, mixer_output_is_exactly_the_single_precision_formula) {
    int mismatches = 0;
    for (int s = 0; s <= 30; s++) {
        int p1 = std::min(s, 15), p2 = s - p1;
        for (int n = 0; n < 16; n++)
            for (int t = 0; t < 16; t++)
                for (int d = 0; d < 128; d++) {
                    double got = mixer_output(p1, p2, n, t, d);
                    double want = double(reference_mix(s, n, t, d));
                    if (std::memcmp(&got, &want, sizeof got) != 0 && mismatches++ < 5)
                        ADD_FAILURE() << "pulse " << s << " noise " << n << " triangle " << t
                                      << " dmc " << d << ": " << got << " != " << want;
                }
    }
    EXPECT_EQ(mismatches, 0);
}

// The channel outputs that enter the mixer, as the state shows them after a cycle.
static float reference_cycle_output(const nes_apu_t& a) {
    static const uint8_t duty[4] = {0x40, 0x60, 0x78, 0x9F};
    auto pulse = [](const apu_pulse& p) {
        bool muted = p.length == 0 || p.period < 8 ||
                     (!p.sweep_negate && p.period + (p.period >> p.sweep_shift) > 0x7FF) ||
                     !((duty[p.duty] >> (7 - p.step)) & 1);
        return muted ? 0 : p.const_volume ? p.volume : p.env_decay;
    };
    int tri = a.triangle.step < 16 ? 15 - a.triangle.step : a.triangle.step - 16;
    int noise = (a.noise.length != 0 && !(a.noise.shift & 1))
                    ? (a.noise.const_volume ? a.noise.volume : a.noise.env_decay)
                    : 0;
    return reference_mix(pulse(a.pulse1) + pulse(a.pulse2), noise, tri, a.dmc.level);
}

TEST_F(apu_test, samples_follow_the_box_filter_and_high_pass_in_double_precision) {
    double ratio = 48000.0 / 1789773.0;
    double phase = 0, sum = 0, prev_avg = 0, hp = 0;
    uint32_t count = 0;
    int clamped_high = 0, clamped_low = 0;
    auto step_and_compare = [&](uint64_t cycles) {
        for (uint64_t i = 0; i < cycles; i++) {
            nes_cpu_state.cycles++;
            nes_apu_sync();
            count++;
            phase += ratio;
            sum += reference_cycle_output(apu());
            if (phase >= 1) {
                phase -= 1;
                double avg = sum / count;
                sum = 0;
                count = 0;
                hp = (hp + avg - prev_avg) * 0.995;
                prev_avg = avg;
            }
            // The filter state is part of save states, so it must match to the last bit.
            const nes_apu_t& a = apu();
            ASSERT_TRUE(a.phase == phase && a.sum == sum && a.sum_count == count &&
                        a.hp == hp && a.prev_avg == prev_avg)
                << "cycle " << elapsed();
            int16_t got;
            uint64_t n = nes_apu_take_samples(&got, 1);
            if (count != 0) {
                ASSERT_EQ(n, 0u) << "cycle " << elapsed();
                continue;
            }
            double v = hp * 40000;
            int16_t want = v > 32767 ? 32767 : v < -32768 ? -32768 : int16_t(v);
            clamped_high += want == 32767;
            clamped_low += want == -32768;
            ASSERT_EQ(n, 1u) << "cycle " << elapsed();
            ASSERT_EQ(got, want) << "cycle " << elapsed();
        }
    };
    // Everything at full volume at once: the first samples clamp high.
    write(0x4015, 0x0F);
    write(0x4000, 0x3F);
    write(0x4002, 0x40);
    write(0x4003, 0x08);
    write(0x4004, 0x7F);
    write(0x4005, 0x8A);  // sweeping up
    write(0x4006, 0x90);
    write(0x4007, 0x09);
    write(0x4008, 0xFF);
    write(0x400A, 0x30);
    write(0x400B, 0x08);
    write(0x400C, 0x0F);  // noise with a decaying envelope
    write(0x400E, 0x83);
    write(0x400F, 0x08);
    write(0x4011, 0x7F);
    step_and_compare(45000);
    if (HasFatalFailure()) return;
    // Everything off at once, from a filter state far below zero: the samples clamp low.
    write(0x4015, 0x00);
    write(0x4011, 0x00);
    hp = apu().hp = -0.9;
    step_and_compare(5000);
    EXPECT_GT(clamped_high, 0);
    EXPECT_GT(clamped_low, 0);
}

// ---- pulse channels -------------------------------------------------------------------

TEST_F(apu_test, pulse_silencing_rules) {
    struct row {
        uint16_t period;
        uint8_t negate, shift;
        bool audible;
    };
    const row rows[] = {
        {7, 0, 0, false},      {8, 0, 0, true},       {0x3FF, 0, 0, true},
        {0x400, 0, 0, false},  {0x400, 1, 0, true},   {0x7FF, 0, 1, false},
        {0x7FF, 1, 1, true},   {0x555, 0, 1, true},   {0x556, 0, 1, false},
    };
    for (uint16_t base : {0x4000, 0x4004}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << "pulse at $" << std::hex << base << " period $"
                                            << r.period << " negate " << int(r.negate)
                                            << " shift " << int(r.shift));
            reset_machine();
            write(0x4015, base == 0x4000 ? 0x01 : 0x02);
            write(uint16_t(base + 0), 0xBF);
            write(uint16_t(base + 1), uint8_t(r.negate << 3 | r.shift));  // sweep unit off
            write(uint16_t(base + 2), uint8_t(r.period));
            write(uint16_t(base + 3), uint8_t(0x08 | r.period >> 8));
            run_to(6 * 29781);
            std::vector<int16_t> s = take_all();
            int level = max_abs(s, s.size() - 1600);  // the last two frames
            if (r.audible) EXPECT_GT(level, 1000);
            else EXPECT_EQ(level, 0);
        }
    }
}

TEST_F(apu_test, sweep_adjusts_period_and_pulse1_subtracts_one_more) {
    struct row {
        uint16_t period;
        uint8_t sweep;  // $4001/$4005 value
        uint16_t pulse1, pulse2;
    };
    const row rows[] = {
        {0x100, 0x89, 0x07F, 0x080},  // down by half: pulse 1 one further
        {0x100, 0x8A, 0x0BF, 0x0C0},  // down by a quarter
        {0x100, 0x81, 0x180, 0x180},  // up
        {0x600, 0x81, 0x600, 0x600},  // up beyond $7FF: unchanged
        {0x100, 0x80, 0x100, 0x100},  // shift 0: unchanged
        {0x100, 0x09, 0x100, 0x100},  // sweep off: unchanged
        {0x007, 0x81, 0x007, 0x007},  // period below 8: unchanged
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "period $" << std::hex << r.period << " sweep $"
                                        << int(r.sweep));
        reset_machine();
        for (uint16_t base : {0x4000, 0x4004}) {
            write(uint16_t(base + 1), r.sweep);
            write(uint16_t(base + 2), uint8_t(r.period));
            write(uint16_t(base + 3), uint8_t(r.period >> 8));
        }
        write(0x4017, 0x80);  // one half-frame clock now
        EXPECT_EQ(apu().pulse1.period, r.pulse1);
        EXPECT_EQ(apu().pulse2.period, r.pulse2);
    }
}

TEST_F(apu_test, sweep_divider_counts_half_frames) {
    write(0x4001, 0xA3);  // enabled, divider period 2, up, shift 3
    write(0x4002, 0x00);
    write(0x4003, 0x01);
    std::vector<uint16_t> periods;
    for (int i = 0; i < 6; i++) {
        write(0x4017, 0x80);
        periods.push_back(apu().pulse1.period);
    }
    EXPECT_EQ(periods, (std::vector<uint16_t>{0x120, 0x120, 0x144, 0x144, 0x16C, 0x16C}));
    // A write of $4001 reloads the divider at the next clock, which then does not adjust.
    write(0x4001, 0xA3);
    write(0x4017, 0x80);
    EXPECT_EQ(apu().pulse1.period, 0x16C);
}

TEST_F(apu_test, pulse_timers_count_on_odd_cycles_only) {
    struct row {
        uint64_t delay;  // cycles run before the channel is set up (reset leaves cycle odd)
        uint8_t period;
        std::vector<int> steps;  // step after each of the following cycles
    };
    const row rows[] = {
        {0, 0, {1, 1, 2, 2, 3, 3, 4, 4}},
        {1, 0, {0, 1, 1, 2, 2, 3, 3, 4}},
        {0, 1, {1, 1, 1, 1, 2, 2, 2, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "delay " << r.delay << " period " << int(r.period));
        reset_machine();
        run_to(r.delay);
        write(0x4002, r.period);
        write(0x4003, 0x00);
        apu().pulse1.timer = 0;
        std::vector<int> steps;
        for (size_t i = 1; i <= r.steps.size(); i++) {
            run_to(r.delay + i);
            steps.push_back(apu().pulse1.step);
        }
        EXPECT_EQ(steps, r.steps);
    }
}

// ---- length counters, envelopes, linear counter -------------------------------------

TEST_F(apu_test, length_counter_loads_only_while_enabled) {
    const uint16_t length_regs[4] = {0x4003, 0x4007, 0x400B, 0x400F};
    const uint16_t control_regs[4] = {0x4000, 0x4004, 0x4008, 0x400C};
    for (int ch = 0; ch < 4; ch++) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        reset_machine();
        auto length = [&] {
            nes_apu_t& a = apu();
            return ch == 0 ? a.pulse1.length : ch == 1 ? a.pulse2.length
                 : ch == 2 ? a.triangle.length : a.noise.length;
        };
        uint8_t bit = uint8_t(1 << ch);
        write(control_regs[ch], 0x00);  // halt clear
        write(length_regs[ch], 0x08);   // disabled: ignored
        EXPECT_EQ(length(), 0);
        EXPECT_EQ(status() & bit, 0);

        write(0x4015, bit);
        write(length_regs[ch], 0x08);  // index 1: 254
        EXPECT_EQ(length(), 254);
        EXPECT_EQ(status() & 0x1F, bit);
        write(0x4017, 0x80);
        EXPECT_EQ(length(), 253);
        write(length_regs[ch], 0xF8);  // index 31: 30
        EXPECT_EQ(length(), 30);

        write(0x4015, 0x00);
        EXPECT_EQ(length(), 0);
        EXPECT_EQ(status() & bit, 0);
    }
}

TEST_F(apu_test, halt_keeps_the_length_counter) {
    write(0x4015, 0x0F);
    write(0x4000, 0x20);
    write(0x4003, 0x08);
    write(0x4008, 0x80);
    write(0x400B, 0x08);
    write(0x400C, 0x20);
    write(0x400F, 0x08);
    for (int i = 0; i < 3; i++) write(0x4017, 0x80);
    EXPECT_EQ(apu().pulse1.length, 254);
    EXPECT_EQ(apu().triangle.length, 254);
    EXPECT_EQ(apu().noise.length, 254);
}

TEST_F(apu_test, writing_4017_with_bit_7_clocks_everything_at_once) {
    write(0x4015, 0x0F);
    write(0x4000, 0x03);  // envelope period 3
    write(0x4001, 0x81);
    write(0x4002, 0x00);
    write(0x4003, 0x09);  // period $100, length 254, envelope restart
    write(0x4008, 0x05);  // linear reload 5, control clear
    write(0x400B, 0x08);
    write(0x400C, 0x02);
    write(0x400F, 0x08);
    write(0x4017, 0x00);  // four-step: nothing now
    nes_apu_t& a = apu();
    EXPECT_EQ(a.pulse1.env_decay, 0);
    EXPECT_EQ(a.pulse1.length, 254);
    EXPECT_EQ(a.triangle.linear, 0);

    write(0x4017, 0x80);
    EXPECT_EQ(a.pulse1.env_start, 0);
    EXPECT_EQ(a.pulse1.env_decay, 15);
    EXPECT_EQ(a.pulse1.env_divider, 3);
    EXPECT_EQ(a.noise.env_decay, 15);
    EXPECT_EQ(a.noise.env_divider, 2);
    EXPECT_EQ(a.triangle.linear, 5);
    EXPECT_EQ(a.triangle.linear_reload, 0);  // control clear: the reload flag drops
    EXPECT_EQ(a.pulse1.length, 253);
    EXPECT_EQ(a.triangle.length, 253);
    EXPECT_EQ(a.noise.length, 253);
    EXPECT_EQ(a.pulse1.period, 0x180);
    EXPECT_EQ(a.frame_cycle, 0);

    write(0x4017, 0x80);  // envelope divider counts down; the linear counter too
    EXPECT_EQ(a.pulse1.env_decay, 15);
    EXPECT_EQ(a.pulse1.env_divider, 2);
    EXPECT_EQ(a.triangle.linear, 4);
}

TEST_F(apu_test, envelope_decays_and_loops) {
    write(0x4015, 0x01);
    write(0x4000, 0x00);  // envelope period 0, no loop
    write(0x4003, 0x08);
    std::vector<int> decay;
    for (int i = 0; i < 17; i++) {
        write(0x4017, 0x80);
        decay.push_back(apu().pulse1.env_decay);
    }
    EXPECT_EQ(decay.front(), 15);
    EXPECT_EQ(decay[15], 0);
    EXPECT_EQ(decay[16], 0);  // stays at 0 without loop
    write(0x4000, 0x20);      // loop
    write(0x4017, 0x80);
    EXPECT_EQ(apu().pulse1.env_decay, 15);
}

// ---- frame sequencer ------------------------------------------------------------------

// Records, over two sequences, the cycles (after the $4017 write) at which pulse 1's
// envelope (quarter-frame) and length (half-frame) were clocked.
TEST_F(apu_test, frame_sequencer_clocks_at_its_step_positions) {
    struct row {
        region r;
        uint8_t mode;
        std::vector<uint64_t> quarters, halves;
    };
    const row rows[] = {
        {NTSC, 0x00, {7457, 14913, 22371, 29829, 37286, 44742, 52200, 59658},
                     {14913, 29829, 44742, 59658}},
        {NTSC, 0x80, {7457, 14913, 22371, 37281, 44738, 52194, 59652, 74562},
                     {14913, 37281, 52194, 74562}},
        {PAL, 0x00, {8313, 16627, 24939, 33253, 41566, 49880, 58192, 66506},
                    {16627, 33253, 49880, 66506}},
        {PAL, 0x80, {8313, 16627, 24939, 41565, 49878, 58192, 66504, 83130},
                    {16627, 41565, 58192, 83130}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.r.pal ? "PAL" : "NTSC") << " mode $" << std::hex
                                        << int(r.mode));
        reset_machine(r.r.pal);
        write(0x4015, 0x01);
        write(0x4000, 0x00);  // envelope period 0: the decay drops on every quarter clock
        write(0x4003, 0x08);
        write(0x4017, r.mode);
        nes_apu_t& a = apu();
        if (r.mode & 0x80) {  // already clocked once by the write
            EXPECT_EQ(a.pulse1.env_decay, 15);
            EXPECT_EQ(a.pulse1.length, 253);
        } else {
            a.pulse1.env_start = 0;  // so every quarter clock shows as a decay step
            a.pulse1.env_decay = 15;
        }
        // Keep the decay away from 0 so that each quarter clock changes it.
        std::vector<uint64_t> quarters, halves;
        uint64_t from = elapsed(), last_half = r.halves.back();
        for (uint64_t c = 1; c <= last_half; c++) {
            uint8_t decay = a.pulse1.env_decay, length = a.pulse1.length;
            run_to(from + c);
            if (a.pulse1.env_decay != decay) quarters.push_back(c);
            if (a.pulse1.length != length) halves.push_back(c);
            if (a.pulse1.env_decay == 1) a.pulse1.env_decay = 15;
        }
        EXPECT_EQ(quarters, r.quarters);
        EXPECT_EQ(halves, r.halves);
        EXPECT_EQ(a.frame_irq, r.mode ? 0 : 1);  // only a four-step sequence interrupts
    }
}

TEST_F(apu_test, frame_irq_rises_every_four_step_sequence) {
    for (const region& r : {NTSC, PAL}) {
        SCOPED_TRACE(r.pal ? "PAL" : "NTSC");
        reset_machine(r.pal);
        for (uint64_t k = 1; k <= 3; k++) {
            run_to(k * r.irq_period - 1);
            EXPECT_EQ(nes_apu_irq(), 0) << "sequence " << k;
            run_to(k * r.irq_period);
            EXPECT_EQ(nes_apu_irq(), 1) << "sequence " << k;
            EXPECT_EQ(status() & 0x40, 0x40);
            EXPECT_EQ(status() & 0x40, 0);  // the read cleared it
            EXPECT_EQ(nes_apu_irq(), 0);
        }
    }
}

TEST_F(apu_test, frame_irq_inhibit_clears_and_keeps_it_clear) {
    run_to(29829);
    ASSERT_EQ(nes_apu_irq(), 1);
    write(0x4017, 0x40);
    EXPECT_EQ(nes_apu_irq(), 0);
    EXPECT_EQ(status() & 0x40, 0);
    for (uint64_t k = 2; k <= 4; k++) {
        run_to(k * 29829 + 100);
        EXPECT_EQ(nes_apu_irq(), 0);
    }
    // Allowing interrupts again restarts the sequence from the write.
    uint64_t at = elapsed();
    write(0x4017, 0x00);
    run_to(at + 29828);
    EXPECT_EQ(nes_apu_irq(), 0);
    run_to(at + 29829);
    EXPECT_EQ(nes_apu_irq(), 1);
    // A write that leaves bit 6 clear does not acknowledge a raised interrupt.
    write(0x4017, 0x00);
    EXPECT_EQ(nes_apu_irq(), 1);
}

TEST_F(apu_test, five_step_mode_raises_no_frame_irq) {
    write(0x4017, 0x80);
    run_to(5 * 37281);
    EXPECT_EQ(nes_apu_irq(), 0);
    EXPECT_EQ(status() & 0x40, 0);
}

// That the interrupt line rises exactly at CPU cycle `due`, as the run loop's polls see
// it (they may leave a catch-up owed where it changes nothing): low one cycle short, and
// raised there.
static void expect_rise_at(uint64_t due) {
    nes_cpu_state.cycles = due - 1;
    nes_apu_poll();
    EXPECT_EQ(nes_apu_irq(), 0);
    nes_cpu_state.cycles = due;
    nes_apu_poll();
    EXPECT_EQ(nes_apu_irq(), 1);
}

// The run loop polls by nes_apu_next_irq, so that an interrupt is seen at the first poll
// point after it rises: the line must be low one cycle before that count and raised at
// it. The frame sequencer and DMC samples of every rate table entry and a few lengths,
// started at random moments (so that the DMC's timer and bit count stand anywhere) and
// looked at after a random wait or at once (the first byte still to fetch); where
// nothing can raise the line, or it is raised already, there is no such count.
TEST_F(apu_test, next_irq_is_the_first_cycle_the_line_is_raised) {
    std::srand(5);
    int dmc_first = 0, frame_first = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int pal = trial % 2;
        reset_machine(pal);
        const int mode = std::rand() % 4;  // 0 frame interrupt only, 1 DMC only, 2 both, 3 neither
        write(0x4017, mode == 0 || mode == 2 ? 0x00 : (std::rand() % 2 ? 0x40 : 0x80));
        run_to(elapsed() + uint64_t(std::rand() % 3000));
        if (mode != 0) {
            // Without the interrupt: it is off, or the sample loops.
            const uint8_t flags = mode != 3 ? 0x80 : std::rand() % 2 ? 0xC0 : 0x00;
            write(0x4010, uint8_t(flags | std::rand() % 16));
            write(0x4012, uint8_t(std::rand() % 4));
            write(0x4013, uint8_t(std::rand() % 3));  // 1, 17 or 33 bytes
            write(0x4015, 0x10);
        }
        run_to(elapsed() + (trial % 3 == 0 ? 0 : uint64_t(std::rand() % 6000)));  // or still to fetch
        const uint64_t due = nes_apu_next_irq();
        if (mode == 3 || nes_apu_irq()) {
            EXPECT_EQ(due, UINT64_MAX);
            continue;
        }
        ASSERT_NE(due, UINT64_MAX);
        ASSERT_GT(due, nes_cpu_state.cycles);
        expect_rise_at(due);
        dmc_first += apu().dmc.irq;
        frame_first += apu().frame_irq;
    }
    EXPECT_GT(dmc_first, 20);
    EXPECT_GT(frame_first, 20);
}

// In the extra lines of slowdown removal the unit's clock stands still, so an interrupt
// due two or more of its cycles ahead cannot rise before they end, and the run loop need
// not poll in them for it. The frame interrupt is set to rise from a few hundred cycles
// before the second frame's extra lines (the first has none) to a few hundred after them,
// in audio time, and looked at from a random point inside them: the count given must
// still find the line low one cycle before it, lie past the extra lines wherever the rise
// is two or more cycles away, and the poll there must be followed by the exact count.
TEST_F(apu_test, in_the_extra_lines_the_next_irq_waits_for_their_end) {
    std::srand(11);
    int waited = 0, at_their_end = 0;
    for (const region& rg : {NTSC, PAL}) {
        // Where the second frame's extra lines begin, found in 10-cycle steps.
        reset_machine(rg.pal);
        nes_ppu_set_overclock(1);
        while (nes_ppu_extra_lines_until() == 0 && elapsed() < 3 * rg.irq_period) run_to(elapsed() + 10);
        const uint64_t extra_start = elapsed();
        ASSERT_GT(extra_start, rg.irq_period + 400);
        ASSERT_LT(extra_start, 2 * rg.irq_period);
        for (int trial = 0; trial < 120; trial++) {
            SCOPED_TRACE(testing::Message() << (rg.pal ? "PAL" : "NTSC") << " trial " << trial);
            reset_machine(rg.pal);
            nes_ppu_set_overclock(1);
            write(0x4017, 0x40);
            const int64_t offset = std::rand() % 700 - 350;  // of the rise from the extra lines' start
            run_to(uint64_t(int64_t(extra_start - rg.irq_period) + offset));
            write(0x4017, 0x00);
            const uint64_t rise_audio = START + elapsed() + rg.irq_period;
            run_to(extra_start + 20 + uint64_t(std::rand() % 25000));
            const uint64_t until = nes_ppu_extra_lines_until();
            ASSERT_GT(until, nes_cpu_state.cycles);
            const uint64_t due = nes_apu_next_irq();
            if (nes_apu_irq()) continue;  // rose before the extra lines
            const uint64_t audio_now = nes_cpu_state.cycles - nes_ppu_paused_cycles();
            if (rise_audio >= audio_now + 2) {
                EXPECT_GT(due, until);
                waited++;
            }
            nes_cpu_state.cycles = due - 1;
            nes_apu_poll();
            ASSERT_EQ(nes_apu_irq(), 0);
            nes_cpu_state.cycles = due;
            nes_apu_poll();
            if (nes_apu_irq()) continue;
            // Past the extra lines the count is exact again.
            at_their_end++;
            EXPECT_EQ(nes_ppu_extra_lines_until(), 0u);
            expect_rise_at(nes_apu_next_irq());
        }
    }
    EXPECT_GT(waited, 100);
    EXPECT_GT(at_their_end, 50);
}

// ---- triangle -------------------------------------------------------------------------

TEST_F(apu_test, triangle_steps_only_with_both_counters_and_period_2_or_more) {
    struct row {
        uint16_t period;
        uint8_t control;  // $4008
        uint8_t enable;   // $4015 after the counters are loaded
        bool steps;
    };
    const row rows[] = {
        {0, 0xFF, 0x04, false},  {1, 0xFF, 0x04, false}, {2, 0xFF, 0x04, true},
        {0x7FF, 0xFF, 0x04, true}, {2, 0x80, 0x04, false},  // linear counter 0
        {2, 0xFF, 0x00, false},  // length counter 0
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "period " << r.period << " $4008 $" << std::hex
                                        << int(r.control) << " $4015 $" << int(r.enable));
        reset_machine();
        write(0x4015, 0x04);
        write(0x4008, r.control);
        write(0x400A, uint8_t(r.period));
        write(0x400B, uint8_t(0x08 | r.period >> 8));
        write(0x4017, 0x80);  // loads the linear counter
        write(0x4015, r.enable);
        uint8_t step = apu().triangle.step;
        run_to(elapsed() + 5000);
        if (r.steps) EXPECT_NE(apu().triangle.step, step);
        else EXPECT_EQ(apu().triangle.step, step);
    }
    // Period 2: one step every 3 cycles.
    reset_machine();
    write(0x4015, 0x04);
    write(0x4008, 0xFF);
    write(0x400A, 0x02);
    write(0x400B, 0x08);
    write(0x4017, 0x80);
    run_to(elapsed() + 300);
    EXPECT_EQ(apu().triangle.step, 100 % 32);
}

// ---- noise --------------------------------------------------------------------------

TEST_F(apu_test, noise_sequences_repeat_after_32767_or_93_clocks) {
    struct row {
        uint8_t mode;    // $400E bit 7; period index 0: one clock every 5 cycles
        uint8_t enable;  // heard or not, the register shifts all the same
        uint64_t clocks;
    };
    const row rows[] = {{0x00, 0x08, 32767}, {0x80, 0x08, 93}, {0x00, 0x00, 32767},
                        {0x80, 0x00, 93}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode $" << std::hex << int(r.mode) << " $4015 $"
                                        << int(r.enable));
        reset_machine();
        write(0x4015, r.enable);
        write(0x400C, 0x3F);
        write(0x400E, r.mode);
        write(0x400F, 0x08);
        uint64_t back_at = 1 + 5 * (r.clocks - 1);  // the first clock comes with the first cycle
        run_to(back_at - 1);
        EXPECT_NE(apu().noise.shift, 1);
        run_to(back_at);
        EXPECT_EQ(apu().noise.shift, 1);
        // And not earlier, cycle by cycle.
        reset_machine();
        write(0x4015, r.enable);
        write(0x400C, 0x3F);
        write(0x400E, r.mode);
        write(0x400F, 0x08);
        uint64_t first_return = 0;
        for (uint64_t c = 1; c <= back_at && !first_return; c++) {
            run_to(c);
            if (apu().noise.shift == 1) first_return = c;
        }
        EXPECT_EQ(first_return, back_at);
    }
}

// ---- catch-up ------------------------------------------------------------------------

// The unit is caught up whenever the CPU happens to need it; the result must not depend
// on where those points fall. Plays random register writes at random times, once caught
// up cycle by cycle and once only at the writes, and compares the whole record.
TEST_F(apu_test, catch_up_in_any_slices_gives_the_same_result) {
    static const uint16_t regs[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006,
                                    0x4007, 0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F,
                                    0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017};
    struct event {
        uint64_t at;
        uint16_t reg;
        uint8_t value;
    };
    for (int pal : {0, 1}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        uint32_t seed = 12345u + uint32_t(pal);
        auto rnd = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        std::vector<event> events;
        for (uint64_t at = 0; at < 20 * 29781;) {
            at += rnd() % 4000;
            uint16_t reg = regs[rnd() % (sizeof regs / sizeof regs[0])];
            uint8_t value = uint8_t(rnd());
            if (reg == 0x4015 && rnd() % 2) value |= 0x1F;  // mostly playing
            if (reg == 0x4017) value &= uint8_t(rnd() % 2 ? 0xFF : 0x3F);
            events.push_back({at, reg, value});
        }
        auto play = [&](bool cycle_by_cycle, std::vector<nes_apu_t>* records,
                        std::vector<int16_t>* samples) {
            reset_machine(pal);
            write(0x4015, 0x1F);
            for (const event& e : events) {
                if (cycle_by_cycle)
                    while (elapsed() < e.at) run_to(elapsed() + 1);
                run_to(e.at);
                write(e.reg, e.value);
                if (e.reg == 0x4015 || e.reg == 0x4017) status();
                records->push_back(apu());
                std::vector<int16_t> s = take_all();
                samples->insert(samples->end(), s.begin(), s.end());
            }
        };
        std::vector<nes_apu_t> single, bulk;
        std::vector<int16_t> single_samples, bulk_samples;
        single.reserve(events.size());
        bulk.reserve(events.size());
        play(true, &single, &single_samples);
        play(false, &bulk, &bulk_samples);
        ASSERT_EQ(single.size(), bulk.size());
        for (size_t i = 0; i < single.size(); i++)
            ASSERT_EQ(std::memcmp(&single[i], &bulk[i], sizeof(nes_apu_t)), 0)
                << "after write " << i << " at cycle " << events[i].at;
        EXPECT_EQ(single_samples, bulk_samples);
        EXPECT_GT(max_abs(single_samples, 0), 1000);
    }
}

// ---- resampler ------------------------------------------------------------------------

// A resampler sink that hands every sample's average to f.
template <class fn>
struct each_sample {
    fn f;
    void one(double avg) { f(avg); }
    void many(float out, uint64_t n) {
        for (uint64_t i = 0; i < n; i++) f(double(out));
    }
};
template <class fn>
each_sample(fn) -> each_sample<fn>;  // clang 14 does not deduce an aggregate's template

// Stretches of equal mixer output fed at once give the per-cycle rule's results to the
// last bit: every sample, and the running values after every stretch. Random stretches
// of real mixer outputs, at the NTSC and PAL ratios and another rate (where the starts
// turn round a circle), at a rate where they do not (piece by piece), and at a ratio
// outside the closed form's range (fed cycle by cycle); once from a fresh phase and once
// from a phase that no sample left, as a loaded state can hold.
TEST(apu_resample, stretches_give_the_per_cycle_results) {
    auto mix = [](int pulse, int noise, int triangle, int dmc) {
        const float p = pulse == 0 ? 0.0f : 95.88f / (8128.0f / float(pulse) + 100.0f);
        const float x = float(noise) / 12241.0f + float(triangle) / 8227.0f + float(dmc) / 22638.0f;
        return p + (x == 0.0f ? 0.0f : 159.79f / (1.0f / x + 100.0f));
    };
    struct ratio_case {
        double ratio;
        bool path, turns, rotation;
    };
    const ratio_case ratios[] = {{48000.0 / 1789773.0, true, true, true}, {48000.0 / 1662607.0, true, true, false},
                                 {44100.0 / 1789773.0, true, true, false}, {30200.0 / 1789773.0, true, false, false},
                                 {0.3, false, false, false}};
    for (const auto [ratio, has_path, turns, rotation] : ratios) {
        const apu_path* path = apu_path_for(ratio);
        ASSERT_EQ(path != nullptr, has_path);
        if (path) {
            EXPECT_EQ(path->turns, turns);
            EXPECT_EQ(path->rotation != 0, rotation);
        }
        for (double first_phase : {0.0, 0.123456789}) {
            SCOPED_TRACE("ratio " + std::to_string(ratio) + ", phase " + std::to_string(first_phase));
            uint32_t seed = 99;
            auto rnd = [&seed] {
                seed = seed * 1103515245u + 12345u;
                return seed >> 8;
            };
            double phase = first_phase, sum = 0;  // the rule, cycle by cycle
            uint32_t count = 0;
            std::vector<double> expected, got;
            apu_resampler r = apu_resampler_resume(ratio, first_phase, 0, 0);
            for (int stretch = 0; stretch < 10000; stretch++) {
                const float out = rnd() % 8 == 0 ? 0.0f
                                                 : mix(int(rnd() % 31), int(rnd() % 16), int(rnd() % 16),
                                                       int(rnd() % 128));
                const uint64_t cycles = rnd() % 4 == 0    ? 1
                                        : rnd() % 100 == 0 ? 1 + rnd() % 100000  // hundreds of samples at once
                                                           : 1 + rnd() % 300;
                for (uint64_t i = 0; i < cycles; i++) {
                    count += 1;
                    phase += ratio;
                    sum += out;
                    if (phase >= 1.0) {
                        phase -= 1.0;
                        expected.push_back(sum / count);
                        sum = 0;
                        count = 0;
                    }
                }
                each_sample sink{[&](double avg) { got.push_back(avg); }};
                apu_resample(r, out, cycles, sink);
                ASSERT_EQ(apu_resampler_phase(r), phase) << "after stretch " << stretch;
                ASSERT_EQ(r.sum, sum) << "after stretch " << stretch;
                ASSERT_EQ(r.sum_count, count) << "after stretch " << stretch;
                if (stretch % 1000 == 0)  // as after a state is loaded: off the path up to a sample
                    r = apu_resampler_resume(ratio, apu_resampler_phase(r), r.sum, r.sum_count);
            }
            ASSERT_EQ(got, expected);
            EXPECT_GT(got.size(), 15000u);
            if (has_path) {
                EXPECT_TRUE(r.at.piece != nullptr || r.turn_steps != 0) << "the closed form should apply";
            }
        }
    }
}

// Random stretches almost never leave a sample exactly on the beginning of one of the
// runs that the circling starts go through (see apu_path), nor just below one: a
// resampler standing at each such start, fed a long stretch at once, gives the per-cycle
// rule's samples and phase.
TEST(apu_resample, starts_at_the_edges_of_the_runs_give_the_per_cycle_results) {
    for (double ratio : {48000.0 / 1789773.0, 48000.0 / 1662607.0, 44100.0 / 1789773.0}) {
        const apu_path* path = apu_path_for(ratio);
        ASSERT_NE(path, nullptr);
        ASSERT_TRUE(path->turns);
        int edges = 0;
        for (int run = 1; run < APU_PATH_TURNS && path->turn_begin[run] < path->limit; run++) {
            for (int64_t m : {path->turn_begin[run] - 1, path->turn_begin[run]}) {
                SCOPED_TRACE("ratio " + std::to_string(ratio) + ", start " + std::to_string(m));
                edges++;
                const double start = double(m) * 0x1p-52;
                ASSERT_NE(apu_path_find(path, m).piece, nullptr);
                apu_resampler r = apu_resampler_at(path, m);
                uint64_t got = 0, expected = 0;
                double phase = start;
                for (int i = 0; i < 3000; i++) {
                    phase += ratio;
                    if (phase >= 1.0) {
                        phase -= 1.0;
                        expected++;
                    }
                }
                each_sample sink{[&got](double avg) { got += avg == 0.5; }};
                apu_resample(r, 0.5f, 3000, sink);
                EXPECT_EQ(got, expected);
                EXPECT_EQ(apu_resampler_phase(r), phase);
            }
        }
        EXPECT_GT(edges, 0);
    }
}

// ---- delta modulation ---------------------------------------------------------------

// The output unit moves the level once every `rate` CPU cycles, the rate chosen by $4010
// from the region's table: every entry of both tables, measured between level changes.
TEST_F(apu_test, dmc_output_clocks_at_every_rate_of_both_tables) {
    static const uint16_t RATES[2][16] = {
        {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},  // NTSC
        {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},   // PAL
    };
    for (int pal : {0, 1}) {
        for (uint8_t index = 0; index < 16; index++) {
            SCOPED_TRACE(std::string(pal ? "PAL" : "NTSC") + " rate index " + std::to_string(index));
            reset_machine(pal);
            write(0x4011, 64);     // mid-range: every bit moves the level up or down
            write(0x4010, index);
            write(0x4012, 0x01);   // $C040: $EA bytes, bits 0 1 0 1 0 1 1 1
            write(0x4013, 0x01);   // 17 bytes
            write(0x4015, 0x10);
            std::vector<uint64_t> changes;
            uint8_t level = apu().dmc.level;
            for (uint64_t c = 1; changes.size() < 4 && c < 4 * 450; c++) {
                run_to(c);
                if (apu().dmc.level != level) changes.push_back(c);
                level = apu().dmc.level;
            }
            ASSERT_EQ(changes.size(), 4u);
            for (size_t k = 1; k < changes.size(); k++) EXPECT_EQ(changes[k] - changes[k - 1], RATES[pal][index]);
        }
    }
}

TEST_F(apu_test, dmc_address_wraps_from_ffff_to_8000) {
    write(0x4010, 0x0F);  // fastest rate, no interrupt, no loop
    write(0x4012, 0xFF);  // $FFC0
    write(0x4013, 0x04);  // 65 bytes: $FFC0-$FFFF, then $8000
    write(0x4015, 0x10);
    nes_apu_t& a = apu();
    EXPECT_EQ(a.dmc.addr, 0xFFC0);
    EXPECT_EQ(status() & 0x10, 0x10);
    std::vector<std::pair<uint16_t, uint8_t>> fetches;  // address, byte
    for (uint64_t c = 1; c <= 30000 && a.dmc.remaining != 0; c++) {
        uint16_t addr = a.dmc.addr, remaining = a.dmc.remaining;
        run_to(c);
        if (a.dmc.remaining != remaining) fetches.emplace_back(addr, a.dmc.buffer);
    }
    ASSERT_EQ(fetches.size(), 65u);
    EXPECT_EQ(fetches[62], (std::pair<uint16_t, uint8_t>{0xFFFE, 0x3C}));
    EXPECT_EQ(fetches[63], (std::pair<uint16_t, uint8_t>{0xFFFF, 0x5A}));
    EXPECT_EQ(fetches[64], (std::pair<uint16_t, uint8_t>{0x8000, 0xA5}));
    EXPECT_EQ(a.dmc.addr, 0x8001);
    EXPECT_EQ(status() & 0x90, 0);  // finished, no interrupt asked for
}

TEST_F(apu_test, one_byte_sample_raises_dmc_irq_after_its_only_fetch) {
    write(0x4010, 0x8F);  // interrupt enabled, no loop
    write(0x4012, 0x01);
    write(0x4013, 0x00);  // 1 byte
    write(0x4015, 0x10);
    EXPECT_EQ(nes_apu_irq(), 0);
    EXPECT_EQ(status(), 0x10);
    run_to(1);
    EXPECT_EQ(apu().dmc.buffer, 0xEA);
    EXPECT_EQ(nes_apu_irq(), 1);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(status(), 0x80);  // reading $4015 leaves the DMC interrupt raised
    write(0x4015, 0x00);
    EXPECT_EQ(nes_apu_irq(), 0);

    // Again, acknowledged this time by clearing the enable bit in $4010.
    write(0x4015, 0x10);
    run_to(2000);
    ASSERT_EQ(nes_apu_irq(), 1);
    write(0x4010, 0x0F);
    EXPECT_EQ(nes_apu_irq(), 0);
}

TEST_F(apu_test, looping_sample_restarts_without_irq) {
    write(0x4010, 0xCF);  // interrupt enabled, loop
    write(0x4012, 0x01);
    write(0x4013, 0x00);
    write(0x4015, 0x10);
    run_to(1);
    EXPECT_EQ(apu().dmc.remaining, 1);
    EXPECT_EQ(apu().dmc.addr, 0xC040);
    run_to(5000);
    EXPECT_EQ(nes_apu_irq(), 0);
    EXPECT_EQ(status() & 0x10, 0x10);
}

TEST_F(apu_test, dmc_output_moves_the_level_by_the_sample_bits) {
    write(0x4011, 64);
    write(0x4010, 0x0F);  // 54 cycles per bit
    write(0x4012, 0x01);  // $C040 holds $EA: bits 0,1,0,1,0,1,1,1 from bit 0
    write(0x4013, 0x00);
    write(0x4015, 0x10);
    // Clock 0 comes with the empty shift register of reset; clocks 1-8 play the byte;
    // then the unit falls silent and holds its level.
    const int levels[] = {62, 60, 62, 60, 62, 60, 62, 64, 66, 66, 66};
    for (int k = 0; k < 11; k++) {
        run_to(uint64_t(1 + 54 * k));
        EXPECT_EQ(apu().dmc.level, levels[k]) << "clock " << k;
        run_to(uint64_t(54 * (k + 1)));
        EXPECT_EQ(apu().dmc.level, levels[k]) << "after clock " << k;
    }
    EXPECT_EQ(apu().dmc.silence, 1);
}

// Sample addresses stay in $8000-$FFFF unless a state file says otherwise; any other
// address is read like the CPU reads it.
TEST_F(apu_test, dmc_fetch_uses_the_cpu_read_rule) {
    nes_bus_state.ram[0x123] = 0x77;
    nes_bus_state.prg_ram[0x001] = 0x66;
    struct row {
        uint16_t addr;
        uint8_t byte;
    };
    const row rows[] = {
        {0x0123, 0x77}, {0x1923, 0x77},  // work RAM and its mirror
        {0x6001, 0x66},                  // PRG RAM
        {0x4000, 0x40},                  // open bus
        {0x4015, 0x10},                  // the status register, without a nested catch-up
        {0x8000, 0xA5}, {0xFFFF, 0x5A},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "address $" << std::hex << r.addr);
        reset_machine();
        apu().dmc.addr = r.addr;
        apu().dmc.remaining = 2;
        run_to(1);
        EXPECT_EQ(apu().dmc.buffer, r.byte);
        EXPECT_EQ(apu().cycle, START + 1);
    }
}

// ---- state files ----------------------------------------------------------------------

// The unit judges loaded records itself: what it produces while running is accepted at
// its own cycle count, a record with every channel field at 255 is refused, and so is a
// good record with the CPU far away.
TEST_F(apu_test, only_records_the_unit_can_produce_are_valid) {
    start_tone();
    write(0x4015, 0x1F);
    write(0x4017, 0x80);
    for (uint64_t k = 1; k <= 3; k++) {
        run_to(k * 29781);
        EXPECT_TRUE(nes_apu_state_valid(apu(), nes_cpu_state.cycles, 0)) << "frame " << k;
    }
    const nes_apu_t good = apu();
    EXPECT_FALSE(nes_apu_state_valid(good, nes_cpu_state.cycles + 1000000, 0));
    EXPECT_FALSE(nes_apu_state_valid(good, nes_cpu_state.cycles, nes_cpu_state.cycles + 1));

    nes_apu_t corrupt = good;
    std::memset(&corrupt, 0xFF, offsetof(nes_apu_t, frame_cycle));  // every channel field at 255
    EXPECT_FALSE(nes_apu_state_valid(corrupt, nes_cpu_state.cycles, 0));
}

// ---- slowdown removal -------------------------------------------------------------------

// Runs `frames` frames cycle by cycle; returns the samples per frame and the unit's own
// cycle count at each frame interrupt.
struct frame_run {
    std::vector<uint64_t> samples_per_frame, irq_at;
    std::vector<int16_t> samples;
};
static frame_run run_frames(int overclock, uint64_t frames) {
    frame_run out;
    reset_machine();
    nes_ppu_set_overclock(overclock);
    start_tone();
    test_frame_calls = 0;
    test_frame_hook = [&] {
        std::vector<int16_t> s = take_all();
        out.samples_per_frame.push_back(s.size());
        out.samples.insert(out.samples.end(), s.begin(), s.end());
    };
    // Frames come every 29,781 cycles or so (twice that with extra lines); the cap fails a
    // run in which they stop coming instead of looping for ever.
    const uint64_t limit = START + (frames + 1) * 2 * 29781;
    while (test_frame_calls < frames && nes_cpu_state.cycles < limit) {
        nes_cpu_state.cycles++;
        nes_apu_sync();
        if (nes_apu_irq()) {
            out.irq_at.push_back(apu().cycle - START);
            status();
        }
    }
    if (test_frame_calls < frames) ADD_FAILURE() << "only " << test_frame_calls << " frames by cycle " << limit;
    test_frame_hook = nullptr;
    return out;
}

TEST_F(apu_test, slowdown_removal_keeps_samples_per_frame_and_irq_period) {
    frame_run normal = run_frames(0, 12);
    frame_run fast = run_frames(1, 12);
    ASSERT_GT(nes_ppu_paused_cycles(), 0u) << "the extra lines gave the CPU no extra time";
    // Every full frame after the first yields the usual count, with or without extra time.
    for (const frame_run* r : {&normal, &fast})
        for (size_t f = 1; f < r->samples_per_frame.size(); f++) {
            EXPECT_GE(r->samples_per_frame[f], 798u) << "frame " << f;
            EXPECT_LE(r->samples_per_frame[f], 799u) << "frame " << f;
        }
    // The audio does not hear the extra time: same interrupts, same sound.
    EXPECT_EQ(fast.irq_at, normal.irq_at);
    ASSERT_EQ(normal.irq_at.size(), 11u);
    for (size_t i = 0; i < normal.irq_at.size(); i++) EXPECT_EQ(normal.irq_at[i], 29829 * (i + 1));
    size_t n = std::min(normal.samples.size(), fast.samples.size());
    EXPECT_GT(n, 11u * 798);
    EXPECT_TRUE(std::equal(normal.samples.begin(), normal.samples.begin() + long(n),
                           fast.samples.begin()));
    EXPECT_GT(nes_cpu_state.cycles, 20u * 29780);  // the fast run did get the extra time
}
