// The window's rules that need no window: when losing the focus holds the game, and the
// smallest window.
#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/window.h"
#include "test_support.h"
#include "ui/display_settings.h"

namespace {

SDL_Event window_event(SDL_EventType type) {
    SDL_Event e = {};
    e.type = type;
    return e;
}

}  // namespace

// A game started behind another program's window (the player launched it and went on
// typing elsewhere) must run until the player has seen it: only a focus the window had
// can be lost.
TEST(HostWindowRules, OnlyAFocusTheWindowHadPausesTheGameWhenLost) {
    const SDL_EventType GAINED = SDL_EVENT_WINDOW_FOCUS_GAINED, LOST = SDL_EVENT_WINDOW_FOCUS_LOST;
    const struct {
        std::vector<SDL_EventType> events;
        bool paused;
    } cases[] = {
        {{}, false},
        {{LOST}, false},  // never had it
        {{LOST, LOST}, false},
        {{GAINED, LOST}, true},
        {{GAINED, LOST, GAINED}, false},
        {{LOST, GAINED, LOST}, true},
    };
    display_config.pause_on_focus_loss = true;
    G.script_count = 0;
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        window_focus_reset();
        for (SDL_EventType type : c.events) {
            SDL_Event e = window_event(type);
            window_note_event(&e);
        }
        EXPECT_EQ(window_focus_paused(), c.paused) << c.events.size() << " events";
    }
    testing::internal::GetCapturedStderr();
}

TEST(HostWindowRules, AWindowIsNeverSmallerThanThePictureWhereTheScreenHasRoom) {
    const SDL_Rect screen = {0, 0, 1024, 768};
    const struct {
        window_box box;
        SDL_Rect area;
        window_box expected;
    } cases[] = {
        {{100, 100, 1, 1}, screen, {100, 100, 256, 240}},
        {{100, 100, 600, 500}, screen, {100, 100, 600, 500}},   // larger: as it is
        {{0, 353, 1024, 61}, screen, {0, 353, 1024, 240}},      // 4000 x 100 fitted to the screen
        {{1000, 700, 10, 10}, screen, {768, 528, 256, 240}},    // grown back inside
        {{1000, 100, 10, 600}, screen, {768, 100, 256, 600}},
        {{2000, 0, 10, 10}, {1024, 0, 1280, 1024}, {2000, 0, 256, 240}},  // a second display
        {{0, 0, 100, 100}, {0, 0, 200, 150}, {0, 0, 200, 150}},  // a screen smaller than the picture
    };
    for (const auto& c : cases) {
        window_box got = window_at_least_picture(c.box, c.area);
        EXPECT_EQ(got, c.expected) << c.box.x << "," << c.box.y << " " << c.box.w << "x" << c.box.h
                                   << " -> " << got.x << "," << got.y << " " << got.w << "x" << got.h;
    }
}
