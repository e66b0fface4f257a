// The player's settings, edited in place by the menu and read by the host every frame.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct ui_config_t {
    int32_t volume;          // percent, 0-100
    bool integer_scale;      // whole-number picture scaling only
    int32_t filter;          // 0 none, 1 Scale2x, 2 Scale3x, 3 CRT scanlines
    bool remove_slowdown;    // twice the CPU time per frame
    bool frame_interp;       // an in-between frame after every real one
    bool no_flicker;         // all sprites of a line instead of the first 8
    int32_t state_slot;      // 1-4
    int32_t bezel;           // 0 pattern, 1 custom image, 2 black bars, 3 night city
    int32_t bezel_fit;       // 0 auto, 1 fill, 2 repeat
    bool quick_skip;         // quick skip enabled
    bool fullscreen;
};

extern const ui_config_t UI_DEFAULTS;
extern ui_config_t ui_config;

// Cleared by the host when the ROM is not the one the generated code was made from.
extern bool ui_cheats_available;
