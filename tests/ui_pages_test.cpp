// The menu's pages in a real window (under a virtual X server) at the sizes players use, a
// 1x window to 1080p, driven through the host's own event handling: the options and the
// Controls page fit the window's width and the page keeps its prompt in view, the keyboard
// starts at the top, every page starts at its top and shows at its own size from its first
// frame and takes the keyboard from it, the options come back as they were left, Escape on a
// question answers it as the pad's B does, the button that closes the menu leaves the rest
// of its press out of the game, toasts keep off the menu's rows, and the automatic text size
// settles, at the centre. Leaves screenshots in the build folder.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "host/controls.h"
#include "host/controls_link.h"
#include "host/frame.h"
#include "host/host.h"
#include "host/video.h"
#include "runtime/run.h"
#include "test_pad.h"
#include "test_support.h"
#include "ui/controls_page.h"
#include "ui/display_settings.h"
#include "ui/picture_choices.h"
#include "ui/start_over.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace {

const std::string data_home = use_private_folders();
std::vector<uint8_t> game;

const auto* const environment = menu_window_environment(1280, 720, [] { game = stand_in_frame(); }, controls_connect);

ImGuiWindow* menu_window() { return ImGui::FindWindowByName("Velvet Comet - Options"); }

ImGuiID nav_id() { return ImGui::GetCurrentContext()->NavId; }

// One presented frame of the paused game as the host draws it; look, when given, sees what
// was drawn before it is shown.
void frame(const std::function<void(SDL_Surface*)>& look = nullptr, const std::string& shot = "") {
    handle_events(1);
    upload(game.data(), 256, 240);
    draw_window();
    if (!shot.empty()) {
        EXPECT_NE(save_screenshot_png(G.renderer, shot), "") << SDL_GetError();
    }
    if (look) {
        SDL_Surface* s = SDL_RenderReadPixels(G.renderer, nullptr);
        EXPECT_NE(s, nullptr) << SDL_GetError();
        if (s) look(s);
        SDL_DestroySurface(s);
    }
    SDL_RenderPresent(G.renderer);
}

void frames(int n) {
    for (int i = 0; i < n; i++) frame();
}

void key(SDL_Scancode sc, bool down) { push_key(sc, down); }

// A key pressed and released, a frame after each.
void press(SDL_Scancode sc, int times = 1) {
    for (int i = 0; i < times; i++) {
        key(sc, true);
        frame();
        key(sc, false);
        frame();
    }
}

void set_window_size(int w, int h) {
    SDL_SetWindowSize(G.window, w, h);
    SDL_SyncWindow(G.window);
    frames(12);  // measured, scaled to fit, measured again
}

// The keyboard at the closing rows' button with this label: from the last row up, across
// each row. False when it is not there.
bool keyboard_to_button(const char* label) {
    ImGuiWindow* w = menu_window();
    if (!w) return false;
    const ImGuiID id = w->GetID(label);
    for (int up = 0; up < 4; up++) {
        press(SDL_SCANCODE_END);
        press(SDL_SCANCODE_UP, up);
        press(SDL_SCANCODE_LEFT, 4);
        for (int right = 0; right < 5 && nav_id() != id; right++) press(SDL_SCANCODE_RIGHT);
        if (nav_id() == id) return true;
    }
    return false;
}

// The question of "Start over...", opened with the keyboard (the frame that opens it is the
// last one drawn).
bool open_the_question() {
    if (!keyboard_to_button("Start over...")) return false;
    key(SDL_SCANCODE_RETURN, true);
    frame();
    key(SDL_SCANCODE_RETURN, false);
    return true;
}

// How many pixels inside the box are of the prompt's amber, dimmed or blended as text is.
int amber_pixels(SDL_Surface* s, const ImRect& box) {
    int n = 0;
    for (int y = std::max(0, int(box.Min.y)); y < std::min(s->h, int(box.Max.y)); y++) {
        for (int x = std::max(0, int(box.Min.x)); x < std::min(s->w, int(box.Max.x)); x++) {
            uint8_t r, g, b, a;
            SDL_ReadSurfacePixel(s, x, y, &r, &g, &b, &a);
            n += r > 120 && g > r * 6 / 10 && g < r * 9 / 10 && b < r / 2;
        }
    }
    return n;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        controls = controls_defaults();
        ui_config = UI_DEFAULTS;
        ui_config.fullscreen = false;
        ui_config.bezel = BEZEL_BLACK;  // nothing amber around the picture
        display_config = DISPLAY_DEFAULTS;
        ui_toast_for("", 0);
        ui_set_start_over([](void*) {});
        nes_take_safe_point();
        frame();
    }
    void TearDown() override {
        if (ui_is_open()) ui_toggle();
        ui_set_start_over(nullptr);
        nes_take_safe_point();
        display_config = DISPLAY_DEFAULTS;
        SDL_SetWindowSize(G.window, 1280, 720);
        SDL_SyncWindow(G.window);
        frame();
    }
};

std::string size_name(int w, int h, int32_t text_size) {
    return std::to_string(w) + "x" + std::to_string(h) + "_text_" + std::to_string(text_size);
}

}  // namespace

// At every window size and text size the options and the Controls page are no wider than
// the window, the page also while the last action's "Add" has the keyboard; the prompt of a wait shows, wherever the
// page is scrolled.
TEST_F(Pages, ControlsPageFitsTheWidthAndShowsItsPrompt) {
    const struct {
        int w, h;
        int32_t text_size;
    } cases[] = {
        {256, 240, TEXT_SIZE_AUTO}, {256, 240, 100}, {256, 240, 200},   {512, 480, TEXT_SIZE_AUTO},
        {512, 480, 150},            {1280, 720, TEXT_SIZE_AUTO},         {1920, 1080, TEXT_SIZE_AUTO},
        {1920, 1080, 200},
    };
    for (const auto& c : cases) {
        const std::string name = size_name(c.w, c.h, c.text_size);
        SCOPED_TRACE(name);
        display_config.text_size = c.text_size;
        ui_toggle();
        set_window_size(c.w, c.h);
        ImGuiWindow* w = menu_window();
        ASSERT_NE(w, nullptr);
        frame(nullptr, "options_" + name);
        EXPECT_EQ(w->ScrollMax.x, 0) << "the options are wider than the window";
        controls_page_open();
        frames(4);
        controls_page_focus_add(ACTION_FAST_FORWARD);
        frames(2);
        EXPECT_EQ(w->ScrollMax.x, 0) << "wider than the window";
        EXPECT_EQ(w->Scroll.x, 0);
        EXPECT_GE(w->Pos.x, 0);
        EXPECT_LE(w->Pos.x + w->Size.x, float(c.w));

        press(SDL_SCANCODE_RETURN);
        ASSERT_EQ(controls_page_capturing(), ACTION_FAST_FORWARD);
        frames(2);
        int amber = 0;
        frame([&](SDL_Surface* s) { amber = amber_pixels(s, w->InnerRect); }, "controls_waiting_" + name);
        // The waiting "..." alone is a few pixels; the prompt's line is many.
        EXPECT_GT(amber, 60) << "no prompt in view";
        EXPECT_EQ(w->ScrollMax.x, 0);
        press(SDL_SCANCODE_ESCAPE);
        EXPECT_EQ(controls_page_capturing(), ACTION_NONE);
        EXPECT_TRUE(ui_is_open());
        ui_toggle();
    }
}

// The menu opens at the top, and the keyboard with it: the row it was at when the menu
// closed, out of view below, is forgotten, and the first arrow goes to the first row rather
// than back down to it.
TEST_F(Pages, TheKeyboardStartsAtTheTopWhenTheMenuOpens) {
    set_window_size(256, 240);
    ui_toggle();
    frames(8);
    ASSERT_TRUE(keyboard_to_button("Start over..."));
    ImGuiWindow* menu = menu_window();
    ASSERT_GT(menu->Scroll.y, 0);
    ui_toggle();
    frame();
    ui_toggle();
    frames(3);
    EXPECT_EQ(nav_id(), 0u) << "still at the row it was left at";
    press(SDL_SCANCODE_DOWN);
    EXPECT_NE(nav_id(), 0u);
    EXPECT_NE(nav_id(), menu->GetID("Start over..."));
    EXPECT_EQ(menu->Scroll.y, 0) << "the first arrow went back down";
}

// In a 1x window, where the options scroll: another page starts at its top with the
// keyboard's row in view, and back on the options the keyboard is at the button that left
// them, scrolled as they were.
TEST_F(Pages, AnotherPageStartsAtItsTopAndTheOptionsComeBackAsTheyWere) {
    const struct {
        const char* button;
        std::function<void()> back;
    } cases[] = {
        {"Controls...", [] {
             press(SDL_SCANCODE_END);  // its "Back"
             press(SDL_SCANCODE_RETURN);
         }},
        {"Start over...", [] { press(SDL_SCANCODE_RETURN); }},  // its Cancel
    };
    set_window_size(256, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ui_toggle();
        frames(8);
        ASSERT_TRUE(keyboard_to_button(c.button));
        ImGuiWindow* menu = menu_window();
        const float scrolled = menu->Scroll.y;
        ASSERT_GT(scrolled, 0);
        press(SDL_SCANCODE_RETURN);
        frames(2);
        EXPECT_EQ(menu->Scroll.y, 0) << "not at the top";
        auto row_in_view = [&] {
            return menu->InnerRect.Contains(ImGui::WindowRectRelToAbs(menu, menu->NavRectRel[ImGuiNavLayer_Main]));
        };
        EXPECT_NE(nav_id(), 0u);
        EXPECT_TRUE(row_in_view()) << "the keyboard's row is out of view";
        c.back();
        frames(2);
        ASSERT_TRUE(ui_is_open());
        EXPECT_EQ(nav_id(), menu->GetID(c.button));
        EXPECT_EQ(menu->Scroll.y, scrolled);
        EXPECT_TRUE(row_in_view());
        ui_toggle();
    }
}

// Escape on the question of "Start over..." goes back to the options, at "Start over...",
// as the pad's B does; on the pages without a question it closes the menu.
TEST_F(Pages, EscapeOnTheQuestionGoesBackToTheOptions) {
    ui_toggle();
    frames(8);
    ASSERT_TRUE(open_the_question());
    frames(2);
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(ui_is_open()) << "Escape closed the whole menu";
    EXPECT_EQ(nav_id(), menu_window()->GetID("Start over..."));
    EXPECT_EQ(nes_take_safe_point().fn, nullptr) << "Escape started over";
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui_is_open());

    ui_toggle();
    controls_page_open();
    frames(4);
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui_is_open());
}

// From its first frame each page shows at its own size and place: the question when it
// opens, the options when it is answered no, the Controls page and back.
TEST_F(Pages, EveryPageShowsAtItsOwnSizeFromItsFirstFrame) {
    for (auto [w, h] : {std::pair{512, 480}, {256, 240}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ui_toggle();
        set_window_size(w, h);
        ImGuiWindow* menu = menu_window();
        ASSERT_NE(menu, nullptr);
        const ImRect options = menu->Rect();

        // Each frame after a page change as the frames after it.
        auto frames_alike = [&](const char* what) {
            std::vector<ImRect> seen;
            for (int i = 0; i < 6; i++) {
                frame();
                seen.push_back(menu->Rect());
            }
            for (size_t i = 0; i + 1 < seen.size(); i++) {
                EXPECT_EQ(seen[i].Min.x, seen.back().Min.x) << what << ", frame " << i;
                EXPECT_EQ(seen[i].Min.y, seen.back().Min.y) << what << ", frame " << i;
                EXPECT_EQ(seen[i].GetWidth(), seen.back().GetWidth()) << what << ", frame " << i;
                EXPECT_EQ(seen[i].GetHeight(), seen.back().GetHeight()) << what << ", frame " << i;
            }
            return seen.back();
        };
        ASSERT_TRUE(open_the_question());
        const ImRect question = menu->Rect();  // the frame that opened it
        EXPECT_LT(question.GetHeight(), options.GetHeight() * 0.5f);
        const ImRect settled = frames_alike("the question");
        EXPECT_EQ(question.GetHeight(), settled.GetHeight());
        EXPECT_EQ(question.GetWidth(), settled.GetWidth());

        key(SDL_SCANCODE_RETURN, true);  // its Cancel
        frame();
        key(SDL_SCANCODE_RETURN, false);
        EXPECT_EQ(menu->Rect().GetWidth(), options.GetWidth()) << "the options came back wider";
        EXPECT_EQ(menu->Rect().GetHeight(), options.GetHeight());
        frames_alike("the options");

        controls_page_open();
        frames_alike("the Controls page");
        press(SDL_SCANCODE_END);
        press(SDL_SCANCODE_RETURN);  // its "Back"
        ASSERT_FALSE(controls_page_is_open());
        const ImRect back = frames_alike("the options again");
        EXPECT_EQ(back.GetWidth(), options.GetWidth());
        EXPECT_EQ(back.GetHeight(), options.GetHeight());
        ui_toggle();
    }
}

// A key pressed in the first frames of the question is its own: Return there answers it
// with the button the keyboard is at, Left moves to "Start over".
TEST_F(Pages, TheQuestionTakesKeysFromItsFirstFrame) {
    const struct {
        int frames_before;  // frames drawn between the question's opening and the keys
        std::vector<SDL_Scancode> keys;
        bool started_over;
    } cases[] = {
        {0, {SDL_SCANCODE_RETURN}, false},
        {1, {SDL_SCANCODE_RETURN}, false},
        {0, {SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN}, true},
        {1, {SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN}, true},
    };
    set_window_size(512, 480);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames_before) + " frames, " + std::to_string(c.keys.size()) + " keys");
        ui_toggle();
        frames(8);
        ASSERT_TRUE(open_the_question());
        frames(c.frames_before);
        for (SDL_Scancode k : c.keys) {
            key(k, true);
            frame();
            key(k, false);
        }
        frames(3);  // the menu closes when the key is let go
        if (c.started_over) {
            EXPECT_FALSE(ui_is_open());
            EXPECT_NE(nes_take_safe_point().fn, nullptr) << "not started over";
        } else {
            ASSERT_TRUE(ui_is_open()) << "the key was not the question's";
            EXPECT_EQ(nav_id(), menu_window()->GetID("Start over...")) << "not answered no";
            EXPECT_EQ(nes_take_safe_point().fn, nullptr);
            ui_toggle();
        }
    }
}

// The buttons that close the menu close it when the key or pad button that chose them is
// let go, so that the game does not get the rest of the press (Return is its Start, the
// pad's south button its A).
TEST_F(Pages, TheRestOfThePressThatClosesTheMenuIsNotTheGames) {
    SDL_JoystickID id = attach_test_pad();
    ASSERT_NE(id, 0u) << SDL_GetError();
    for (int i = 0; i < 120 && !G.gamepad; i++) frame();
    ASSERT_NE(G.gamepad, nullptr);
    SDL_Joystick* stick = SDL_GetGamepadJoystick(G.gamepad);
    for (SDL_GamepadAxis a : {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER})
        SDL_SetJoystickVirtualAxis(stick, a, SDL_JOYSTICK_AXIS_MIN);
    auto pad_south = [&](bool down) {
        SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_SOUTH, down);
        SDL_UpdateJoysticks();
    };
    const struct {
        const char* how;
        std::function<void(bool)> hold;
        uint8_t game_button;  // 0: not seen by the game's read (a pushed key event is not in the keyboard's state)
    } cases[] = {
        {"Return", [](bool down) { key(SDL_SCANCODE_RETURN, down); }, 0},
        {"the pad's A", pad_south, PAD_A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ui_toggle();
        frames(8);
        press(SDL_SCANCODE_END);
        ASSERT_EQ(nav_id(), menu_window()->GetID("Resume"));
        c.hold(true);
        frames(4);
        EXPECT_TRUE(ui_is_open()) << "closed while the button was still held";
        EXPECT_EQ(read_keyboard() & c.game_button, c.game_button);  // held, for the game too
        c.hold(false);
        for (int i = 0; i < 60 && ui_is_open(); i++) frame();
        EXPECT_FALSE(ui_is_open());
        EXPECT_EQ(read_keyboard(), 0);
    }
    SDL_CloseGamepad(G.gamepad);
    G.gamepad = nullptr;
    SDL_DetachVirtualJoystick(id);
    frame();
}

// While the menu is open a toast shows where it hides none of the menu's rows (beside the
// menu, or below it where the menu makes room), never over the picture's indicators in the
// upper right corner; the row the keyboard is at stays in view, and the menu is whole again
// once the toast has gone.
TEST_F(Pages, ToastsKeepOffTheMenu) {
    const char* const toasts[] = {"Saved to slot 1", "Pad R2/RT moved from Fast-forward (hold) to Screenshot",
                                  "Gamepad disconnected: Test pad\nNow using: Another test pad"};
    const struct {
        int w, h;
        int32_t text_size;
        bool controls_page;
        bool stays_whole;  // room beside the menu for every toast, wrapped where need be
    } cases[] = {
        {256, 240, TEXT_SIZE_AUTO, false, false},  {512, 480, TEXT_SIZE_AUTO, false, false},
        {768, 720, TEXT_SIZE_AUTO, false, false},  {1280, 720, TEXT_SIZE_AUTO, true, true},
        {1280, 720, 125, true, true},  // the long toast wrapped beside the page
        {1920, 1080, TEXT_SIZE_AUTO, false, true}, {1920, 1080, TEXT_SIZE_AUTO, true, true},
    };
    for (const auto& c : cases) {
        const std::string name = size_name(c.w, c.h, c.text_size) + (c.controls_page ? "_controls" : "");
        SCOPED_TRACE(name);
        const int w = c.w, h = c.h;
        display_config.text_size = c.text_size;
        ui_toggle();
        if (c.controls_page) controls_page_open();
        set_window_size(w, h);
        press(SDL_SCANCODE_END);  // the keyboard on the last row
        ImGuiWindow* menu = menu_window();
        ASSERT_NE(menu, nullptr);
        const ImRect whole = menu->Rect();
        for (size_t i = 0; i < std::size(toasts); i++) {
            const char* text = toasts[i];
            SCOPED_TRACE(text);
            ui_toast(text);
            frames(3);
            frame(nullptr, "menu_toast_" + name + "_" + std::to_string(i));
            if (c.stays_whole) {
                EXPECT_EQ(menu->Rect().GetHeight(), whole.GetHeight()) << "the menu gave up rows";
            }
            ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
            ASSERT_NE(toast, nullptr);
            ASSERT_TRUE(toast->Active);
            const ImRect t = toast->Rect(), m = menu->Rect();
            EXPECT_FALSE(t.Overlaps(m)) << "over the menu";
            EXPECT_TRUE(ImRect(0, 0, float(w), float(h)).Contains(t));
            EXPECT_FALSE(t.Max.x > w * 0.5f && t.Min.y < h * 0.25f) << "in the indicators' corner";
            const ImRect row = ImGui::WindowRectRelToAbs(menu, menu->NavRectRel[ImGuiNavLayer_Main]);
            EXPECT_TRUE(menu->InnerRect.Contains(row)) << "the keyboard's row went out of view";
        }
        ui_toast_for("", 0);
        frames(3);
        EXPECT_EQ(menu->Rect().GetHeight(), whole.GetHeight());
        EXPECT_EQ(menu->Rect().Min.y, whole.Min.y);
        ui_toggle();
    }
}

// The automatic text size settles at every window size: from then on the menu keeps one
// scale and one size.
TEST_F(Pages, TheAutomaticSizeSettles) {
    ui_toggle();
    for (auto [w, h] : {std::pair{512, 480}, {384, 360}, {640, 480}, {768, 720}, {1024, 600}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        set_window_size(w, h);
        frames(10);
        ImGuiWindow* menu = menu_window();
        ASSERT_NE(menu, nullptr);
        const float scale = ImGui::GetStyle().FontScaleDpi;
        const ImVec2 size = menu->Size;
        for (int i = 0; i < 15; i++) {
            frame();
            EXPECT_EQ(ImGui::GetStyle().FontScaleDpi, scale) << "frame " << i;
            EXPECT_EQ(menu->Size.x, size.x) << "frame " << i;
            EXPECT_EQ(menu->Size.y, size.y) << "frame " << i;
        }
    }
}

// The menu stands at the centre of the output once its size has settled, also where its
// first frames were drawn at the scale of the frames before, while it was closed and a toast
// showed (here with rows that have come since, so that the options need a smaller scale);
// and the automatic size is larger in a larger output.
TEST_F(Pages, TheMenuSettlesAtTheCentre) {
    ui_cheats_available = false;
    float smaller_output_scale = 0;
    for (auto [w, h] : {std::pair{512, 480}, {768, 720}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        set_window_size(w, h);
        ui_toggle();
        frames(20);
        ui_toggle();
        ui_cheats_available = true;
        ui_config.bezel = BEZEL_CUSTOM;  // with no picture: a notice, a path and two buttons
        ui_toast("Resumed where you left off");
        frames(20);
        ui_toast_for("", 0);
        ui_toggle();
        frames(30);
        ImGuiWindow* menu = menu_window();
        ASSERT_NE(menu, nullptr);
        EXPECT_NEAR(menu->Pos.x + menu->Size.x * 0.5f, w * 0.5f, 1.0f);
        EXPECT_NEAR(menu->Pos.y + menu->Size.y * 0.5f, h * 0.5f, 1.0f);
        // The automatic size grows with the output, also in steps of several pixels.
        EXPECT_GT(ImGui::GetStyle().FontScaleDpi, smaller_output_scale);
        smaller_output_scale = ImGui::GetStyle().FontScaleDpi;
        ui_toggle();
        ui_cheats_available = false;
        ui_config.bezel = BEZEL_BLACK;
        frames(2);
    }
}
