// The audio unit's rules on a record: its tables, the mixer, the frame sequencer's
// clocks, register writes and reads, and the parts of one CPU cycle. The unit (apu.cpp)
// applies them at its events; the plain per-cycle reference (apu_reference.cpp) applies
// them every cycle.
#pragma once

#include <algorithm>
#include <cstdint>

#include "apu.h"
#include "machine.h"

// ---- data ---------------------------------------------------------------------------

inline constexpr uint8_t LENGTH[32] = {10, 254, 20,  2,  40, 4,  80, 6,  160, 8,  60,
                                       10, 14,  12,  26, 14, 12, 16, 24, 18,  48, 20,
                                       96, 22,  192, 24, 72, 26, 16, 28, 32,  30};
inline constexpr uint8_t DUTY[4] = {0x40, 0x60, 0x78, 0x9F};  // step s plays bit 7 - s
inline constexpr uint8_t TRIANGLE[32] = {15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,
                                         4,  3,  2,  1,  0,  0,  1,  2,  3,  4,  5,
                                         6,  7,  8,  9,  10, 11, 12, 13, 14, 15};
inline constexpr uint16_t NOISE_NTSC[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                            202, 254, 380, 508, 762, 1016, 2034, 4068};
inline constexpr uint16_t NOISE_PAL[16] = {4,   8,   14,  30,  60,  88,  118,  148,
                                           188, 236, 354, 472, 708, 944, 1890, 3778};
inline constexpr uint16_t DMC_NTSC[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                          190, 160, 142, 128, 106, 84,  72,  54};
inline constexpr uint16_t DMC_PAL[16] = {398, 354, 316, 298, 276, 236, 210, 198,
                                         176, 148, 132, 118, 98,  78,  66,  50};

// Frame sequencer positions (values of frame_cycle after its increment).
struct apu_frame_steps {
    int32_t quarter1, half1, quarter3, four_step_end, five_step_end;
};
inline constexpr apu_frame_steps APU_STEPS[2] = {{7457, 14913, 22371, 29829, 37281},   // NTSC
                                                 {8313, 16627, 24939, 33253, 41565}};  // PAL

// The mixer formulas in single precision. The tables below are filled from these same
// expressions at compile time, so a lookup gives the bit-identical float.
constexpr float apu_pulse_mix(int sum) {
    return sum == 0 ? 0.0f : 95.88f / (8128.0f / static_cast<float>(sum) + 100.0f);
}
constexpr float apu_tnd_mix(int noise, int triangle, int dmc) {
    float x = static_cast<float>(noise) / 12241.0f + static_cast<float>(triangle) / 8227.0f +
              static_cast<float>(dmc) / 22638.0f;
    return x == 0.0f ? 0.0f : 159.79f / (1.0f / x + 100.0f);
}

struct apu_mix_tables {
    float pulse[31];         // pulse1 + pulse2, 0-30
    float tnd[16][16][128];  // [noise][triangle][dmc]
};
constexpr apu_mix_tables apu_make_mix_tables() {
    apu_mix_tables t{};
    for (int s = 0; s < 31; s++) t.pulse[s] = apu_pulse_mix(s);
    for (int n = 0; n < 16; n++)
        for (int tr = 0; tr < 16; tr++)
            for (int d = 0; d < 128; d++) t.tnd[n][tr][d] = apu_tnd_mix(n, tr, d);
    return t;
}
inline constexpr apu_mix_tables MIX = apu_make_mix_tables();

// ---- the channels' levels -------------------------------------------------------------

// The volume a pulse plays its duty cycle at: 0 while muted.
inline int apu_pulse_volume(const apu_pulse& p) {
    if (p.length == 0 || p.period < 8) return 0;
    // Without negate, a target period beyond $7FF mutes the channel even with sweep off.
    if (!p.sweep_negate && p.period + (p.period >> p.sweep_shift) > 0x7FF) return 0;
    return p.const_volume ? p.volume : p.env_decay;
}
inline int apu_pulse_output(const apu_pulse& p) {
    return (DUTY[p.duty] >> (7 - p.step)) & 1 ? apu_pulse_volume(p) : 0;
}

inline int apu_noise_volume(const apu_noise& n) {
    return n.length == 0 ? 0 : (n.const_volume ? n.volume : n.env_decay);
}
inline int apu_noise_output(const apu_noise& n) { return n.shift & 1 ? 0 : apu_noise_volume(n); }

// Whether the triangle's timer moves its step.
inline bool apu_triangle_steps(const apu_triangle& t) { return t.length != 0 && t.linear != 0 && t.period >= 2; }

// A DMC with nothing to play: silent, nothing buffered, nothing left to fetch. Its output
// clocks change no level and start no sample.
inline bool apu_dmc_idle(const apu_dmc& d) { return d.silence && !d.buffer_full && d.remaining == 0; }

// Step 7: the mixer output of the channels as they stand.
inline float apu_mix(const nes_apu_t& a) {
    return MIX.pulse[apu_pulse_output(a.pulse1) + apu_pulse_output(a.pulse2)] +
           MIX.tnd[apu_noise_output(a.noise)][TRIANGLE[a.triangle.step]][a.dmc.level];
}

// ---- envelopes, counters, sweep -------------------------------------------------------

// Pulse and noise share the envelope and length fields under the same names.
template <class channel>
inline void apu_clock_envelope(channel& c) {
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
inline void apu_clock_length(channel& c, uint8_t halt) {
    if (!halt && c.length != 0) c.length--;
}

inline void apu_clock_sweep(apu_pulse& p) {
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

inline void apu_quarter_frame(nes_apu_t& a) {
    apu_clock_envelope(a.pulse1);
    apu_clock_envelope(a.pulse2);
    apu_clock_envelope(a.noise);
    apu_triangle& t = a.triangle;
    if (t.linear_reload) t.linear = t.linear_reload_value;
    else if (t.linear != 0) t.linear--;
    if (!t.control) t.linear_reload = 0;
}

inline void apu_half_frame(nes_apu_t& a) {
    apu_clock_length(a.pulse1, a.pulse1.halt);
    apu_clock_sweep(a.pulse1);
    apu_clock_length(a.pulse2, a.pulse2.halt);
    apu_clock_sweep(a.pulse2);
    apu_clock_length(a.triangle, a.triangle.control);
    apu_clock_length(a.noise, a.noise.halt);
}

// Step 1 of a cycle: the frame sequencer moves on and clocks at its positions.
inline void apu_frame_step(nes_apu_t& a) {
    const apu_frame_steps& st = APU_STEPS[a.pal != 0];
    const int32_t fc = ++a.frame_cycle;
    if (fc == st.quarter1 || fc == st.quarter3) {
        apu_quarter_frame(a);
    } else if (fc == st.half1) {
        apu_quarter_frame(a);
        apu_half_frame(a);
    } else if (fc >= (a.five_step ? st.five_step_end : st.four_step_end)) {
        apu_quarter_frame(a);
        apu_half_frame(a);
        if (!a.five_step && !a.irq_inhibit) a.frame_irq = 1;
        a.frame_cycle = 0;
    }
}

// ---- timers ---------------------------------------------------------------------------

inline void apu_clock_pulse_timer(apu_pulse& p) {
    if (p.timer != 0) {
        p.timer--;
    } else {
        p.timer = p.period;
        p.step = (p.step + 1) & 7;
    }
}

// Periods 0 and 1 hold the triangle's step instead of playing ultrasonics.
inline void apu_clock_triangle_timer(apu_triangle& t) {
    if (t.timer != 0) {
        t.timer--;
    } else {
        t.timer = t.period;
        if (apu_triangle_steps(t)) t.step = (t.step + 1) & 31;
    }
}

// Clocks the noise shift register `count` times: feedback = bit 0 xor bit 1 (bit 6 in
// mode 1) shifted in at bit 14. Clock t of a run takes bits t and t + tap of the register
// as it was before the run as long as t + tap < 15, so up to 14 (mode 1: 9) clocks are
// one operation on the whole register.
//
// Many clocks at once (an accessor bringing a quiet channel up to date over a frame) go
// through apu_noise_jumps instead: on a register whose bit 15 is clear every clock is
// linear over GF(2), so 2^k clocks are a matrix, applied a byte at a time.
struct apu_noise_jumps {
    static constexpr int STEPS = 20;  // 2^0 .. 2^19 clocks
    uint16_t lo[2][STEPS][256], hi[2][STEPS][128];  // register s to lo[s & 0xFF] ^ hi[s >> 8]
};

inline const apu_noise_jumps& apu_noise_jump_tables() {
    static const apu_noise_jumps tables = [] {
        apu_noise_jumps t{};
        for (int mode = 0; mode < 2; mode++) {
            const unsigned tap = mode ? 6 : 1;
            uint16_t column[15];  // what 2^k clocks make of each bit alone
            for (unsigned b = 0; b < 15; b++) {
                const unsigned s = 1u << b;
                column[b] = uint16_t((s >> 1) | ((s ^ (s >> tap)) & 1) << 14);
            }
            for (int k = 0; k < apu_noise_jumps::STEPS; k++) {
                for (unsigned v = 0; v < 256; v++) {
                    unsigned x = 0;
                    for (unsigned b = 0; b < 8; b++) x ^= (v >> b & 1) ? column[b] : 0;
                    t.lo[mode][k][v] = uint16_t(x);
                }
                for (unsigned v = 0; v < 128; v++) {
                    unsigned x = 0;
                    for (unsigned b = 0; b < 7; b++) x ^= (v >> b & 1) ? column[8 + b] : 0;
                    t.hi[mode][k][v] = uint16_t(x);
                }
                for (uint16_t& c : column) c = uint16_t(t.lo[mode][k][c & 0xFF] ^ t.hi[mode][k][c >> 8]);  // squared
            }
        }
        return t;
    }();
    return tables;
}

inline void apu_clock_noise_shift(apu_noise& n, uint64_t count) {
    const unsigned tap = n.mode ? 6 : 1;
    unsigned s = n.shift;
    if (count >= 64 && !(s & 0x8000)) {  // powers of one matrix: in any order
        const apu_noise_jumps& jumps = apu_noise_jump_tables();
        const int mode = n.mode ? 1 : 0, top = apu_noise_jumps::STEPS - 1;
        const auto jump = [&](int k) { s = jumps.lo[mode][k][s & 0xFF] ^ jumps.hi[mode][k][s >> 8]; };
        for (uint64_t big = count >> top; big != 0; big--) jump(top);
        count &= (uint64_t(1) << top) - 1;
        for (int k = 0; count != 0; k++, count >>= 1)
            if (count & 1) jump(k);
        n.shift = static_cast<uint16_t>(s);
        return;
    }
    while (count != 0) {
        const unsigned k = count < 15 - tap ? unsigned(count) : 15 - tap;
        const unsigned feedback = (s ^ (s >> tap)) & ((1u << k) - 1);
        s = (s >> k) | feedback << (15 - k);
        count -= k;
    }
    n.shift = static_cast<uint16_t>(s);
}

inline void apu_clock_noise_timer(apu_noise& n) {
    if (n.timer != 0) {
        n.timer--;
    } else {
        n.timer = n.period;
        apu_clock_noise_shift(n, 1);
    }
}

// Steps 5 and 6: the DMC's fetch and its timer, which clocks the output unit.
inline void apu_clock_dmc(apu_dmc& d) {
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

// ---- registers ------------------------------------------------------------------------

// $4000/$4004/$400C: length halt (envelope loop), constant volume, volume / period.
template <class channel>
inline void apu_write_envelope(channel& c, uint8_t v) {
    c.halt = (v >> 5) & 1;
    c.const_volume = (v >> 4) & 1;
    c.volume = c.env_period = v & 15;
}

inline void apu_write_pulse(apu_pulse& p, int reg, uint8_t v) {
    switch (reg) {
    case 0:
        p.duty = v >> 6;
        apu_write_envelope(p, v);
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

// A register write, $4000-$4017, on the record as it stands.
inline void apu_write_register(nes_apu_t& a, uint16_t addr, uint8_t v) {
    apu_triangle& t = a.triangle;
    apu_noise& n = a.noise;
    apu_dmc& d = a.dmc;
    switch (addr) {
    case 0x4000: case 0x4001: case 0x4002: case 0x4003:
        apu_write_pulse(a.pulse1, addr & 3, v);
        break;
    case 0x4004: case 0x4005: case 0x4006: case 0x4007:
        apu_write_pulse(a.pulse2, addr & 3, v);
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
        apu_write_envelope(n, v);
        break;
    case 0x400E:
        n.mode = v >> 7;
        n.period = (a.pal ? NOISE_PAL : NOISE_NTSC)[v & 15];
        break;
    case 0x400F:
        if (n.enabled) n.length = LENGTH[v >> 3];
        n.env_start = 1;
        break;
    case 0x4010:
        d.irq_enabled = v >> 7;
        d.loop = (v >> 6) & 1;
        d.rate = (a.pal ? DMC_PAL : DMC_NTSC)[v & 15];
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
        a.pulse1.enabled = v & 1;
        a.pulse2.enabled = (v >> 1) & 1;
        t.enabled = (v >> 2) & 1;
        n.enabled = (v >> 3) & 1;
        d.enabled = (v >> 4) & 1;
        if (!a.pulse1.enabled) a.pulse1.length = 0;
        if (!a.pulse2.enabled) a.pulse2.length = 0;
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
        a.five_step = v >> 7;
        a.irq_inhibit = (v >> 6) & 1;
        if (a.irq_inhibit) a.frame_irq = 0;
        a.frame_cycle = 0;
        if (a.five_step) {
            apu_quarter_frame(a);
            apu_half_frame(a);
        }
        break;
    default:  // $4009, $400D, $4014, $4016 have no function here
        break;
    }
}

// $4015 read: the length counters, the DMC's bytes left and both interrupt flags; the
// read acknowledges the frame interrupt.
inline uint8_t apu_read_status(nes_apu_t& a) {
    uint8_t s = static_cast<uint8_t>((a.pulse1.length != 0) | (a.pulse2.length != 0) << 1 |
                                     (a.triangle.length != 0) << 2 | (a.noise.length != 0) << 3 |
                                     (a.dmc.remaining != 0) << 4 | (a.frame_irq != 0) << 6 |
                                     (a.dmc.irq != 0) << 7);
    a.frame_irq = 0;
    return s;
}

// ---- output -----------------------------------------------------------------------------

// Step 8's end: the DC-blocking high-pass on a sample's average, then the ring (a full
// ring drops the sample, the filter still moves on).
inline int16_t apu_sample_value(double hp) {
    // Limited to the 16-bit range, then truncated toward zero.
    return static_cast<int16_t>(std::min(std::max(hp * 40000.0, -32768.0), 32767.0));
}
