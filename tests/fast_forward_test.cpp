// Fast-forward's pacing against a made-up clock: frames at K times the game's speed (or
// as fast as the machine manages), a picture per display refresh, and sound that keeps
// playing at its own speed, never late and never running dry.
#include <SDL3/SDL.h>

#include <algorithm>
#include <vector>

#include "host/fast_forward.h"
#include "host/host.h"
#include "host/pacing.h"
#include "test_support.h"
#include "ui/ui.h"

namespace {

const uint64_t NTSC_NS = 16639267;
const uint64_t MS = 1000000;
const uint64_t FRAME_SOUND_BYTES = 1597;  // 48,000 samples a second of 2 bytes, one NTSC frame

struct ff_run {
    uint64_t elapsed;
    std::vector<uint64_t> shown;  // times pictures were shown
};

// `count` frames of fast-forward at `speed`, each taking `work` ns, on a display of
// refresh_hz, paced as the frame loop paces them.
ff_run fast_forward(int count, int32_t speed, uint64_t work, double refresh_hz) {
    const uint64_t period = ff_period_ns(NTSC_NS, speed), display = ff_display_period_ns(refresh_hz);
    const uint64_t start = 1000 * MS;
    uint64_t now = start, deadline = now + period, last_shown = 0;
    ff_run r{};
    for (int i = 0; i < count; i++) {
        now += work;
        if (ff_picture_due(now, last_shown, display, period)) {
            r.shown.push_back(now);
            last_shown = now;
        }
        deadline = deadline_after_present(deadline, now);
        const frame_pace p = pace_frame_end(deadline, now, period);
        if (p.sleep && now < p.until) now = p.until;
        deadline = p.next_deadline;
    }
    r.elapsed = now - start;
    return r;
}

}  // namespace

TEST(FastForward, FramesRunAtKTimesTheGamesSpeedWithAtMostAPicturePerRefresh) {
    struct speed_case {
        int32_t speed;
        double refresh_hz;
        uint64_t work;
    };
    const speed_case cases[] = {
        {4, 60.0, MS / 2},  {2, 60.0, MS / 2},  {4, 144.0, MS / 2},
        {8, 0.0, MS / 2},   {2, 144.0, MS / 2},  // the display is quicker than the frames: every frame is
                                                 // shown
        {4, 60.0, 10 * MS},  // the machine is slower than 4 x: as fast as it can, no sleep
    };
    for (speed_case c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + ", display " + std::to_string(c.refresh_hz) +
                     " Hz, work " + std::to_string(c.work) + " ns");
        const int frames = 480;
        const ff_run r = fast_forward(frames, c.speed, c.work, c.refresh_hz);
        const uint64_t period = ff_period_ns(NTSC_NS, c.speed), display = ff_display_period_ns(c.refresh_hz);
        const uint64_t frame_time = std::max(period, c.work);
        EXPECT_NEAR(double(r.elapsed), double(frames) * double(frame_time), double(NTSC_NS));
        if (display <= period) {
            EXPECT_EQ(r.shown.size(), size_t(frames));
        }
        for (size_t i = 1; i < r.shown.size(); i++) {
            EXPECT_GE(r.shown[i] - r.shown[i - 1] + period / 2, display) << "picture " << i;
            EXPECT_LE(r.shown[i] - r.shown[i - 1], display + frame_time) << "picture " << i;
        }
    }
    // Frames a quarter of a refresh apart: one picture in four, one per refresh.
    const ff_run r = fast_forward(480, 4, MS / 2, 60.0);
    EXPECT_NEAR(double(r.shown.size()), 120.0, 2.0);
}

TEST(FastForward, SoundIsDroppedRatherThanPlayedLateAndNeverRunsDry) {
    // The device takes its requests whole (SDL asks for 1,024 samples at 48 kHz, 21 ms; other
    // sizes by the system's choice), 96,000 bytes a second; a frame's sound is kept only when
    // it fits. Between two requests the queue must never fall below the frame loop's reserve,
    // or the loop would put silence into the middle of the sound.
    for (int speed : {2, 4, 8}) {
        for (int request_samples : {256, 512, 1024}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ", requests of " << request_samples);
            const uint64_t period = ff_period_ns(NTSC_NS, speed);
            const double request_ns = 1e9 * request_samples / 48000.0;
            double queued = 8000, next_request = 0;  // as normal play leaves it
            int kept = 0;
            const int frames = 960;
            for (int i = 0; i < frames; i++) {
                const double now = double(i + 1) * double(period);
                for (; next_request <= now; next_request += request_ns) {
                    ASSERT_GE(queued, 2.0 * request_samples) << "the device ran dry at frame " << i;
                    queued -= 2.0 * request_samples;
                }
                ASSERT_GE(queued, double(AUDIO_LOW_WATER_BYTES)) << "silence added at frame " << i;
                if (ff_sound_fits(int(queued), FRAME_SOUND_BYTES)) {
                    queued += FRAME_SOUND_BYTES;
                    kept++;
                    ASSERT_LE(queued, double(FF_SOUND_CEILING_BYTES)) << "frame " << i;
                }
            }
            // A speed-th of the frames' sound: what the device plays in the time they take.
            EXPECT_NEAR(kept, frames / speed, 8);
        }
    }
    EXPECT_FALSE(ff_sound_fits(-1, FRAME_SOUND_BYTES)) << "a stream that cannot tell gets nothing";
}

TEST(FastForward, SpeedsBelowTwoAreNormalSpeedAndAnUnknownDisplayIs60Hz) {
    EXPECT_EQ(ff_period_ns(NTSC_NS, 1), NTSC_NS);
    EXPECT_EQ(ff_period_ns(NTSC_NS, 0), NTSC_NS);
    EXPECT_EQ(ff_period_ns(NTSC_NS, -3), NTSC_NS);
    EXPECT_EQ(ff_display_period_ns(0.0), ff_display_period_ns(60.0));
    EXPECT_EQ(ff_display_period_ns(-1.0), 16666666u);
}

TEST(FastForward, EightFramesAtSpeedFourTakeAboutTwoNormalFrames) {
    // The frame loop's own fast-forward frame, against the real clock: long periods, so
    // that sleeping dominates whatever else a frame does.
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    ui_config = UI_DEFAULTS;
    G.headless = false;
    G.frame_ns = 25 * MS;
    fast_forward_hold(true);
    const uint64_t start = SDL_GetTicksNS();
    G.next_deadline_ns = start;  // the last normal frame has just ended
    for (int64_t frame = 1; frame <= 8; frame++) ASSERT_TRUE(fast_forward_frame(frame, 4));
    const uint64_t elapsed = SDL_GetTicksNS() - start;
    fast_forward_hold(false);
    // Seven periods of a quarter frame each (44 ms); at normal speed it would be 175 ms.
    EXPECT_GE(elapsed, 7 * G.frame_ns / 4);
    EXPECT_LT(elapsed, 4 * G.frame_ns);
}
