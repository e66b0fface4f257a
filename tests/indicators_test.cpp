// The on-screen indicators in a real window (run under a virtual X server): what each says,
// where it sits, that the menu hides it and screenshots leave it out, and the toasts of a
// gamepad plugged in or out while the game runs. Leaves a screenshot of the fast-forward
// mark in the build folder.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <string>
#include <vector>

#include "host/frame.h"
#include "host/host.h"
#include "host/indicators.h"
#include "host/palette.h"
#include "host/slots.h"
#include "host/video.h"
#include "host/window.h"
#include "runtime/ppu.h"
#include "test_pad.h"
#include "test_support.h"
#include "ui/display_settings.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace {

const std::string data_home = use_private_folders();

const int WIN_W = 1280, WIN_H = 720;
const double NTSC_HZ = 60.0988138;
SDL_Renderer*& renderer = G.renderer;
std::vector<uint8_t> game;  // colour indices of the stand-in game frame

const auto* const environment = menu_window_environment(WIN_W, WIN_H, [] { game = stand_in_frame(); });

class Indicators : public ::testing::Test {
protected:
    void SetUp() override {
        load_rom_or_fail(test_rom_path("host_window"));
        power_on_default();
        ui_config = UI_DEFAULTS;
        display_config = DISPLAY_DEFAULTS;
        if (ui_is_open()) ui_toggle();
        indicators_frame_start();
    }
};

// One presented frame of the game (a stand-in picture) as the host draws it, read back
// before it is shown.
SDL_Surface* drawn_frame(const std::string& shot = "") {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ui_process_event(&e);
    upload(game.data(), 256, 240);
    draw_window();
    if (!shot.empty()) {
        EXPECT_NE(save_screenshot_png(renderer, shot), "") << SDL_GetError();
    }
    SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
    SDL_RenderPresent(renderer);
    return s;
}

// Pixels near white in the window's upper right corner, where the marks go.
int marks_in_corner(SDL_Surface* s) {
    int n = 0;
    for (int y = 0; y < 80; y++)
        for (int x = s->w - 200; x < s->w; x++) {
            uint8_t r, g, b, a;
            SDL_ReadSurfacePixel(s, x, y, &r, &g, &b, &a);
            n += r > 200 && g > 200 && b > 200;
        }
    SDL_DestroySurface(s);
    return n;
}

bool indicator_window_shown() {
    ImGuiWindow* w = ImGui::FindWindowByName("##indicator");
    return w && w->Active;
}

void set_frame_count(uint64_t count) {
    uint64_t size;
    nes_ppu_state(&size)->frame_count = count;
}

}  // namespace

TEST(IndicatorText, EachStateItsMarkAndWords) {
    struct {
        bool rewinding;
        uint64_t back;
        bool fast_forward;
        int32_t speed;
        bool paused;
        indicator_kind kind;
        const char* text;
    } cases[] = {
        {false, 0, false, 4, false, INDICATOR_NONE, ""},
        {true, 0, false, 4, false, INDICATOR_REWIND, "-0.0 s"},
        {true, 120, false, 4, false, INDICATOR_REWIND, "-2.0 s"},
        {true, 3606, false, 4, false, INDICATOR_REWIND, "-60.0 s"},
        {false, 0, true, 4, false, INDICATOR_FAST_FORWARD, "4x"},
        {false, 0, true, 8, true, INDICATOR_FAST_FORWARD, "8x"},  // fast-forward is what the player sees
        {true, 60, true, 2, true, INDICATOR_REWIND, "-1.0 s"},
        {false, 0, false, 4, true, INDICATOR_PAUSED, "Paused"},
    };
    for (const auto& c : cases) {
        const indicator d = indicator_for(c.rewinding, c.back, NTSC_HZ, c.fast_forward, c.speed, c.paused);
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_STREQ(d.text, c.text);
    }
}

TEST_F(Indicators, FastForwardShowsItsMarkInTheUpperRightAndNothingElseStartsAFrame) {
    // Nothing to show: no Dear ImGui frame at all.
    marks_in_corner(drawn_frame());
    const int frames = ImGui::GetFrameCount();
    EXPECT_EQ(marks_in_corner(drawn_frame()), 0);
    EXPECT_EQ(ImGui::GetFrameCount(), frames);

    indicators_fast_forward(4);
    for (int i = 0; i < 3; i++) marks_in_corner(drawn_frame());
    EXPECT_GT(marks_in_corner(drawn_frame("indicator_fast_forward")), 20);
    ImGuiWindow* w = ImGui::FindWindowByName("##indicator");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Pos.x + w->Size.x, WIN_W - INDICATOR_MARGIN, 0.5);
    EXPECT_NEAR(w->Pos.y, INDICATOR_MARGIN, 0.5);
    EXPECT_LT(w->Size.x, WIN_W / 8) << "small";

    // The next frame plays at normal speed: the mark goes.
    indicators_frame_start();
    EXPECT_EQ(marks_in_corner(drawn_frame()), 0);
}

TEST_F(Indicators, TheMenuHidesThem) {
    indicators_fast_forward(4);
    marks_in_corner(drawn_frame());
    EXPECT_TRUE(indicator_window_shown());
    ui_toggle();
    for (int i = 0; i < 3; i++) marks_in_corner(drawn_frame());
    EXPECT_FALSE(indicator_window_shown());
    ui_toggle();
    marks_in_corner(drawn_frame());
    EXPECT_TRUE(indicator_window_shown());
}

// F5 and F9 work with the menu open, and their toast says what they did: it is drawn in
// front of the menu, not behind it where the options show through it.
TEST_F(Indicators, AToastWithTheMenuOpenIsInFrontOfIt) {
    ui_toggle();
    for (int i = 0; i < 3; i++) SDL_DestroySurface(drawn_frame());
    ui_toast("Saved to slot 1");
    SDL_DestroySurface(drawn_frame());
    // The player moves about the options (a key, a click): the menu comes to the front.
    ImGuiWindow* menu = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(menu, nullptr);
    ImGui::FocusWindow(menu);
    for (int i = 0; i < 3; i++) SDL_DestroySurface(drawn_frame());
    ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->Active && menu->Active);
    EXPECT_GT(ImGui::FindWindowDisplayIndex(toast), ImGui::FindWindowDisplayIndex(menu));
    ui_toggle();
    ui_toast_for("", 0);
}

TEST_F(Indicators, RewindingCountsBackFromWhereItBegan) {
    set_frame_count(1000);
    indicators_rewinding();
    EXPECT_STREQ(indicators_now().text, "-0.0 s");
    for (uint64_t f = 999; f >= 880; f--) {
        indicators_frame_start();
        indicators_rewinding();
        set_frame_count(f);
    }
    EXPECT_EQ(indicators_now().kind, INDICATOR_REWIND);
    EXPECT_STREQ(indicators_now().text, "-2.0 s");
    // Played on, then rewound again: counted from the new start.
    indicators_frame_start();
    set_frame_count(1100);
    indicators_frame_start();
    indicators_rewinding();
    set_frame_count(1040);
    EXPECT_STREQ(indicators_now().text, "-1.0 s");
    marks_in_corner(drawn_frame("indicator_rewind"));
}

TEST_F(Indicators, PausedWhileTheWindowHasLostTheFocus) {
    SDL_Event e = {};
    e.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
    window_note_event(&e);
    e.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    window_note_event(&e);
    EXPECT_EQ(indicators_now().kind, INDICATOR_PAUSED);
    EXPECT_GT(marks_in_corner(drawn_frame("indicator_paused")), 20);
    display_config.pause_on_focus_loss = false;  // the game plays on: nothing to say
    EXPECT_EQ(indicators_now().kind, INDICATOR_NONE);
    e.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
    window_note_event(&e);
}

TEST_F(Indicators, ScreenshotsHoldTheGamesPictureOnly) {
    indicators_fast_forward(4);
    marks_in_corner(drawn_frame());
    ASSERT_TRUE(indicator_window_shown());
    const std::string dir = temp_dir() + "/shots/";
    char path[1200];
    ASSERT_TRUE(save_new_screenshot(dir.c_str(), 1, path, sizeof path)) << SDL_GetError();
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load(path, &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 240);
    const uint8_t* frame = nes_ppu_framebuffer();
    int wrong = 0;
    for (int i = 0; i < 256 * 240; i++) {
        const uint32_t c = PALETTE[frame[i] & 0x3F];
        wrong += rgb[3 * i] != (c >> 16 & 0xFF) || rgb[3 * i + 1] != (c >> 8 & 0xFF) || rgb[3 * i + 2] != (c & 0xFF);
    }
    stbi_image_free(rgb);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Indicators, AGamepadPluggedInOrOutWhilePlayingIsToldByAToast) {
    // A pad there at start is taken without a word, also when another loop (the welcome
    // screen's) took the event that reported it.
    const SDL_JoystickID first = attach_test_pad();
    ASSERT_NE(first, 0u) << SDL_GetError();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    handle_events(1);
    ASSERT_NE(G.gamepad, nullptr);
    EXPECT_STREQ(ui_toast_text(), "");

    ASSERT_TRUE(SDL_DetachVirtualJoystick(first));
    handle_events(2);
    EXPECT_EQ(G.gamepad, nullptr);
    EXPECT_STREQ(ui_toast_text(), "Gamepad disconnected: Test pad");

    const SDL_JoystickID second = attach_test_pad();
    handle_events(3);
    ASSERT_NE(G.gamepad, nullptr);
    EXPECT_STREQ(ui_toast_text(), "Gamepad connected: Test pad");

    ui_toast("something else");
    const SDL_JoystickID third = attach_test_pad();  // not the one in use: nothing to tell
    handle_events(4);
    EXPECT_STREQ(ui_toast_text(), "something else");
    SDL_DetachVirtualJoystick(third);
    handle_events(5);
    EXPECT_STREQ(ui_toast_text(), "something else");
    SDL_DetachVirtualJoystick(second);
    handle_events(6);
    EXPECT_EQ(G.gamepad, nullptr);
}

// With two pads plugged in, unplugging the one in use hands the game to the other, and the
// toast names both: the player is not left without a pad while one is still there.
TEST_F(Indicators, UnpluggingThePadInUseHandsTheGameToAnotherStillThere) {
    const SDL_JoystickID first = attach_test_pad();
    handle_events(1);
    const SDL_JoystickID second = attach_test_pad();
    handle_events(2);
    ASSERT_NE(G.gamepad, nullptr);
    ASSERT_EQ(SDL_GetGamepadID(G.gamepad), first);

    ASSERT_TRUE(SDL_DetachVirtualJoystick(first));
    handle_events(3);
    ASSERT_NE(G.gamepad, nullptr);
    EXPECT_EQ(SDL_GetGamepadID(G.gamepad), second);
    EXPECT_STREQ(ui_toast_text(), "Gamepad disconnected: Test pad\nNow using: Test pad");

    SDL_DetachVirtualJoystick(second);
    handle_events(4);
    EXPECT_EQ(G.gamepad, nullptr);
    EXPECT_STREQ(ui_toast_text(), "Gamepad disconnected: Test pad");
}
