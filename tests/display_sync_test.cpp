// Sync to display against a simulated display and sound card: a fake present that waits
// for the next refresh of an exact display clock (and comes back a little late, at random),
// a device that takes 1,024 samples at a time on its own clock, and the frame loop's order
// of work around them, each rule taken from display_sync.h and pacing.h. An hour of play
// at each rate checks what the player would notice: frames left out or shown twice, the
// sound running dry or piling up, and its pitch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/display_sync.h"
#include "host/pacing.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

const double GAME_HZ = 60.0988138;  // NTSC
const uint64_t MS = 1000000;
const int DEVICE_REQUEST_BYTES = 2048;  // 1,024 samples
const double SIM_SECONDS = 3600;

struct sim_config {
    double refresh_hz;
    double device_drift = 0;          // the sound card's clock against the system's
    uint64_t present_jitter_ns = MS / 2;  // a present comes back up to this late
    bool interpolate = false;
    bool waits = true;                // the presents wait for the refreshes
    double seconds = SIM_SECONDS;
};

struct sim_result {
    pacing_mode mode = PACING_DISPLAY;
    int32_t refreshes = 0;
    uint64_t frames = 0;
    std::vector<uint64_t> shown_for;  // frames shown 0, 1, 2, ... refreshes
    uint64_t in_between_wrong = 0;    // frames whose in-between picture took other than the first refresh
    uint64_t underruns = 0;           // device requests the queue could not fill
    uint64_t clears = 0;              // the queue passed its limit
    uint64_t silences = 0;            // the reserve of silence was needed, after the first frame
    int queue_min = 1 << 30, queue_max = 0;  // after each frame's sound
    double scale_min = 2, scale_max = 0;
    double slew_max = 0;              // the largest change of the rate per second of frame time
    double settled_min = 2, settled_max = 0;  // the rate after the first minute
    uint64_t repeats = 0, drops = 0;  // frames the control showed a refresh longer or shorter
    guard_verdict verdict = GUARD_OK;
    uint64_t verdict_frame = 0;
    uint64_t timer_frames_after = 0;  // frames the timer paced after a verdict, in one second
};

struct sim {
    sim_config c;
    sim_result r;
    std::mt19937_64 random{12345};
    uint64_t t = 1000 * MS;
    const uint64_t settled_from = t + 60000 * MS;
    double refresh_ns;
    // The sound.
    int64_t queue = 0;
    double samples_due = 0;  // fractional samples of the audio unit
    double next_request;
    double request_ns;
    double scale = 1.0;
    rate_control rate;
    // Which refresh shows which frame: the refresh each frame first appears on.
    std::vector<int64_t> first_refresh;

    explicit sim(const sim_config& config) : c(config) {
        refresh_ns = 1e9 / c.refresh_hz;
        request_ns = 1e9 * 1024 / 48000 / (1 + c.device_drift);
        next_request = double(t) + request_ns;
        r.shown_for.assign(8, 0);
        rate_control_start(&rate);
    }

    uint64_t uniform(uint64_t lo, uint64_t hi) {
        return lo + std::uniform_int_distribution<uint64_t>(0, hi - lo)(random);
    }
    // The first refresh after `when`.
    int64_t refresh_after(uint64_t when) const {
        int64_t n = int64_t(double(when) / refresh_ns) + 1;
        while (refresh_time(n) <= when) n++;
        while (n > 0 && refresh_time(n - 1) > when) n--;
        return n;
    }
    uint64_t refresh_time(int64_t n) const { return uint64_t(double(n) * refresh_ns); }

    // The device's requests up to now.
    void play_until(uint64_t now) {
        while (next_request <= double(now)) {
            if (queue >= DEVICE_REQUEST_BYTES) queue -= DEVICE_REQUEST_BYTES;
            else {
                r.underruns++;
                queue = 0;
            }
            next_request += request_ns;
        }
    }

    // A frame's sound into the stream as the frame loop feeds it; returns what is queued.
    int feed(bool first, int reserve) {
        play_until(t);
        const int silence = silence_to_add(int(queue), reserve);
        if (silence > 0 && !first) r.silences++;
        queue += silence;
        samples_due += 48000.0 * scale / GAME_HZ;
        const int64_t n = int64_t(samples_due);
        samples_due -= double(n);
        queue += 2 * n;
        if (queue > AUDIO_QUEUE_LIMIT_BYTES) {
            r.clears++;
            queue = 0;
        }
        r.queue_min = std::min(r.queue_min, int(queue));
        r.queue_max = std::max(r.queue_max, int(queue));
        return int(queue);
    }

    void count_rate(double next, uint64_t dt) {
        r.scale_min = std::min(r.scale_min, next);
        r.scale_max = std::max(r.scale_max, next);
        if (dt > 0) r.slew_max = std::max(r.slew_max, std::fabs(next - scale) / (double(dt) / 1e9));
        if (t > settled_from) {
            r.settled_min = std::min(r.settled_min, next);
            r.settled_max = std::max(r.settled_max, next);
        }
        scale = next;
    }

    // The emulation of the next frame with its picture's upload: a millisecond or two.
    void emulate() { t += uniform(MS / 2, 2 * MS); }

    // Frames left out have no first refresh (-1); each other frame is shown up to the next
    // one shown, the last one (still on the screen) aside.
    void count_shown() {
        size_t i = 0;
        for (size_t j = 0; j < first_refresh.size(); j++) {
            if (first_refresh[j] < 0) r.shown_for[0]++;
        }
        while (i < first_refresh.size() && first_refresh[i] < 0) i++;
        for (size_t j = i + 1; j < first_refresh.size(); j++) {
            if (first_refresh[j] < 0) continue;
            const int64_t n = std::max<int64_t>(first_refresh[j] - first_refresh[i], 0);
            r.shown_for[size_t(std::min<int64_t>(n, 7))]++;
            i = j;
        }
    }

    // Paced by the display: the presents wait, the rate control may show a frame a refresh
    // longer or leave it out; until the guard gives a verdict.
    void run_paced(uint64_t end) {
        present_guard guard;
        present_guard_reset(&guard);
        int32_t extra = 0;
        uint64_t last = t;
        while (t < end) {
            t += MS / 5;  // events and controls
            const sync_plan plan = sync_plan_for(r.refreshes, extra, c.interpolate);
            const uint64_t start = t;
            int64_t first = -1;
            for (int32_t i = 0; i < plan.presents; i++) {
                const int64_t n = refresh_after(t);
                if (first < 0) first = n;
                if (c.interpolate && i == 0 && plan.in_between != 1) r.in_between_wrong++;
                t = c.waits ? refresh_time(n) + uniform(0, c.present_jitter_ns) : t + MS / 20;
            }
            if (extra < 0) r.drops++;
            if (extra > 0) r.repeats++;
            first_refresh.push_back(first);
            r.frames++;
            const guard_verdict v = present_guard_frame(&guard, start, t, plan.presents, uint64_t(refresh_ns));
            const int queued = feed(r.frames == 1, std::max(AUDIO_LOW_WATER_BYTES, RATE_TARGET_BYTES - 1596));
            const rate_step s = rate_control_frame(&rate, queued, t, int(96000 / c.refresh_hz));
            count_rate(s.scale, t - last);
            last = t;
            extra = s.refreshes;
            if (v != GUARD_OK) {
                r.verdict = v;
                r.verdict_frame = r.frames;
                return;
            }
            emulate();
        }
    }

    // Paced by the timer: presents do not wait and show from the next refresh on.
    void run_timer(uint64_t end) {
        const uint64_t frame_ns = frame_period_ns(GAME_HZ);
        uint64_t deadline = t + frame_ns, last = t;
        while (t < end) {
            t += MS / 5;
            first_refresh.push_back(refresh_after(t));
            t += MS / 5;  // upload and present
            r.frames++;
            deadline = deadline_after_present(deadline, t);
            const int queued = feed(r.frames == 1, std::max(AUDIO_LOW_WATER_BYTES, RATE_TARGET_BYTES - 1596));
            const rate_step s = rate_control_frame(&rate, queued, t, 0);
            EXPECT_EQ(s.refreshes, 0);
            count_rate(s.scale, t - last);
            last = t;
            const frame_pace p = pace_frame_end(deadline, t, frame_ns);
            if (p.sleep && t < p.until) t = p.until + uniform(0, MS / 10);
            deadline = p.next_deadline;
            emulate();
        }
    }

    sim_result run() {
        r.mode = pacing_mode_for(true, c.refresh_hz, GAME_HZ, PACING_DISPLAY);
        const uint64_t end = t + uint64_t(c.seconds * 1e9);
        if (r.mode == PACING_DISPLAY) {
            r.refreshes = sync_refreshes_per_frame(c.refresh_hz, GAME_HZ);
            rate_control_aim(&rate, rate_for_display(c.refresh_hz, r.refreshes, GAME_HZ));
            run_paced(end);
        }
        if (r.mode != PACING_DISPLAY || r.verdict != GUARD_OK) {
            rate_control_aim(&rate, 1.0);
            const uint64_t frames_before = r.frames, second_later = t + 1000 * MS;
            run_timer(r.verdict != GUARD_OK ? second_later : end);
            r.timer_frames_after = r.frames - frames_before;
        }
        count_shown();
        return r;
    }
};

sim_result simulate(const sim_config& c) { return sim(c).run(); }

std::string describe(const sim_config& c) {
    return std::to_string(c.refresh_hz) + " Hz display, sound card " + std::to_string(c.device_drift * 100) +
           " % off" + (c.interpolate ? ", interpolation" : "");
}

// What every run must keep: the sound neither dry nor piled up nor topped up with silence,
// its rate within its range and changing slowly.
void expect_sound_held(const sim_result& r) {
    EXPECT_EQ(r.underruns, 0u);
    EXPECT_EQ(r.clears, 0u);
    EXPECT_EQ(r.silences, 0u);
    EXPECT_GE(r.queue_min, FRAME_DROP_BELOW_BYTES - 2 * DEVICE_REQUEST_BYTES);
    EXPECT_LE(r.queue_max, FRAME_REPEAT_ABOVE_BYTES + 2 * DEVICE_REQUEST_BYTES);
    EXPECT_GE(r.scale_min, 1 - RATE_RANGE);
    EXPECT_LE(r.scale_max, 1 + RATE_RANGE);
    EXPECT_LE(r.slew_max, RATE_SLEW_PER_SECOND * 1.0001);
    // Once settled, the rate keeps within a tenth of a percent (under 2 cents): no wobble.
    EXPECT_LE(r.settled_max - r.settled_min, 0.001) << r.settled_min << " to " << r.settled_max;
}

}  // namespace

TEST(DisplaySync, RefreshRatesThatPaceTheGameAndThoseThatDoNot) {
    struct {
        double hz;
        int32_t refreshes;
    } cases[] = {
        {60.0, 1},   {59.94, 1},  {60.0988, 1}, {61.0, 1},  {59.2, 1},  {61.1, 0},   {59.1, 0},
        {120.0, 2},  {119.88, 2}, {180.0, 3},   {240.0, 4}, {239.76, 4}, {144.0, 0}, {165.0, 0},
        {75.0, 0},   {50.0, 0},   {100.0, 0},   {30.0, 0},  {300.0, 0}, {0.0, 0},   {-60.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sync_refreshes_per_frame(c.hz, GAME_HZ), c.refreshes) << c.hz;
    // A PAL game: 50 and 100 Hz fit, 60 does not.
    EXPECT_EQ(sync_refreshes_per_frame(50.0, 50.007), 1);
    EXPECT_EQ(sync_refreshes_per_frame(100.0, 50.007), 2);
    EXPECT_EQ(sync_refreshes_per_frame(60.0, 50.007), 0);
    EXPECT_EQ(sync_refreshes_per_frame(60.0, 0.0), 0);

    EXPECT_EQ(pacing_mode_for(false, 60.0, GAME_HZ, PACING_DISPLAY), PACING_TIMER_SETTING);
    EXPECT_EQ(pacing_mode_for(true, 0.0, GAME_HZ, PACING_DISPLAY), PACING_TIMER_UNKNOWN_RATE);
    EXPECT_EQ(pacing_mode_for(true, 75.0, GAME_HZ, PACING_DISPLAY), PACING_TIMER_RATE);
    EXPECT_EQ(pacing_mode_for(true, 60.0, GAME_HZ, PACING_TIMER_NO_WAIT), PACING_TIMER_NO_WAIT);
    EXPECT_EQ(pacing_mode_for(true, 60.0, GAME_HZ, PACING_TIMER_REFUSED), PACING_TIMER_REFUSED);
    EXPECT_EQ(pacing_mode_for(true, 120.0, GAME_HZ, PACING_DISPLAY), PACING_DISPLAY);

    // The game runs at the display's pace; the sound's rate makes up the difference, as far
    // as its range goes.
    EXPECT_NEAR(rate_for_display(60.0, 1, GAME_HZ), 1.0016469, 1e-6);
    EXPECT_NEAR(rate_for_display(119.88, 2, GAME_HZ), 1.0026496, 1e-6);
    EXPECT_DOUBLE_EQ(rate_for_display(61.0, 1, GAME_HZ), 1 - RATE_RANGE);
    EXPECT_DOUBLE_EQ(rate_for_display(59.2, 1, GAME_HZ), 1 + RATE_RANGE);
    EXPECT_DOUBLE_EQ(rate_for_display(0.0, 1, GAME_HZ), 1.0);
}

TEST(DisplaySync, AnHourAtDisplayRatesThatFitShowsEveryFrameTheSameNumberOfRefreshes) {
    const sim_config cases[] = {
        {60.0},
        {59.94},
        {60.0, 0.0003},
        {59.94, -0.0003},
        {60.0, 0, 3 * MS},       // presents coming back up to 3 ms late
        {119.88, 0.0002},
        {120.0, -0.0002, MS / 2, true},  // the in-between frame on the first refresh of two
        {240.0},
    };
    for (const sim_config& c : cases) {
        SCOPED_TRACE(describe(c));
        const sim_result r = simulate(c);
        ASSERT_EQ(r.mode, PACING_DISPLAY);
        EXPECT_EQ(r.verdict, GUARD_OK) << "at frame " << r.verdict_frame;
        EXPECT_NEAR(double(r.frames), c.seconds * c.refresh_hz / r.refreshes, 2.0);
        // Every frame (the last, still on the screen, aside) is shown exactly its refreshes.
        EXPECT_EQ(r.shown_for[size_t(r.refreshes)], r.frames - 1)
            << r.shown_for[0] << " " << r.shown_for[1] << " " << r.shown_for[2] << " " << r.shown_for[3] << " "
            << r.shown_for[4] << " " << r.shown_for[5];
        EXPECT_EQ(r.repeats + r.drops, 0u);
        EXPECT_EQ(r.in_between_wrong, 0u);
        expect_sound_held(r);
    }
}

TEST(DisplaySync, AnHourAtADisplayTheTimerPacesShowsFramesAsTheRatesForce) {
    // 50 Hz shows five frames in six: the rates force that.
    const sim_config cases[] = {{144.0}, {144.0, 0.0003}, {75.0, -0.0003}, {50.0}};
    for (const sim_config& c : cases) {
        SCOPED_TRACE(describe(c));
        const sim_result r = simulate(c);
        ASSERT_NE(r.mode, PACING_DISPLAY);
        EXPECT_NEAR(double(r.frames), c.seconds * GAME_HZ, 2.0);
        // Between floor and ceil of the refreshes per frame, never left out.
        const double per_frame = c.refresh_hz / GAME_HZ;
        const size_t fewest = size_t(std::floor(per_frame)), most = size_t(std::ceil(per_frame));
        uint64_t within = 0;
        for (size_t n = fewest; n <= most; n++) within += r.shown_for[n];
        EXPECT_EQ(within, r.frames - 1);
        expect_sound_held(r);
    }
}

TEST(DisplaySync, ADisplayBeyondTheRatesRangeRepeatsOrLeavesOutOnlyTheFramesItMust) {
    struct {
        sim_config c;
        bool repeats;  // too much sound: frames shown a refresh longer; else left out
    } cases[] = {{{61.0}, true}, {{60.8, 0.0003}, true}, {{59.2}, false}, {{119.0, -0.0003}, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(describe(k.c));
        const sim_result r = simulate(k.c);
        ASSERT_EQ(r.mode, PACING_DISPLAY);
        // The difference the rate cannot make up, in refreshes over the hour: each frame
        // shown a refresh longer or shorter makes up one.
        const double game_fps = k.c.refresh_hz / r.refreshes;
        const double made = game_fps / GAME_HZ * (k.repeats ? 1 - RATE_RANGE : 1 + RATE_RANGE);
        const double forced = std::fabs(made / (1 + k.c.device_drift) - 1) * k.c.seconds * k.c.refresh_hz;
        const uint64_t adjusted = k.repeats ? r.repeats : r.drops;
        EXPECT_EQ(k.repeats ? r.drops : r.repeats, 0u);
        EXPECT_GT(double(adjusted), 0.9 * forced);
        EXPECT_LT(double(adjusted), 1.1 * forced + 10);
        expect_sound_held(r);
    }
}

TEST(DisplaySync, PresentsThatDoNotWaitPutTheTimerBackAtOnce) {
    sim_config c{60.0};
    c.waits = false;
    c.seconds = 10;
    const sim_result r = simulate(c);
    ASSERT_EQ(r.verdict, GUARD_NO_WAIT);
    EXPECT_LE(r.verdict_frame, uint64_t(GUARD_WARMUP_FRAMES + GUARD_FAST_FRAMES + 1));
    // The game never runs fast for long: at the game's rate from there.
    EXPECT_NEAR(double(r.timer_frames_after), GAME_HZ, 2.0);
}

TEST(DisplaySync, TheGuardJudgesPresentsByTheirRefreshes) {
    const uint64_t refresh = 16666667;
    struct {
        const char* what;
        uint64_t interval;  // from the end of one frame's presents to the next
        uint64_t blocked;   // of which in the presents
        int32_t presents;
        guard_verdict verdict;
        int frames;  // frames measured when it comes (0: never in GUARD_WINDOW_FRAMES * 3)
    } cases[] = {
        {"waiting", refresh, refresh - 3 * MS, 1, GUARD_OK, 0},
        {"waiting, two presents", 2 * refresh, 2 * refresh - 3 * MS, 2, GUARD_OK, 0},
        {"slow frames that miss a refresh each", 2 * refresh, refresh - 3 * MS, 1, GUARD_OK, 0},
        {"not waiting", MS, MS / 2, 1, GUARD_NO_WAIT, GUARD_FAST_FRAMES},
        {"not waiting, two presents", 2 * MS, MS, 2, GUARD_NO_WAIT, GUARD_FAST_FRAMES},
        {"a display at half the rate", 2 * refresh, 2 * refresh - 3 * MS, 1, GUARD_SLOW_WAIT, GUARD_SLOW_FRAMES},
    };
    for (const auto& c : cases) {
        present_guard g;
        present_guard_reset(&g);
        uint64_t t = 1000 * MS;
        int measured = 0;
        guard_verdict v = GUARD_OK;
        for (int i = 0; i < GUARD_WARMUP_FRAMES + 1 + 3 * GUARD_WINDOW_FRAMES && v == GUARD_OK; i++) {
            const uint64_t start = t + c.interval - c.blocked;
            t += c.interval;
            v = present_guard_frame(&g, start, t, c.presents, refresh);
            if (i > GUARD_WARMUP_FRAMES) measured++;
        }
        EXPECT_EQ(v, c.verdict) << c.what;
        if (c.frames > 0) {
            EXPECT_EQ(measured, c.frames) << c.what;
        }
    }
}

TEST(DisplaySync, TheRateFollowsTheQueueSmoothlyAndOnlyWithinItsRange) {
    // A queue held far above the target: the rate goes down at the allowed pace, to the
    // end of its range and no further; a queue that cannot tell changes nothing.
    rate_control r;
    rate_control_start(&r);
    uint64_t t = 1000 * MS;
    double last = 1.0;
    for (int i = 0; i < 60 * 20; i++) {
        t += 16 * MS;
        const rate_step s = rate_control_frame(&r, RATE_TARGET_BYTES + 4 * RATE_FULL_BYTES, t, 0);
        ASSERT_LE(last - s.scale, RATE_SLEW_PER_SECOND * 0.016 + 1e-12) << i;
        ASSERT_LE(s.scale, last);
        last = s.scale;
    }
    EXPECT_DOUBLE_EQ(last, 1 - RATE_RANGE);
    EXPECT_EQ(rate_control_frame(&r, -1, t + 16 * MS, 0).scale, last);

    // After a gap the queue is measured afresh: no jump from the time the sound was away.
    rate_control_gap(&r);
    const rate_step after = rate_control_frame(&r, RATE_TARGET_BYTES, t + 5000 * MS, 0);
    EXPECT_DOUBLE_EQ(after.scale, last);
}

TEST(DisplaySync, PlanOfAPacedFrame) {
    struct {
        int32_t refreshes, extra;
        bool interpolate;
        int32_t presents, in_between;
    } cases[] = {
        {1, 0, false, 1, 0}, {1, 0, true, 1, 0},  // one refresh has no room for an in-between frame
        {2, 0, true, 2, 1},  {2, 0, false, 2, 0}, {3, 0, true, 3, 1}, {4, 0, true, 4, 2},
        {1, 1, false, 2, 0}, {2, 1, true, 3, 1},  {1, -1, true, 0, 0}, {2, -1, true, 1, 0},
    };
    for (const auto& c : cases) {
        const sync_plan p = sync_plan_for(c.refreshes, c.extra, c.interpolate);
        EXPECT_TRUE(p.paced);
        EXPECT_EQ(p.presents, c.presents) << c.refreshes << " " << c.extra;
        EXPECT_EQ(p.in_between, c.in_between) << c.refreshes << " " << c.extra << " " << c.interpolate;
    }
}

// The menu closed (or the focus came back) in the middle of a frame at normal speed: the
// sound starts again with the normal reserve of silence, and the frames after it need no
// more. (Topped up to the low reserve only, the queue ran below it two requests later, and
// the next frame put 35 ms of silence into the middle of the sound.)
TEST(DisplaySync, AfterAPauseTheSoundStartsWithTheReserveOfNormalPlay) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    display_sync_frame_start();
    display_sync_take_frame();
    const int normal = display_sync_reserve_bytes();
    display_sync_pause();
    const int after_pause = display_sync_reserve_bytes();
    EXPECT_EQ(after_pause, normal);
    display_sync_frame_end(-1);

    // Frames every 16.6 ms from the empty queue the pause left, the device taking 2,048
    // bytes every 21.3 ms; the reserve of each frame as the frame loop asks for it.
    double queue = 0, next_request = 0;
    int silences = 0;
    for (int frame = 0; frame < 120; frame++) {
        const double now = frame * 1e3 / GAME_HZ;
        for (; next_request <= now; next_request += 1024 / 48.0)
            queue = std::max(0.0, queue - DEVICE_REQUEST_BYTES);
        const int silence = silence_to_add(int(queue), frame == 0 ? after_pause : normal);
        if (silence > 0 && frame > 0) silences++;
        queue += silence + 1598;
    }
    EXPECT_EQ(silences, 0);

    display_sync_frame_start();
    display_sync_release();  // fast-forward, rewinding, quick skip
    EXPECT_EQ(display_sync_reserve_bytes(), AUDIO_LOW_WATER_BYTES);
}
