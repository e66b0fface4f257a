// --rewind-at and --run-ahead through the real executable, on the fixtures and a public
// test ROM, with generated code (the executables built from their generated code) and in
// the interpreter: after a rewind the RAM log goes on exactly as it did from the frame
// gone back to; run-ahead leaves the RAM log as it is and shows the frame N ahead. Then a
// windowed run with run-ahead, in this process and without a window.
#include <SDL3/SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/palette.h"
#include "host/time_controls.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"
#include "ui/rom.h"
#include "ui/settings.h"
#include "ui/ui.h"

namespace {

struct program {
    const char* name;
    std::string exe;
    std::vector<std::string> options;  // --interpret or nothing
    std::string rom;
    // Checked against the count of recompiled entries that the run prints, so a program that
    // silently falls back to the interpreter fails the rewind test.
    bool native;  // the ROM runs in generated code
};

// The order matters: tests below pick entry 0 (the fixture in generated code) and entry 4 (the CHR
// RAM game) by index.
std::vector<program> programs() {
    const std::string cnrom = test_data_path("input/cnrom_read_joy3_count_errors.nes");
    return {{"fixture, generated code", FIXTURE_EXE, {}, test_rom_path("recomp_game"), true},
            {"fixture, interpreted", FIXTURE_EXE, {"--interpret"}, test_rom_path("recomp_game"), false},
            {"public cnrom ROM, generated code", MISFIT_EXE, {}, cnrom, true},
            {"public cnrom ROM, interpreted", MISFIT_EXE, {"--interpret"}, cnrom, false},
            {"CHR RAM game, interpreted", VELVET_EXE, {}, test_rom_path("mmc1_state_game"), false}};
}

struct result {
    // As run_program gives it: the exit status, or 128 plus the signal number after a crash.
    int status;
    std::string err;
};

// Headless, with the script below, the RAM log into `log` when it is not empty.
result run(const program& p, std::vector<std::string> args, const std::string& log = "") {
    // Written once per process and shared by all runs, so a plain run and the run compared with it
    // get the same input at the same frames.
    static const std::string script =
        write_temp_text("pad.txt", "0 R\n7 A\n13 U\n22 LA\n31 -\n40 DB\n52 S\n53 -\n");
    std::vector<std::string> all = {p.exe, "--headless", "--input", script};
    all.insert(all.end(), p.options.begin(), p.options.end());
    all.insert(all.end(), args.begin(), args.end());
    if (!log.empty()) all.insert(all.end(), {"--ram-log", log});
    all.push_back(p.rom);
    result r;
    std::string out;
    // Standard output is captured but dropped; the tests judge a run by its status, its standard
    // error and the files it writes.
    r.status = run_program(all, &out, &r.err);
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Reads the number that follows the key. Without the key the result is 0, the same as for a run
// that entered no generated code.
unsigned long long recompiled_entries(const std::string& err) {
    const std::string key = "recompiled entries: ";
    const size_t at = err.find(key);
    return at == std::string::npos ? 0 : std::strtoull(err.c_str() + at + key.size(), nullptr, 10);
}

using records = std::vector<std::vector<uint8_t>>;

// One 2048-byte record of work RAM per frame callback, in order.
records ram_records(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    records out;
    // Testing the end of the record rather than its start leaves out an incomplete tail: 5000
    // bytes give two records, and the last 904 are ignored.
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048)
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + 2048));
    return out;
}

// Records [from, to) of a log, for frames from + 1 to `to`.
records frames(const records& log, size_t from, size_t to) {
    // Record i belongs to frame i + 1, so frames(log, 25, 60) holds the 35 records of frames 26 to
    // 60. Nothing checks the range here: the log must have at least `to` records.
    return records(log.begin() + long(from), log.begin() + long(to));
}

// The left operand is taken by value and extended, so the log passed in keeps its own records.
records operator+(records a, const records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const int LAST = 60;

}  // namespace

// ---- --rewind-at ----------------------------------------------------------------------

TEST(TimeCli, AfterARewindTheRamLogGoesOnAsItDidFromTheFrameGoneBackTo) {
    // The plain run is the reference: a log with a rewind in it must be made of two pieces of the
    // plain log, joined where the rewind happened.
    const std::string log = temp_dir() + "/plain.ram", rewound = temp_dir() + "/rewound.ram";
    struct rewind_case {
        int at, back;
    };
    for (const program& p : programs()) {
        SCOPED_TRACE(p.name);
        result r = run(p, {"--frames", std::to_string(LAST)}, log);
        ASSERT_EQ(r.status, 0) << r.err;
        const records plain = ram_records(log);
        ASSERT_EQ(plain.size(), size_t(LAST));
        if (p.native)
            EXPECT_GT(recompiled_entries(r.err), 0u) << r.err;
        else
            EXPECT_EQ(recompiled_entries(r.err), 0u) << r.err;

        // Back across script changes; back to power-on; from the last frame.
        for (rewind_case c : {rewind_case{45, 20}, rewind_case{12, 12}, rewind_case{LAST, 9}}) {
            SCOPED_TRACE("--rewind-at " + std::to_string(c.at) + " " + std::to_string(c.back));
            // This reuses r, so from here on r.err belongs to the run with the rewind and no
            // longer to the plain one.
            r = run(p,
                    {"--frames", std::to_string(LAST), "--rewind-at", std::to_string(c.at),
                     std::to_string(c.back)},
                    rewound);
            ASSERT_EQ(r.status, 0) << r.err;
            // The newlines at both ends make the match a whole line, so 45 -> 25 cannot be found
            // inside a longer number.
            const std::string line =
                "\nrewind: " + std::to_string(c.at) + " -> " + std::to_string(c.at - c.back) + "\n";
            EXPECT_TRUE(contains(r.err, line)) << r.err;
            // The count reported is the frame the game reached, not the number of callbacks: it
            // stays 60 although the log has more records.
            EXPECT_TRUE(contains(r.err, "exiting normally\nframes: " + std::to_string(LAST) + ",")) << r.err;
            // For 45 back 20 these are the records of frames 1 to 45, then those of frames 26 to
            // 60: 45 + 35 = 80. For 12 back 12 the whole plain log follows its first 12 records,
            // 72 in all.
            const records expected =
                frames(plain, 0, size_t(c.at)) + frames(plain, size_t(c.at - c.back), LAST);
            const records got = ram_records(rewound);
            ASSERT_EQ(got.size(), expected.size());
            // Comparing record by record names the first frame that went wrong, and ASSERT_TRUE
            // avoids printing 2048 bytes of each side.
            for (size_t i = 0; i < got.size(); i++) ASSERT_TRUE(got[i] == expected[i]) << "record " << i;
        }
    }
}

TEST(TimeCli, ASaveAskedForAtTheRewindFrameStillHappensBeforeIt) {
    const program p = programs()[0];
    const std::string log = temp_dir() + "/plain.ram", after = temp_dir() + "/after.ram";
    const std::string state = temp_dir() + "/at45.sav";
    ASSERT_EQ(run(p, {"--frames", std::to_string(LAST)}, log).status, 0);
    const records plain = ram_records(log);
    for (const std::vector<std::string>& with : {std::vector<std::string>{"--rewind-at", "45", "20"},
                                                 std::vector<std::string>{"--run-ahead", "2"}}) {
        SCOPED_TRACE(with[0]);
        // The path is the same in both passes; a state left by the first would hide a save that
        // the second failed to make.
        std::remove(state.c_str());
        std::vector<std::string> args = {"--frames", std::to_string(LAST), "--save-state-at", "45", state};
        args.insert(args.end(), with.begin(), with.end());
        result r = run(p, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "\nSaved to slot 1\n")) << r.err;
        // The state is frame 45 of the game's own timeline: the run from it is that run.
        r = run(p, {"--frames", std::to_string(LAST), "--load-state", state}, after);
        ASSERT_EQ(r.status, 0) << r.err;
        // Frames 46 to 60, 15 records. A state saved after the rewind would be frame 25 and give
        // 35 records; one saved two frames ahead would give 13.
        EXPECT_TRUE(ram_records(after) == frames(plain, 45, LAST));
    }
}

TEST(TimeCli, RewindAtAFrameThatCannotBeGoneBackToIsRefused) {
    const program p = programs()[4];
    const std::string state = temp_dir() + "/at30.sav";
    // Makes the start point of the cases with --load-state: their runs begin at frame 30, so that
    // is as far back as they can go.
    ASSERT_EQ(run(p, {"--frames", "30", "--save-state-at", "30", state}).status, 0);
    struct refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 with the usage text is for arguments that are malformed or out of range. Status 1
    // is for well-formed ones that this run cannot fulfil: 10 back 11 would be frame -1, and 40
    // back 11 would be frame 29 when the state is at 30.
    const std::vector<refusal> refusals = {
        {{"--rewind-at", "10"}, 2, "usage: "},
        {{"--rewind-at", "0", "5"}, 2, "usage: "},
        {{"--rewind-at", "10", "0"}, 2, "usage: "},
        {{"--rewind-at", "10", "x"}, 2, "usage: "},
        {{"--run-ahead", "3"}, 2, "usage: "},
        {{"--run-ahead", "-1"}, 2, "usage: "},
        {{"--frames", "40", "--rewind-at", "50", "10"},
         1,
         "error: frame 50 of --rewind-at is never reached in this run\n"},
        {{"--frames", "40", "--rewind-at", "10", "11"},
         1,
         "error: --rewind-at 10 11 goes back before frame 0, where this run starts\n"},
        {{"--load-state", state, "--rewind-at", "40", "11"},
         1,
         "error: --rewind-at 40 11 goes back before frame 30, where this run starts\n"},
        {{"--load-state", state, "--rewind-at", "30", "1"},
         1,
         "error: frame 30 of --rewind-at is never reached in this run\n"},
        // Histories far beyond what 64 MB could ever hold, refused before anything is
        // allocated for them.
        {{"--rewind-at", "9223372036854775807", "9223372036854775806"},
         1,
         "error: --rewind-at 9223372036854775807 9223372036854775806: a history of 9223372036854775806 frames "
         "does not fit in 64 MB (at most "},
        {{"--rewind-at", "4000000001", "4000000000"},
         1,
         "error: --rewind-at 4000000001 4000000000: a history of 4000000000 frames does not fit in 64 MB"},
        {{"--rewind-at", "100000001", "100000000"},
         1,
         "error: --rewind-at 100000001 100000000: a history of 100000000 frames does not fit in 64 MB"},
    };
    for (const refusal& f : refusals) {
        std::string words;
        for (const std::string& a : f.args) words += a + " ";
        SCOPED_TRACE(words);
        const result r = run(p, f.args);
        EXPECT_EQ(r.status, f.status);
        // A part of the text is enough: the messages about memory go on with a maximum that these
        // cases leave open.
        EXPECT_TRUE(contains(r.err, f.message)) << r.err;
    }
    // From a loaded state, as far back as that state.
    const result r = run(p, {"--frames", "45", "--load-state", state, "--rewind-at", "40", "10"});
    // The boundary of the refused case above: 40 back 10 lands exactly on frame 30, where the run
    // started.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\nrewind: 40 -> 30\n")) << r.err;
}

// ---- --run-ahead --------------------------------------------------------------------

TEST(TimeCli, RunAheadLeavesTheRamLogAsItIs) {
    const std::string log = temp_dir() + "/plain.ram", ahead = temp_dir() + "/ahead.ram";
    for (const program& p : programs()) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(run(p, {"--frames", std::to_string(LAST)}, log).status, 0);
        const records plain = ram_records(log);
        ASSERT_EQ(plain.size(), size_t(LAST));
        for (const char* n : {"1", "2"}) {
            const result r = run(p, {"--frames", std::to_string(LAST), "--run-ahead", n}, ahead);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.err, "exiting normally\nframes: " + std::to_string(LAST) + ",")) << r.err;
            // Equal as a whole, so the frames run ahead neither change work RAM nor add records of
            // their own; with a record for each of them the log would be longer than 60.
            EXPECT_TRUE(ram_records(ahead) == plain) << "--run-ahead " << n;
        }
    }
}

TEST(TimeCli, WithRunAheadTheScreenshotIsTheFrameNAhead) {
    // The controller byte does not change from frame 31 to the end of these runs.
    const int at = 45;
    for (const program& p : {programs()[0], programs()[4]}) {
        SCOPED_TRACE(p.name);
        // Returns the bytes of the screenshot, so the next call can overwrite the same path. It
        // uses EXPECT because ASSERT cannot be used in a function that returns a value.
        auto shot = [&](int frames, int ahead) {
            const std::string path = temp_dir() + "/shot.bmp";
            const result r = run(p, {"--frames", std::to_string(frames), "--run-ahead", std::to_string(ahead),
                                     "--screenshot", path});
            EXPECT_EQ(r.status, 0) << r.err;
            return read_file(path);
        };
        const std::vector<uint8_t> now = shot(at, 0);
        for (int n : {1, 2}) {
            const std::vector<uint8_t> later = shot(at + n, 0);
            // Without this the next check would prove nothing: on a still picture it would pass
            // even if run-ahead did nothing.
            ASSERT_FALSE(later == now) << "the game draws something else " << n << " frames later";
            EXPECT_TRUE(shot(at, n) == later) << "--run-ahead " << n;
        }
    }
}

// ---- a windowed frame with run-ahead ------------------------------------------------

TEST(TimeWindowed, RunAheadShowsTheFrameAheadSavesTheFrameItselfAndPacesEveryFrame) {
    setenv("XDG_DATA_HOME", (temp_dir() + "/data").c_str(), 1);  // the slot of this test
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    // Drops events queued so far, so that the key pushed below is the input this test starts with.
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    ui_config = UI_DEFAULTS;
    ui_config.state_slot = 3;
    G.headless = false;
    // A frame period of 1 ms instead of the console's keeps the paced run of 20 frames short.
    G.frame_ns = 1000000;
    const int64_t frames = 20;

    // Powers on anew each time, so both runs start from the same machine and differ in run-ahead
    // and length alone. The settings must be in place before time_start, and the deadline starts
    // from now.
    auto windowed_run = [&](int32_t ahead, int64_t last) {
        load_rom_or_fail(test_rom_path("mmc1_state_game"));
        power_on_default();
        time_config = TIME_DEFAULTS;
        time_config.run_ahead = ahead;
        time_config.rewind_seconds = 0;
        EXPECT_TRUE(time_start());
        G.max_frames = last;
        G.next_deadline_ns = SDL_GetTicksNS();
        nes_run();
    };

    // F5 before the first frame: the slot holds frame 1, not the frame run ahead.
    SDL_Event f5 = {};
    f5.type = SDL_EVENT_KEY_DOWN;
    f5.key.scancode = SDL_SCANCODE_F5;
    f5.key.down = true;
    SDL_PushEvent(&f5);
    const uint64_t start = SDL_GetTicksNS();
    windowed_run(1, frames);
    // A copy, because the second run draws over what the first one showed.
    const std::vector<uint8_t> shown(time_shown_picture(), time_shown_picture() + 240 * 256);
    // Every frame ended: its deadline came a frame period after the one before.
    EXPECT_GE(G.next_deadline_ns, start + uint64_t(frames) * G.frame_ns);

    // One frame more without run-ahead: its frame 21 is what the first run should have shown at
    // the end of frame 20.
    windowed_run(0, frames + 1);
    EXPECT_TRUE(std::memcmp(shown.data(), nes_ppu_framebuffer(), shown.size()) == 0);

    char path[1200], msg[256];
    ui_state_path(3, path, sizeof path);
    const std::vector<uint8_t> slot = read_file(path);
    // Loads the slot into the machine itself, replacing the second run, to ask which frame was
    // saved. A save of the frame run ahead would give 2.
    ASSERT_TRUE(nes_state_restore(slot.data(), slot.size(), msg, sizeof msg)) << msg;
    EXPECT_EQ(nes_ppu_frame_count(), 1u);
    // time_config is shared by the whole process; the defaults go back for the tests that follow.
    time_config = TIME_DEFAULTS;
}

// F12 saves the picture on the screen: with run-ahead, the frame run ahead that the end of
// the frame before showed, not the frame the game itself is at.
TEST(TimeWindowed, F12WithRunAheadSavesThePictureOnTheScreen) {
    setenv("XDG_DATA_HOME", (temp_dir() + "/data").c_str(), 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    ui_config = UI_DEFAULTS;
    G.headless = false;
    G.frame_ns = 1000000;
    load_rom_or_fail(test_rom_path("mmc1_state_game"));
    power_on_default();
    time_config = TIME_DEFAULTS;
    time_config.run_ahead = 2;
    time_config.rewind_seconds = 0;
    ASSERT_TRUE(time_start());
    G.max_frames = 10;
    G.next_deadline_ns = SDL_GetTicksNS();
    nes_run();
    // Run-ahead is 2 and the game is at frame 10, so this is the picture of frame 12. It must be
    // copied before the next frame replaces it.
    const std::vector<uint8_t> shown(time_shown_picture(), time_shown_picture() + 240 * 256);

    SDL_Event f12 = {};
    f12.type = SDL_EVENT_KEY_DOWN;
    f12.key.scancode = SDL_SCANCODE_F12;
    f12.key.down = true;
    SDL_PushEvent(&f12);
    // The first run ended with quit set; it has to be cleared for the machine to go on, for the
    // single frame up to 11 in which the key is handled.
    nes_cpu_state.quit = 0;
    G.max_frames = 11;
    nes_run();
    time_config = TIME_DEFAULTS;
    ASSERT_EQ(nes_ppu_frame_count(), 11u);
    // Makes sure the two candidate pictures differ; otherwise the pixel check below could not tell
    // which one was saved.
    EXPECT_FALSE(std::memcmp(shown.data(), nes_ppu_framebuffer(), shown.size()) == 0)
        << "frame 11 itself looks otherwise than the frame run ahead";

    // The name carries the game's own frame number, 11, while the picture inside is the one shown
    // before it.
    const std::string shot = std::string(app_data_dir()) + "screenshots/screenshot-11.png";
    int w = 0, h = 0, channels = 0;
    // Asking for 3 channels gives RGB whatever the file holds, which the i * 3 indexing below
    // relies on.
    stbi_uc* px = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(px, nullptr) << "no " << shot;
    ASSERT_EQ(w * h, 256 * 240);
    int differing = 0;
    for (int i = 0; i < 256 * 240; i++) {
        // The picture holds palette indices; the mask keeps them within 0 to 63. The colour has
        // red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        const uint32_t colour = PALETTE[shown[size_t(i)] & 0x3F];
        // The comparison adds 0 or 1, so a pixel counts once however many of its channels differ.
        differing += px[i * 3] != uint8_t(colour >> 16) || px[i * 3 + 1] != uint8_t(colour >> 8) ||
                     px[i * 3 + 2] != uint8_t(colour);
    }
    stbi_image_free(px);
    EXPECT_EQ(differing, 0) << "pixels of the shot that are not the picture on the screen";
}
