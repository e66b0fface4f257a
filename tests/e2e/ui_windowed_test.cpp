// The real program in a window, driven through the X server with keys: the welcome screen on
// a first start, the installed copy found again, the menu over the paused game, settings that
// take effect (in the picture, and in the sound the program plays) and come back after a
// restart, and the menu's "Quit game".
//
// Runs under xvfb-run. Each test gives the program its own data folder and an empty working
// folder, so nothing of the machine's own set-up is seen or touched.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui_support.h"
#include "ui_x11_driver.h"

namespace fs = std::filesystem;

namespace {

const uint32_t WELCOME_BACKGROUND = 0x100C20;

struct home {
    std::string base;     // XDG_DATA_HOME
    std::string data;     // the program's data folder in it
    std::string cwd;      // an empty working folder
    std::string runtime;  // XDG_RUNTIME_DIR
};

home fresh_home(const std::string& name) {
    home h;
    for (const std::string& dir : {temp_dir() + "/" + name, temp_dir() + "/" + name + "-cwd",
                                   temp_dir() + "/" + name + "-runtime"})
        fs::remove_all(dir);  // nothing left from an earlier run of the same test
    h.base = temp_dir() + "/" + name;
    h.data = h.base + "/velvet-comet-recomp/velvet-comet/";
    h.cwd = h.base + "-cwd";
    h.runtime = h.base + "-runtime";
    fs::create_directories(h.data);
    fs::create_directories(h.cwd);
    fs::create_directories(h.runtime);
    fs::permissions(h.runtime, fs::perms::owner_all);
    return h;
}

std::string text_of(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where the program's sound goes: SDL's disk driver writes what it plays to this file, in
// real time, as 16-bit stereo samples.
std::string audio_file(const home& h) { return h.base + "-audio.raw"; }

// Starts the program in the test's folders.
bool launch(x_program& p, const home& h, std::vector<std::string> args) {
    args.insert(args.begin(), VELVET_EXE);
    // In sanitizer builds the system libraries under SDL's window and audio keep memory
    // until exit, some of it where the leak checker cannot name the library; the program's
    // own code is leak-checked by the in-process tests.
    return p.start(args,
                   {"XDG_DATA_HOME=" + h.base, "XDG_RUNTIME_DIR=" + h.runtime, "SDL_AUDIO_DRIVER=disk",
                    "SDL_AUDIO_DISK_OUTPUT_FILE=" + audio_file(h), "LSAN_OPTIONS=detect_leaks=0"},
                   h.cwd, h.base + "-out.txt");
}

// Starts the program and finds its window; skips the test when this build cannot open a
// window at all.
bool start(x_program& p, const home& h, std::vector<std::string> args) {
    EXPECT_TRUE(launch(p, h, std::move(args)));
    if (p.find_window(15000)) {
        p.focus();
        return true;
    }
    p.wait_exit(2000);
    std::string said = text_of(h.base + "-out.txt") + text_of(h.data + "velvet-comet.log");
    if (contains(said, "windowed mode is not available")) return false;
    ADD_FAILURE() << "no window; the program said:\n" << said;
    return false;
}

#define START_OR_SKIP(p, h, ...)                                                         \
    do {                                                                                 \
        if (!start(p, h, __VA_ARGS__)) {                                                 \
            if (!HasFailure()) GTEST_SKIP() << "this build has no windowed mode yet";   \
            return;                                                                      \
        }                                                                                \
    } while (0)

std::string log_of(const home& h) {
    return text_of(h.base + "-out.txt") + text_of(h.data + "velvet-comet.log");
}

// Share of the picture's pixels that have exactly this colour.
double share_of(const x_picture& pic, uint32_t rgb) {
    size_t n = 0;
    for (uint32_t p : pic.px) n += p == rgb;
    return pic.px.empty() ? 0 : double(n) / double(pic.px.size());
}

// The pixels of a rectangle, to compare two pictures there.
std::vector<uint32_t> region(const x_picture& pic, int x0, int y0, int w, int h) {
    std::vector<uint32_t> out;
    for (int y = y0; y < y0 + h && y < pic.h; y++)
        for (int x = x0; x < x0 + w && x < pic.w; x++) out.push_back(pic.at(x, y));
    return out;
}

// Waits until the program has shown what done() looks for (a picture, a file, a sound),
// checking every 50 ms, for up to ms; false when it never did. A busy machine makes the
// program slower, never the test wrong.
bool wait_for(const std::function<bool()>& done, int ms = 20000) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        x_pause(50);
    }
    return true;
}

// What the window shows; the test stops when the window cannot be read.
#define GRAB(pic, program)                                  \
    x_picture pic = (program).grab();                       \
    ASSERT_GT(pic.w, 0) << "cannot read the window " #pic

// The same, for a window that must have the size the test gave it. Without a window
// manager nothing stops the program's start-up from sizing its window once more now and
// then, so the size is set again when it has changed.
x_picture grab_sized(x_program& program, int w, int h) {
    x_picture pic = program.grab();
    for (int tries = 0; tries < 3 && (pic.w != w || pic.h != h); tries++) {
        program.resize(w, h);
        x_pause(500);
        pic = program.grab();
    }
    return pic;
}

#define GRAB_SIZED(pic, program, width, height)             \
    x_picture pic = grab_sized(program, width, height);     \
    ASSERT_EQ(pic.w, width);                                \
    ASSERT_EQ(pic.h, height)

void save(const x_picture& pic, const std::string& name) {
    EXPECT_TRUE(pic.save_png(screenshot_dir() + "/" + name + ".png")) << name;
}

// How loud the last quarter second of sound was: its largest sample. (The peak and not the
// mean, since a short gap in what the program feeds is played as silence.)
int loudness(const home& h) {
    std::vector<uint8_t> bytes = read_file(audio_file(h));
    const size_t window = 48000 / 4 * 4;  // 16-bit stereo at 48 kHz
    if (bytes.size() < window) return 0;
    int peak = 0;
    for (size_t i = bytes.size() - window; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))));
    return peak;
}

// The loudness once the sound has settled at a level: within 1 % three times running,
// 100 ms apart (a steady tone gives about the same peak in every quarter second).
int steady_loudness(const home& h) {
    int last = -1, same = 0;
    wait_for([&] {
        int now = loudness(h);
        same = std::abs(now - last) * 100 <= now ? same + 1 : 0;
        last = now;
        return same >= 2;
    }, 20000);
    return last;
}

// A game whose whole picture changes colour every 8 frames, with a steady tone.
std::string moving_game() { return test_rom_path("ui_moving"); }

// A window wider than the picture, so that the background shows; set once the game runs
// (its tone is heard), since the program may size its window again while it starts.
void settle_wide(x_program& p, const home& h) {
    EXPECT_TRUE(wait_for([&] { return loudness(h) > 500; })) << "the game's tone should be heard";
    p.resize(1280, 720);
    EXPECT_TRUE(wait_for([&] {
        x_picture pic = p.grab();
        return pic.w == 1280 && pic.h == 720 && share_of(pic, 0) < 0.5;  // drawn at the new size
    }));
}

// How long eight of the program's frames take now, on this machine as busy as it is: the
// moving game changes colour every eight frames (timed at the picture's centre, from one
// change to the next); -1 when it does not change.
int eight_frames_ms(x_program& p) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(10);
    int64_t colour = p.pixel(640, 360);
    auto next_change = [&] {
        while (clock::now() < give_up) {
            const int64_t now = p.pixel(640, 360);
            if (now != colour) {
                colour = now;
                return true;
            }
            x_pause(2);
        }
        return false;
    };
    if (!next_change()) return -1;
    const auto from = clock::now();
    if (!next_change()) return -1;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - from).count());
}

// Waits until the picture has not changed for ms; false when it never stood still so long.
bool wait_still(x_program& p, int ms) {
    using clock = std::chrono::steady_clock;
    std::vector<uint32_t> last = p.grab().px;
    auto since = clock::now();
    return wait_for([&] {
        std::vector<uint32_t> now = p.grab().px;
        if (now != last) {
            last = std::move(now);
            since = clock::now();
            return false;
        }
        return clock::now() - since >= std::chrono::milliseconds(ms);
    });
}

// A key for the menu over the held game, sent once the menu has shown the answer to the
// one before: each of these keys changes what the menu shows (the highlighted row, an open
// list, the slider), and the game behind it stands still. Keys sent faster than a busy
// program draws reach Dear ImGui in the same frame, where one can land in a closing list.
void menu_key(x_program& p, const char* name, int times = 1) {
    for (int i = 0; i < times; i++) {
        const x_picture before = p.grab();
        p.key(name);
        if (wait_for([&] { return p.grab().px != before.px; }, 10000)) continue;
        // The picture it did not answer on, kept to see where the menu stood.
        ADD_FAILURE() << "the menu did not answer " << name;
        save(before, std::string("e2e_menu_no_answer_") + name);
    }
}

// Whether the picture at these points is the earlier one darkened by the menu's veil.
bool dimmed(const x_picture& before, const x_picture& now) {
    if (now.w != before.w || now.h != before.h) return false;
    for (auto [x, y] : {std::pair{5, 5}, {100, 600}, {1200, 300}})
        for (int shift : {16, 8, 0})
            if (std::abs(int(now.at(x, y) >> shift & 0xFF) - int(before.at(x, y) >> shift & 0xFF) * 105 / 255) > 2)
                return false;
    return true;
}

// Opens the menu over the running game (a window of 1280 x 720) and waits until it has
// found its size and place. In its first frames in a program the menu measures its text and
// rows and lays them out again at the size that fits; a key handled meanwhile acts on rows
// about to move (End then lands a few rows short of the last, on a list that Right leaves
// as it is). Settled: the picture has stood still for sixteen of the program's frames, as
// long as they take now (a busy machine draws them slower), and for 300 ms at least.
void open_menu(x_program& p) {
    const int eight = eight_frames_ms(p);
    ASSERT_GT(eight, 0) << "the game does not move";
    GRAB_SIZED(running, p, 1280, 720);
    p.key("Escape");
    ASSERT_TRUE(wait_for([&] { return dimmed(running, p.grab()); })) << "no menu over the game";
    EXPECT_TRUE(wait_still(p, std::max(2 * eight, 300))) << "the menu never stands still";
}

void write_settings(const home& h, const std::string& text) {
    std::ofstream(h.data + "settings.ini") << text;
}

}  // namespace

// ---- the first start ----------------------------------------------------------------

TEST(Windowed, FirstStartShowsTheWelcomeScreenAndTheCopyIsFoundAgain) {
    home h = fresh_home("first");  // an empty data folder: no ROM, no settings
    x_program p;
    START_OR_SKIP(p, h, {});

    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) > 0.5; }));
    GRAB(welcome, p);
    save(welcome, "e2e_welcome");
    EXPECT_GT(share_of(welcome, WELCOME_BACKGROUND), 0.5);
    EXPECT_TRUE(p.running()) << "the welcome screen waits for the player";

    // The player copies the ROM into the data folder by hand: the game starts. This build
    // has no native code, so a ROM of any version is taken.
    std::vector<uint8_t> rom = read_file(moving_game());
    write_temp_file("first.nes", rom);
    fs::copy_file(temp_dir() + "/first.nes", h.data + "velvet-comet.nes");
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) < 0.1; }));
    GRAB(game, p);
    save(game, "e2e_first_game");
    EXPECT_LT(share_of(game, WELCOME_BACKGROUND), 0.1);
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.status, 0) << log_of(h);
    EXPECT_TRUE(contains(log_of(h), "exiting normally")) << log_of(h);

    // The next start finds the copy without asking.
    x_program again;
    START_OR_SKIP(again, h, {});
    EXPECT_TRUE(wait_for([&] { return contains(log_of(h), "\nROM: "); }));
    EXPECT_TRUE(wait_for([&] {
        x_picture pic = again.grab();
        return pic.w > 0 && share_of(pic, 0) < 0.9;  // the game's first picture
    }));
    GRAB(found_again, again);
    EXPECT_LT(share_of(found_again, WELCOME_BACKGROUND), 0.1);
    again.close_window();
    ASSERT_TRUE(again.wait_exit(10000));
    EXPECT_EQ(again.status, 0) << log_of(h);
    EXPECT_EQ(read_file(h.data + "velvet-comet.nes"), rom);
}

TEST(Windowed, ClosingTheWelcomeScreenEndsWithoutARom) {
    home h = fresh_home("closed");
    write_settings(h, "fullscreen=0\n");
    x_program p;
    START_OR_SKIP(p, h, {});
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) > 0.5; }));
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(contains(log_of(h), "no ROM chosen, exiting")) << log_of(h);
    EXPECT_FALSE(fs::exists(h.data + "velvet-comet.nes"));
}

// An installed ROM that the runtime cannot run (mapper 4) locks nobody out: the welcome
// screen says why, and a usable ROM put there starts the game.
TEST(Windowed, AnInstalledRomThatCannotRunBringsTheWelcomeScreenWithTheReason) {
    home h = fresh_home("unrunnable");
    write_settings(h, "fullscreen=0\n");
    write_temp_file("mmc3.nes", as_supported(make_ines(2, 1, 0x40)));
    fs::copy_file(temp_dir() + "/mmc3.nes", h.data + "velvet-comet.nes");
    x_program p;
    START_OR_SKIP(p, h, {});

    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) > 0.5; }));
    const uint32_t LIGHT_RED = 0xFF7373;
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), LIGHT_RED) > 0.0005; })) << "no reason shown";
    GRAB(welcome, p);
    save(welcome, "e2e_welcome_unrunnable");
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(contains(log_of(h), "error: mapper 4 is not supported\n")) << log_of(h);

    write_temp_file("usable.nes", as_supported(read_file(moving_game())));
    fs::copy_file(temp_dir() + "/usable.nes", h.data + "velvet-comet.nes",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) < 0.1; }));
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.status, 0) << log_of(h);
}

// ---- the menu -----------------------------------------------------------------------

// "Choose another ROM..." (right of "Reset to defaults"): the welcome screen over the held
// game, then the game starts afresh with the ROM the player supplies.
TEST(Windowed, ChooseAnotherRomShowsTheWelcomeScreenAndStartsTheNewRom) {
    home h = fresh_home("another");
    write_settings(h, "fullscreen=0\n");
    x_program p;
    START_OR_SKIP(p, h, {moving_game()});
    settle_wide(p, h);

    ASSERT_NO_FATAL_FAILURE(open_menu(p));
    menu_key(p, "End");
    menu_key(p, "Up");
    menu_key(p, "Right");
    menu_key(p, "Return");
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) > 0.5; }));
    GRAB(welcome, p);
    save(welcome, "e2e_welcome_another_rom");
    EXPECT_TRUE(p.running());

    // The player copies another ROM into the data folder: it starts from power-on.
    write_temp_file("another.nes", as_supported(read_file(test_rom_path("host_window"))));
    fs::copy_file(temp_dir() + "/another.nes", h.data + "velvet-comet.nes");
    EXPECT_TRUE(wait_for([&] { return share_of(p.grab(), WELCOME_BACKGROUND) < 0.1; }));
    EXPECT_TRUE(wait_for([&] { return contains(log_of(h), "ROM: " + h.data + "velvet-comet.nes\n"); }))
        << log_of(h);
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.status, 0) << log_of(h);
}

TEST(Windowed, MenuPausesChangesSettingsAndQuits) {
    home h = fresh_home("menu");
    write_settings(h, "fullscreen=0\n");
    x_program p;
    START_OR_SKIP(p, h, {moving_game()});
    settle_wide(p, h);

    const int loud_at_80 = steady_loudness(h);
    EXPECT_GT(loud_at_80, 500) << "the game's tone should be heard";
    GRAB_SIZED(running1, p, 1280, 720);
    save(running1, "e2e_game");
    // The part of the game picture left of where the options window will be: it changes.
    const int px0 = 300, py0 = 100, pw = 100, ph = 500;
    EXPECT_TRUE(wait_for([&] {
        return region(p.grab(), px0, py0, pw, ph) != region(running1, px0, py0, pw, ph);
    }));

    // Escape: the menu over the dimmed game, which stands still.
    const std::vector<uint32_t> background_before = region(running1, 0, 0, 200, 720);
    ASSERT_NO_FATAL_FAILURE(open_menu(p));
    GRAB_SIZED(menu1, p, 1280, 720);
    save(menu1, "e2e_menu_open");
    // Still a moment later: the game holds (a negative, so a fixed wait).
    x_pause(300);
    GRAB_SIZED(menu2, p, 1280, 720);
    EXPECT_EQ(region(menu1, px0, py0, pw, ph), region(menu2, px0, py0, pw, ph));

    // From the bottom of the options: Filter is eight rows up, then Background, then four
    // more to Volume.
    menu_key(p, "End");
    menu_key(p, "Up", 8);
    menu_key(p, "space");
    menu_key(p, "Down", 3);  // CRT scanlines
    menu_key(p, "Return");
    menu_key(p, "Down");
    menu_key(p, "space");
    menu_key(p, "Down");     // Pattern (built-in)
    menu_key(p, "Return");
    menu_key(p, "Down", 4);
    menu_key(p, "space");
    menu_key(p, "Left", 10);  // 70 %
    menu_key(p, "space");
    EXPECT_TRUE(wait_for([&] {
        return region(p.grab(), 0, 0, 200, 720) != region(menu2, 0, 0, 200, 720);
    })) << "the background did not change";
    GRAB_SIZED(menu_changed, p, 1280, 720);
    save(menu_changed, "e2e_menu_changed");
    p.key("Escape");   // closing writes the settings
    wait_for([&] { return contains(text_of(h.data + "settings.ini"), "volume="); });

    std::string settings = text_of(h.data + "settings.ini");
    EXPECT_TRUE(contains(settings, "filter=3\n")) << settings;
    EXPECT_TRUE(contains(settings, "bezel=0\n")) << settings;
    EXPECT_TRUE(contains(settings, "volume=70\n")) << settings;
    // The sound at the new volume reaches the output.
    wait_for([&] { return std::abs(double(loudness(h)) / loud_at_80 - 70.0 / 80.0) < 0.03; });
    EXPECT_NEAR(double(steady_loudness(h)) / loud_at_80, 70.0 / 80.0, 0.03);
    EXPECT_TRUE(wait_for([&] { return region(p.grab(), 0, 0, 200, 720) != background_before; }));
    GRAB_SIZED(changed, p, 1280, 720);
    save(changed, "e2e_pattern_crt");
    EXPECT_NE(region(changed, 0, 0, 200, 720), background_before);  // background
    // CRT scanlines: neighbouring output rows of the picture differ.
    EXPECT_NE(region(changed, 500, 400, 300, 1), region(changed, 500, 401, 300, 1));
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.status, 0) << log_of(h);

    // A restart reads them back: the same background and filter at once.
    x_program again;
    START_OR_SKIP(again, h, {moving_game()});
    settle_wide(again, h);
    wait_for([&] { return region(again.grab(), 0, 0, 200, 720) == region(changed, 0, 0, 200, 720); });
    GRAB_SIZED(restarted, again, 1280, 720);
    save(restarted, "e2e_restarted");
    EXPECT_EQ(region(restarted, 0, 0, 200, 720), region(changed, 0, 0, 200, 720));

    // "Quit game": the row below "Reset to defaults" is "Resume", then "Quit game".
    ASSERT_NO_FATAL_FAILURE(open_menu(again));
    menu_key(again, "End");
    menu_key(again, "Right");
    again.key("Return");
    ASSERT_TRUE(again.wait_exit(10000)) << "still running after Quit game\n" << log_of(h);
    EXPECT_EQ(again.status, 0) << log_of(h);
    std::string log = log_of(h);
    EXPECT_TRUE(contains(log, "quit from the menu")) << log;
    EXPECT_TRUE(contains(log, "exiting normally")) << log;
    settings = text_of(h.data + "settings.ini");
    EXPECT_TRUE(contains(settings, "volume=70\n")) << settings;
}

// ---- resuming -----------------------------------------------------------------------

// A start that goes on where the last one was closed says so at once, over the game's
// lower left, and the toast goes after its two seconds.
TEST(Windowed, AResumedGameSaysSoInAToast) {
    home h = fresh_home("resumed");
    write_settings(h, "fullscreen=0\n");
    // A run that ends by itself: waited for to its end, however long a busy machine takes,
    // rather than for its window, which may come and go between two looks.
    x_program first;
    ASSERT_TRUE(launch(first, h, {"--scale", "2", "--frames", "60", moving_game()}));
    ASSERT_TRUE(first.wait_exit(20000));
    if (contains(log_of(h), "windowed mode is not available")) GTEST_SKIP() << "this build has no windowed mode yet";
    ASSERT_TRUE(contains(log_of(h), "kept for the next start at frame 60")) << log_of(h);

    x_program p;
    START_OR_SKIP(p, h, {"--scale", "2", moving_game()});
    // The game's picture is one colour at a time; the toast's box and words are others.
    auto toast_shown = [](const x_picture& pic) {
        if (pic.w < 400 || pic.h < 200) return false;
        const uint32_t game = pic.at(pic.w - 20, 20);
        size_t other = 0;
        for (uint32_t px : region(pic, 12, pic.h - 60, 300, 48)) other += px != game;
        return other > 500;
    };
    x_picture shot;
    EXPECT_TRUE(wait_for([&] { return toast_shown(shot = p.grab()); }, 5000)) << "no toast";
    if (shot.w > 0) save(shot, "e2e_resumed_toast");
    EXPECT_TRUE(contains(log_of(h), "resumed at frame 60 from " + h.data + "suspend.sav")) << log_of(h);
    EXPECT_TRUE(wait_for([&] { return !toast_shown(p.grab()); }, 10000)) << "the toast stays";
    p.close_window();
    ASSERT_TRUE(p.wait_exit(10000));
}
