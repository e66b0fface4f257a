// The settings record and its defaults. Reading and writing settings.ini comes with the menu.
#include "settings.h"

// constexpr so that ui_config below is filled before any code runs.
constexpr ui_config_t UI_DEFAULTS = {
    80,     // volume
    false,  // integer_scale
    0,      // filter
    true,   // remove_slowdown
    false,  // frame_interp
    false,  // no_flicker
    1,      // state_slot
    3,      // bezel
    0,      // bezel_fit
    false,  // quick_skip
    true,   // fullscreen
};

ui_config_t ui_config = UI_DEFAULTS;

bool ui_cheats_available = true;
