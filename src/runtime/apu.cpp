// Audio unit: two pulse channels, triangle, noise and delta modulation.
//
// The unit runs lazily: nes_apu_sync steps it one CPU cycle at a time up to the CPU's
// cycle count (minus the extra CPU time that slowdown removal inserts, which the audio
// must not hear). Each cycle clocks the frame sequencer and the channel timers, mixes the
// channels with the console's non-linear formulas in single precision, and feeds a box
// filter that averages the mixer output over each output sample, a DC-blocking high-pass
// and a ring that the host drains once per frame. Stretches of cycles in which nothing
// but timers count down are run in bulk, with the same results to the last bit.
#include "apu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "apu_resample.h"
#include "cart.h"
#include "machine.h"
#include "ppu.h"
#include "profile.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

static constexpr uint8_t LENGTH[32] = {10, 254, 20,  2,  40, 4,  80, 6,  160, 8,  60,
                                       10, 14,  12,  26, 14, 12, 16, 24, 18,  48, 20,
                                       96, 22,  192, 24, 72, 26, 16, 28, 32,  30};
static constexpr uint8_t DUTY[4] = {0x40, 0x60, 0x78, 0x9F};  // step s plays bit 7 - s
static constexpr uint8_t TRIANGLE[32] = {15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,
                                         4,  3,  2,  1,  0,  0,  1,  2,  3,  4,  5,
                                         6,  7,  8,  9,  10, 11, 12, 13, 14, 15};
static constexpr uint16_t NOISE_NTSC[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                            202, 254, 380, 508, 762, 1016, 2034, 4068};
static constexpr uint16_t NOISE_PAL[16] = {4,   8,   14,  30,  60,  88,  118,  148,
                                           188, 236, 354, 472, 708, 944, 1890, 3778};
static constexpr uint16_t DMC_NTSC[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                          190, 160, 142, 128, 106, 84,  72,  54};
static constexpr uint16_t DMC_PAL[16] = {398, 354, 316, 298, 276, 236, 210, 198,
                                         176, 148, 132, 118, 98,  78,  66,  50};

// Frame sequencer positions (values of frame_cycle after its increment).
struct frame_steps {
    int32_t quarter1, half1, quarter3, four_step_end, five_step_end;
};
static constexpr frame_steps STEPS_NTSC = {7457, 14913, 22371, 29829, 37281};
static constexpr frame_steps STEPS_PAL = {8313, 16627, 24939, 33253, 41565};
static constexpr frame_steps STEPS[2] = {STEPS_NTSC, STEPS_PAL};

// The mixer formulas in single precision. The tables below are filled from these same
// expressions at compile time, so a lookup gives the bit-identical float.
static constexpr float pulse_mix(int sum) {
    return sum == 0 ? 0.0f : 95.88f / (8128.0f / static_cast<float>(sum) + 100.0f);
}
static constexpr float tnd_mix(int noise, int triangle, int dmc) {
    float x = static_cast<float>(noise) / 12241.0f + static_cast<float>(triangle) / 8227.0f +
              static_cast<float>(dmc) / 22638.0f;
    return x == 0.0f ? 0.0f : 159.79f / (1.0f / x + 100.0f);
}

struct mix_tables {
    float pulse[31];           // pulse1 + pulse2, 0-30
    float tnd[16][16][128];    // [noise][triangle][dmc]
};
static constexpr mix_tables make_mix_tables() {
    mix_tables t{};
    for (int s = 0; s < 31; s++) t.pulse[s] = pulse_mix(s);
    for (int n = 0; n < 16; n++)
        for (int tr = 0; tr < 16; tr++)
            for (int d = 0; d < 128; d++) t.tnd[n][tr][d] = tnd_mix(n, tr, d);
    return t;
}
static constexpr mix_tables MIX = make_mix_tables();

static nes_apu_t A;

// A DMC fetch from an I/O address can read $4015, whose read catches the unit up; the
// catch-up already running must not start again underneath itself.
static bool syncing;

// The target of the latest poll that left the catch-up for later (see nes_apu_poll); 0
// when none is owed.
static uint64_t owed;

// The host's choices, kept across resets and outside the record: the record's ratio is
// the nominal one, and the resampler runs at ratio x rate_scale (exactly the record's
// ratio at 1.0).
static int synthesis = NES_APU_SYNTH_BOX;
static double rate_scale = 1.0;
constexpr double RATE_SCALE_MIN = 0.995, RATE_SCALE_MAX = 1.005;

// Profiling builds only: how often the catch-up is asked for and how often it has work.
// Counting is all they do, so the figures are exact.
static uint64_t profile_calls, profile_catch_ups;

// Bounds of the checks on loaded records. A state holds the unit at most about a line
// behind the CPU, so a record far behind or ahead of it is damaged; without the bound the
// next catch-up would run (or wait) for an unbounded time. Two PAL frames of CPU cycles.
constexpr uint64_t LAG_CYCLES_LIMIT = 2 * 33248;
constexpr uint16_t DMC_LENGTH_MAX = 255 * 16 + 1;  // the longest sample $4013 can set
constexpr uint32_t SUM_COUNT_MAX = 65536;          // far more cycles than one sample averages

// ---- interface ----------------------------------------------------------------------

void nes_apu_reset(int32_t sample_rate) {
    A = nes_apu_t{};
    A.pal = nes_cart_state.pal == 1 ? 1 : 0;
    A.pulse1.negate_adjust = 1;
    A.noise.shift = 1;
    A.noise.period = 4;
    A.dmc.rate = A.pal ? 398 : 428;
    A.ratio = static_cast<double>(sample_rate) / nes_cpu_hz();
    A.cycle = nes_cpu_state.cycles;
    owed = 0;
}

static void settle();

void nes_apu_set_synthesis(int mode) {
    settle();  // what is owed was heard under the old mode
    synthesis = mode == NES_APU_SYNTH_BANDLIMITED ? NES_APU_SYNTH_BANDLIMITED : NES_APU_SYNTH_BOX;
}

void nes_apu_set_rate_scale(double scale) {
    settle();  // what is owed was heard at the old rate
    rate_scale = std::isnan(scale) ? 1.0 : std::clamp(scale, RATE_SCALE_MIN, RATE_SCALE_MAX);
}

nes_apu_t* nes_apu_state(uint64_t* size) {
    settle();  // the record as every poll's catch-up would have left it
    *size = sizeof(A);
    return &A;
}

void nes_apu_profile(uint64_t* calls, uint64_t* catch_ups) {
    *calls = profile_calls;
    *catch_ups = profile_catch_ups;
    profile_calls = profile_catch_ups = 0;
}

uint8_t nes_apu_irq() { return (A.frame_irq | A.dmc.irq) ? 1 : 0; }

// Cycles from A.cycle up to the one that fetches the DMC sample's last byte, which raises
// its interrupt. A fetch comes in the cycle after the output unit empties the buffer (at
// once while it is empty), and the unit empties it when it starts a byte: at the clock
// that takes `bits` to 0 (the first, when bits is 0 or 1) and every 8th clock after it.
// The timer clocks the unit after timer + 1 cycles and then every `rate` cycles.
static uint64_t dmc_cycles_to_last_fetch(const apu_dmc& d) {
    const uint64_t empties = d.remaining - (d.buffer_full ? 0u : 1u);  // before the last fetch
    if (empties == 0) return 1;
    const uint64_t first_byte_clock = d.bits > 1 ? d.bits : 1;
    const uint64_t clock = first_byte_clock + 8 * (empties - 1);
    return uint64_t(d.timer) + 1 + (clock - 1) * d.rate + 1;
}

uint64_t nes_apu_next_irq() {
    if (A.frame_irq || A.dmc.irq) return UINT64_MAX;  // raised: only a register access lowers it
    uint64_t cycles = UINT64_MAX;  // from A.cycle
    if (!A.five_step && !A.irq_inhibit)
        cycles = uint64_t(STEPS[A.pal != 0].four_step_end - A.frame_cycle);
    const apu_dmc& d = A.dmc;
    if (d.irq_enabled && !d.loop && d.remaining != 0) cycles = std::min(cycles, dmc_cycles_to_last_fetch(d));
    if (cycles == UINT64_MAX) return cycles;
    // The unit does not hear the extra lines' CPU time: the event comes no sooner than
    // with no more of it before, and in the extra lines the unit's clock stands still up
    // to their end (on PAL it may move one cycle on and back, with the rounding of a
    // cycle's 3.2 dots), so an event two or more of its cycles away comes after them.
    const uint64_t paused = nes_ppu_paused_cycles(), at = A.cycle + cycles;
    const uint64_t rise = at + paused, now = nes_cpu_state.cycles;
    if (paused <= now && at >= now - paused + 2) return std::max(rise, nes_ppu_extra_lines_until() + 1);
    return rise;
}

uint8_t nes_apu_read_status() {
    uint8_t s = static_cast<uint8_t>((A.pulse1.length != 0) | (A.pulse2.length != 0) << 1 |
                                     (A.triangle.length != 0) << 2 | (A.noise.length != 0) << 3 |
                                     (A.dmc.remaining != 0) << 4 | (A.frame_irq != 0) << 6 |
                                     (A.dmc.irq != 0) << 7);
    A.frame_irq = 0;
    return s;
}

uint64_t nes_apu_take_samples(int16_t* dst, uint64_t capacity) {
    settle();
    uint64_t copied = 0;
    while (copied < capacity && A.ring_read != A.ring_write) {  // at most twice: up to the ring's end, then on
        const uint64_t end = A.ring_write > A.ring_read ? A.ring_write : uint64_t{APU_RING_SIZE};
        const uint64_t n = std::min(capacity - copied, end - A.ring_read);
        std::memcpy(dst + copied, A.ring + A.ring_read, n * sizeof dst[0]);
        copied += n;
        A.ring_read = (A.ring_read + n) & (APU_RING_SIZE - 1);
    }
    return copied;
}

// ---- algorithm: envelopes, counters, sweep ------------------------------------------

// Pulse and noise share the envelope and length fields under the same names.
template <class channel>
static void clock_envelope(channel& c) {
    if (c.env_start) {
        c.env_start = 0;
        c.env_decay = 15;
        c.env_divider = c.env_period;
    } else if (c.env_divider != 0) {
        c.env_divider--;
    } else {
        c.env_divider = c.env_period;
        if (c.env_decay != 0) c.env_decay--;
        else if (c.halt) c.env_decay = 15;
    }
}

template <class channel>
static void clock_length(channel& c, uint8_t halt) {
    if (!halt && c.length != 0) c.length--;
}

static void clock_sweep(apu_pulse& p) {
    if (p.sweep_divider != 0) {
        if (p.sweep_reload) {
            p.sweep_divider = p.sweep_period;
            p.sweep_reload = 0;
        } else {
            p.sweep_divider--;
        }
    }
    if (p.sweep_divider == 0) {
        if (p.sweep_enabled && p.sweep_shift != 0 && p.period >= 8) {
            int c = p.period >> p.sweep_shift;
            if (p.sweep_negate) {
                p.period = static_cast<uint16_t>(p.period - c - p.negate_adjust);
            } else if (p.period + c <= 0x7FF) {
                p.period = static_cast<uint16_t>(p.period + c);
            }
        }
        p.sweep_divider = p.sweep_period;
        p.sweep_reload = 0;
    }
}

static void quarter_frame() {
    clock_envelope(A.pulse1);
    clock_envelope(A.pulse2);
    clock_envelope(A.noise);
    apu_triangle& t = A.triangle;
    if (t.linear_reload) t.linear = t.linear_reload_value;
    else if (t.linear != 0) t.linear--;
    if (!t.control) t.linear_reload = 0;
}

static void half_frame() {
    clock_length(A.pulse1, A.pulse1.halt);
    clock_sweep(A.pulse1);
    clock_length(A.pulse2, A.pulse2.halt);
    clock_sweep(A.pulse2);
    clock_length(A.triangle, A.triangle.control);
    clock_length(A.noise, A.noise.halt);
}

// ---- algorithm: register writes -----------------------------------------------------

// $4000/$4004/$400C: length halt (envelope loop), constant volume, volume / period.
template <class channel>
static void write_envelope(channel& c, uint8_t v) {
    c.halt = (v >> 5) & 1;
    c.const_volume = (v >> 4) & 1;
    c.volume = c.env_period = v & 15;
}

static void write_pulse(apu_pulse& p, int reg, uint8_t v) {
    switch (reg) {
    case 0:
        p.duty = v >> 6;
        write_envelope(p, v);
        break;
    case 1:
        p.sweep_enabled = v >> 7;
        p.sweep_period = (v >> 4) & 7;
        p.sweep_negate = (v >> 3) & 1;
        p.sweep_shift = v & 7;
        p.sweep_reload = 1;
        break;
    case 2:
        p.period = static_cast<uint16_t>((p.period & 0x700) | v);
        break;
    default:
        p.period = static_cast<uint16_t>((p.period & 0xFF) | (v & 7) << 8);
        if (p.enabled) p.length = LENGTH[v >> 3];
        p.step = 0;
        p.env_start = 1;
        break;
    }
}

void nes_apu_write(uint16_t addr, uint8_t v) {
    apu_triangle& t = A.triangle;
    apu_noise& n = A.noise;
    apu_dmc& d = A.dmc;
    switch (addr) {
    case 0x4000: case 0x4001: case 0x4002: case 0x4003:
        write_pulse(A.pulse1, addr & 3, v);
        break;
    case 0x4004: case 0x4005: case 0x4006: case 0x4007:
        write_pulse(A.pulse2, addr & 3, v);
        break;
    case 0x4008:
        t.control = v >> 7;
        t.linear_reload_value = v & 0x7F;
        break;
    case 0x400A:
        t.period = static_cast<uint16_t>((t.period & 0x700) | v);
        break;
    case 0x400B:
        t.period = static_cast<uint16_t>((t.period & 0xFF) | (v & 7) << 8);
        if (t.enabled) t.length = LENGTH[v >> 3];
        t.linear_reload = 1;
        break;
    case 0x400C:
        write_envelope(n, v);
        break;
    case 0x400E:
        n.mode = v >> 7;
        n.period = (A.pal ? NOISE_PAL : NOISE_NTSC)[v & 15];
        break;
    case 0x400F:
        if (n.enabled) n.length = LENGTH[v >> 3];
        n.env_start = 1;
        break;
    case 0x4010:
        d.irq_enabled = v >> 7;
        d.loop = (v >> 6) & 1;
        d.rate = (A.pal ? DMC_PAL : DMC_NTSC)[v & 15];
        if (!d.irq_enabled) d.irq = 0;
        break;
    case 0x4011:
        d.level = v & 0x7F;
        break;
    case 0x4012:
        d.sample_addr = static_cast<uint16_t>(0xC000 + v * 64);
        break;
    case 0x4013:
        d.sample_len = static_cast<uint16_t>(v * 16 + 1);
        break;
    case 0x4015:
        A.pulse1.enabled = v & 1;
        A.pulse2.enabled = (v >> 1) & 1;
        t.enabled = (v >> 2) & 1;
        n.enabled = (v >> 3) & 1;
        d.enabled = (v >> 4) & 1;
        if (!A.pulse1.enabled) A.pulse1.length = 0;
        if (!A.pulse2.enabled) A.pulse2.length = 0;
        if (!t.enabled) t.length = 0;
        if (!n.enabled) n.length = 0;
        if (!d.enabled) {
            d.remaining = 0;
        } else if (d.remaining == 0) {
            d.addr = d.sample_addr;
            d.remaining = d.sample_len;
        }
        d.irq = 0;
        break;
    case 0x4017:
        A.five_step = v >> 7;
        A.irq_inhibit = (v >> 6) & 1;
        if (A.irq_inhibit) A.frame_irq = 0;
        A.frame_cycle = 0;
        if (A.five_step) {
            quarter_frame();
            half_frame();
        }
        break;
    default:  // $4009, $400D, $4014, $4016 have no function here
        break;
    }
}

// ---- algorithm: one CPU cycle -------------------------------------------------------

static inline void clock_pulse_timer(apu_pulse& p) {
    if (p.timer != 0) {
        p.timer--;
    } else {
        p.timer = p.period;
        p.step = (p.step + 1) & 7;
    }
}

static inline void clock_dmc(apu_dmc& d) {
    if (!d.buffer_full && d.remaining != 0) {
        // The CPU read rule; sample addresses lie in $C000-$FFFF and then wrap to $8000.
        d.buffer = nes_read(d.addr);
        d.buffer_full = 1;
        d.addr = d.addr == 0xFFFF ? 0x8000 : static_cast<uint16_t>(d.addr + 1);
        if (--d.remaining == 0) {
            if (d.loop) {
                d.addr = d.sample_addr;
                d.remaining = d.sample_len;
            } else if (d.irq_enabled) {
                d.irq = 1;
            }
        }
    }
    if (d.timer != 0) {
        d.timer--;
        return;
    }
    d.timer = static_cast<uint16_t>(d.rate - 1);
    if (!d.silence) {
        if (d.shift & 1) {
            if (d.level < 126) d.level += 2;
        } else if (d.level >= 2) {
            d.level -= 2;
        }
    }
    d.shift >>= 1;
    if (d.bits != 0) d.bits--;
    if (d.bits == 0) {
        d.bits = 8;
        d.silence = !d.buffer_full;
        if (d.buffer_full) {
            d.shift = d.buffer;
            d.buffer_full = 0;
        }
    }
}

// Clocks the noise shift register `count` times: feedback = bit 0 xor bit 1 (bit 6 in
// mode 1) shifted in at bit 14. Clock t of a run takes bits t and t + tap of the register
// as it was before the run as long as t + tap < 15, so up to 14 (mode 1: 9) clocks are
// one operation on the whole register.
static inline void clock_noise_shift(apu_noise& n, uint64_t count) {
    const unsigned tap = n.mode ? 6 : 1;
    unsigned s = n.shift;
    while (count != 0) {
        const unsigned k = count < 15 - tap ? unsigned(count) : 15 - tap;
        const unsigned feedback = (s ^ (s >> tap)) & ((1u << k) - 1);
        s = (s >> k) | feedback << (15 - k);
        count -= k;
    }
    n.shift = static_cast<uint16_t>(s);
}

// Steps 1-6 of a cycle: frame sequencer, channel timers, DMC fetch and output unit.
static inline void run_cycle(uint64_t cycle, const frame_steps& st) {
    int32_t fc = ++A.frame_cycle;
    if (fc == st.quarter1 || fc == st.quarter3) {
        quarter_frame();
    } else if (fc == st.half1) {
        quarter_frame();
        half_frame();
    } else if (fc >= (A.five_step ? st.five_step_end : st.four_step_end)) {
        quarter_frame();
        half_frame();
        if (!A.five_step && !A.irq_inhibit) A.frame_irq = 1;
        A.frame_cycle = 0;
    }

    // Periods 0 and 1 hold the triangle's step instead of playing ultrasonics.
    apu_triangle& t = A.triangle;
    if (t.timer != 0) {
        t.timer--;
    } else {
        t.timer = t.period;
        if (t.length != 0 && t.linear != 0 && t.period >= 2) t.step = (t.step + 1) & 31;
    }

    if (cycle & 1) {  // the pulses run at half the CPU clock
        clock_pulse_timer(A.pulse1);
        clock_pulse_timer(A.pulse2);
    }

    apu_noise& n = A.noise;
    if (n.timer != 0) {
        n.timer--;
    } else {
        n.timer = n.period;
        clock_noise_shift(n, 1);
    }

    clock_dmc(A.dmc);
}

// Running cycles in bulk. Between events (a timer expiry that can change the output, a
// frame-sequencer step, a DMC fetch or output clock) a cycle only counts timers down and
// feeds the same mixer output to the resampler, so a stretch of such cycles is advanced
// at once with exactly the results of running it cycle by cycle. Timers of channels that
// cannot be heard (a muted pulse or noise, a triangle that holds its step) are no events:
// their expiries are counted and applied in closed form.

static inline int pulse_volume(const apu_pulse& p) {
    if (p.length == 0 || p.period < 8) return 0;
    // Without negate, a target period beyond $7FF mutes the channel even with sweep off.
    if (!p.sweep_negate && p.period + (p.period >> p.sweep_shift) > 0x7FF) return 0;
    return p.const_volume ? p.volume : p.env_decay;
}

// A DMC with nothing to play: silent, nothing buffered, nothing left to fetch. Its output
// clocks change no level and start no sample, so they are no events (dmc_idle_clocks).
static inline bool dmc_idle(const apu_dmc& d) { return d.silence && !d.buffer_full && d.remaining == 0; }

static inline int noise_volume(const apu_noise& n) {
    return n.length == 0 ? 0 : (n.const_volume ? n.volume : n.env_decay);
}

// What a cycle's channels give: the mixer output and how many of the following cycles
// hold no event. Both come from one look at the channels, as the catch-up always needs
// the two together.
struct channel_view {
    float out;
    uint64_t quiet;
};

// Step 7, the mixer output of the channels as they stand, and the length of the quiet
// stretch that starts at cycle.
static inline channel_view look(uint64_t cycle, const frame_steps& st) {
    const apu_pulse& p1 = A.pulse1;
    const apu_pulse& p2 = A.pulse2;
    const apu_triangle& t = A.triangle;
    const apu_noise& n = A.noise;
    const apu_dmc& d = A.dmc;
    const int volume1 = pulse_volume(p1), volume2 = pulse_volume(p2);
    const int noise_level = noise_volume(n);
    const int pulse1 = (DUTY[p1.duty] >> (7 - p1.step)) & 1 ? volume1 : 0;
    const int pulse2 = (DUTY[p2.duty] >> (7 - p2.step)) & 1 ? volume2 : 0;
    const int noise = n.shift & 1 ? 0 : noise_level;
    const float out = MIX.pulse[pulse1 + pulse2] + MIX.tnd[noise][TRIANGLE[t.step]][d.level];

    if (!d.buffer_full && d.remaining != 0) return {out, 0};  // fetch due now
    const int32_t fc = A.frame_cycle;
    const int32_t next = fc < st.quarter1 ? st.quarter1
                       : fc < st.half1    ? st.half1
                       : fc < st.quarter3 ? st.quarter3
                       : A.five_step      ? st.five_step_end
                                          : st.four_step_end;
    if (next <= fc) return {out, 0};
    uint64_t q = uint64_t(next - fc - 1);
    if (!dmc_idle(d)) q = std::min<uint64_t>(q, d.timer);
    if (t.length != 0 && t.linear != 0 && t.period >= 2) q = std::min<uint64_t>(q, t.timer);
    if (noise_level != 0) q = std::min<uint64_t>(q, n.timer);
    // A pulse timer counts on odd cycles only; it expires on the (timer + 1)th of them.
    const uint64_t first_odd = (cycle & 1) ? 0 : 1;
    if (volume1 != 0) q = std::min<uint64_t>(q, first_odd + 2 * uint64_t(p1.timer));
    if (volume2 != 0) q = std::min<uint64_t>(q, first_odd + 2 * uint64_t(p2.timer));
    return {out, q};
}

// Counts a timer that reloads with period down k times; returns how often it expired.
// Short catch-ups mostly see no expiry or one, which need no division.
static inline uint64_t count_timer(uint16_t& timer, uint16_t period, uint64_t k) {
    if (k <= timer) {
        timer = static_cast<uint16_t>(timer - k);
        return 0;
    }
    const uint64_t after = k - timer - 1;  // counts after the first expiry
    const uint64_t length = uint64_t(period) + 1;
    if (period == 0) {  // expires on every count, as a silent pulse at power-on does
        timer = 0;
        return 1 + after;
    }
    if (after < length) {
        timer = static_cast<uint16_t>(period - after);
        return 1;
    }
    timer = static_cast<uint16_t>(period - after % length);
    return 1 + after / length;
}

// `count` output clocks of an idle DMC: each shifts its register and counts down a bit,
// the count going from 1 (or 0) to 8 for the next byte, which stays silent.
static inline void dmc_idle_clocks(apu_dmc& d, uint64_t count) {
    if (count == 0) return;
    d.shift = count >= 8 ? 0 : static_cast<uint8_t>(d.shift >> count);
    uint64_t bits = d.bits;
    if (bits == 0) {  // as after reset: the first clock starts a byte at once
        bits = 8;
        count--;
    }
    d.bits = static_cast<uint8_t>((bits + 7 - count % 8) % 8 + 1);  // 8, 7 .. 1, 8 ..
}

static inline void skip_quiet_cycles(uint64_t cycle, uint64_t q) {
    A.frame_cycle += static_cast<int32_t>(q);
    apu_dmc& d = A.dmc;
    if (dmc_idle(d)) dmc_idle_clocks(d, count_timer(d.timer, static_cast<uint16_t>(d.rate - 1), q));
    else d.timer = static_cast<uint16_t>(d.timer - q);
    count_timer(A.triangle.timer, A.triangle.period, q);  // expiries here hold the step
    const uint64_t odd = (q + (cycle & 1)) / 2;
    apu_pulse& p1 = A.pulse1;
    apu_pulse& p2 = A.pulse2;
    p1.step = static_cast<uint8_t>((p1.step + count_timer(p1.timer, p1.period, odd)) & 7);
    p2.step = static_cast<uint8_t>((p2.step + count_timer(p2.timer, p2.period, odd)) & 7);
    apu_noise& n = A.noise;
    clock_noise_shift(n, count_timer(n.timer, n.period, q));
}

// The DC-blocking high-pass and the ring, in locals during a catch-up.
struct sample_out {
    double hp, prev_avg;
    uint64_t ring_write;
    // One output sample from the box filter's average.
    void emit(double avg) {
        hp = (hp + avg - prev_avg) * 0.995;
        prev_avg = avg;
        const uint64_t next = (ring_write + 1) & (APU_RING_SIZE - 1);
        if (next == A.ring_read) return;  // full: the sample is dropped
        const double s = hp * 40000.0;
        A.ring[ring_write] = s >= 32767.0 ? int16_t{32767}
                             : s > -32768.0 ? static_cast<int16_t>(s)  // truncates toward zero
                                            : int16_t{-32768};
        ring_write = next;
    }
};

// The channel view at the end of the last catch-up, with the bytes of the record it was
// taken from. Most catch-ups run a few cycles in which nothing can be heard to change, and
// when the record still holds exactly those bytes the view is still true: the output and
// the quiet stretch depend on nothing else (the stretch counts from cycle, and only its
// parity matters beyond that). Any change from outside, by a register write, a loaded
// state or a test writing the record, makes the bytes differ and the view is taken anew.
// The first 128 bytes of the record hold the five channels, the sequencer mode and
// position (and the interrupt flags, whose change only costs a fresh look) and the
// unit's cycle count; comparing them as words is cheaper than looking again.
enum { VIEW_WORDS = 16 };
static_assert(offsetof(nes_apu_t, cycle) + sizeof(uint64_t) == VIEW_WORDS * sizeof(uint64_t));
static struct {
    uint64_t words[VIEW_WORDS];
    uint8_t pal;
    channel_view view;
} last_view;

static inline bool last_view_holds() {
    uint64_t now[VIEW_WORDS];
    std::memcpy(now, &A, sizeof now);
    uint64_t diff = A.pal ^ last_view.pal;
    for (int i = 0; i < VIEW_WORDS; i++) diff |= now[i] ^ last_view.words[i];
    return diff == 0;
}

static inline void keep_view(const channel_view& view) {
    std::memcpy(last_view.words, &A, sizeof last_view.words);
    last_view.pal = A.pal;
    last_view.view = view;
}

// The catch-up proper, kept out of line so that the frequent calls that find nothing to
// do return without its set-up.
[[gnu::noinline]] static void catch_up(uint64_t target) {
    NES_PROFILE_UNIT(NES_PROFILE_AUDIO);
    syncing = true;
    const frame_steps& st = STEPS[A.pal != 0];
    // The clock and the resampler stay in locals for the whole catch-up.
    uint64_t cycle = A.cycle;
    const double ratio = rate_scale == 1.0 ? A.ratio : A.ratio * rate_scale;
    apu_resampler r = apu_resampler_resume(ratio, A.phase, A.sum, A.sum_count);
    sample_out out{A.hp, A.prev_avg, A.ring_write};
    auto emit = [&out](double avg) { out.emit(avg); };

    // Register writes may have changed the channels since the last catch-up.
    channel_view now = last_view_holds() ? last_view.view : look(cycle, st);
    for (;;) {
        const uint64_t q = std::min(now.quiet, target - cycle);
        if (q != 0) {
            skip_quiet_cycles(cycle, q);
            apu_resample(r, now.out, q, emit);
            cycle += q;
            now.quiet -= q;
            if (cycle == target) break;
        }
        run_cycle(cycle, st);
        cycle++;
        now = look(cycle, st);  // the output of the cycle just run; quiet counts from the next
        apu_resample(r, now.out, 1, emit);
        if (cycle == target) break;
    }
    A.cycle = cycle;
    A.phase = apu_resampler_phase(r);
    A.sum = r.sum;
    A.sum_count = r.sum_count;
    A.hp = out.hp;
    A.prev_avg = out.prev_avg;
    A.ring_write = out.ring_write;
    apu_resampler_keep(r);
    keep_view(now);
    syncing = false;
}

void nes_apu_sync() {
    NES_PROFILE_COUNT(profile_calls);
    if (syncing) return;
    nes_ppu_sync();  // brings the paused-cycle count up to date
    const uint64_t cycles = nes_cpu_state.cycles, paused = nes_ppu_paused_cycles();
    owed = 0;  // the catch-up below covers it
    if (paused > cycles || A.cycle >= cycles - paused) return;
    NES_PROFILE_COUNT(profile_catch_ups);
    catch_up(cycles - paused);
}

// ---- polls --------------------------------------------------------------------------
//
// The run loop's polls come about once a line, but between two register accesses the
// unit is seen only through its interrupt line (at each poll), through the samples the
// host takes and through the record (nes_apu_state, for save states and tests). A poll
// may therefore leave its catch-up owed while the catch-up cannot raise an interrupt and
// reads no memory (no DMC sample playing: its fetches would see memory as it is at the
// catch-up): the line is then the same either way. Taking samples or the record first
// settles what is owed, so they find what a catch-up at every poll would have left, and
// catching up in fewer, longer runs gives the same results to the last bit.

// Whether running the unit up to target would raise the frame interrupt.
static bool frame_irq_rises_by(uint64_t target) {
    if (A.five_step || A.irq_inhibit || A.frame_irq) return false;
    const frame_steps& st = STEPS[A.pal != 0];
    return target - A.cycle >= uint64_t(st.four_step_end - A.frame_cycle);
}

void nes_apu_poll() {
    NES_PROFILE_COUNT(profile_calls);
    nes_ppu_sync();  // brings the paused-cycle count up to date
    const uint64_t cycles = nes_cpu_state.cycles, paused = nes_ppu_paused_cycles();
    if (paused > cycles || A.cycle >= cycles - paused) return;
    const uint64_t target = cycles - paused;
    if (A.dmc.remaining == 0 && !frame_irq_rises_by(target)) {
        owed = target;
        return;
    }
    NES_PROFILE_COUNT(profile_catch_ups);
    owed = 0;
    catch_up(target);
}

static void settle() {
    if (owed > A.cycle && !syncing) {
        NES_PROFILE_COUNT(profile_catch_ups);
        catch_up(owed);
    }
    owed = 0;
}

// ---- checks on loaded records -------------------------------------------------------
//
// Every value the unit uses as a table index, shift count, divisor, loop bound or
// address must be one it can produce itself: pulse duty 0-3 and step 0-7, triangle step
// 0-31, volumes and envelope levels 0-15, the DMC level 0-127 (indices of the duty,
// triangle and mixer tables); sweep shift 0-7; negate_adjust the channel's constant (1 in
// pulse 1, 0 in pulse 2); noise period and DMC rate non-zero (timer reloads); DMC lengths
// no longer than $4013 can make them, and DMC fetches that stay in work RAM or PRG ROM,
// since a fetch from the I/O range would read registers, with their side effects, from
// inside a catch-up; frame_cycle within its sequence; the ring positions inside the ring;
// the resampler's doubles finite (a NaN would reach the sample conversion), ratio and
// phase in [0, 1), sum_count bounded; and cycle within a frame of the CPU's cycles minus
// the paused ones. Latches, counters that only count down and flags only tested for zero
// are harmless at any value.

static bool pulse_is_sound(const apu_pulse& c, int32_t negate_adjust) {
    return c.duty <= 3 && c.step <= 7 && c.sweep_shift <= 7 && c.negate_adjust == negate_adjust &&
           c.volume <= 15 && c.env_decay <= 15;
}

// The DMC reads count bytes from addr on; they must not reach the I/O range.
static bool fetches_stay_in_memory(uint16_t addr, uint16_t count) {
    return addr >= 0x8000 || uint32_t(addr) + count <= 0x2000;
}

bool nes_apu_state_valid(const nes_apu_t& a, uint64_t cycles, uint64_t paused_cycles) {
    const bool pal = nes_cart_state.pal == 1;
    if (a.pal != (pal ? 1 : 0)) return false;
    if (!pulse_is_sound(a.pulse1, 1) || !pulse_is_sound(a.pulse2, 0)) return false;
    if (a.triangle.step > 31) return false;
    if (a.noise.period == 0 || a.noise.volume > 15 || a.noise.env_decay > 15) return false;
    const apu_dmc& d = a.dmc;
    if (d.rate == 0 || d.level > 127) return false;
    if (d.sample_len > DMC_LENGTH_MAX || d.remaining > DMC_LENGTH_MAX) return false;
    if (!fetches_stay_in_memory(d.addr, d.remaining) || !fetches_stay_in_memory(d.sample_addr, d.sample_len))
        return false;
    const frame_steps& st = STEPS[pal];
    if (a.frame_cycle < 0 || a.frame_cycle >= (a.five_step ? st.five_step_end : st.four_step_end)) return false;
    if (a.ring_write >= APU_RING_SIZE || a.ring_read >= APU_RING_SIZE) return false;
    const double values[] = {a.ratio, a.phase, a.sum, a.prev_avg, a.hp};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    if (a.ratio < 0 || a.ratio >= 1 || a.phase < 0 || a.phase >= 1 || a.sum_count > SUM_COUNT_MAX) return false;
    if (paused_cycles > cycles) return false;
    const uint64_t target = cycles - paused_cycles;
    return (a.cycle > target ? a.cycle - target : target - a.cycle) <= LAG_CYCLES_LIMIT;
}
