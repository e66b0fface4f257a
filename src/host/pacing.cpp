// The frame loop's arithmetic.
#include "pacing.h"

uint64_t frame_period_ns(double hz) { return uint64_t(1000000000.0 / hz); }

uint64_t deadline_after_present(uint64_t deadline, uint64_t now) {
    return deadline < now ? now : deadline;
}

frame_pace pace_frame_end(uint64_t deadline, uint64_t now, uint64_t frame_ns) {
    frame_pace p = {false, 0, deadline};
    // Testing this first keeps the unsigned now - deadline in the else branch from wrapping.
    if (now < deadline) {
        p.sleep = true;
        p.until = deadline;
    } else if (now - deadline > BACKLOG_LIMIT_NS) {
        p.next_deadline = now;
    }
    // Lateness within the limit stays in the sum: 5 ms late with 16 ms frames leaves 11 ms for the
    // next.
    p.next_deadline += frame_ns;
    return p;
}

uint64_t halfway_time(uint64_t deadline, uint64_t frame_ns) { return deadline - frame_ns / 2; }

int silence_to_add(int queued, int reserve) {
    if (queued < 0 || queued >= AUDIO_LOW_WATER_BYTES) return 0;
    if (reserve < AUDIO_LOW_WATER_BYTES) reserve = AUDIO_LOW_WATER_BYTES;
    return (reserve - queued + 1) & ~1;
}

void scale_volume(int16_t* samples, uint64_t count, int32_t volume) {
    // Volumes 0 to 100 keep the result within int16_t; -5 at 50 becomes -2.
    for (uint64_t i = 0; i < count; i++) samples[i] = int16_t(int32_t(samples[i]) * volume / 100);
}
