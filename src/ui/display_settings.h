// The window's own preferences, kept beside settings.ini in display.ini of the data folder:
// where the window was and how large, the menu's text size and whether the game pauses when
// the window loses focus, how frames are presented, how the sound is filtered and whether a
// windowed start resumes the last game. A file of its own, so settings.ini keeps its exact
// lines.
#pragma once

#include <SDL3/SDL_rect.h>

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// Text sizes the menu offers, in percent of the display's own scale; 0 is automatic (larger
// with a taller window).
constexpr int32_t TEXT_SIZE_AUTO = 0;
constexpr int32_t TEXT_SIZE_MIN = 50;
constexpr int32_t TEXT_SIZE_MAX = 300;

struct display_config_t {
    int32_t window_x;          // the last windowed position, in desktop coordinates
    int32_t window_y;
    int32_t window_w;          // the last windowed size; 0 while none is remembered
    int32_t window_h;
    int32_t text_size;         // TEXT_SIZE_AUTO or a percentage
    bool pause_on_focus_loss;  // the game holds while another window has the focus
    bool sync_to_display;      // present with vertical sync when the display's rate fits the game's
    bool clean_sound;          // band-limited sound; off is the plain box filter
    bool resume;               // a windowed start resumes where the last one ended

    bool operator==(const display_config_t&) const = default;
};

// A window's place and size on the desktop.
struct window_box {
    int32_t x, y, w, h;

    bool operator==(const window_box&) const = default;
};

extern const display_config_t DISPLAY_DEFAULTS;
extern display_config_t display_config;

// ---- interface ----------------------------------------------------------------------

// One "key=value" line into display_config, clamped to safe values; others are ignored.
void display_apply_line(const char* line);
// The whole file's text into buf; its length, or -1 when it does not fit.
int display_format(char* buf, size_t size);

// Reads path (a missing, irregular or unreadable file changes nothing) / writes it whole
// through a temporary file. The write is false on failure, with the reason in SDL_GetError.
void display_read_file(const char* path);
bool display_write_file(const char* path);

// display.ini in the data folder (nothing without one): read, and saved as save_kept_file
// does (save_file.h), only the values the game changed, never over a file that could not
// be read.
void load_display_settings();
bool save_display_settings();

// ---- window placement, without a window ---------------------------------------------

// w x h scaled down, its shape kept, until it fits into area (a window of the 5x scale on
// a 1080p screen, say); unchanged when it fits. Never below 1 x 1.
window_box fit_size(int32_t w, int32_t h, const SDL_Rect& area);

// Where a remembered window goes among the displays' usable areas (areas[0] is the primary
// display's, count >= 1): on the display that holds its centre, shrunk to that area and
// moved inside it; when that display is gone, its size fitted to the primary display and
// centred there.
window_box place_remembered(const window_box& saved, const SDL_Rect* areas, int count);
