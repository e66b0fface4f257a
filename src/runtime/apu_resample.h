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
// sample, for every start in [`end` of the piece before, `end`): the phase after k cycles
// is start + offset[k], and the next sample falls on cycle `steps`.
enum { APU_PATH_STEPS = 64, APU_PATH_PIECES = 16 };
struct apu_path_piece {
    double end;
    uint32_t steps;
    double offset[APU_PATH_STEPS];
};

// The resampler's running values, as the audio unit's record holds them, and where the
// phase stands on the path: the start of the current sample and its piece (null while
// the phase is one that no sample left, such as one loaded from a save state: then the
// cycles are fed one by one until the next sample).
struct apu_resampler {
    double ratio, phase, sum;
    uint32_t sum_count;
    double start;
    const apu_path_piece* piece;
};

// ---- interface ----------------------------------------------------------------------

// A resampler on these running values. Where they are the ones the last apu_resampler_keep
// left, it goes on along the path from there.
apu_resampler apu_resampler_resume(double ratio, double phase, double sum, uint32_t sum_count);
void apu_resampler_keep(const apu_resampler& r);

// The piece of the path (for r.ratio) that holds `start`; null when there is none.
const apu_path_piece* apu_path_piece_of(double ratio, double start);

// Feeds `cycles` cycles of mixer output `out`; emit(average) takes each output sample.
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
                r.piece = apu_path_piece_of(r.ratio, r.start);
            }
            continue;
        }
        // The sum of equal outputs, added at once, is exact (apu_resample.cpp).
        const uint64_t left = r.piece->steps - r.sum_count;  // cycles up to the next sample
        if (cycles < left) {
            r.sum_count += static_cast<uint32_t>(cycles);
            r.sum += static_cast<double>(cycles) * out;
            r.phase = r.start + r.piece->offset[r.sum_count];
            return;
        }
        cycles -= left;
        const double avg = (r.sum + static_cast<double>(left) * out) / r.piece->steps;
        const double before = r.start + r.piece->offset[r.piece->steps - 1];
        r.phase = (before + r.ratio) - 1.0;  // the sample's own step, rounded as the rule rounds it
        emit(avg);
        r.sum = 0;
        r.sum_count = 0;
        r.start = r.phase;
        r.piece = apu_path_piece_of(r.ratio, r.start);
    }
}
