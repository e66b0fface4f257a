// The settings record, its defaults and settings.ini.
//
// The file is one "key=value" line per setting, the eleven settings in record order and
// then one "cheat.<id>" line per cheat. The reader takes lines in any order, skips what it
// does not understand and replaces out-of-range values by safe ones, so a hand-edited or
// older file never breaks the program.
#include "settings.h"

#include <SDL3/SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "generated/game_tables.h"
#include "picture_choices.h"
#include "rom.h"
#include "save_file.h"

// ---- data ---------------------------------------------------------------------------

// constexpr so that ui_config below is filled before any code runs.
constexpr ui_config_t UI_DEFAULTS = {
    80,                // volume
    false,             // integer_scale
    FILTER_NONE,       // filter
    true,              // remove_slowdown
    false,             // frame_interp
    false,             // no_flicker
    1,                 // state_slot
    BEZEL_NIGHT_CITY,  // bezel
    FIT_AUTO,          // bezel_fit
    false,             // quick_skip
    true,              // fullscreen
};

ui_config_t ui_config = UI_DEFAULTS;

bool ui_cheats_available = true;

char g_settings_path[1200];

static const char SETTINGS_NAME[] = "settings.ini";
static const char CHEAT_PREFIX[] = "cheat.";

// settings.ini as last read or written, so that a save writes only what the game changed.
static kept_file g_kept;

// ---- path ---------------------------------------------------------------------------

bool settings_init_path() {
    g_settings_path[0] = 0;
    const char* dir = app_data_dir();
    if (!dir) return false;
    int length = std::snprintf(g_settings_path, sizeof g_settings_path, "%s%s", dir, SETTINGS_NAME);
    if (length < 0 || size_t(length) >= sizeof g_settings_path) {
        std::fprintf(stderr, "warning: the settings path is too long; settings are not kept\n");
        g_settings_path[0] = 0;  // a cut path would name another file
        return false;
    }
    return true;
}

// ---- reading ------------------------------------------------------------------------

// value when lo <= value <= hi, else fallback.
static int32_t in_range_or(long value, long lo, long hi, int32_t fallback) {
    return value >= lo && value <= hi ? int32_t(value) : fallback;
}

static void apply_cheat(const char* name, long value) {
    for (int32_t i = 0; i < nes_cheat_count; i++) {
        const nes_cheat_def& def = nes_cheat_defs[i];
        if (std::strcmp(def.id, name) != 0) continue;
        long largest = def.choice_count > 0 ? def.choice_count : 1;  // on/off cheats: 1
        nes_cheats[i] = uint8_t(value < 0 || value > largest ? 0 : value);
    }
}

static void apply(const char* key, long value) {
    ui_config_t& c = ui_config;
    if (!std::strcmp(key, "volume")) c.volume = int32_t(value < 0 ? 0 : value > 100 ? 100 : value);
    else if (!std::strcmp(key, "integer_scale")) c.integer_scale = value != 0;
    else if (!std::strcmp(key, "filter")) c.filter = in_range_or(value, 0, FILTER_COUNT - 1, FILTER_NONE);
    else if (!std::strcmp(key, "remove_slowdown")) c.remove_slowdown = value != 0;
    else if (!std::strcmp(key, "frame_interp")) c.frame_interp = value != 0;
    else if (!std::strcmp(key, "no_flicker")) c.no_flicker = value != 0;
    else if (!std::strcmp(key, "state_slot")) c.state_slot = in_range_or(value, 1, 4, 1);
    else if (!std::strcmp(key, "bezel")) c.bezel = in_range_or(value, 0, BEZEL_COUNT - 1, BEZEL_PATTERN);
    else if (!std::strcmp(key, "bezel_fit")) c.bezel_fit = in_range_or(value, 0, FIT_COUNT - 1, FIT_AUTO);
    else if (!std::strcmp(key, "quick_skip")) c.quick_skip = value != 0;
    else if (!std::strcmp(key, "fullscreen")) c.fullscreen = value != 0;
    else if (!std::strncmp(key, CHEAT_PREFIX, sizeof CHEAT_PREFIX - 1) && nes_cheat_count > 0)
        apply_cheat(key + sizeof CHEAT_PREFIX - 1, value);
}

// A line is a key of 1 to 127 characters up to the first "=", then a decimal integer
// (leading blanks allowed, anything after it ignored). Blanks around the key belong to it,
// so "volume = 5" names no known key.
void settings_apply_line(const char* line) {
    char key[128];
    long value;
    if (!split_number_line(line, key, sizeof key, &value)) return;
    // Out of int range: the nearest int, which every rule above treats as out of range.
    if (value > INT_MAX || value < INT_MIN) value = value < 0 ? INT_MIN : INT_MAX;
    apply(key, value);
}

// A line holding a NUL byte is no text: skipped.
static void apply_file_line(const char* line, size_t length, int, void*) {
    if (std::strlen(line) == length) settings_apply_line(line);
}

// Without the file (first run, a FIFO or device in its place, one that cannot be read) the
// values stay.
void settings_read_file(const char* path) {
    kept_file kept;
    read_kept_file(path, &kept, apply_file_line, nullptr);
}

// ---- writing ------------------------------------------------------------------------

int settings_format(char* buf, size_t size) {
    const ui_config_t& c = ui_config;
    int n = std::snprintf(buf, size,
                          "volume=%d\ninteger_scale=%d\nfilter=%d\nremove_slowdown=%d\n"
                          "frame_interp=%d\nno_flicker=%d\nstate_slot=%d\nbezel=%d\n"
                          "bezel_fit=%d\nquick_skip=%d\nfullscreen=%d\n",
                          int(c.volume), int(c.integer_scale), int(c.filter),
                          int(c.remove_slowdown), int(c.frame_interp), int(c.no_flicker),
                          int(c.state_slot), int(c.bezel), int(c.bezel_fit), int(c.quick_skip),
                          int(c.fullscreen));
    for (int32_t i = 0; i < nes_cheat_count && n >= 0 && size_t(n) < size; i++) {
        int m = std::snprintf(buf + n, size - size_t(n), "%s%s=%d\n", CHEAT_PREFIX,
                              nes_cheat_defs[i].id, int(nes_cheats[i]));
        n = m < 0 ? -1 : n + m;
    }
    return n >= 0 && size_t(n) < size ? n : -1;
}

// The writer's whole text; empty when it does not fit (which the buffer leaves no room for).
static std::string formatted() {
    char text[4096];
    int length = settings_format(text, sizeof text);
    return length < 0 ? std::string() : std::string(text, size_t(length));
}

bool settings_write_file(const char* path) {
    if (!path || !path[0]) return SDL_SetError("there is no data folder");
    const std::string text = formatted();
    if (text.empty()) return SDL_SetError("the settings do not fit their buffer");
    return save_file_atomically(path, text.data(), text.size());
}

// ---- the file in the data folder ----------------------------------------------------

void load_settings() {
    read_kept_file(g_settings_path, &g_kept, apply_file_line, nullptr);
    g_kept.values = formatted();
}

bool save_settings() {
    const std::string text = formatted();
    if (text.empty()) return SDL_SetError("the settings do not fit their buffer");
    return save_kept_file(g_settings_path, &g_kept, text, false);
}
