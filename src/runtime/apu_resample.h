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

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// The phase path from a phase that an output sample left behind (a "start") to the next
// sample, for every start in [begin, end): the phase after k cycles is start + offset[k],
// and the next sample falls on cycle `steps`.
enum { APU_PATH_STEPS = 64, APU_PATH_PIECES = 16, APU_PATH_BUCKETS = 64 };
struct apu_path_piece {
    double begin, end;
    uint32_t steps;
    double offset[APU_PATH_STEPS];
};

// The pieces for one ratio, found from a start through equal buckets of the starts: the
// piece below `split` or the one from it on (most buckets hold one piece, none more
// than two except by rounding, which apu_path_find checks).
struct apu_path {
    double ratio;
    double bucket_scale;  // buckets per unit of start
    struct {
        double split;
        const apu_path_piece* below;
        const apu_path_piece* above;
    } bucket[APU_PATH_BUCKETS];
    int count;
    apu_path_piece pieces[APU_PATH_PIECES];
};

// The resampler's running values, as the audio unit's record holds them, and where the
// phase stands on the path: the start of the current sample and its piece. While there
// is a piece, `phase` is not kept up to date (apu_resampler_phase gives it). The piece is
// null while the phase is one that no sample left (such as one loaded from a save
// state) or the ratio has no path: then the cycles are fed one by one.
struct apu_resampler {
    double ratio, phase, sum;
    uint32_t sum_count;
    double start;
    const apu_path_piece* piece;
    const apu_path* path;  // null: no closed form for this ratio
};

// ---- interface ----------------------------------------------------------------------

// A resampler on these running values. Where they are the ones the last apu_resampler_keep
// left, it goes on along the path from there.
apu_resampler apu_resampler_resume(double ratio, double phase, double sum, uint32_t sum_count);
void apu_resampler_keep(const apu_resampler& r);

// The path for a ratio (built on first use); null when the closed form does not apply.
const apu_path* apu_path_for(double ratio);

// The piece that holds `start` (a phase an output sample left), null when none does.
const apu_path_piece* apu_path_find_slowly(const apu_path* path, double start);
inline const apu_path_piece* apu_path_find(const apu_path* path, double start) {
    int b = static_cast<int>(start * path->bucket_scale);
    if (b >= APU_PATH_BUCKETS) b = APU_PATH_BUCKETS - 1;
    const auto& bucket = path->bucket[b < 0 ? 0 : b];
    const apu_path_piece* p = start < bucket.split ? bucket.below : bucket.above;
    if (p != nullptr && start >= p->begin && start < p->end) return p;
    return apu_path_find_slowly(path, start);
}

inline double apu_resampler_phase(const apu_resampler& r) {
    return r.piece != nullptr ? r.start + r.piece->offset[r.sum_count] : r.phase;
}

// Feeds `cycles` cycles of mixer output `out` (0 or at least 2^-8, as the mixer's are);
// emit(average) takes each output sample.
template <class emit_fn>
inline void apu_resample(apu_resampler& r, float out, uint64_t cycles, emit_fn&& emit) {
    while (cycles != 0) {
        if (r.piece == nullptr) {  // one cycle as the rule says
            cycles--;
            r.sum_count += 1;
            r.phase += r.ratio;
            r.sum += out;
            if (r.phase >= 1.0) {
                r.phase -= 1.0;
                emit(r.sum / r.sum_count);
                r.sum = 0;
                r.sum_count = 0;
                r.start = r.phase;
                if (r.path != nullptr) r.piece = apu_path_find(r.path, r.start);
            }
            continue;
        }
        // The sum of equal outputs, added at once, is exact (apu_resample.cpp).
        const uint32_t steps = r.piece->steps;
        const uint64_t left = steps - r.sum_count;  // cycles up to the next sample
        if (cycles < left) {
            r.sum_count += static_cast<uint32_t>(cycles);
            r.sum += static_cast<double>(cycles) * out;
            return;
        }
        cycles -= left;
        const double avg = (r.sum + static_cast<double>(left) * out) / steps;
        const double before = r.start + r.piece->offset[steps - 1];
        r.start = (before + r.ratio) - 1.0;  // the sample's own step, rounded as the rule rounds it
        r.phase = r.start;
        r.sum = 0;
        r.sum_count = 0;
        emit(avg);
        r.piece = apu_path_find(r.path, r.start);
    }
}
