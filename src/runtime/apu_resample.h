// The audio unit's resampler: a box filter that averages the mixer output over each
// output sample. Per CPU cycle it does, in double precision:
//
//   sum_count += 1; phase += ratio; sum += out;
//   when phase >= 1: phase -= 1; emit(sum / sum_count); sum = 0; sum_count = 0.
//
// apu_resample feeds a stretch of cycles with the same output at once, with exactly
// those results, in a handful of operations per output sample instead of a dependent
// chain of additions per cycle (see apu_resample.cpp for why that is exact).
#pragma once

#include <algorithm>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// A phase that an output sample leaves behind (a "start") is a multiple of 2^-52 and is
// kept as that multiple m. The path from starts in [begin, end) to the next sample: the
// phase after k cycles is m x 2^-52 + offset[k], and the next sample falls on cycle
// `steps`. That sample's own step adds the ratio to m x 2^-52 + offset[steps - 1], which
// lands in [1, 2) and is rounded to a multiple of 2^-52: in units of 2^-52 the exact sum
// is m + a fixed whole part + a fixed fraction, so the start it leaves is m + `delta`, one
// more when the fraction rounds up, which only a fraction of exactly one half decides by
// the parity of m + the whole part (ties to even).
enum { APU_PATH_STEPS = 64, APU_PATH_PIECES = 8 };
struct apu_path_piece {
    int64_t begin, end;
    uint32_t steps;
    double offset[APU_PATH_STEPS];
};

// What the next start needs from the piece of a start.
struct apu_path_choice {
    int64_t delta;       // the whole part, plus 1 when the fraction is above one half, minus 1.0
    uint32_t steps;
    uint32_t tie_odd;    // the fraction is one half: 1 when the whole part is odd, else 0
    uint32_t tie;        // 1 when the fraction is exactly one half
    const apu_path_piece* piece;
};

// The pieces for one ratio. A start's piece is the number of piece beginnings at or
// below it, counted with comparisons that do not depend on each other: the next start
// waits on the piece, so a search that branches or loads on the way would hold up every
// sample. Starts outside [0, limit) have no piece.
//
// For the usual rates the pieces differ mostly on the way between samples: the sample's
// own step takes one of a few values, without ties, over a few runs of pieces, and the
// starts turn round a circle inside [0, limit). Then (`turns`) a run of samples needs only
// comparisons with the runs' beginnings from start to start, and the piece is found when
// the run of samples ends.
//
// With two runs, the second stepping back by its own beginning, the starts turn round
// the circle [0, rotation) by the first run's step (`rotation`, 0 when they do not): the
// start after k samples is (m + k x step) mod rotation, and the number of those samples
// that wrapped, which took the second run's cycles, is (m + k x step) / rotation. Then
// the samples in a run of cycles are counted at once.
enum { APU_PATH_TURNS = 4 };
struct apu_path {
    double ratio;
    int64_t limit;
    int64_t begin[APU_PATH_PIECES];  // of pieces 1 .., then beyond every start
    int count;
    apu_path_piece pieces[APU_PATH_PIECES];
    apu_path_choice choices[APU_PATH_PIECES];  // one per piece
    bool turns;
    int turn_count;
    int64_t turn_begin[APU_PATH_TURNS];  // of runs 1 .., then beyond every start
    int64_t turn_delta[APU_PATH_TURNS];
    uint32_t turn_steps[APU_PATH_TURNS];
    int64_t rotation;
};

// The resampler's running values, as the audio unit's record holds them, and where the
// phase stands on the path: the start of the current sample and, on a path with turns,
// the cycles of that sample (`turn_steps`), else its piece. While on the path, `phase` is
// not kept up to date (apu_resampler_phase gives it). Off it, while the phase is one that
// no sample left (such as one loaded from a save state) or the ratio has no path, the
// cycles are fed one by one.
struct apu_resampler {
    double ratio, phase, sum;
    uint32_t sum_count;
    int64_t start;
    apu_path_choice at;    // on a path without turns; at.piece null: off it
    const apu_path* path;  // null: no closed form for this ratio
    uint32_t turn_steps;   // on a path with turns; 0: off it
    int turn_run;          // and the run of turns that holds the start
};

// ---- interface ----------------------------------------------------------------------

// A resampler on these running values; it takes the path at the next sample.
apu_resampler apu_resampler_resume(double ratio, double phase, double sum, uint32_t sum_count);

// A resampler standing on the path at start m (which must hold a piece), nothing summed.
apu_resampler apu_resampler_at(const apu_path* path, int64_t m);

// The path for a ratio (built on first use); null when the closed form does not apply.
const apu_path* apu_path_for(double ratio);

// The piece that holds start m, with what the next start needs; a null piece when none.
inline apu_path_choice apu_path_find(const apu_path* path, int64_t m) {
    if (m < 0 || m >= path->limit) [[unlikely]]
        return apu_path_choice{};
    int p = 0;
    for (int i = 0; i < APU_PATH_PIECES - 1; i++) p += m >= path->begin[i];
    return path->choices[p];
}

// The run of turns that holds start m, among the first `runs`.
template <int runs>
inline int apu_path_turn_of(const apu_path& p, int64_t m) {
    int run = 0;
    for (int i = 1; i < runs; i++) run += m >= p.turn_begin[i];
    return run;
}

// From start m, the samples that `cycles` cycles complete, one by one: counts them into
// n, takes their cycles from `cycles` and returns the start the last one leaves, with
// its run in `run_out`.
template <int runs>
inline int64_t apu_path_turn_samples(const apu_path& p, int64_t m, uint64_t& cycles, uint64_t& n, int& run_out) {
    int64_t begin[runs], delta[runs];
    uint64_t steps[runs];
    for (int i = 0; i < runs; i++) {
        begin[i] = p.turn_begin[i];
        delta[i] = p.turn_delta[i];
        steps[i] = p.turn_steps[i];
    }
    for (;;) {
        int run = 0;
        for (int i = 1; i < runs; i++) run += m >= begin[i];
        if (cycles < steps[run]) {
            run_out = run;
            return m;
        }
        cycles -= steps[run];
        n++;
        m += delta[run];
    }
}

// The same by the rotation, for a start m in [0, rotation).
inline int64_t apu_path_rotate(const apu_path& p, int64_t m, uint64_t& cycles, uint64_t& n) {
    const uint64_t circle = uint64_t(p.rotation), step = uint64_t(p.turn_delta[0]);
    const int64_t s0 = p.turn_steps[0], wrap_extra = int64_t(p.turn_steps[1]) - s0;
    // k samples take k x s0 + wraps x wrap_extra cycles, which grows with k.
    auto cost = [&](uint64_t k) { return uint64_t(int64_t(k) * s0 + int64_t((uint64_t(m) + k * step) / circle) * wrap_extra); };
    // Rounds of at most 2^16 samples keep k x step within 64 bits (step < 2^47).
    const double per_sample = double(s0) + double(wrap_extra) * (double(step) / double(circle));
    const uint64_t round_cycles = uint64_t(65536.0 * per_sample);
    for (;;) {
        const uint64_t c = std::min(cycles, round_cycles);
        uint64_t k = static_cast<uint64_t>(double(c) / per_sample);
        while (k > 0 && cost(k) > c) k--;
        while (cost(k + 1) <= c) k++;
        cycles -= cost(k);
        n += k;
        m = int64_t((uint64_t(m) + k * step) % circle);
        if (c != round_cycles) return m;
    }
}

inline double apu_resampler_phase(const apu_resampler& r) {
    if (r.turn_steps != 0) {
        const apu_path_choice c = apu_path_find(r.path, r.start);
        if (c.piece != nullptr) return double(r.start) * 0x1p-52 + c.piece->offset[r.sum_count];
    }
    return r.at.piece != nullptr ? double(r.start) * 0x1p-52 + r.at.piece->offset[r.sum_count] : r.phase;
}

// Below this many cycles a run's samples are counted one by one.
enum { APU_ROTATE_CYCLES = 256 };

// Feeding on a path with turns (see apu_resample).
template <class sink_t>
inline void apu_resample_turns(apu_resampler& r, float out, uint64_t cycles, sink_t& sink) {
    const uint64_t left = r.turn_steps - r.sum_count;  // cycles up to the next sample
    if (cycles < left) {
        r.sum_count += static_cast<uint32_t>(cycles);
        r.sum += static_cast<double>(cycles) * out;
        return;
    }
    cycles -= left;
    // The sum of equal outputs, added at once, is exact (apu_resample.cpp); a whole sample
    // of them averages to that output exactly.
    sink.one(r.sum_count == 0 ? double(out) : (r.sum + static_cast<double>(left) * out) / r.turn_steps);
    const apu_path& p = *r.path;
    int64_t m = r.start + p.turn_delta[r.turn_run];
    uint64_t n = 0;  // samples of `out` alone after that one
    int run = apu_path_turn_of<APU_PATH_TURNS>(p, m);
    if (cycles < p.turn_steps[run]) {
        // Most runs end inside the next sample.
    } else if (cycles >= APU_ROTATE_CYCLES && p.rotation != 0 && m < p.rotation) {
        m = apu_path_rotate(p, m, cycles, n);
        run = apu_path_turn_of<2>(p, m);
    } else {
        switch (p.turn_count) {
        case 1: m = apu_path_turn_samples<1>(p, m, cycles, n, run); break;
        case 2: m = apu_path_turn_samples<2>(p, m, cycles, n, run); break;
        case 3: m = apu_path_turn_samples<3>(p, m, cycles, n, run); break;
        default: m = apu_path_turn_samples<4>(p, m, cycles, n, run); break;
        }
    }
    r.start = m;
    r.turn_run = run;
    r.turn_steps = p.turn_steps[run];
    r.sum_count = static_cast<uint32_t>(cycles);
    r.sum = static_cast<double>(cycles) * out;
    if (n != 0) sink.many(out, n);
}

// Feeds `cycles` cycles of mixer output `out` (0 or at least 2^-8, as the mixer's are).
// The sink takes the output samples' averages: sink.one(avg) for a sample of its own
// and sink.many(out, n) for n samples in a row that averaged nothing but `out`.
template <class sink_t>
inline void apu_resample(apu_resampler& r, float out, uint64_t cycles, sink_t& sink) {
    if (r.turn_steps != 0) [[likely]] {
        apu_resample_turns(r, out, cycles, sink);
        return;
    }
    while (cycles != 0) {
        if (r.at.piece == nullptr) {  // one cycle as the rule says
            cycles--;
            r.sum_count += 1;
            r.phase += r.ratio;
            r.sum += out;
            if (r.phase >= 1.0) {
                r.phase -= 1.0;
                sink.one(r.sum / r.sum_count);
                r.sum = 0;
                r.sum_count = 0;
                if (r.path != nullptr) {
                    r.start = static_cast<int64_t>(r.phase * 0x1p52);  // exact: a multiple of 2^-52
                    const apu_path_choice c = apu_path_find(r.path, r.start);
                    if (c.piece != nullptr && r.path->turns) {
                        r.turn_steps = c.steps;
                        r.turn_run = apu_path_turn_of<APU_PATH_TURNS>(*r.path, r.start);
                        apu_resample_turns(r, out, cycles, sink);
                        return;
                    }
                    r.at = c;
                }
            }
            continue;
        }
        const uint64_t left = r.at.steps - r.sum_count;
        if (cycles < left) {
            r.sum_count += static_cast<uint32_t>(cycles);
            r.sum += static_cast<double>(cycles) * out;
            return;
        }
        cycles -= left;
        sink.one(r.sum_count == 0 ? double(out) : (r.sum + static_cast<double>(left) * out) / r.at.steps);
        uint64_t n = 0;
        for (;;) {
            // The sample's own step (see apu_path_piece).
            r.start += r.at.delta + (r.at.tie & ((uint32_t(r.start) & 1) ^ r.at.tie_odd));
            r.at = apu_path_find(r.path, r.start);
            if (r.at.piece == nullptr || cycles < r.at.steps) break;
            cycles -= r.at.steps;
            n++;
        }
        if (n != 0) sink.many(out, n);
        r.sum = 0;
        r.sum_count = 0;
        // Never taken today: a start is below the ratio, so inside [0, limit) and on a piece.
        if (r.at.piece == nullptr) r.phase = double(r.start) * 0x1p-52;
    }
}

// The resampler at a ratio scaled away from the nominal one: the same box filter, its
// phase a whole number of 2^-40 units (exact in the record's double) moving by `step`
// units per cycle, so that any slicing of the cycles gives the same samples.
enum : uint64_t { APU_SCALED_ONE = uint64_t{1} << 40 };
struct apu_resampler_scaled {
    uint64_t step, phase;
    double sum;
    uint32_t sum_count;
};

template <class sink_t>
inline void apu_resample_scaled(apu_resampler_scaled& r, float out, uint64_t cycles, sink_t& sink) {
    // Cycles up to the next sample: the phase reaches one on the last of them.
    uint64_t left = (APU_SCALED_ONE - r.phase + r.step - 1) / r.step;
    if (cycles < left) {
        r.phase += cycles * r.step;
        r.sum_count += static_cast<uint32_t>(cycles);
        r.sum += static_cast<double>(cycles) * out;
        return;
    }
    cycles -= left;
    r.phase += left * r.step - APU_SCALED_ONE;
    sink.one((r.sum + static_cast<double>(left) * out) / (r.sum_count + left));
    uint64_t n = 0;
    for (;;) {
        left = (APU_SCALED_ONE - r.phase + r.step - 1) / r.step;
        if (cycles < left) break;
        cycles -= left;
        r.phase += left * r.step - APU_SCALED_ONE;
        n++;
    }
    if (n != 0) sink.many(out, n);
    r.phase += cycles * r.step;
    r.sum_count = static_cast<uint32_t>(cycles);
    r.sum = static_cast<double>(cycles) * out;
}
