// The menu's help by keyboard or pad, in a real window (run under a virtual X server): the
// "(?)" marks take no focus, so the row the keyboard or the pad is at shows its help.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "host/host.h"
#include "test_support.h"
#include "ui/display_settings.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace {

const std::string data_home = use_private_folders();
SDL_Renderer*& renderer = G.renderer;

const auto* const environment = menu_window_environment(1280, 720);

void menu_frame(uint32_t ms = 0) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ui_process_event(&e);
    SDL_RenderClear(renderer);
    ui_draw();
    SDL_RenderPresent(renderer);
    SDL_Delay(ms);
}

bool tooltip_shown() {
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
}

// Down presses from the top of the options until the keyboard is at the row with this
// label; false when it never gets there.
bool keyboard_to(const char* label) {
    ImGuiWindow* menu = ImGui::FindWindowByName("Velvet Comet - Options");
    if (!menu) return false;
    const ImGuiID id = ImHashStr(label, 0, menu->ID);
    for (int i = 0; i < 60 && GImGui->NavId != id; i++) {
        ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, true);
        menu_frame();
        ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, false);
        menu_frame();
    }
    return GImGui->NavId == id;
}

// Frames for a little longer than Dear ImGui waits before a tooltip for the keyboard.
bool tooltip_after_a_while() {
    bool shown = false;
    for (int i = 0; i < 20; i++) {
        menu_frame(30);
        shown = tooltip_shown();
    }
    return shown;
}

}  // namespace

TEST(MenuHelp, TheRowTheKeyboardIsAtShowsItsHelp) {
    ui_config = UI_DEFAULTS;
    ui_config.fullscreen = false;
    display_config = DISPLAY_DEFAULTS;
    ui_toggle();
    for (int i = 0; i < 5; i++) menu_frame();

    ASSERT_TRUE(keyboard_to("Fullscreen"));
    EXPECT_FALSE(tooltip_after_a_while()) << "a row without help shows none";
    ASSERT_TRUE(keyboard_to("Integer scaling"));
    EXPECT_TRUE(tooltip_after_a_while()) << "the help of its (?)";
    ASSERT_TRUE(keyboard_to("Remove slowdown"));
    EXPECT_TRUE(tooltip_after_a_while());
    ui_toggle();
}
