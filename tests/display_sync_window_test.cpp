// Sync to display in a real window on a virtual X server, where the display tells no
// refresh rate and SDL stands in for vertical sync with a 60 Hz timer of its own: the frame
// loop's pacing as the log tells it, for the rates it may be told.
#include <SDL3/SDL.h>

#include <string>

#include "host/display_sync.h"
#include "host/host.h"
#include "host/pacing.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "test_support.h"
#include "ui/display_settings.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace {

const std::string data_home = use_private_folders();

const auto* const environment = menu_window_environment(768, 720);

// The windowed frame loop for `frames` frames; what it logged.
std::string play(int64_t frames) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    ui_config = UI_DEFAULTS;
    ui_config.fullscreen = false;
    G.headless = false;
    G.frame_ns = frame_period_ns(nes_frame_hz());
    G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;
    G.max_frames = frames;
    nes_cpu_state.quit = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run_machine(uint64_t(frames) + 5));
    return testing::internal::GetCapturedStderr();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(DisplaySyncWindow, EachRateItsPacingAndTheLogSaysWhich) {
    struct {
        double assumed_hz;
        bool setting;
        int64_t frames;
        const char* first;   // the pacing line of the first frame
        const char* then;    // a later one, or ""
        pacing_mode mode;    // at the end
    } cases[] = {
        // SDL's stand-in waits for 60 Hz: a 60 Hz display paces the game.
        {60.0, true, 40, "frame pacing: the display's (vertical sync, 60.00 Hz, 1 refresh a frame)\n", "",
         PACING_DISPLAY},
        // Two refreshes of 120 Hz should take 16.7 ms, and each takes that alone.
        {120.0, true, GUARD_WARMUP_FRAMES + GUARD_SLOW_FRAMES + 4,
         "frame pacing: the display's (vertical sync, 120.00 Hz, 2 refreshes a frame)\n",
         "frame pacing: timer (presents waited longer than the 120.00 Hz display's refreshes)\n",
         PACING_TIMER_SLOW_WAIT},
        {0.0, true, 5, "frame pacing: timer (the display does not tell its refresh rate)\n", "",
         PACING_TIMER_UNKNOWN_RATE},
        {144.0, true, 5, "frame pacing: timer (a 144.00 Hz display does not fit the game's 60.10 frames a second)\n",
         "", PACING_TIMER_RATE},
        {60.0, false, 5, "frame pacing: timer (sync to display is off)\n", "", PACING_TIMER_SETTING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.assumed_hz) + " Hz");
        display_sync_assume_refresh(c.assumed_hz);
        display_config.sync_to_display = c.setting;
        display_config.pause_on_focus_loss = false;  // the window manager's focus is not the point
        const std::string log = play(c.frames);
        EXPECT_TRUE(contains(log, c.first)) << log;
        if (*c.then) {
            EXPECT_LT(log.find(c.first), log.find(c.then)) << log;
        }
        EXPECT_EQ(display_sync_mode(), c.mode);
    }
    display_sync_assume_refresh(0);
    display_config = DISPLAY_DEFAULTS;
}
