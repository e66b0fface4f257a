// Audio unit: two pulse channels, triangle, noise and delta modulation.
//
// The unit runs lazily, from event to event. nes_apu_sync brings it up to the CPU's cycle
// count (minus the extra CPU time that slowdown removal inserts, which the audio must not
// hear). An event is a cycle in which something can be heard to change: the frame
// sequencer clocks, a pulse reaches an edge of its duty cycle, the triangle steps, the
// noise's output bit turns, the DMC clocks its output unit or fetches a byte. Between
// events the mixer's level stands still, and the resampler takes the whole run at once
// (apu_resample.h); register writes come between cycles and are events of their own.
//
// A channel's fields that move every cycle (timer, step, shift register, the DMC's
// output unit) are exact in the record at the channel's own anchor cycle, and brought
// forward in closed form ("advanced") when needed: at the channel's events, before a
// change to anything their course depends on, and all of them when the record is handed
// out (nes_apu_state). The results are those of the per-cycle rule (apu_reference.cpp)
// to the last bit.
#include "apu.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "apu_resample.h"
#include "apu_rules.h"
#include "apu_synth.h"
#include "cart.h"
#include "machine.h"
#include "ppu.h"
#include "profile.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

static nes_apu_t A;

constexpr uint64_t NEVER = UINT64_MAX;

// Pulse timer expiries from step s until the output bit of duty d changes (1-7: every
// duty cycle has both bits).
struct edge_table {
    uint8_t k[4][8];
};
static constexpr edge_table make_edges() {
    edge_table t{};
    for (int d = 0; d < 4; d++)
        for (int s = 0; s < 8; s++) {
            const int bit = (DUTY[d] >> (7 - s)) & 1;
            int k = 1;
            while (((DUTY[d] >> (7 - ((s + k) & 7))) & 1) == bit) k++;
            t.k[d][s] = static_cast<uint8_t>(k);
        }
    return t;
}
static constexpr edge_table EDGES = make_edges();

// The schedule: what the record does not hold. Each channel's anchor (the cycle its moving
// fields are exact at) and its next event (NEVER while it cannot be heard to change:
// then it is only advanced when needed), the frame sequencer's likewise; the volume the
// pulses and the noise play at (0 while muted) and what they give the mixer, the mixer
// level, and the resampler's running state.
enum channel_id { TRIANGLE_CH, PULSE1_CH, PULSE2_CH, NOISE_CH, DMC_CH, FRAME_CH, CHANNELS };
static struct {
    bool valid;  // false: made anew from the record at the next catch-up or write
    uint64_t at[CHANNELS];
    uint64_t due[CHANNELS];
    uint64_t next;  // the first of them
    int volume[CHANNELS], output[CHANNELS];  // of the pulses and the noise
    float level;
    bool scaled;  // the rate scale is not 1: apu_resampler_scaled
    apu_resampler box;
    apu_resampler_scaled box_scaled;
} S;

// A DMC fetch from an I/O address can read $4015, whose read catches the unit up; the
// catch-up already running must not start again underneath itself.
static bool syncing;

// The target of the latest poll that left the catch-up for later (see nes_apu_poll); 0
// when none is owed.
static uint64_t owed;

// The record was handed out (nes_apu_state), fully advanced, and may have been changed
// since: everything but the ring's samples as it was then, compared at the next catch-up
// or write.
static struct {
    bool out;
    uint8_t head[offsetof(nes_apu_t, ring)];
    uint64_t ring_write, ring_read;
} seen;

// The host's choices, kept across resets and outside the record: the record's ratio is
// the nominal one, and the resampler runs at ratio x rate_scale (exactly the record's
// ratio at 1.0).
static int synthesis = NES_APU_SYNTH_BOX;
static bool quiet;
static double rate_scale = 1.0;
constexpr double RATE_SCALE_MIN = 0.995, RATE_SCALE_MAX = 1.005;

// The band-limited synthesis (apu_synth.h), run beside the box filter while it is chosen
// (`clean`), so that the record is the same either way. Its state is not the record's:
// when the record is handed out, the synthesis is put aside with the record's bytes, and
// taken up again when a record with those bytes comes back (run-ahead and rewind return
// to the records they took every frame); any other record changes it to rest at the new
// level.
static apu_synth_t C;
static bool clean;
enum { KEPT_CLEAN = 4 };
static struct {
    bool used;
    uint8_t head[offsetof(nes_apu_t, ring)];
    uint64_t ring_write, ring_read;
    apu_synth_kept synth;
} kept_clean[KEPT_CLEAN];
static int kept_next;

// Profiling builds only: how often the catch-up is asked for and how often it has work.
// Counting is all they do, so the figures are exact.
static uint64_t profile_calls, profile_catch_ups;

// Bounds of the checks on loaded records. A state holds the unit at most about a line
// behind the CPU, so a record far behind or ahead of it is damaged; without the bound the
// next catch-up would run (or wait) for an unbounded time. Two PAL frames of CPU cycles.
constexpr uint64_t LAG_CYCLES_LIMIT = 2 * 33248;
constexpr uint16_t DMC_LENGTH_MAX = 255 * 16 + 1;  // the longest sample $4013 can set
constexpr uint32_t SUM_COUNT_MAX = 65536;          // far more cycles than one sample averages

static void settle();
static void advance_all(uint64_t to);
static void take_back();
static void resume_resampler();
static void notice_changes();
static void start_clean();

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
    S.valid = false;
    seen.out = false;
    clean = false;
    for (auto& k : kept_clean) k.used = false;
}

void nes_apu_set_synthesis(int mode) {
    settle();  // what is owed was heard under the old mode
    notice_changes();
    synthesis = mode == NES_APU_SYNTH_BANDLIMITED ? NES_APU_SYNTH_BANDLIMITED : NES_APU_SYNTH_BOX;
    if (synthesis == NES_APU_SYNTH_BOX) clean = false;
    else if (S.valid && !clean) start_clean();  // else when the schedule is made
}

void nes_apu_set_quiet(bool on) {
    settle();  // what is owed is heard as it was made
    quiet = on;
}

void nes_apu_set_rate_scale(double scale) {
    settle();  // what is owed was heard at the old rate
    const double clamped = std::isnan(scale) ? 1.0 : std::clamp(scale, RATE_SCALE_MIN, RATE_SCALE_MAX);
    if (clamped == rate_scale) return;
    notice_changes();
    take_back();
    rate_scale = clamped;
    if (S.valid) resume_resampler();
    if (clean) apu_synth_set_rate(C, A.ratio * rate_scale);
}

nes_apu_t* nes_apu_state(uint64_t* size) {
    settle();  // the record as every poll's catch-up would have left it
    notice_changes();
    take_back();
    if (S.valid) advance_all(A.cycle);
    std::memcpy(seen.head, &A, sizeof seen.head);
    seen.ring_write = A.ring_write;
    seen.ring_read = A.ring_read;
    seen.out = true;
    if (clean) {
        auto& k = kept_clean[kept_next];
        kept_next = (kept_next + 1) % KEPT_CLEAN;
        std::memcpy(k.head, seen.head, sizeof k.head);
        k.ring_write = seen.ring_write;
        k.ring_read = seen.ring_read;
        apu_synth_keep(C, k.synth);
        k.used = k.synth.whole;
    }
    *size = sizeof(A);
    return &A;
}

nes_apu_t* nes_apu_state_replaced(uint64_t* size) {
    owed = 0;
    S.valid = false;     // the next use schedules the record that comes (make_schedule)
    seen.out = false;
    clean = false;       // the synthesis is the record's that comes, brought back there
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

// The frame sequencer's fields and the DMC's, which this reads, are exact at A.cycle
// after every catch-up (see catch_up's end).
uint64_t nes_apu_next_irq() {
    if (A.frame_irq || A.dmc.irq) return UINT64_MAX;  // raised: only a register access lowers it
    uint64_t cycles = UINT64_MAX;  // from A.cycle
    if (!A.five_step && !A.irq_inhibit)
        cycles = uint64_t(APU_STEPS[A.pal != 0].four_step_end - A.frame_cycle);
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

bool nes_apu_dmc_playing() { return A.dmc.remaining != 0; }

// The fields read here change only at events and writes, which are all applied.
uint8_t nes_apu_read_status() { return apu_read_status(A); }

uint64_t nes_apu_take_samples(int16_t* dst, uint64_t capacity) {
    settle();
    if (clean) {
        // The box filter's ring is drained as the host drains it without the synthesis.
        const uint64_t copied = apu_synth_take(C, dst, capacity);
        if (copied < capacity) A.ring_read = A.ring_write;
        return copied;
    }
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

// ---- algorithm: moving channels on in closed form -----------------------------------

// Counts a timer that reloads with period down k times; returns how often it expired.
// Short stretches mostly see no expiry or one, which need no division.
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

// Each brings a channel's moving fields from its anchor to cycle `to` (the state before
// cycle `to` runs) and moves the anchor there.

static inline void advance_pulse(apu_pulse& p, uint64_t& at, uint64_t to) {
    const uint64_t q = to - at;
    const uint64_t odd = (q + (at & 1)) / 2;  // the pulses count on odd cycles
    p.step = static_cast<uint8_t>((p.step + count_timer(p.timer, p.period, odd)) & 7);
    at = to;
}

static inline void advance_triangle(uint64_t to) {
    apu_triangle& t = A.triangle;
    const uint64_t steps = count_timer(t.timer, t.period, to - S.at[TRIANGLE_CH]);
    if (apu_triangle_steps(t)) t.step = static_cast<uint8_t>((t.step + steps) & 31);
    S.at[TRIANGLE_CH] = to;
}

static inline void advance_noise(uint64_t to) {
    apu_noise& n = A.noise;
    apu_clock_noise_shift(n, count_timer(n.timer, n.period, to - S.at[NOISE_CH]));
    S.at[NOISE_CH] = to;
}

// A DMC that is not idle has an event at each of its fetches and clocks, so up to its
// next event only its timer counts; anything further is run cycle by cycle.
static inline void advance_dmc(uint64_t to) {
    apu_dmc& d = A.dmc;
    const uint64_t q = to - S.at[DMC_CH];
    if (apu_dmc_idle(d)) {
        dmc_idle_clocks(d, count_timer(d.timer, static_cast<uint16_t>(d.rate - 1), q));
    } else if (q <= d.timer && (d.buffer_full || d.remaining == 0 || q == 0)) {
        d.timer = static_cast<uint16_t>(d.timer - q);
    } else {
        for (uint64_t i = 0; i < q; i++) apu_clock_dmc(d);
    }
    S.at[DMC_CH] = to;
}

// Up to the sequencer's next step, the position only counts.
static inline void advance_frame(uint64_t to) {
    A.frame_cycle += static_cast<int32_t>(to - S.at[FRAME_CH]);
    S.at[FRAME_CH] = to;
}

static void advance_all(uint64_t to) {
    advance_triangle(to);
    advance_pulse(A.pulse1, S.at[PULSE1_CH], to);
    advance_pulse(A.pulse2, S.at[PULSE2_CH], to);
    advance_noise(to);
    advance_dmc(to);
    advance_frame(to);
}

// ---- algorithm: the next events -----------------------------------------------------
//
// Each from the channel's fields at its anchor `at`. A pulse's timer expires on the
// (timer + 1)th odd cycle from `at`, then every period + 1 odd cycles; the other timers
// after timer + 1 cycles, then every period + 1 (the DMC: rate) cycles. A channel that
// cannot be heard to change has none: its fields are advanced when needed.

static inline uint64_t pulse_due(const apu_pulse& p, int volume, uint64_t at) {
    if (volume == 0) return NEVER;
    const uint64_t k = EDGES.k[p.duty][p.step];
    return (at | 1) + 2 * uint64_t(p.timer) + 2 * (k - 1) * (uint64_t(p.period) + 1);
}

// The steps from 15 to 16 and from 31 to 0 keep the level.
static inline uint64_t triangle_due(const apu_triangle& t, uint64_t at) {
    if (!apu_triangle_steps(t)) return NEVER;
    const uint64_t k = TRIANGLE[(t.step + 1) & 31] == TRIANGLE[t.step] ? 2 : 1;
    return at + t.timer + (k - 1) * (uint64_t(t.period) + 1);
}

// After k clocks (k < 15) the output bit is bit k of the register as it stands; a
// register whose 15 bits are equal gets an event after 14 clocks that changes nothing.
static inline uint64_t noise_due(const apu_noise& n, int volume, uint64_t at) {
    if (volume == 0) return NEVER;
    const unsigned s = n.shift;
    const unsigned differ = (s ^ (0u - (s & 1))) & 0x7FFE;
    const uint64_t k = differ != 0 ? unsigned(std::countr_zero(differ)) : 14;
    return at + n.timer + (k - 1) * (uint64_t(n.period) + 1);
}

static inline uint64_t dmc_due(const apu_dmc& d, uint64_t at) {
    if (apu_dmc_idle(d)) return NEVER;
    if (!d.buffer_full && d.remaining != 0) return at;  // a fetch, at once
    return at + d.timer;
}

// The cycle whose increment takes the position to the next step (the next cycle when it
// stands beyond the last, as a loaded record may hold).
static inline uint64_t frame_due() {
    const apu_frame_steps& st = APU_STEPS[A.pal != 0];
    const int32_t fc = A.frame_cycle;
    const int32_t next = fc < st.quarter1 ? st.quarter1
                       : fc < st.half1    ? st.half1
                       : fc < st.quarter3 ? st.quarter3
                       : A.five_step      ? st.five_step_end
                                          : st.four_step_end;
    return S.at[FRAME_CH] + (next > fc ? uint64_t(next - fc - 1) : 0);
}

static inline void find_next() {
    S.next = std::min({S.due[TRIANGLE_CH], S.due[PULSE1_CH], S.due[PULSE2_CH], S.due[NOISE_CH], S.due[DMC_CH],
                       S.due[FRAME_CH]});
}

// A channel's next event changed outside the catch-up's loop: the first of them with it.
static inline void set_due(channel_id ch, uint64_t due) {
    const uint64_t old = S.due[ch];
    S.due[ch] = due;
    if (due <= S.next) S.next = due;
    else if (old == S.next) find_next();
}

// What a pulse or the noise gives the mixer, from its step or shift register as it stands.
static inline void pulse_output(const apu_pulse& p, channel_id ch) {
    S.output[ch] = (DUTY[p.duty] >> (7 - p.step)) & 1 ? S.volume[ch] : 0;
}
static inline void noise_output() { S.output[NOISE_CH] = A.noise.shift & 1 ? 0 : S.volume[NOISE_CH]; }

static inline float mix_level() {
    return MIX.pulse[S.output[PULSE1_CH] + S.output[PULSE2_CH]] +
           MIX.tnd[S.output[NOISE_CH]][TRIANGLE[A.triangle.step]][A.dmc.level];
}

// A channel's volume, output and next event from cycle `now`, its anchor at or before
// it. One that can be heard to change is advanced first: while it could not, its output
// may have turned without an event.
static void reschedule_pulse(apu_pulse& p, channel_id ch, uint64_t now) {
    S.volume[ch] = apu_pulse_volume(p);
    if (S.volume[ch] != 0) advance_pulse(p, S.at[ch], now);
    pulse_output(p, ch);
    set_due(ch, pulse_due(p, S.volume[ch], S.at[ch]));
}
static void reschedule_triangle(uint64_t now) {
    if (apu_triangle_steps(A.triangle)) advance_triangle(now);
    set_due(TRIANGLE_CH, triangle_due(A.triangle, S.at[TRIANGLE_CH]));
}
static void reschedule_noise(uint64_t now) {
    S.volume[NOISE_CH] = apu_noise_volume(A.noise);
    if (S.volume[NOISE_CH] != 0) advance_noise(now);
    noise_output();
    set_due(NOISE_CH, noise_due(A.noise, S.volume[NOISE_CH], S.at[NOISE_CH]));
}
static void reschedule_dmc(uint64_t now) {
    advance_dmc(now);
    set_due(DMC_CH, dmc_due(A.dmc, now));
}
static void reschedule_all(uint64_t now) {
    reschedule_triangle(now);
    reschedule_pulse(A.pulse1, PULSE1_CH, now);
    reschedule_pulse(A.pulse2, PULSE2_CH, now);
    reschedule_noise(now);
    reschedule_dmc(now);
    S.due[FRAME_CH] = frame_due();
    find_next();
    S.level = mix_level();
}

// ---- algorithm: the resampler's state -----------------------------------------------

// The resampler from the record's running values, at the scaled ratio.
static void resume_resampler() {
    S.scaled = rate_scale != 1.0;
    if (S.scaled) {
        const double ratio = A.ratio * rate_scale;
        S.box_scaled = {static_cast<uint64_t>(std::llround(ratio * double(APU_SCALED_ONE))),
                        static_cast<uint64_t>(std::floor(A.phase * double(APU_SCALED_ONE))), A.sum,
                        A.sum_count};
    } else {
        S.box = apu_resampler_resume(A.ratio, A.phase, A.sum, A.sum_count);
    }
}

// The record's running values from the resampler, which holds them between catch-ups
// (the high-pass and the ring are the record's own): for the record handed out.
static void take_back() {
    if (!S.valid) return;
    if (S.scaled) {
        A.phase = double(S.box_scaled.phase) * (1.0 / double(APU_SCALED_ONE));
        A.sum = S.box_scaled.sum;
        A.sum_count = S.box_scaled.sum_count;
    } else {
        A.phase = apu_resampler_phase(S.box);
        A.sum = S.box.sum;
        A.sum_count = S.box.sum_count;
    }
}

// The schedule anew from the record, which stands whole at A.cycle.
static void make_schedule() {
    for (uint64_t& at : S.at) at = A.cycle;
    reschedule_all(A.cycle);
    resume_resampler();
    S.valid = true;
    clean = false;
    if (synthesis != NES_APU_SYNTH_BANDLIMITED) return;
    for (auto& k : kept_clean)
        if (k.used && std::memcmp(k.head, &A, sizeof k.head) == 0 && k.ring_write == A.ring_write &&
            k.ring_read == A.ring_read) {
            apu_synth_bring_back(C, k.synth);
            clean = true;
            return;
        }
    start_clean();
}

// A record changed since it was handed out (a loaded state, a test) stands whole at its
// A.cycle, and the schedule no longer fits it.
static void notice_changes() {
    if (seen.out) [[unlikely]] {
        seen.out = false;
        if (std::memcmp(seen.head, &A, sizeof seen.head) != 0 || seen.ring_write != A.ring_write ||
            seen.ring_read != A.ring_read)
            S.valid = false;
    }
}

// Makes the schedule fit the record before it is used.
static inline void check_schedule() {
    notice_changes();
    if (!S.valid) [[unlikely]]
        make_schedule();
}

// The synthesis at rest at the mixer level, after the box filter's high-pass and phase.
static void start_clean() {
    const double phase = S.scaled ? double(S.box_scaled.phase) / double(APU_SCALED_ONE) : apu_resampler_phase(S.box);
    apu_synth_start(C, S.level, A.hp, A.prev_avg, A.ratio * rate_scale, phase);
    clean = true;
}

// ---- algorithm: events --------------------------------------------------------------

// The frame sequencer's step in cycle e: its clocks change lengths, envelopes, the
// linear counter and sweep periods, so the pulses and the triangle (whose course they
// steer) are advanced to e first, and every channel is scheduled again.
static void frame_event(uint64_t e) {
    advance_frame(e);
    advance_triangle(e);
    advance_pulse(A.pulse1, S.at[PULSE1_CH], e);
    advance_pulse(A.pulse2, S.at[PULSE2_CH], e);
    apu_frame_step(A);
    S.at[FRAME_CH] = e + 1;
    S.due[FRAME_CH] = frame_due();
    S.due[TRIANGLE_CH] = triangle_due(A.triangle, e);
    reschedule_pulse(A.pulse1, PULSE1_CH, e);
    reschedule_pulse(A.pulse2, PULSE2_CH, e);
    reschedule_noise(e);
}

// A channel's event in cycle e: cycle e's timer step is applied with the rest.
static inline void dmc_event(uint64_t e) {
    advance_dmc(e);
    apu_clock_dmc(A.dmc);
    S.at[DMC_CH] = e + 1;
    S.due[DMC_CH] = dmc_due(A.dmc, e + 1);
}

// The sink of the box filter's averages: the high-pass and the record's ring.
struct box_sink {
    void one(double avg) {
        A.hp = (A.hp + avg - A.prev_avg) * 0.995;
        A.prev_avg = avg;
        const uint64_t next = (A.ring_write + 1) & (APU_RING_SIZE - 1);
        if (next == A.ring_read) return;  // full: the sample is dropped
        A.ring[A.ring_write] = apu_sample_value(A.hp);
        A.ring_write = next;
    }
    // n samples that averaged `out` alone. From the first of them on the high-pass takes
    // the same input every time, so its step is a function of hp alone: once a step
    // leaves hp as it was (bit for bit), every later one does, and the samples are all
    // one value, written without the filter. Steady stretches of sound (silence most of
    // all) end there; the filter is looked at once a longer part.
    void many(float out, uint64_t n) {
        const double avg = out;
        double hp = A.hp, prev = A.prev_avg;
        uint64_t w = A.ring_write;
        uint64_t kept = std::min(n, (A.ring_read - w - 1) & (APU_RING_SIZE - 1));
        uint64_t dropped = n - kept;  // a full ring drops them; the filter moves on
        const auto steady = [&] {
            return prev == avg && std::bit_cast<uint64_t>((hp + avg - prev) * 0.995) == std::bit_cast<uint64_t>(hp);
        };
        while (kept != 0) {  // up to the ring's end, then on from its start
            const uint64_t part = std::min({kept, uint64_t(APU_RING_SIZE) - w, uint64_t(PART)});
            int16_t* at = A.ring + w;
            if (part >= PART / 2 && steady()) {
                std::fill_n(at, part, apu_sample_value(hp));
            } else {
#pragma GCC unroll 4
                for (uint64_t i = 0; i < part; i++) {
                    hp = (hp + avg - prev) * 0.995;
                    prev = avg;
                    at[i] = apu_sample_value(hp);
                }
            }
            w = (w + part) & (APU_RING_SIZE - 1);
            kept -= part;
        }
        for (; dropped != 0 && !steady(); dropped--) {
            hp = (hp + avg - prev) * 0.995;
            prev = avg;
        }
        A.hp = hp;
        A.prev_avg = prev;
        A.ring_write = w;
    }
    enum { PART = 64 };
};

// A run of `cycles` cycles at the mixer level `level`.
static inline void feed(float level, uint64_t cycles) {
    if (quiet) return;
    box_sink sink;
    if (S.scaled) [[unlikely]]
        apu_resample_scaled(S.box_scaled, level, cycles, sink);
    else
        apu_resample(S.box, level, cycles, sink);
    if (clean) apu_synth_run(C, level, cycles);
}

// The catch-up proper, kept out of line so that the frequent calls that find nothing to
// do return without its set-up.
[[gnu::noinline]] static void apu_catch_up(uint64_t target) {
    NES_PROFILE_UNIT(NES_PROFILE_AUDIO);
    syncing = true;
    check_schedule();
    uint64_t cycle = A.cycle;
    for (;;) {
        const uint64_t e = S.next;
        if (e >= target) break;
        if (e != cycle) feed(S.level, e - cycle);
        cycle = e;
        // Cycle e's events in the order of its steps: sequencer, triangle, pulses, noise, DMC.
        if (S.due[FRAME_CH] == e) frame_event(e);
        if (S.due[TRIANGLE_CH] == e) {
            advance_triangle(e + 1);
            S.due[TRIANGLE_CH] = triangle_due(A.triangle, e + 1);
        }
        if (S.due[PULSE1_CH] == e) {
            advance_pulse(A.pulse1, S.at[PULSE1_CH], e + 1);
            pulse_output(A.pulse1, PULSE1_CH);
            S.due[PULSE1_CH] = pulse_due(A.pulse1, S.volume[PULSE1_CH], e + 1);
        }
        if (S.due[PULSE2_CH] == e) {
            advance_pulse(A.pulse2, S.at[PULSE2_CH], e + 1);
            pulse_output(A.pulse2, PULSE2_CH);
            S.due[PULSE2_CH] = pulse_due(A.pulse2, S.volume[PULSE2_CH], e + 1);
        }
        if (S.due[NOISE_CH] == e) {
            advance_noise(e + 1);
            noise_output();
            S.due[NOISE_CH] = noise_due(A.noise, S.volume[NOISE_CH], e + 1);
        }
        if (S.due[DMC_CH] == e) dmc_event(e);
        S.level = mix_level();
        find_next();
    }
    if (target != cycle) feed(S.level, target - cycle);
    A.cycle = target;
    // What nes_apu_next_irq and the polls read: the sequencer's position and a busy DMC.
    advance_frame(target);
    if (S.due[DMC_CH] != NEVER) advance_dmc(target);  // not idle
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
    apu_catch_up(cycles - paused);
}

// ---- algorithm: register writes -----------------------------------------------------

// A write comes between cycles, after the sync that brought the unit to A.cycle. Each
// channel it touches is advanced first where the write changes its course, then
// scheduled again.
void nes_apu_write(uint16_t addr, uint8_t v) {
    check_schedule();
    const uint64_t now = A.cycle;
    switch (addr) {
    case 0x4000: case 0x4001: case 0x4002: case 0x4003:
        advance_pulse(A.pulse1, S.at[PULSE1_CH], now);
        apu_write_register(A, addr, v);
        reschedule_pulse(A.pulse1, PULSE1_CH, now);
        break;
    case 0x4004: case 0x4005: case 0x4006: case 0x4007:
        advance_pulse(A.pulse2, S.at[PULSE2_CH], now);
        apu_write_register(A, addr, v);
        reschedule_pulse(A.pulse2, PULSE2_CH, now);
        break;
    case 0x4008: case 0x400A: case 0x400B:
        advance_triangle(now);
        apu_write_register(A, addr, v);
        reschedule_triangle(now);
        break;
    case 0x400C: case 0x400F:
        apu_write_register(A, addr, v);
        reschedule_noise(now);
        break;
    case 0x400E:
        advance_noise(now);
        apu_write_register(A, addr, v);
        reschedule_noise(now);
        break;
    case 0x4010: case 0x4011: case 0x4012: case 0x4013:
        advance_dmc(now);
        apu_write_register(A, addr, v);
        reschedule_dmc(now);
        break;
    case 0x4015:  // lengths steer the triangle, the DMC's bytes left whether it is idle
        advance_triangle(now);
        advance_dmc(now);
        apu_write_register(A, addr, v);
        reschedule_all(now);
        return;
    case 0x4017:  // the sequencer starts again, and may clock lengths and sweeps at once
        advance_frame(now);
        advance_triangle(now);
        advance_pulse(A.pulse1, S.at[PULSE1_CH], now);
        advance_pulse(A.pulse2, S.at[PULSE2_CH], now);
        apu_write_register(A, addr, v);
        reschedule_all(now);
        return;
    default:  // $4009, $400D, $4014, $4016 have no function here
        return;
    }
    S.level = mix_level();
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
    const apu_frame_steps& st = APU_STEPS[A.pal != 0];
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
    apu_catch_up(target);
}

static void settle() {
    if (owed > A.cycle && !syncing) {
        NES_PROFILE_COUNT(profile_catch_ups);
        apu_catch_up(owed);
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
    const apu_frame_steps& st = APU_STEPS[pal];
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
