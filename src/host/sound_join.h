// The sound across a break: where the game jumps (a slot loaded) the sound already queued
// plays out and the loaded game's follows it without a gap, and where the sound starts
// again after silence (a pause, the menu, rewinding, a queue that ran dry), it does not
// start with a step. Either way the first samples after the break are faded in from the
// last sample the device was given, so that the step between the two is no click.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// The fade's length: 2 ms at 48 kHz, too short to hear as a fade, long enough that a step
// of the whole range is no click.
constexpr uint32_t SOUND_JOIN_SAMPLES = 96;

struct sound_join_state {
    int16_t last;   // the last sample queued
    int16_t from;   // where the fade starts
    uint32_t done;  // samples of the fade already given
    bool fading;    // a fade is under way
};

extern sound_join_state sound_join;

// ---- interface ----------------------------------------------------------------------

// The game's sound breaks off here: the next samples fade in from the last one queued.
void sound_join_break(sound_join_state* j);
// Silence of `count` samples went into the queue: the last sample queued is 0.
void sound_join_silence(sound_join_state* j, uint64_t count);
// The game's samples, about to be queued: faded in where a break is being joined.
void sound_join_samples(sound_join_state* j, int16_t* samples, uint64_t count);
// The sound stops here (a pause, rewinding, quick skip): the samples of a fade from the
// last one queued down to silence into out, to be queued after it; their count, 0 when
// the sound already ended at silence. What follows fades in from silence.
uint32_t sound_join_fade_out(sound_join_state* j, int16_t (&out)[SOUND_JOIN_SAMPLES]);
