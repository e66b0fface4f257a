// The frame loop's arithmetic: the frame period, the deadlines that pace the frames, and
// the volume of the sound. Numbers in, numbers out, so tests drive them with a made-up
// clock; the frame loop supplies SDL's clock and sleep.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// A frame that ends more than this after its deadline drops the backlog.
constexpr uint64_t BACKLOG_LIMIT_NS = 100000000;
// More than this many bytes queued (12,000 samples, 250 ms at 48 kHz) clears the stream:
// sound that has fallen behind is dropped rather than played late.
constexpr int AUDIO_QUEUE_LIMIT_BYTES = 24000;
// Less than this many bytes queued (3,200: two frames, 33 ms) before a frame's sound is
// added, and silence tops the queue up to it first. SDL's device takes 1,024 samples
// (21 ms) at a time; a queue that runs lower than that between two frames makes the device
// play a short gap at every other request. Starting with this reserve (and restoring it
// after a pause, a quick skip or a stall) keeps its requests filled.
constexpr int AUDIO_LOW_WATER_BYTES = 3200;

// What to do at the end of a frame.
struct frame_pace {
    bool sleep;              // sleep until `until`, measured against a fresh clock reading
    uint64_t until;
    uint64_t next_deadline;  // deadline of the next frame
};

// ---- interface ----------------------------------------------------------------------

// One frame in nanoseconds at hz frames per second, truncated toward zero.
uint64_t frame_period_ns(double hz);

// After the picture has been shown: a deadline already passed moves to now, so a slow
// frame or a pause in the menu never makes the following frames hurry.
uint64_t deadline_after_present(uint64_t deadline, uint64_t now);

// End of a frame: sleep to the deadline when it is ahead; a frame more than 100 ms late
// drops the backlog. The deadline is absolute, so a sleep that ends a little late is made
// up in the next frame instead of adding up.
frame_pace pace_frame_end(uint64_t deadline, uint64_t now, uint64_t frame_ns);

// When the real frame follows an in-between frame: half a frame before the deadline.
uint64_t halfway_time(uint64_t deadline, uint64_t frame_ns);

// Bytes of silence to add before a frame's sound when queued bytes are in the stream: none
// while the queue holds AUDIO_LOW_WATER_BYTES (or the stream cannot tell), else enough to
// top it up to `reserve` (at least AUDIO_LOW_WATER_BYTES). An even number.
int silence_to_add(int queued, int reserve = AUDIO_LOW_WATER_BYTES);

// s = s x volume / 100 for every sample, in 32-bit arithmetic truncating toward zero.
void scale_volume(int16_t* samples, uint64_t count, int32_t volume);
