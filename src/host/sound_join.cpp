// The fade across a break of the sound.
#include "sound_join.h"

#include <cmath>

// ---- data ---------------------------------------------------------------------------

sound_join_state sound_join;

static const double PI = 3.14159265358979323846;

// ---- algorithm ----------------------------------------------------------------------

void sound_join_break(sound_join_state* j) {
    j->from = j->last;
    j->done = 0;
    j->fading = true;
}

void sound_join_silence(sound_join_state* j, uint64_t count) {
    if (count == 0) return;
    j->last = 0;
    sound_join_break(j);
}

void sound_join_samples(sound_join_state* j, int16_t* samples, uint64_t count) {
    if (count == 0) return;
    for (uint64_t i = 0; j->fading && i < count; i++) {
        // A raised cosine from the last sample to the new sound: no corner at either end.
        const double w = 0.5 - 0.5 * std::cos(PI * double(j->done + 1) / double(SOUND_JOIN_SAMPLES + 1));
        samples[i] = int16_t(std::lround(double(j->from) + (double(samples[i]) - double(j->from)) * w));
        j->fading = ++j->done < SOUND_JOIN_SAMPLES;
    }
    j->last = samples[count - 1];
}
