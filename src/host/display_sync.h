// Sync to display. When the display refreshes at the game's frame rate or a whole multiple
// of it, every present waits for a refresh (vertical sync) and the presents pace the game,
// each frame shown the same number of refreshes; otherwise the frame loop's timer paces it
// (pacing.h). In both cases the audio unit's output rate follows the sound queue by a
// fraction of a percent, so that the queue neither runs dry nor grows, however the
// display's and the sound card's clocks differ from the game's.
//
// The rules are plain functions of numbers, so tests run an hour of them against a
// simulated display and sound card; the SDL side reads the display's rate, turns vertical
// sync on and off, and says in the log which pacing is in use.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// A display within this fraction of k times the game's frame rate (k = 1 to
// SYNC_REFRESHES_MAX: 60, 120, 180, 240 Hz for a 60 Hz game) shows each frame k refreshes.
constexpr double SYNC_RATE_TOLERANCE = 0.015;
constexpr int SYNC_REFRESHES_MAX = 4;

// The output rate stays within this fraction of nominal, and changes by at most
// RATE_SLEW_PER_SECOND of it each second: too little and too slowly to hear as pitch.
constexpr double RATE_RANGE = 0.005;
constexpr double RATE_SLEW_PER_SECOND = 0.001;
// The sound queue after a frame's sound went in is held at RATE_TARGET_BYTES (83 ms): above
// the frame loop's reserve of silence by more than one request of the device, so that the
// reserve is never needed while the rate control holds. RATE_FULL_BYTES away from it asks
// for the whole range; the level is smoothed over RATE_LEVEL_SECONDS, which evens out the
// device's requests of 21 ms each; RATE_LEARN_PER_SECOND sets how fast a steady
// difference of clocks is learnt (a slow, damped loop: no wobble).
constexpr int RATE_TARGET_BYTES = 8000;
constexpr int RATE_FULL_BYTES = 2400;
constexpr double RATE_LEVEL_SECONDS = 0.5;
constexpr double RATE_LEARN_PER_SECOND = 2.5e-4;
// Paced by the display, a rate at the end of its range cannot make up the difference (a
// display more than 0.5 % off the game's rate): once the smoothed queue passes one of these
// marks, one frame is shown a refresh longer (too much sound) or shorter (too little; with
// one refresh a frame, not at all), then none for FRAME_ADJUST_QUIET_NS.
constexpr int FRAME_REPEAT_ABOVE_BYTES = 10400;
constexpr int FRAME_DROP_BELOW_BYTES = 6400;
constexpr uint64_t FRAME_ADJUST_QUIET_NS = 500000000;

// The check that the presents really wait for the display. Measuring starts
// GUARD_WARMUP_FRAMES after vertical sync came on; presents coming back at less than half
// their refreshes over GUARD_FAST_FRAMES frames do not wait (software renderers and virtual
// displays accept vertical sync and ignore it); at more than one and a half over
// GUARD_SLOW_FRAMES frames, while the frames' own work would fit, they wait for a slower
// display than the one reported. Either puts the timer back. Measures restart every
// GUARD_WINDOW_FRAMES frames.
constexpr int GUARD_WARMUP_FRAMES = 4;
constexpr int GUARD_FAST_FRAMES = 15;
constexpr int GUARD_SLOW_FRAMES = 60;
constexpr int GUARD_WINDOW_FRAMES = 120;

// How frames are paced, and why; the log says which.
enum pacing_mode : int32_t {
    PACING_DISPLAY = 0,           // vertical sync: the presents pace the game
    PACING_TIMER_SETTING,         // "Sync to display" is off
    PACING_TIMER_UNKNOWN_RATE,    // the display does not tell its refresh rate
    PACING_TIMER_RATE,            // its rate is no whole multiple of the game's
    PACING_TIMER_REFUSED,         // the renderer refused vertical sync
    PACING_TIMER_NO_WAIT,         // the presents did not wait for the refreshes
    PACING_TIMER_SLOW_WAIT,       // they waited for a slower display than reported
};

// The rate control's state.
struct rate_control {
    double scale;             // the output rate, as a factor of nominal
    double bias;              // its steady part: the rates' known difference and what was learnt
    double level;             // the queue in bytes, smoothed
    bool has_level;           // level holds a measure (false after a gap in the sound)
    uint64_t last_ns;         // when the last frame was counted
    uint64_t quiet_until_ns;  // no frame shown longer or left out before this
};

// What the rate control asks of the next frame.
struct rate_step {
    double scale;        // the output rate to set
    int32_t refreshes;   // +1: show the frame one refresh longer; -1: one shorter; else 0
};

struct present_guard {
    uint64_t last_end_ns;  // when the previous frame's presents ended; 0 for none
    int32_t warmup;        // frames still to pass before measuring
    int32_t frames;        // frames measured
    int32_t presents;      // their presents
    uint64_t total_ns;     // from the end of the presents before them to the end of theirs
    uint64_t blocked_ns;   // of which inside the presents
};

enum guard_verdict : int32_t { GUARD_OK = 0, GUARD_NO_WAIT, GUARD_SLOW_WAIT };

// What a frame paced by the display shows.
struct sync_plan {
    bool paced;           // false: one present, and the timer paces the frame
    int32_t presents;     // refreshes the frame is shown (each present waits for one)
    int32_t in_between;   // of which the in-between frame of interpolation, shown first
};

// ---- interface: the rules -----------------------------------------------------------

// Refreshes per frame for a display of refresh_hz and a game of game_hz, 1 to
// SYNC_REFRESHES_MAX; 0 when none fits (or a rate is not positive).
int32_t sync_refreshes_per_frame(double refresh_hz, double game_hz);

// Which pacing a frame gets: the setting, the display's rate (0: unknown), the game's,
// and the verdict of the renderer so far (PACING_DISPLAY for none against it).
pacing_mode pacing_mode_for(bool setting, double refresh_hz, double game_hz, pacing_mode renderer);

// The output rate the frame rates alone ask for when refreshes refreshes of refresh_hz
// show one frame of game_hz: the game then runs at refresh_hz / refreshes.
double rate_for_display(double refresh_hz, int32_t refreshes, double game_hz);

// Starts at the nominal rate, aiming at `expected` (rate_for_display, or 1 under the
// timer); a new aim keeps the rate where it is and moves it from there.
void rate_control_start(rate_control* r);
void rate_control_aim(rate_control* r, double expected);
// The sound had a gap (a pause, fast-forward, rewinding, quick skip): the queue is measured
// afresh at the next frame.
void rate_control_gap(rate_control* r);
// After a frame's sound went in: queued bytes in the stream (negative: unknown, nothing
// changes), at now_ns. adjust_bytes > 0 lets the control show a frame longer or leave it
// out (paced by the display), and is about what that changes in the queue.
rate_step rate_control_frame(rate_control* r, int queued, uint64_t now_ns, int adjust_bytes);

void present_guard_reset(present_guard* g);
// After a paced frame's presents, which began at start_ns and ended at end_ns, of
// refresh_ns each.
guard_verdict present_guard_frame(present_guard* g, uint64_t start_ns, uint64_t end_ns,
                                  int32_t presents, uint64_t refresh_ns);

// The presents of a paced frame: refreshes (plus the control's extra refresh or minus
// the frame), the in-between frame on the first half of them when interpolation is on
// (the real frame keeps at least one).
sync_plan sync_plan_for(int32_t refreshes, int32_t extra, bool interpolate);

// The log's line for a mode (without line feed) into buf.
void pacing_describe(pacing_mode mode, double refresh_hz, double game_hz, int32_t refreshes,
                     char* buf, uint64_t size);

// ---- interface: the frame loop (SDL) ------------------------------------------------

// At the start of every windowed frame: the setting, the display's rate and the sound's
// synthesis; a change of pacing is logged.
void display_sync_frame_start();
// A frame played at normal speed (not fast-forward, rewinding, quick skip or a pause):
// vertical sync on when the display paces the game, and the rate control counts it. True
// when the display paces it.
bool display_sync_take_frame();
// A frame that is not played at normal speed: vertical sync off, and the sound's gap noted.
void display_sync_release();
// A frame at normal speed held by a pause (the menu, a lost focus): vertical sync off and
// the sound's gap noted, and the sound starts again with the reserve of normal play.
void display_sync_pause();
// Whether the display paces this frame.
bool display_sync_paced();
// How this frame's picture is shown (interpolate: an in-between frame is wanted).
sync_plan display_sync_plan(bool interpolate);
// After the presents of a paced frame: the check that they waited.
void display_sync_presented(uint64_t start_ns, uint64_t end_ns, int32_t presents);
// The reserve of silence a frame tops the queue up to when it has run low: the rate
// control's target (less a frame's sound) in a frame at normal speed, else the loop's own.
int display_sync_reserve_bytes();
// After the frame's sound went in: the rate control, and the audio unit's output rate.
void display_sync_frame_end(int queued);
// The pacing in use, and the output rate last set.
pacing_mode display_sync_mode();
double display_sync_rate();

// Tests and benchmarks: the display's refresh rate to assume (0: the display's own).
void display_sync_assume_refresh(double hz);
