// Band-limited steps.
//
// The mixer's output is a level that changes only at CPU cycle boundaries. Filtered by
// an ideal low-pass h and sampled at the output rate, sample n is the sum over all level
// changes i (by d_i at time t_i, in output samples) of d_i x S(n - t_i), S the integral
// of h: the band-limited step. h here is a sinc with its cutoff at half the output rate
// under a Kaiser window TAPS samples wide, so S is 0 before -TAPS/2 and 1 after TAPS/2:
// the passband is flat to 20 kHz and everything from 28 kHz up (what would fold below
// 20 kHz) is attenuated by about 90 dB.
//
// Sample n is emitted once the time reaches n + TAPS/2, when every change within its
// reach has come: its value is the level then, minus d_i x (1 - S(n - t_i)) for the
// changes still within reach, which a change adds to the TAPS samples after it when it
// comes (the entries of `buffer`). The level is exact and the entries are bounded, so
// nothing drifts however long it runs.
//
// The table holds 1 - S(j - TAPS/2 + u) for the TAPS samples j a change reaches and PHASES
// + 1 positions u of the change between two samples; between two positions it is
// interpolated linearly (the error stays near 2^-20 of the change).
#include "apu_synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "apu_rules.h"

// ---- data ---------------------------------------------------------------------------

namespace {

constexpr int PHASES = 128;
constexpr int PHASE_BITS = 7;
constexpr int HALF = APU_SYNTH_TAPS / 2;
constexpr double KAISER_BETA = 9.0;
constexpr int GRID = 16;  // integration points between two table positions

struct step_table {
    bool made;
    alignas(16) float rest[PHASES + 1][APU_SYNTH_TAPS];   // 1 - S at each position
    alignas(16) float slope[PHASES + 1][APU_SYNTH_TAPS];  // to the next position
};
step_table table;

}  // namespace

// ---- algorithm: the table -------------------------------------------------------------

// The zeroth-order modified Bessel function of the first kind, by its series.
static double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The windowed sinc at t samples from its centre.
static double impulse(double t) {
    const double r = t / HALF;
    if (r <= -1 || r >= 1) return 0;
    const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    return sinc * bessel_i0(KAISER_BETA * std::sqrt(1 - r * r)) / bessel_i0(KAISER_BETA);
}

static void make_table() {
    // S on a grid from -HALF to HALF: the midpoint rule on GRID points per position.
    const int points = APU_SYNTH_TAPS * PHASES * GRID;
    const double h = 1.0 / (PHASES * GRID);
    static double integral[APU_SYNTH_TAPS * PHASES + 1];
    double sum = 0;
    integral[0] = 0;
    for (int i = 0; i < points; i++) {
        sum += impulse(-HALF + (i + 0.5) * h) * h;
        if ((i + 1) % GRID == 0) integral[(i + 1) / GRID] = sum;
    }
    for (double& v : integral) v /= sum;  // exactly 1 at the end
    for (int p = 0; p <= PHASES; p++)
        for (int j = 0; j < APU_SYNTH_TAPS; j++) {
            // S(j - HALF + u) with u = p / PHASES: grid position j x PHASES + p from -HALF.
            const int at = j * PHASES + p;
            table.rest[p][j] = static_cast<float>(1.0 - (at <= APU_SYNTH_TAPS * PHASES ? integral[at] : 1.0));
        }
    for (int p = 0; p <= PHASES; p++)
        for (int j = 0; j < APU_SYNTH_TAPS; j++)
            table.slope[p][j] = p < PHASES ? table.rest[p + 1][j] - table.rest[p][j] : 0.0f;
    table.made = true;
}

// ---- algorithm: steps and samples ----------------------------------------------------

// A change of the level by `change` now: 0 < u <= 1 is how far the time stands past the
// sample before the next one to emit less TAPS/2.
static inline void add_step(apu_synth_t& s, float change) {
    const uint64_t u = static_cast<uint64_t>(-s.ahead);  // (0, 2^32]
    const uint32_t p = static_cast<uint32_t>(u >> (32 - PHASE_BITS));
    const float f = static_cast<float>(u & ((uint64_t{1} << (32 - PHASE_BITS)) - 1)) * 0x1p-25f;
    const float* rest = table.rest[p];
    const float* slope = table.slope[p];
    float* b = s.buffer + s.head;
    const float a = -change, af = -change * f;
    for (int j = 0; j < APU_SYNTH_TAPS; j++) b[j] += a * rest[j] + af * slope[j];
}

// Emits the next n samples: the level plus each one's entry, then the high-pass and the
// ring (a full ring drops the samples; the filter moves on).
static void emit(apu_synth_t& s, uint64_t n) {
    const double level = s.level;
    double hp = s.hp, prev = s.prev;
    uint64_t w = s.ring_write;
    uint64_t room = (s.ring_read - w - 1) & (APU_SYNTH_RING - 1);
    while (n != 0) {
        const uint64_t part = std::min(n, uint64_t(APU_SYNTH_BLOCK - s.head));
        float* entry = s.buffer + s.head;
        for (uint64_t i = 0; i < part; i++) {
            const double v = level + double(entry[i]);
            entry[i] = 0;
            hp = (hp + v - prev) * 0.995;
            prev = v;
            if (room != 0) {
                s.ring[w] = apu_sample_value(hp);
                w = (w + 1) & (APU_SYNTH_RING - 1);
                room--;
            }
        }
        n -= part;
        s.head += static_cast<uint32_t>(part);
        if (s.head == APU_SYNTH_BLOCK) {  // the pending entries back to the front
            std::memcpy(s.buffer, s.buffer + APU_SYNTH_BLOCK, sizeof(float) * APU_SYNTH_TAPS);
            std::memset(s.buffer + APU_SYNTH_BLOCK, 0, sizeof(float) * APU_SYNTH_TAPS);
            s.head = 0;
        }
    }
    s.hp = hp;
    s.prev = prev;
    s.ring_write = w;
}

// ---- interface ----------------------------------------------------------------------

void apu_synth_set_rate(apu_synth_t& s, double samples_per_cycle) {
    s.step = static_cast<uint64_t>(std::llround(samples_per_cycle * double(APU_SYNTH_ONE)));
}

void apu_synth_start(apu_synth_t& s, float level, double hp, double prev, double samples_per_cycle, double phase) {
    if (!table.made) make_table();
    apu_synth_set_rate(s, samples_per_cycle);
    const double left = std::clamp(1.0 - phase, 0x1p-32, 1.0);  // samples to the next one
    s.ahead = -static_cast<int64_t>(std::llround(left * double(APU_SYNTH_ONE)));
    s.level = level;
    s.hp = hp;
    s.prev = prev;
    s.head = 0;
    std::memset(s.buffer, 0, sizeof s.buffer);
    s.ring_write = s.ring_read = 0;
}

void apu_synth_run(apu_synth_t& s, float level, uint64_t cycles) {
    if (level != s.level) {
        add_step(s, level - s.level);
        s.level = level;
    }
    s.ahead += static_cast<int64_t>(cycles * s.step);
    if (s.ahead < 0) return;
    const uint64_t due = uint64_t(s.ahead) / APU_SYNTH_ONE + 1;  // samples whose time has come
    s.ahead -= static_cast<int64_t>(due * APU_SYNTH_ONE);
    emit(s, due);
}

uint64_t apu_synth_take(apu_synth_t& s, int16_t* dst, uint64_t capacity) {
    uint64_t copied = 0;
    while (copied < capacity && s.ring_read != s.ring_write) {
        const uint64_t end = s.ring_write > s.ring_read ? s.ring_write : uint64_t{APU_SYNTH_RING};
        const uint64_t n = std::min(capacity - copied, end - s.ring_read);
        std::memcpy(dst + copied, s.ring + s.ring_read, n * sizeof dst[0]);
        copied += n;
        s.ring_read = (s.ring_read + n) & (APU_SYNTH_RING - 1);
    }
    return copied;
}

// The table's S rises by rest[p] - rest[p + 1] over each of its positions: the filter's
// impulse response in steps of 1 / PHASES sample, transformed.
double apu_synth_gain(double frequency) {
    if (!table.made) make_table();
    std::complex<double> sum = 0;
    for (int j = 0; j < APU_SYNTH_TAPS; j++)
        for (int p = 0; p < PHASES; p++) {
            const double rise = double(table.rest[p][j]) - double(table.rest[p + 1][j]);
            const double t = j - HALF + (p + 0.5) / PHASES;
            sum += rise * std::polar(1.0, -2 * std::numbers::pi * frequency * t);
        }
    return std::abs(sum);
}

void apu_synth_keep(const apu_synth_t& s, apu_synth_kept& k) {
    const uint64_t unread = (s.ring_write - s.ring_read) & (APU_SYNTH_RING - 1);
    k.whole = unread <= APU_SYNTH_KEPT_SAMPLES;
    if (!k.whole) return;
    k.step = s.step;
    k.ahead = s.ahead;
    k.level = s.level;
    k.hp = s.hp;
    k.prev = s.prev;
    std::memcpy(k.pending, s.buffer + s.head, sizeof k.pending);
    k.unread = static_cast<uint32_t>(unread);
    for (uint64_t i = 0; i < unread; i++) k.samples[i] = s.ring[(s.ring_read + i) & (APU_SYNTH_RING - 1)];
}

void apu_synth_bring_back(apu_synth_t& s, const apu_synth_kept& k) {
    s.step = k.step;
    s.ahead = k.ahead;
    s.level = k.level;
    s.hp = k.hp;
    s.prev = k.prev;
    s.head = 0;
    std::memset(s.buffer, 0, sizeof s.buffer);
    std::memcpy(s.buffer, k.pending, sizeof k.pending);
    std::memcpy(s.ring, k.samples, k.unread * sizeof k.samples[0]);
    s.ring_read = 0;
    s.ring_write = k.unread;
}
