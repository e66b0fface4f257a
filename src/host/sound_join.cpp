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

// A raised cosine from 0 to 1 over the fade: no corner at either end.
static double fade_weight(uint32_t done) {
    return 0.5 - 0.5 * std::cos(PI * double(done + 1) / double(SOUND_JOIN_SAMPLES + 1));
}

void sound_join_samples(sound_join_state* j, int16_t* samples, uint64_t count) {
    if (count == 0) return;
    for (uint64_t i = 0; j->fading && i < count; i++) {
        const double w = fade_weight(j->done);
        samples[i] = int16_t(std::lround(double(j->from) + (double(samples[i]) - double(j->from)) * w));
        j->fading = ++j->done < SOUND_JOIN_SAMPLES;
    }
    j->last = samples[count - 1];
}

uint32_t sound_join_fade_out(sound_join_state* j, int16_t (&out)[SOUND_JOIN_SAMPLES]) {
    if (j->last == 0) return 0;
    for (uint32_t i = 0; i < SOUND_JOIN_SAMPLES; i++)
        out[i] = int16_t(std::lround(double(j->last) * (1.0 - fade_weight(i))));
    j->last = 0;
    sound_join_break(j);
    return SOUND_JOIN_SAMPLES;
}
