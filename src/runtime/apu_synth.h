// Band-limited synthesis of the audio unit's mixer output: each change of the mixer's
// level enters the 48 kHz output as a band-limited step (a Kaiser-windowed sinc,
// integrated), so that the square, triangle and noise waves' energy above the audible
// band does not fold back into it. Then the same DC-blocking high-pass and 16-bit
// conversion as the box filter, into a ring of its own. Its state lives outside the
// audio unit's record: a state file holds the box filter's.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// Output samples per CPU cycle as a fraction of 2^32: the sample times are whole numbers
// of these units, so that any slicing of the cycles into runs gives the same output.
enum : uint64_t { APU_SYNTH_ONE = uint64_t{1} << 32 };

constexpr int APU_SYNTH_TAPS = 40;  // output samples a step reaches; the output lags by half of them the output lags by half of them the output lags by half of them the output lags by half of them
constexpr int APU_SYNTH_RING = 16384;

constexpr int APU_SYNTH_BLOCK = 1024;

// The synthesis as it runs. `buffer` holds, for the samples still to be emitted from
// `head` on, what the steps within their reach take off the current level: a sample's
// value is the level when it is emitted plus its entry. Entries past head + TAPS are 0.
struct apu_synth_t {
    uint64_t step;    // output samples per cycle, in 2^-32 units
    int64_t ahead;    // the time now minus the next sample's emission time, in 2^-32 units: -1 to 0 samples between runs
    float level;      // the mixer level of the last run
    double hp, prev;  // the high-pass, as the box filter's
    uint32_t head;
    alignas(16) float buffer[APU_SYNTH_BLOCK + APU_SYNTH_TAPS];
    int16_t ring[APU_SYNTH_RING];
    uint64_t ring_write, ring_read;
};

// A synthesis put aside, to be taken up again where it stood: its running values, the
// steps' pending entries and the samples not yet taken (`unread` of them; more than
// APU_SYNTH_KEPT_SAMPLES and it cannot be kept: `whole` is false).
constexpr int APU_SYNTH_KEPT_SAMPLES = 2048;
struct apu_synth_kept {
    bool whole;
    uint64_t step;
    int64_t ahead;
    float level;
    double hp, prev;
    float pending[APU_SYNTH_TAPS];
    uint32_t unread;
    int16_t samples[APU_SYNTH_KEPT_SAMPLES];
};

// ---- interface ----------------------------------------------------------------------

// Starts at rest at a level: as after that level had stood for ever, with the high-pass's
// state given (the box filter's, so that the first samples follow on without a click).
// `samples_per_cycle` is the output rate over the CPU clock; `phase` (0 to 1) how far the
// time stands into the current output sample.
void apu_synth_start(apu_synth_t& s, float level, double hp, double prev, double samples_per_cycle, double phase);

// A new output rate from the next run on.
void apu_synth_set_rate(apu_synth_t& s, double samples_per_cycle);

// A run of `cycles` cycles at mixer level `level` (the change from the last run's level,
// if any, comes at its start).
void apu_synth_run(apu_synth_t& s, float level, uint64_t cycles);

// Copies up to capacity samples out of the ring; returns how many.
uint64_t apu_synth_take(apu_synth_t& s, int16_t* dst, uint64_t capacity);

// The gain of the steps' filter at a frequency given as a fraction of the output rate,
// from the table the synthesis uses (for the tests and tools/apu_tone).
double apu_synth_gain(double frequency);

void apu_synth_keep(const apu_synth_t& s, apu_synth_kept& k);
void apu_synth_bring_back(apu_synth_t& s, const apu_synth_kept& k);  // k.whole
