// The player's settings, edited in place by the menu and read by the host every frame, and
// their file, settings.ini in the data folder.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct ui_config_t {
    int32_t volume;          // percent, 0-100
    bool integer_scale;      // whole-number picture scaling only
    int32_t filter;          // a FILTER_* value (picture_choices.h)
    bool remove_slowdown;    // twice the CPU time per frame
    bool frame_interp;       // an in-between frame after every real one
    bool no_flicker;         // all sprites of a line instead of the first 8
    int32_t state_slot;      // 1-4
    int32_t bezel;           // a BEZEL_* value (picture_choices.h)
    int32_t bezel_fit;       // a FIT_* value (picture_choices.h)
    bool quick_skip;         // quick skip enabled
    bool fullscreen;

    bool operator==(const ui_config_t&) const = default;
};

extern const ui_config_t UI_DEFAULTS;
extern ui_config_t ui_config;

// Cleared by the host when the ROM is not the one the generated code was made from.
extern bool ui_cheats_available;

// Full path of settings.ini; empty when there is no data folder (nothing is then read or
// written).
extern char g_settings_path[1200];

// ---- interface ----------------------------------------------------------------------

// Builds g_settings_path from the data folder. False, with g_settings_path empty, when there
// is no data folder or the path would not fit (a cut path would name another file).
bool settings_init_path();

// Reads g_settings_path into ui_config and the cheat values; a missing file changes nothing,
// and one that exists but cannot be read changes nothing either (with a warning) and is
// never written.
void load_settings();
// Saves g_settings_path as save_kept_file does (save_file.h): only the values the game
// changed since the file was read, into the file as it is now, through a temporary file.
// False on failure, with the reason in SDL_GetError.
bool save_settings();

// Any path read whole into the record (as load_settings does), or written whole.
void settings_read_file(const char* path);
bool settings_write_file(const char* path);

// One line of the file ("key=value"), stored by the clamping rules; bad lines are ignored.
void settings_apply_line(const char* line);
// The whole file's text into buf; returns its length, or -1 when it does not fit.
int settings_format(char* buf, size_t size);
