// display.ini, the window's placement among the displays, the menu's scale, the cursor rule
// and the window icon: the plain functions under the window's behaviour.
#include <SDL3/SDL.h>
#include <stb_image.h>

#include <string>

#include "host/window.h"
#include "test_support.h"
#include "ui/bezel.h"
#include "ui/display_page.h"
#include "ui/display_settings.h"
#include "ui/settings.h"

namespace {

// Turns the current display_config into the text display.ini would hold, so a test can compare
// every setting in one string. A negative result from display_format becomes a marker that matches
// no expected text, and otherwise the returned count sets the string's length.
std::string formatted() {
    char buf[512];
    int n = display_format(buf, sizeof buf);
    return n < 0 ? "(does not fit)" : std::string(buf, size_t(n));
}

const std::string DEFAULT_TEXT =
    "window_x=0\nwindow_y=0\nwindow_width=0\nwindow_height=0\ntext_size=0\npause_on_focus_loss=1\n"
    "sync_to_display=1\nclean_sound=1\nresume=1\n";

// The defaults' text with the line of key_line's key replaced by key_line ("" for none).
std::string with_line(const std::string& key_line) {
    if (key_line.empty()) return DEFAULT_TEXT;
    std::string key = key_line.substr(0, key_line.find('=') + 1);
    std::string text = DEFAULT_TEXT;
    size_t at = text.find("\n" + key);
    at = text.compare(0, key.size(), key) == 0 ? 0 : at + 1;
    text.replace(at, text.find('\n', at) - at, key_line);
    return text;
}

}  // namespace

// ---- display.ini --------------------------------------------------------------------

TEST(DisplayIni, DefaultsRememberNoWindowAndTurnThePlayersChoicesOn) {
    display_config = DISPLAY_DEFAULTS;
    EXPECT_EQ(formatted(), DEFAULT_TEXT);
}

TEST(DisplayIni, LinesAreClampedAndBadOnesSkipped) {
    struct {
        const char* line;
        const char* changed;  // the one line of the file that differs afterwards; "" for none
    } cases[] = {
        {"window_x=-1920\n", "window_x=-1920"},
        {"window_y=99999999999999999999", "window_y=65535"},
        {"window_width=-5", ""},
        {"window_height=70000", "window_height=65535"},
        {"text_size=10", "text_size=50"},
        {"text_size=1000", "text_size=300"},
        {"pause_on_focus_loss=0", "pause_on_focus_loss=0"},
        {"sync_to_display=0", "sync_to_display=0"},
        {"clean_sound=0\n", "clean_sound=0"},
        {"resume=0", "resume=0"},
        {"resume=7", ""},  // any other number is on
        {"resume=off", ""},
        {"text_size = 150", ""},
        {"text_size=", ""},
        {"volume=5", ""},
    };
    for (const auto& c : cases) {
        display_config = DISPLAY_DEFAULTS;
        display_apply_line(c.line);
        EXPECT_EQ(formatted(), with_line(c.changed)) << c.line;
    }
}

TEST(DisplayIni, WrittenFileReadsBackAndLeavesTheSettingsAlone) {
    display_config = {-300, 40, 1100, 900, 125, false, false, false, false};
    const display_config_t written = display_config;
    ui_config = UI_DEFAULTS;
    std::string path = temp_dir() + "/display.ini";
    ASSERT_TRUE(display_write_file(path.c_str())) << SDL_GetError();
    display_config = DISPLAY_DEFAULTS;
    display_read_file(path.c_str());
    EXPECT_EQ(display_config, written);
    EXPECT_EQ(ui_config, UI_DEFAULTS);  // none of its keys belongs to settings.ini

    // A missing file changes nothing.
    display_read_file((temp_dir() + "/missing.ini").c_str());
    EXPECT_EQ(display_config, written);
    display_config = DISPLAY_DEFAULTS;
}

// ---- placement ----------------------------------------------------------------------

TEST(WindowPlace, SizesShrinkToTheDisplayKeepingTheirShape) {
    // The side that overflows most sets the factor for both: 1280 x 1200 is scaled by 1050 / 1200
    // = 0.875 to 1120 x 1050, and 4000 x 1000 by 1920 / 4000 = 0.48 to 1920 x 480. Smaller sizes
    // are not enlarged.
    const SDL_Rect hd = {0, 0, 1920, 1050};  // a 1080p screen less its panel
    struct {
        int w, h;
        window_box expected;
    } cases[] = {
        {768, 720, {0, 0, 768, 720}},      // 3x fits
        {1280, 1200, {0, 0, 1120, 1050}},  // 5x: as tall as the area, the shape kept
        {4000, 1000, {0, 0, 1920, 480}},   // too wide: as wide as the area
        {1920, 1050, {0, 0, 1920, 1050}},  // exactly the area
    };
    for (const auto& c : cases) EXPECT_EQ(fit_size(c.w, c.h, hd), c.expected) << c.w << " x " << c.h;
}

TEST(WindowPlace, RememberedWindowsStayOnTheirDisplayOrComeBackToThePrimary) {
    // The primary display first, a second one to its left.
    const SDL_Rect areas[] = {{0, 0, 1920, 1050}, {-1280, 0, 1280, 1024}};
    // A window still on a display is moved in by its far edges: x = 1920 - 768 = 1152, y = 1050 -
    // 720 = 330. If too tall, only its height is cut, so 1280 x 1200 becomes 1280 x 1050. One on
    // no display is fitted with its shape kept and then centred: 1120 wide gives x = (1920 - 1120)
    // / 2 = 400.
    struct {
        window_box saved;
        window_box expected;
        const char* why;
    } cases[] = {
        {{100, 80, 1024, 960}, {100, 80, 1024, 960}, "fits where it was"},
        {{-1200, 50, 768, 720}, {-1200, 50, 768, 720}, "on the second display"},
        {{1500, 600, 768, 720}, {1152, 330, 768, 720}, "partly off the right and bottom: moved in"},
        {{-100, 100, 1280, 1200}, {0, 0, 1280, 1050}, "taller than the area: cut to it, kept inside"},
        {{5000, 3000, 768, 720}, {576, 165, 768, 720}, "its display is gone: centred on the primary"},
        {{5000, 3000, 1280, 1200}, {400, 0, 1120, 1050}, "gone and too large: fitted, then centred"},
    };
    for (const auto& c : cases) EXPECT_EQ(place_remembered(c.saved, areas, 2), c.expected) << c.why;
}

// ---- the menu's scale ---------------------------------------------------------------

TEST(MenuScale, FollowsTheDisplayTheTextSizeAndTheWindowHeight) {
    // In the automatic rows the larger of the display's scale and the height over 720 wins: 1080 /
    // 720 = 1.5 beats 1 but not 2. A chosen size is a percentage of the display's scale and
    // ignores the height: 2.0 at 75 gives 1.5 even at 2160. A display scale of 0 counts as 1.
    struct {
        float display_scale;
        int32_t text_size;
        float out_h;
        float expected;
    } cases[] = {
        {1.0f, TEXT_SIZE_AUTO, 720, 1.0f},    // the default window
        {1.0f, TEXT_SIZE_AUTO, 1080, 1.5f},   // 1080p fullscreen: larger than 13 pixels
        {2.0f, TEXT_SIZE_AUTO, 1080, 2.0f},   // the display's scale when that is more
        {1.0f, TEXT_SIZE_AUTO, 480, 1.0f},    // never below the display's scale
        {1.0f, 150, 1080, 1.5f},
        {2.0f, 75, 2160, 1.5f},
        {0.0f, 100, 720, 1.0f},               // SDL without a scale
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(wanted_menu_scale(c.display_scale, c.text_size, c.out_h), c.expected)
            << c.display_scale << " " << c.text_size << " " << c.out_h;
}

TEST(MenuScale, ShrinksToFitTheWindowButNotBelowReadable) {
    // A menu of 600 x 800 at scale 1.
    EXPECT_FLOAT_EQ(fitted_menu_scale(2.0f, 600, 800, 1920, 1080), 1.35f);  // height limits
    // The smaller ratio decides: 900 / 600 = 1.5 against 4000 / 800 = 5.
    EXPECT_FLOAT_EQ(fitted_menu_scale(2.0f, 600, 800, 900, 4000), 1.5f);    // width limits
    // The window would allow 1080 / 800 = 1.35, but the wanted scale is an upper limit.
    EXPECT_FLOAT_EQ(fitted_menu_scale(1.0f, 600, 800, 1920, 1080), 1.0f);   // room enough
    // Fitting would need 240 / 800 = 0.3, so the lower limit wins even though the menu is then
    // larger than the window.
    EXPECT_FLOAT_EQ(fitted_menu_scale(1.0f, 600, 800, 256, 240), MENU_SCALE_MIN);
    // A menu size of zero gives no ratio to work with, so the wanted scale passes through
    // unchanged.
    EXPECT_FLOAT_EQ(fitted_menu_scale(1.5f, 0, 0, 256, 240), 1.5f);         // not measured yet
}

// ---- cursor and icon ----------------------------------------------------------------

TEST(WindowCursor, HiddenOnlyOverFullscreenPlayAfterAMomentWithoutMovement) {
    // The first two rows pin the boundary: exactly CURSOR_IDLE_MS without movement hides the
    // cursor, one millisecond less does not.
    struct {
        bool fullscreen, menu_open;
        uint64_t now, moved;
        bool hidden;
    } cases[] = {
        {true, false, 10000, 10000 - CURSOR_IDLE_MS, true},
        {true, false, 10000, 10000 - CURSOR_IDLE_MS + 1, false},  // moved a moment ago
        {true, true, 10000, 0, false},                            // the menu wants the mouse
        {false, false, 10000, 0, false},                          // a window keeps it
    };
    for (const auto& c : cases)
        EXPECT_EQ(cursor_hidden(c.fullscreen, c.menu_open, c.now, c.moved), c.hidden)
            << c.fullscreen << c.menu_open << " " << c.now - c.moved;
}

TEST(WindowIcon, IsTheMoonSquareOfTheNightCity) {
    int w = 0, h = 0, channels = 0;
    // The final 4 makes stb_image deliver four bytes per pixel whatever the file stores, which the
    // offsets below depend on; channels receives the file's own count.
    stbi_uc* city = stbi_load_from_memory(night_city_png, night_city_png_len, &w, &h, &channels, 4);
    ASSERT_NE(city, nullptr);
    std::vector<uint8_t> icon(ICON_SIDE * ICON_SIDE * 4);
    ASSERT_TRUE(cut_icon(city, w, h, icon.data()));
    int distinct = 0;
    // Steps of 9 and 7 sample the square instead of comparing each pixel.
    for (int y = 0; y < ICON_SIDE; y += 9) {
        for (int x = 0; x < ICON_SIDE; x += 7) {
            const uint8_t* in = city + ((ICON_TOP + y) * w + ICON_LEFT + x) * 4;
            const uint8_t* out = icon.data() + (y * ICON_SIDE + x) * 4;
            EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(in, in + 4)) << x << "," << y;
            // Counts samples whose red, green or blue differs from the icon's top left pixel, not
            // the number of different colours.
            distinct += out[0] != icon[0] || out[1] != icon[1] || out[2] != icon[2];
        }
    }
    EXPECT_GT(distinct, 20) << "a square of one colour is no icon";
    // An image one column too narrow for the square must be refused.
    EXPECT_FALSE(cut_icon(city, ICON_LEFT + ICON_SIDE - 1, h, icon.data()));
    stbi_image_free(city);
}
