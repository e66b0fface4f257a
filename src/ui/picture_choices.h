// The picture's choices, each kept once: the filters, the backgrounds around the picture
// and how a custom background is fitted. Their values are those of settings.ini; the
// settings reader's ranges, the menu's lists, the host's filters and the tests' loops all
// count from the lists below, so a new filter is its row here, its function in the host's
// video output and its test.
#pragma once

#include <cstdint>
#include <iterator>

// ---- data ---------------------------------------------------------------------------

// A choice as the menu names it, and as a word for files and benchmark columns.
struct picture_choice {
    const char* name;  // the menu's label
    const char* id;    // one lower-case word ("scale2x")
};

// Values of the filter setting; any other value draws as FILTER_NONE.
enum : int32_t { FILTER_NONE = 0, FILTER_SCALE2X = 1, FILTER_SCALE3X = 2, FILTER_CRT = 3, FILTER_COUNT };

inline constexpr picture_choice FILTER_CHOICES[] = {
    {"None (sharp pixels)", "none"},
    {"Scale2x (smooth edges)", "scale2x"},
    {"Scale3x (smooth edges)", "scale3x"},
    {"CRT scanlines", "crt"},
};
static_assert(std::size(FILTER_CHOICES) == FILTER_COUNT, "one row per filter");

// Values of the bezel setting; any other value draws the pattern (and the menu names it
// as the night city, the default).
enum : int32_t { BEZEL_PATTERN = 0, BEZEL_CUSTOM = 1, BEZEL_BLACK = 2, BEZEL_NIGHT_CITY = 3, BEZEL_COUNT };

inline constexpr picture_choice BEZEL_CHOICES[] = {
    {"Pattern (built-in)", "pattern"},
    {"Custom image", "custom"},
    {"Black bars", "black"},
    {"Night city (built-in)", "night_city"},
};
static_assert(std::size(BEZEL_CHOICES) == BEZEL_COUNT, "one row per background");

// The order in which the menu's Background list offers them: each exactly once.
inline constexpr int32_t BEZEL_MENU_ORDER[] = {BEZEL_NIGHT_CITY, BEZEL_PATTERN, BEZEL_CUSTOM, BEZEL_BLACK};
static_assert(std::size(BEZEL_MENU_ORDER) == BEZEL_COUNT, "the list offers every background");

constexpr bool each_once(const int32_t* order, int32_t count) {
    for (int32_t v = 0; v < count; v++) {
        int32_t seen = 0;
        for (int32_t i = 0; i < count; i++) seen += order[i] == v;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(each_once(BEZEL_MENU_ORDER, BEZEL_COUNT), "the list offers every background once");

// Values of bezel_fit, for the custom picture; any other value fills.
enum : int32_t { FIT_AUTO = 0, FIT_FILL = 1, FIT_REPEAT = 2, FIT_COUNT };

inline constexpr picture_choice FIT_CHOICES[] = {
    {"Auto", "auto"},
    {"Fill (artwork)", "fill"},
    {"Repeat (patterns)", "repeat"},
};
static_assert(std::size(FIT_CHOICES) == FIT_COUNT, "one row per fit");
