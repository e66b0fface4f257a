// On-screen indicators: a small mark in the window's upper right corner while the game is
// rewound (with how far back), fast-forwarded (with the speed) or paused because the
// window lost the focus. They are drawn over the window only: never over the menu, and
// never into screenshots, which save the game's own picture.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

enum indicator_kind : int32_t {
    INDICATOR_NONE = 0,
    INDICATOR_REWIND,        // two triangles pointing left
    INDICATOR_FAST_FORWARD,  // two triangles pointing right
    INDICATOR_PAUSED,        // two bars
};

struct indicator {
    indicator_kind kind;
    char text[32];  // beside the mark
};

// Distance of the mark's window from the window's corner, in pixels.
constexpr float INDICATOR_MARGIN = 12.0f;

// ---- interface ----------------------------------------------------------------------

// What shows: rewinding (frames_back frames of a game of game_hz gone back so far), else
// fast-forwarding at speed times, else paused, else nothing.
indicator indicator_for(bool rewinding, uint64_t frames_back, double game_hz, bool fast_forward,
                        int32_t speed, bool paused);

// At the start of every windowed frame: nothing marked yet (and, the first time, the
// indicators join the menu module's drawing).
void indicators_frame_start();
// This frame is rewound / fast-forwarded at speed times.
void indicators_rewinding();
void indicators_fast_forward(int32_t speed);
// What shows now.
indicator indicators_now();
