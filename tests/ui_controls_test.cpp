// The Controls page in a real window (under a virtual X server), driven as a player would:
// synthetic key events and SDL's virtual gamepad go through the host's own event handling,
// Dear ImGui's navigation chooses "Add", and the next press becomes the binding. Closing the
// menu writes controls.ini, which a restart reads back. Leaves the page's screenshot in the
// build folder (controls.png, the README's picture).
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/controls.h"
#include "host/controls_link.h"
#include "host/frame.h"
#include "host/host.h"
#include "host/video.h"
#include "test_pad.h"
#include "test_support.h"
#include "ui/controls_page.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = use_private_folders();

std::vector<uint8_t> game;

const auto* const environment = menu_window_environment(
    1280, 720,
    [] {
        ui_config.fullscreen = false;
        game = stand_in_frame();
    },
    controls_connect);

// One presented frame of the paused game: the host's events, then the picture and menu.
void frame(const std::string& shot = "") {
    handle_events(1);
    upload(game.data(), 256, 240);
    if (shot.empty()) return present();
    draw_window();
    EXPECT_NE(save_screenshot_png(G.renderer, shot), "") << SDL_GetError();
    SDL_RenderPresent(G.renderer);
}

void key(SDL_Scancode sc, bool down) { push_key(sc, down); }

// A key pressed and released, a frame after each.
void press(SDL_Scancode sc) {
    key(sc, true);
    frame();
    key(sc, false);
    frame();
}

// Frames until done() or about two seconds of them.
bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 120 && !done(); i++) {
        frame();
        SDL_Delay(16);
    }
    return done();
}

std::string file_text(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class ControlsPage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove(g_controls_path);
        controls = controls_defaults();
        ui_toggle();
        ASSERT_TRUE(ui_is_open());
        controls_page_open();
        for (int i = 0; i < 4; i++) frame();
    }
    void TearDown() override {
        if (ui_is_open()) ui_toggle();
        controls = controls_defaults();
    }
};

}  // namespace

TEST_F(ControlsPage, RebindingWithTheKeyboardIsKeptAndTheGameSeesIt) {
    ASSERT_NE(g_controls_path[0], 0) << "no data folder";
    frame("controls_defaults");
    // The options' hints name the keys in use.
    EXPECT_STREQ(controls_keys_hint(ACTION_MENU), "Esc / F1");
    EXPECT_STREQ(controls_keys_hint(ACTION_SAVE_SLOT), "F5");
    EXPECT_STREQ(controls_key_and_pad_hint(ACTION_QUICK_SKIP), "Tab / R1");
    EXPECT_STREQ(controls_key_and_pad_hint(ACTION_FAST_FORWARD), "F / R2");
    // Return on the focused "Add" of A, then M: M is A's.
    controls_page_focus_add(ACTION_A);
    frame();
    press(SDL_SCANCODE_RETURN);
    ASSERT_EQ(controls_page_capturing(), ACTION_A);
    frame("controls_waiting");
    // The bindings beside a waiting "Add" keep the room they had.
    ImGuiTable* table = ImGui::TableFindByID(ImGui::FindWindowByName("Velvet Comet - Options")->GetID("bindings"));
    ASSERT_NE(table, nullptr);
    const float waiting_width = table->Columns[1].WidthGiven;
    press(SDL_SCANCODE_M);
    EXPECT_EQ(controls_page_capturing(), ACTION_NONE);
    frame();
    EXPECT_EQ(table->Columns[1].WidthGiven, waiting_width);
    EXPECT_EQ(bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_M}), ACTION_A);
    EXPECT_TRUE(ui_is_open());

    // Escape while waiting cancels the wait and leaves the menu open.
    controls_page_focus_add(ACTION_B);
    frame();
    press(SDL_SCANCODE_RETURN);
    ASSERT_EQ(controls_page_capturing(), ACTION_B);
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(controls_page_capturing(), ACTION_NONE);
    EXPECT_TRUE(ui_is_open());
    EXPECT_EQ(bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_ESCAPE}), ACTION_MENU);

    // A key bound elsewhere moves: X from A to B. F5 is taken as a binding, not a save.
    controls_page_focus_add(ACTION_B);
    frame();
    press(SDL_SCANCODE_RETURN);
    press(SDL_SCANCODE_X);
    EXPECT_EQ(bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_X}), ACTION_B);
    controls_page_focus_add(ACTION_SCREENSHOT);
    frame();
    press(SDL_SCANCODE_RETURN);
    press(SDL_SCANCODE_F5);
    EXPECT_EQ(bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_F5}), ACTION_SCREENSHOT);
    EXPECT_EQ(ui_take_request(), UI_REQUEST_NONE);
    EXPECT_STREQ(controls_keys_hint(ACTION_SAVE_SLOT), "no key");
    EXPECT_STREQ(controls_keys_hint(ACTION_SCREENSHOT), "F12 / F5");

    // Closing the menu writes the file; the game reads the new keys and not the old.
    frame("controls");
    ui_toggle();
    std::string text = file_text(g_controls_path);
    EXPECT_TRUE(has_line(text, "a=K,pad:south,M")) << text;
    EXPECT_TRUE(has_line(text, "b=Z,J,pad:west,pad:east,X")) << text;
    EXPECT_TRUE(has_line(text, "save_slot=")) << text;
    bool held[SDL_SCANCODE_COUNT] = {};
    held[SDL_SCANCODE_M] = true;
    EXPECT_EQ(keyboard_buttons(held, SDL_SCANCODE_COUNT), PAD_A);
    held[SDL_SCANCODE_M] = false;
    held[SDL_SCANCODE_X] = true;
    EXPECT_EQ(keyboard_buttons(held, SDL_SCANCODE_COUNT), PAD_B);

    // A restart reads them back.
    const controls_t before = controls;
    controls = controls_defaults();
    load_controls();
    EXPECT_TRUE(controls == before);
}

TEST_F(ControlsPage, TheMenusLastKeyStays) {
    int32_t from;
    ASSERT_EQ(binding_add(&controls, ACTION_A, binding{BIND_KEY, 0, SDL_SCANCODE_ESCAPE}, &from), BIND_MOVED);
    // F1 is now the menu's only key: pressing it for another action leaves it there.
    controls_page_focus_add(ACTION_START);
    frame();
    press(SDL_SCANCODE_RETURN);
    press(SDL_SCANCODE_F1);
    EXPECT_EQ(bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_F1}), ACTION_MENU);
    EXPECT_TRUE(ui_is_open());
    EXPECT_FALSE(menu_keeps_a_key(controls, binding{BIND_KEY, 0, SDL_SCANCODE_F1}));
}

TEST_F(ControlsPage, RebindingWithTheGamepadAlone) {
    SDL_JoystickID id = attach_test_pad();
    ASSERT_NE(id, 0u) << SDL_GetError();
    ASSERT_TRUE(frames_until([] { return G.gamepad != nullptr; }));
    SDL_Joystick* stick = SDL_GetGamepadJoystick(G.gamepad);
    auto set = [&](SDL_GamepadButton b, bool down) { SDL_SetJoystickVirtualButton(stick, int(b), down); };
    // The virtual pad's triggers rest halfway unless told; a real one's rest released.
    for (SDL_GamepadAxis a : {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER})
        SDL_SetJoystickVirtualAxis(stick, a, SDL_JOYSTICK_AXIS_MIN);
    frame();

    // The pad's south button chooses the focused "Add"; its north button is then bound.
    controls_page_focus_add(ACTION_A);
    frame();
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_A; }));
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);
    frame();
    set(SDL_GAMEPAD_BUTTON_NORTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_NONE; }));
    set(SDL_GAMEPAD_BUTTON_NORTH, false);
    EXPECT_EQ(bound_action(controls, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_NORTH}), ACTION_A);
    // The press that was bound did not also choose a button of the page.
    for (int i = 0; i < 10; i++) frame();
    EXPECT_EQ(controls_page_capturing(), ACTION_NONE);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);

    // A trigger pulled while waiting binds its direction.
    controls_page_focus_add(ACTION_B);
    frame();
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_B; }));
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);
    frame();
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_NONE; }));
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    EXPECT_EQ(bound_action(controls, binding{BIND_AXIS, 1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER}), ACTION_B);

    // South pressed for B moves it there from A.
    controls_page_focus_add(ACTION_B);
    frame();
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_B; }));
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);
    frame();
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_NONE; }));
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);
    EXPECT_EQ(bound_action(controls, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_SOUTH}), ACTION_B);

    // The east button cancels a wait, and without one goes back to the options.
    controls_page_focus_add(ACTION_START);
    frame();
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_START; }));
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);
    frame();
    set(SDL_GAMEPAD_BUTTON_EAST, true);
    frame();
    set(SDL_GAMEPAD_BUTTON_EAST, false);
    EXPECT_TRUE(frames_until([] { return controls_page_capturing() == ACTION_NONE; }));
    EXPECT_EQ(bound_action(controls, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_EAST}), ACTION_B);
    EXPECT_TRUE(controls_page_is_open());
    for (int i = 0; i < 10; i++) frame();
    set(SDL_GAMEPAD_BUTTON_EAST, true);
    frame();
    set(SDL_GAMEPAD_BUTTON_EAST, false);
    frame();
    EXPECT_FALSE(controls_page_is_open());
    EXPECT_TRUE(ui_is_open());

    // The game's byte: north is A now, south is B.
    ui_toggle();
    set(SDL_GAMEPAD_BUTTON_NORTH, true);
    frame();
    EXPECT_EQ(read_keyboard(), PAD_A);
    set(SDL_GAMEPAD_BUTTON_NORTH, false);
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(read_keyboard(), PAD_B);
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);

    SDL_CloseGamepad(G.gamepad);
    G.gamepad = nullptr;
    SDL_DetachVirtualJoystick(id);
    frame();
}

TEST_F(ControlsPage, ABindingsButtonRemovesItAndResetBringsTheDefaultsBack) {
    // Left of A's "Add" is its last binding, the pad's south button.
    controls_page_focus_add(ACTION_A);
    frame();
    press(SDL_SCANCODE_LEFT);
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(bound_action(controls, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_SOUTH}), ACTION_NONE);
    EXPECT_EQ(controls.actions[ACTION_A].count, 2);
    controls.time.rewind_seconds = 5;

    // End reaches the last row, which starts with "Reset to defaults" left of "Back".
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_LEFT);
    press(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(controls == controls_defaults());
    EXPECT_TRUE(controls_page_is_open());
}
