// The windowed frame loop without a window: pacing against a made-up clock, the volume of
// the sound, and the hot keys and events as handle_events and the frame callback see them
// (events pushed into SDL's queue by the test).
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/host.h"
#include "host/pacing.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "test_support.h"
#include "ui/rom.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// F12 and the slot keys find their files in the data folder: one of this run's, set before
// anything looks for it.
const std::string data_home = [] {
    // Runs during static initialization, before main, so the variable is already set when the
    // first test body asks for the data folder.
    std::string home = temp_dir() + "/xdg-data";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    return home;
}();

// The period that frame_period_ns gives for pal = 0, written out so the pacing tests need no
// machine powered on.
const uint64_t NTSC_NS = 16639267;
const uint64_t MS = 1000000;

// ---- pacing with a made-up clock ----------------------------------------------------

// Runs the loop's pacing over frames whose work takes work[k] ns (before the picture is
// shown) and whose sleeps end `oversleep` ns late; returns the time each frame started.
std::vector<uint64_t> frame_starts(const std::vector<uint64_t>& work, uint64_t oversleep = 0) {
    uint64_t now = 1000 * MS;
    // The first frame gets one full period, as if a frame had just ended on time.
    uint64_t deadline = now + NTSC_NS;
    std::vector<uint64_t> starts;
    for (uint64_t w : work) {
        starts.push_back(now);
        now += w;
        // Overrun work moves the deadline up to the moment of showing. With 20 ms of work it
        // becomes start + 20 ms, so the pacing below sees a frame that is exactly on time and
        // plans the next one a full period later.
        deadline = deadline_after_present(deadline, now);
        frame_pace p = pace_frame_end(deadline, now, NTSC_NS);
        // Lateness is added only when a sleep really happens; a frame without a sleep starts the
        // next one at once.
        if (p.sleep && now < p.until) now = p.until + oversleep;
        deadline = p.next_deadline;
    }
    return starts;
}

}  // namespace

TEST(HostPacing, FramePeriodsOfTheTwoRegions) {
    load_rom_or_fail(test_rom_path("host_game"));
    for (int32_t pal : {0, 1}) {
        nes_options_t o{};
        o.watch_addr = -1;
        o.pal = pal;
        // The rate is read after power-on because it follows the region chosen in the options.
        nes_power_on(&o);
        EXPECT_EQ(frame_period_ns(nes_frame_hz()), pal ? 19997200u : 16639267u);
    }
    EXPECT_EQ(frame_period_ns(60.0), 16666666u);  // truncated: 16,666,666.67
}

TEST(HostPacing, FramesFollowEachOtherAtTheFramePeriod) {
    std::vector<uint64_t> s = frame_starts(std::vector<uint64_t>(100, 3 * MS));
    for (size_t k = 1; k < s.size(); k++) ASSERT_EQ(s[k] - s[k - 1], NTSC_NS) << k;
}

TEST(HostPacing, SleepsThatEndLateAreMadeUpNotAddedUp) {
    std::vector<uint64_t> s = frame_starts(std::vector<uint64_t>(601, 3 * MS), MS / 2);
    // Every frame starts half a millisecond after its slot; 600 periods later, not 300 ms.
    EXPECT_EQ(s[600] - s[1], 599 * NTSC_NS);
}

TEST(HostPacing, ALateFrameNeverMakesTheNextOnesHurry) {
    struct {
        uint64_t slow;  // work of frame 10
    } cases[] = {{20 * MS}, {50 * MS}, {99 * MS}, {150 * MS}, {2000 * MS}};
    for (const auto& c : cases) {
        std::vector<uint64_t> work(40, 3 * MS);
        work[10] = c.slow;
        std::vector<uint64_t> s = frame_starts(work);
        // The slow frame overran its period, so the next one starts as soon as its work is done,
        // without a sleep.
        EXPECT_EQ(s[11] - s[10], c.slow) << c.slow;
        // Even 150 and 2000 ms leave normal gaps: deadline_after_present has already moved the
        // deadline, so no backlog reaches pace_frame_end. A deadline left in the past would make
        // these frames start 3 ms apart until it caught up.
        for (size_t k = 12; k < s.size(); k++) ASSERT_EQ(s[k] - s[k - 1], NTSC_NS) << c.slow << " frame " << k;
    }
}

TEST(HostPacing, EndOfFrameSleepsCatchesUpOrDropsTheBacklog) {
    // Far enough from zero that the unsigned subtractions below cannot wrap.
    const uint64_t D = 5000 * MS;
    struct {
        uint64_t now;
        bool sleep;
        uint64_t next;
    } cases[] = {
        {D - 7 * MS, true, D + NTSC_NS},                      // ahead: sleep to the deadline
        {D, false, D + NTSC_NS},                              // on time
        {D + 40 * MS, false, D + NTSC_NS},                    // a little late: made up next frame
        {D + BACKLOG_LIMIT_NS, false, D + NTSC_NS},           // 100 ms exactly: still made up
        {D + BACKLOG_LIMIT_NS + 1, false, D + BACKLOG_LIMIT_NS + 1 + NTSC_NS},  // dropped
    };
    for (const auto& c : cases) {
        frame_pace p = pace_frame_end(D, c.now, NTSC_NS);
        // The message gives the time since the earliest case, which keeps the unsigned value from
        // wrapping: the on-time case prints 7000000.
        EXPECT_EQ(p.sleep, c.sleep) << c.now - (D - 7 * MS);
        // The wake-up time is checked only for frames that sleep.
        if (c.sleep) {
            EXPECT_EQ(p.until, D);
        }
        EXPECT_EQ(p.next_deadline, c.next) << c.now - (D - 7 * MS);
    }
    // The deadline moves forward or stays: a picture shown 1 ns early leaves it alone, one shown 9
    // ns late takes it along.
    EXPECT_EQ(deadline_after_present(D, D - 1), D);
    EXPECT_EQ(deadline_after_present(D, D + 9), D + 9);
    EXPECT_EQ(halfway_time(D, NTSC_NS), D - NTSC_NS / 2);
}

// Division must drop the fraction on both sides of zero: -3 at 50 is -1.5 and gives -1, where an
// arithmetic shift or floor would give -2. The product needs more than 16 bits, as 32767 * 80 is
// 2621360.
TEST(HostPacing, VolumeScalesTowardZero) {
    struct {
        int16_t in;
        int32_t volume;
        int16_t out;
    } cases[] = {
        {-3, 50, -1}, {3, 50, 1},   {1000, 100, 1000}, {-32768, 100, -32768}, {32767, 80, 26213},
        {-32768, 80, -26214}, {12345, 0, 0}, {-1, 99, 0},
    };
    for (const auto& c : cases) {
        int16_t s[3] = {c.in, c.in, 7};
        scale_volume(s, 2, c.volume);
        EXPECT_EQ(s[0], c.out) << c.in << " at " << c.volume;
        EXPECT_EQ(s[1], c.out);
        EXPECT_EQ(s[2], 7);  // only count samples
    }
}

TEST(HostPacing, SilenceRestoresTheReserveBeforeAFramesSound) {
    struct {
        int queued, reserve, silence;
    } cases[] = {
        {0, 3200, 3200},   {1, 3200, 3200}, {2, 3200, 3198},   {3199, 3200, 2}, {3200, 3200, 0},
        {24000, 3200, 0},  {-1, 3200, 0},
        // A larger reserve fills further, but only once the queue is low: sound that is still
        // playing gets no gap.
        {0, 6404, 6404},   {3000, 6404, 3404}, {3200, 6404, 0}, {5000, 6404, 0},
        {0, 1000, 3200},  // never below the loop's own
    };
    for (const auto& c : cases) EXPECT_EQ(silence_to_add(c.queued, c.reserve), c.silence) << c.queued << " " << c.reserve;
    EXPECT_EQ(silence_to_add(100), 3100);
}

// ---- events and hot keys ------------------------------------------------------------

namespace {

class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        // SDL's queue is shared by the whole process, so events left by an earlier test or by
        // SDL_Init would otherwise be handled as this test's own.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        load_rom_or_fail(test_rom_path("host_game"));
        power_on_default();
        // These globals outlive a test. Headless is turned off so that the callback takes the
        // windowed path, and the limit, script and skip are cleared so that each test sets only
        // what it needs.
        G.headless = false;
        G.max_frames = 0;
        G.script_count = 0;
        G.skip_active = G.skip_requested = false;
        // A short period keeps waits in the callback brief.
        G.frame_ns = MS;
        G.next_deadline_ns = 0;
        nes_cpu_state.quit = 0;
        nes_cpu_state.safe_point = 0;
        ui_config = UI_DEFAULTS;
    }

    // Only queues the key press; it takes effect when handle_events or the frame callback next
    // empties the queue.
    static void key(SDL_Scancode code, bool repeat = false) {
        SDL_Event e = {};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.scancode = code;
        e.key.down = true;
        e.key.repeat = repeat;
        SDL_PushEvent(&e);
    }

    static void event(SDL_EventType type) {
        SDL_Event e = {};
        e.type = type;
        SDL_PushEvent(&e);
    }

    // One frame of the windowed loop, as the picture unit calls it.
    static void frame_at(uint64_t f) {
        uint64_t size;
        // The frame number is written into the live picture unit's state, where the callback finds
        // it; the size is required by the call but not used.
        nes_ppu_state(&size)->frame_count = f;
        nes_frame_callback();
    }
};

// Asks the program for the path, so the tests check which slot a key picked and not how files are
// named.
std::string slot_path(int slot) {
    char path[1200];
    ui_state_path(slot, path, sizeof path);
    return path;
}

}  // namespace

TEST_F(HostEvents, F6CyclesThroughTheFourSlots) {
    // The default slot is 1, so the first press gives 2, and the press after 4 wraps to 1.
    for (int expected : {2, 3, 4, 1, 2}) {
        key(SDL_SCANCODE_F6);
        handle_events(1);
        EXPECT_EQ(ui_config.state_slot, expected);
    }
    key(SDL_SCANCODE_F6, true);  // a held key repeats: no action
    handle_events(1);
    EXPECT_EQ(ui_config.state_slot, 2);
}

TEST_F(HostEvents, F5AndF9QueueTheSelectedSlot) {
    ui_config.state_slot = 3;
    key(SDL_SCANCODE_F5);
    handle_events(1);
    EXPECT_STREQ(state_file, slot_path(3).c_str());
    EXPECT_EQ(nes_cpu_state.safe_point, 1);

    // Cleared so that F9 has to request the safe point itself; otherwise the 1 left by F5 would
    // pass the check below.
    nes_cpu_state.safe_point = 0;
    ui_config.state_slot = 4;
    key(SDL_SCANCODE_F9);
    handle_events(1);
    EXPECT_STREQ(state_file, slot_path(4).c_str());
    EXPECT_EQ(nes_cpu_state.safe_point, 1);
}

TEST_F(HostEvents, F12SavesAPngNamedAfterTheFrameInTheDataFolder) {
    const char* data = app_data_dir();
    ASSERT_NE(data, nullptr);
    // rfind from position 0 is a starts-with test. It stops here before a screenshot could land in
    // a folder outside this run's own.
    ASSERT_EQ(std::string(data).rfind(data_home, 0), 0u) << data;
    std::string work = temp_dir() + "/work";
    fs::create_directories(work);
    std::string here = fs::current_path();
    // An empty working folder reveals a screenshot written to a relative path. The old folder is
    // restored before the file checks, since a failed ASSERT leaves the test at once.
    ASSERT_EQ(chdir(work.c_str()), 0);
    key(SDL_SCANCODE_F12);
    handle_events(4321);
    ASSERT_EQ(chdir(here.c_str()), 0);
    std::vector<uint8_t> png = read_file(std::string(data) + "screenshots/screenshot-4321.png");
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with an 8-byte signature whose bytes 1 to 3 are these letters.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_TRUE(fs::is_empty(work)) << "the working folder got a file";
}

TEST_F(HostEvents, TabAsksForQuickSkipOnlyWhenItIsEnabled) {
    key(SDL_SCANCODE_TAB);
    frame_at(100);
    EXPECT_FALSE(G.skip_active);

    ui_config.quick_skip = true;
    key(SDL_SCANCODE_TAB);
    // The same callback that takes the key from the queue starts the skip, so the start is frame
    // 101 itself.
    frame_at(101);
    EXPECT_TRUE(G.skip_active);
    EXPECT_EQ(G.skip_start, 101);
}

TEST_F(HostEvents, FullscreenFollowsF11AndTheWindowsOwnChanges) {
    ui_config.fullscreen = true;
    // F11 flips the setting, while the two window events set it to what the window reports, so a
    // change made outside the game is also remembered.
    key(SDL_SCANCODE_F11);
    handle_events(1);
    EXPECT_FALSE(ui_config.fullscreen);
    event(SDL_EVENT_WINDOW_ENTER_FULLSCREEN);
    handle_events(1);
    EXPECT_TRUE(ui_config.fullscreen);
    event(SDL_EVENT_WINDOW_LEAVE_FULLSCREEN);
    handle_events(1);
    EXPECT_FALSE(ui_config.fullscreen);
}

TEST_F(HostEvents, TheSystemsQuitEndsTheRunAndIsLogged) {
    testing::internal::CaptureStderr();
    event(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    handle_events(77);
    EXPECT_EQ(nes_cpu_state.quit, 0);  // the close request alone ends nothing
    event(SDL_EVENT_QUIT);
    handle_events(78);
    EXPECT_EQ(nes_cpu_state.quit, 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "window close requested at frame 77\n"
              "quit requested by the system (SDL_EVENT_QUIT) at frame 78\n");
}

TEST_F(HostEvents, AScriptDrivesTheGameWhileKeysStillWork) {
    // The entry is for frame 0, so it is already due when playback first runs at frame 5.
    int64_t frames[] = {0};
    uint8_t buttons[] = {0x81};
    G.script_frames = frames;
    G.script_buttons = buttons;
    G.script_count = 1;
    G.script_pos = 0;
    key(SDL_SCANCODE_F6);
    frame_at(5);
    EXPECT_EQ(nes_pad[0], 0x81);
    EXPECT_EQ(ui_config.state_slot, 2);
    // G would otherwise keep pointers to this function's local arrays after it returns. The checks
    // above are EXPECTs, so a failure still reaches this cleanup.
    G.script_frames = nullptr;
    G.script_buttons = nullptr;
    G.script_count = 0;
}

TEST_F(HostEvents, WithInterpolationTheRealFrameFollowsDoubledHalfAFrameLater) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    ui_config.frame_interp = true;
    G.frame_ns = 4 * MS;
    G.max_frames = 8;
    // The run starts with a deadline one period ahead, so the first frame has time to wait for
    // too.
    G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;
    // A filler value makes pixels that were not drawn show up as mismatches.
    std::memset(G.doubled_frame, 0xEE, sizeof G.doubled_frame);
    uint64_t start = SDL_GetTicksNS();
    nes_run();
    // Each frame waited for half its period after the in-between frame, then for its end.
    EXPECT_GE(SDL_GetTicksNS() - start, 7 * G.frame_ns);
    const uint8_t* real = nes_ppu_framebuffer();
    int wrong = 0;
    // Each real pixel must fill a 2 by 2 block: y = 3, x = 5 compares with index 1 * 256 + 2 =
    // 258. An in-between picture left as the last one would differ wherever it is not the real
    // frame.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 512; x++) wrong += G.doubled_frame[y][x] != real[(y / 2) * 256 + x / 2];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(G.doubled_frame[0][0], 0x16);  // the fixture's red border
}

TEST_F(HostEvents, TheFrameLimitEndsAWindowedRunToo) {
    // Frame 2 is still below the limit; reaching 3 sets quit, here with headless off.
    G.max_frames = 3;
    frame_at(2);
    EXPECT_EQ(nes_cpu_state.quit, 0);
    frame_at(3);
    EXPECT_EQ(nes_cpu_state.quit, 1);
}
