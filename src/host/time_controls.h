// Time controls in the frame loop: the rewind history and the --rewind-at trigger,
// run-ahead, and the settings they and fast-forward read.
//
// Their work on the machine happens at the safe point after each frame callback, through
// one safe-point request per frame that first runs any request the frame made before it
// (a slot save or load, --save-state-at), so native code and the interpreter see the same.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct time_config_t {
    int32_t run_ahead;           // frames the picture runs ahead of the game, 0-2
    int32_t rewind_seconds;      // history a windowed run keeps; 0 keeps none
    int32_t fast_forward_speed;  // fast-forward runs at up to this many times normal speed
    int64_t rewind_at;           // --rewind-at F N: the frame F (0: none)
    int64_t rewind_frames;       // and N, the frames it goes back
    bool run_ahead_given;        // --run-ahead: the command line's value, not the file's
};

extern time_config_t time_config;
extern const time_config_t TIME_DEFAULTS;  // no run-ahead, 60 s of history, 4 x, no trigger

constexpr int32_t RUN_AHEAD_MAX = 2;
// Everything the history holds stays within this (64 MB).
constexpr uint64_t REWIND_MEMORY_LIMIT = 64000000;

// ---- interface ----------------------------------------------------------------------

// Before nes_run, with the machine where the run starts (power-on or a loaded state):
// the history, and the start as its first capture when it may be needed. False, after an
// "error: " line, when --rewind-at cannot happen in this run.
bool time_start();

// Last in the frame callback before the frame limit: asks for this frame's work at the
// safe point after the callback (capture, --rewind-at, run-ahead and the rest of a frame
// that time_takes_over_frame took over).
void time_frame_end(uint64_t count);

// Windowed, after the controls are read: true when run-ahead is on. The frame's picture
// then comes from the frames run ahead and, with the rest of the frame
// (end_windowed_frame), is shown at the safe point after this callback.
bool time_takes_over_frame(int64_t frame);

// Windowed, after the controls are read: true while the player holds the rewind key and
// there is a past to go back to. At the safe point after this callback the game then
// steps back one frame per frame, shown and without sound, until the key is released;
// play resumes from the frame shown. A slot saved meanwhile holds the frame shown; a slot
// loaded ends the rewind until the key is pressed again.
bool time_rewinds_frame(int64_t frame);

// The player's settings (controls.ini, the menu): history length, run-ahead (a --run-ahead
// of the command line stays until the menu changes it: from_menu) and fast-forward speed. A changed history length
// starts the history afresh.
void time_apply_settings(int32_t rewind_seconds, int32_t run_ahead, int32_t fast_forward_speed,
                         bool from_menu);

// The picture on the screen, or headless the one that would be: the last frame run ahead
// while it stands for this frame or the one before, else the picture unit's frame.
const uint8_t* time_shown_picture();
