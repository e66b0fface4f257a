// display.ini: the same "key=value" shape as settings.ini, read as leniently (unknown keys
// and bad values are skipped or clamped, so a hand-edited file never breaks the start).
#include "display_settings.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rom.h"
#include "save_file.h"

// ---- data ---------------------------------------------------------------------------

constexpr display_config_t DISPLAY_DEFAULTS = {
    0, 0, 0, 0,      // no window remembered
    TEXT_SIZE_AUTO,  // text_size
    true,            // pause_on_focus_loss
    true,            // sync_to_display
    true,            // clean_sound
    true,            // resume
};

display_config_t display_config = DISPLAY_DEFAULTS;

static const char DISPLAY_NAME[] = "display.ini";

// display.ini as last read or written, so that a save writes only what the game changed.
static kept_file g_kept;

// Positions beyond this are no desktop's; sizes beyond it no window's.
static const long COORDINATE_LIMIT = 65535;

// ---- lines --------------------------------------------------------------------------

static int32_t clamp_long(long value, long lo, long hi) {
    return int32_t(value < lo ? lo : value > hi ? hi : value);
}

void display_apply_line(const char* line) {
    char key[64];
    long value;
    if (!split_number_line(line, key, sizeof key, &value)) return;

    display_config_t& c = display_config;
    if (!std::strcmp(key, "window_x")) c.window_x = clamp_long(value, -COORDINATE_LIMIT, COORDINATE_LIMIT);
    else if (!std::strcmp(key, "window_y")) c.window_y = clamp_long(value, -COORDINATE_LIMIT, COORDINATE_LIMIT);
    else if (!std::strcmp(key, "window_width")) c.window_w = value > 0 ? clamp_long(value, 1, COORDINATE_LIMIT) : 0;
    else if (!std::strcmp(key, "window_height")) c.window_h = value > 0 ? clamp_long(value, 1, COORDINATE_LIMIT) : 0;
    else if (!std::strcmp(key, "text_size"))
        c.text_size = value == TEXT_SIZE_AUTO ? TEXT_SIZE_AUTO : clamp_long(value, TEXT_SIZE_MIN, TEXT_SIZE_MAX);
    else if (!std::strcmp(key, "pause_on_focus_loss")) c.pause_on_focus_loss = value != 0;
    else if (!std::strcmp(key, "sync_to_display")) c.sync_to_display = value != 0;
    else if (!std::strcmp(key, "clean_sound")) c.clean_sound = value != 0;
    else if (!std::strcmp(key, "resume")) c.resume = value != 0;
}

int display_format(char* buf, size_t size) {
    const display_config_t& c = display_config;
    int n = std::snprintf(buf, size,
                          "window_x=%d\nwindow_y=%d\nwindow_width=%d\nwindow_height=%d\n"
                          "text_size=%d\npause_on_focus_loss=%d\nsync_to_display=%d\n"
                          "clean_sound=%d\nresume=%d\n",
                          int(c.window_x), int(c.window_y), int(c.window_w), int(c.window_h),
                          int(c.text_size), int(c.pause_on_focus_loss), int(c.sync_to_display),
                          int(c.clean_sound), int(c.resume));
    return n >= 0 && size_t(n) < size ? n : -1;
}

// ---- the file -----------------------------------------------------------------------

// A line holding a NUL byte is no text: skipped.
static void apply_file_line(const char* line, size_t length, int, void*) {
    if (std::strlen(line) == length) display_apply_line(line);
}

void display_read_file(const char* path) {
    kept_file kept;
    read_kept_file(path, &kept, apply_file_line, nullptr);
}

// The writer's whole text; empty when it does not fit.
static std::string formatted() {
    char text[512];
    int length = display_format(text, sizeof text);
    return length < 0 ? std::string() : std::string(text, size_t(length));
}

bool display_write_file(const char* path) {
    if (!path || !path[0]) return SDL_SetError("there is no data folder");
    const std::string text = formatted();
    if (text.empty()) return SDL_SetError("the display settings do not fit their buffer");
    return save_file_atomically(path, text.data(), text.size());
}

// display.ini's path into buf; false (buf empty) without a data folder or when it does
// not fit, as a cut path would name another file.
static bool display_path(char* buf, size_t size) {
    const char* dir = app_data_dir();
    int length = dir ? std::snprintf(buf, size, "%s%s", dir, DISPLAY_NAME) : -1;
    bool fits = length >= 0 && size_t(length) < size;
    if (!fits) buf[0] = 0;
    return fits;
}

void load_display_settings() {
    char path[1200];
    display_path(path, sizeof path);
    read_kept_file(path, &g_kept, apply_file_line, nullptr);
    g_kept.values = formatted();
}

bool save_display_settings() {
    char path[1200];
    display_path(path, sizeof path);
    const std::string text = formatted();
    if (text.empty()) return SDL_SetError("the display settings do not fit their buffer");
    return save_kept_file(path, &g_kept, text, false);
}

// ---- window placement ---------------------------------------------------------------

window_box fit_size(int32_t w, int32_t h, const SDL_Rect& area) {
    if (w <= area.w && h <= area.h) return {0, 0, w, h};
    // The smaller of the two ratios, in integer arithmetic so that a side never rounds past
    // its limit.
    int64_t fit_w = w, fit_h = h;
    if (int64_t(area.w) * h < int64_t(area.h) * w) {
        fit_w = area.w;
        fit_h = int64_t(h) * area.w / w;
    } else {
        fit_h = area.h;
        fit_w = int64_t(w) * area.h / h;
    }
    return {0, 0, int32_t(fit_w > 1 ? fit_w : 1), int32_t(fit_h > 1 ? fit_h : 1)};
}

// value moved into [lo, lo + room], room = the area's side less the window's.
static int32_t clamp_into(int32_t value, int32_t lo, int32_t room) {
    if (room < 0) room = 0;
    return value < lo ? lo : value > lo + room ? lo + room : value;
}

window_box place_remembered(const window_box& saved, const SDL_Rect* areas, int count) {
    int64_t cx = int64_t(saved.x) + saved.w / 2, cy = int64_t(saved.y) + saved.h / 2;
    for (int i = 0; i < count; i++) {
        const SDL_Rect& a = areas[i];
        if (cx < a.x || cy < a.y || cx >= int64_t(a.x) + a.w || cy >= int64_t(a.y) + a.h) continue;
        int32_t w = saved.w < a.w ? saved.w : a.w, h = saved.h < a.h ? saved.h : a.h;
        return {clamp_into(saved.x, a.x, a.w - w), clamp_into(saved.y, a.y, a.h - h), w, h};
    }
    const SDL_Rect& primary = areas[0];
    window_box box = fit_size(saved.w, saved.h, primary);
    box.x = primary.x + (primary.w - box.w) / 2;
    box.y = primary.y + (primary.h - box.h) / 2;
    return box;
}
