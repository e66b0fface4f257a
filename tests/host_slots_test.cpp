// Save-slot messages, quick skip and screenshots, in process.
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "generated/game_tables.h"
#include "host/host.h"
#include "host/palette.h"
#include "host/slots.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"
#include "ui/rom.h"
#include "ui/settings.h"
#include "ui/slot_preview.h"

namespace {

// Drives the host's slot, quick-skip and screenshot functions directly and judges them by return
// values, fields of the global G, files written and text on stderr. SetUp loads and powers on the
// fixture ROM, then resets the shared globals, because a skip, mark or deadline left by one test
// would change the next. Slot tests choose a file with set_path and a number with
// ui_config.state_slot, which are independent of each other. Skip tests feed quick_skip_update one
// frame number and controller byte at a time, so the order of calls matters. Screenshot tests fill
// the PPU framebuffer themselves and read the written image back.
class HostSlots : public ::testing::Test {
protected:
    void SetUp() override {
        load_rom_or_fail(test_rom_path("host_game"));
        power_on_default();
        G.headless = true;
        G.skip_active = G.skip_requested = false;
        G.skip_prev_buttons = 0;
        G.frame_ns = 16639267;
        G.next_deadline_ns = 0;
        nes_marks = 0;
        ui_config.state_slot = 1;
    }

    static void set_path(const std::string& path) {
        std::snprintf(state_file, sizeof state_file, "%s", path.c_str());
    }

    // What a safe-point function printed.
    template <typename F>
    static std::string printed(F f) {
        // GoogleTest allows one stderr capture at a time, so this helper must not be called while
        // a test has its own capture open.
        testing::internal::CaptureStderr();
        f(nullptr);
        return testing::internal::GetCapturedStderr();
    }
};

// Turns a marker name into its bit in nes_marks. The index has to lie between 0 and 31, since a
// wider shift of a 32-bit value is undefined.
uint32_t bit_of(const char* marker) { return 1u << nes_marker_index(marker); }

// Runs body in a child process (whose changes to the process, such as its limits, its
// environment or a hang, stay there) and returns what it wrote to standard error; the
// child is ended after ten seconds. *status: its exit status, or 128 + the signal.
std::string in_child(const std::function<void()>& body, int* status) {
    const std::string said = temp_dir() + "/child-said.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        alarm(10);
        body();
        _exit(0);
    }
    int s = 0;
    waitpid(pid, &s, 0);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    std::vector<uint8_t> bytes = read_file(said);
    return std::string(bytes.begin(), bytes.end());
}

// The host's own frame callback runs here: frames are played up to its frame limit.
void play_frames(int64_t frames) {
    G.max_frames = int64_t(nes_ppu_frame_count()) + frames;
    nes_run();
    G.max_frames = 0;
}

// A frame of noise, whose PNG is far larger than a few KiB.
void noisy_frame() {
    uint64_t size;
    nes_ppu_t* ppu = nes_ppu_state(&size);
    std::mt19937 random(7);
    for (auto& row : ppu->framebuffer)
        for (uint8_t& px : row) px = uint8_t(random() & 0x3F);
}

}  // namespace

// ---- save slots ---------------------------------------------------------------------

TEST_F(HostSlots, FailedSaveAndLoadTellTheLoaderMessage) {
    std::string unwritable = "/nonexistent-dir/slot.state";
    std::string missing = temp_dir() + "/never-saved.state";
    char save_err[256] = "", load_err[256] = "";
    // These direct calls fetch the loader's own error texts, so the expectations below follow its
    // wording instead of repeating it.
    ASSERT_FALSE(nes_state_save(unwritable.c_str(), save_err, sizeof save_err));
    ASSERT_FALSE(nes_state_load(missing.c_str(), load_err, sizeof load_err));

    set_path(unwritable);
    EXPECT_EQ(printed(do_save_state), std::string("Save failed: ") + save_err + "\n");

    ui_config.state_slot = 2;
    set_path(missing);
    EXPECT_EQ(printed(do_load_state), std::string("Can't load slot 2: ") + load_err + "\n");
    EXPECT_EQ(G.next_deadline_ns, 0u);  // the running game is left as it was
}

TEST_F(HostSlots, SaveThenLoadNameTheSelectedSlot) {
    set_path(temp_dir() + "/slot3.state");
    ui_config.state_slot = 3;
    EXPECT_EQ(printed(do_save_state), "Saved to slot 3\n");

    // Only the number changes here; state_file still names slot3.state. The load therefore finds
    // the file just written, while the message takes its number from the setting and not from the
    // path.
    ui_config.state_slot = 4;
    // Read before the load, so that it is a lower bound: the new deadline must lie at least one
    // frame after it.
    uint64_t before = SDL_GetTicksNS();
    EXPECT_EQ(printed(do_load_state), "Loaded slot 4\n");
    // Pacing restarts from the loaded moment.
    EXPECT_GE(G.next_deadline_ns, before + G.frame_ns);
}

// A slot's save leaves its picture beside it: the frame the state holds, the ROM it was
// saved with and the time; the state file is the same as without it.
TEST_F(HostSlots, ASlotSaveWritesItsPreviewBesideIt) {
    noisy_frame();
    const std::string slot = temp_dir() + "/preview-slot/state2.sav";
    const std::string preview_path = temp_dir() + "/preview-slot/state2.preview";
    std::filesystem::create_directories(temp_dir() + "/preview-slot");
    set_path(slot);
    SDL_Time before = 0, after = 0;
    ASSERT_TRUE(SDL_GetCurrentTime(&before));
    EXPECT_EQ(printed(do_save_state), "Saved to slot 1\n");
    ASSERT_TRUE(SDL_GetCurrentTime(&after));

    slot_preview p;
    ASSERT_TRUE(slot_preview_read(preview_path.c_str(), &p));
    EXPECT_EQ(p.rom_crc32, nes_cart_state.prg_crc32);
    EXPECT_GE(p.saved_at, before);
    EXPECT_LE(p.saved_at, after);
    EXPECT_TRUE(slot_preview_matches(p, slot.c_str()));
    const uint8_t* frame = nes_ppu_framebuffer();
    std::vector<uint32_t> rgb(256 * 240);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = PALETTE[frame[i] & 0x3F];
    slot_preview expected;
    slot_preview_shrink(rgb.data(), &expected);
    EXPECT_EQ(std::memcmp(p.rgb, expected.rgb, sizeof p.rgb), 0);
    std::vector<uint8_t> state(nes_state_size());
    nes_state_snapshot(state.data());
    EXPECT_EQ(read_file(slot), state);

    // A later save of another frame: a new picture, still its slot's.
    ui_config.state_slot = 3;
    play_frames(3);
    printed(do_save_state);
    slot_preview later;
    ASSERT_TRUE(slot_preview_read(preview_path.c_str(), &later));
    EXPECT_TRUE(slot_preview_matches(later, slot.c_str()));
    EXPECT_FALSE(slot_preview_matches(p, slot.c_str()));
}

// Only slots have previews, and a preview that cannot be written costs the save nothing.
TEST_F(HostSlots, APreviewIsWrittenOnlyBesideASlotThatWasSaved) {
    const std::string dir = temp_dir() + "/preview-cases/";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(mkfifo((dir + "state4.preview").c_str(), 0644), 0);
    set_path(dir + "state4.sav");
    testing::internal::CaptureStderr();
    do_save_state(nullptr);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Saved to slot 1\nwarning: no slot preview: " + dir + "state4.preview is not a regular file\n");
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "state4.preview"));

    set_path(dir + "missing-folder/state1.sav");
    printed(do_save_state);
    EXPECT_FALSE(std::filesystem::exists(dir + "missing-folder/state1.preview"));

    // --save-state-at writes the file the command line named, and nothing beside it.
    G.save_state_path = nullptr;
    const std::string named = dir + "named.state";
    G.save_state_path = named.c_str();
    request_save_state_at();
    play_frames(2);
    G.save_state_path = nullptr;
    EXPECT_TRUE(std::filesystem::exists(named));
    EXPECT_FALSE(std::filesystem::exists(dir + "named.preview"));
}

// A FIFO in a slot's place whose reader never reads would take the first 64 KiB of a
// state and hold the game on the rest; it is refused before anything is written.
TEST_F(HostSlots, ASlotThatIsNoRegularFileIsRefused) {
    const std::string fifo = temp_dir() + "/state-fifo.sav", folder = temp_dir() + "/state-folder.sav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        set_path(path);
        int status = -1;
        std::string said = in_child([&] {
            int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there, and never reading
            do_save_state(nullptr);
            char byte;
            if (read(reader, &byte, 1) > 0) std::fputs("bytes reached the FIFO\n", stderr);
        }, &status);
        EXPECT_EQ(status, 0) << path << ": the save did not return";
        EXPECT_EQ(said, "Save failed: the slot's file is not a regular file\n") << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Without a data folder (HOME and XDG_DATA_HOME unset) a slot's path would be a bare
// "state1.sav" in the working folder and an F12 shot "/screenshot-5.png": nothing is
// written, and each says why.
TEST_F(HostSlots, WithoutADataFolderNothingIsWrittenAnywhere) {
    const std::string cwd = temp_dir() + "/no-data-folder-cwd";
    std::filesystem::create_directories(cwd);
    const std::string root_shot = "/screenshot-987654.png";
    std::filesystem::remove(root_shot);
    int status = -1;
    std::string said = in_child([&] {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        if (chdir(cwd.c_str()) != 0 || app_data_dir()) _exit(3);
        request_slot_save();
        ui_config.state_slot = 2;
        request_slot_load();
        take_screenshot(987654);
        if (nes_take_safe_point().fn) std::fputs("a save or load was queued\n", stderr);
    }, &status);
    ASSERT_EQ(status, 0) << said;
    const std::string expected = "Save failed: no data folder\nCan't load slot 2: no data folder\n"
                                 "screenshot failed: no data folder\nScreenshot failed: no data folder\n";
    EXPECT_TRUE(said.ends_with(expected)) << said;
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    EXPECT_FALSE(std::filesystem::exists(root_shot));
}

// ---- quick skip ---------------------------------------------------------------------

TEST_F(HostSlots, SkipPressesAThenStartByAbsoluteFrame) {
    G.skip_requested = true;
    testing::internal::CaptureStderr();
    for (int64_t f = 100; f < 130; f++) {
        // The pattern repeats every 12 frames: three of A, three of nothing, three of Start, three
        // of nothing. It hangs on the frame number, not on the request: frame 100 gives 33 % 4 =
        // 1, no button, Start covers 102 to 104 and A 108 to 110.
        int64_t phase = (f / 3) % 4;
        uint8_t expected = phase == 0 ? 0x01 : phase == 2 ? 0x08 : 0x00;
        ASSERT_EQ(quick_skip_update(f, 0), expected) << "frame " << f;
    }
    EXPECT_TRUE(G.skip_active);
    EXPECT_EQ(G.skip_start, 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // headless: no toasts
}

TEST_F(HostSlots, HeldButtonKeepsTheSkipANewOneEndsIt) {
    // Right held before the request; A pressed in the start frame itself; both stay held.
    quick_skip_update(49, 0x80);
    G.skip_requested = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(quick_skip_update(50, 0x81), 0x01);  // (50 / 3) % 4 = 0: A
    EXPECT_TRUE(G.skip_active);
    // 51 / 3 = 17 and 17 % 4 = 1, a pause in the pattern: the player's held buttons are not passed
    // on while the skip runs.
    EXPECT_EQ(quick_skip_update(51, 0x81), 0x00);
    EXPECT_EQ(quick_skip_update(52, 0x80), 0x00);  // releasing is not pressing
    EXPECT_TRUE(G.skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Down newly pressed: the skip ends and this frame already gets the player's byte.
    testing::internal::CaptureStderr();
    // The previous byte was 0x80, so the only new bit in 0xA0 is 0x20. Right, still held, would
    // not have ended the skip.
    EXPECT_EQ(quick_skip_update(53, 0xA0), 0xA0);
    EXPECT_FALSE(G.skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 50 -> 53\n");
}

TEST_F(HostSlots, SkipEndsAfter6001Frames) {
    G.skip_requested = true;
    testing::internal::CaptureStderr();
    // The last call here is 6000 frames after the start and the skip is still on; frame 7001 makes
    // it 6001 and ends it.
    for (int64_t f = 1000; f <= 7000; f++) quick_skip_update(f, 0);
    EXPECT_TRUE(G.skip_active);
    EXPECT_EQ(quick_skip_update(7001, 0), 0);
    EXPECT_FALSE(G.skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 1000 -> 7001\n");
}

TEST_F(HostSlots, MarkersEndTheSkipOrRefuseIt) {
    G.skip_requested = true;
    quick_skip_update(10, 0);
    nes_marks = bit_of("dialog_wait");  // not a reason to stop
    quick_skip_update(11, 0);
    EXPECT_TRUE(G.skip_active);

    nes_marks = bit_of("gameplay");
    testing::internal::CaptureStderr();
    // The skip's pattern would give 0x01 at frame 12 (12 / 3 = 4, 4 % 4 = 0), so 0x04 shows that
    // the player's byte goes through in the very frame the skip ends.
    EXPECT_EQ(quick_skip_update(12, 0x04), 0x04);
    EXPECT_FALSE(G.skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 10 -> 12\n");
    EXPECT_EQ(nes_marks, 0u);  // the host clears the set every frame

    // Already on the map screen: nothing to skip, and headless prints nothing for it.
    nes_marks = bit_of("map");
    G.skip_requested = true;
    testing::internal::CaptureStderr();
    // A skip would press Start at frame 20 (20 / 3 = 6, 6 % 4 = 2); the player's 0x10 comes back
    // instead.
    EXPECT_EQ(quick_skip_update(20, 0x10), 0x10);
    EXPECT_FALSE(G.skip_active);
    // The refused request is used up, so it can't start a skip later when the marker is gone.
    EXPECT_FALSE(G.skip_requested);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HostSlots, ANewRequestRestartsTheTimeLimit) {
    G.skip_requested = true;
    quick_skip_update(0, 0);
    G.skip_requested = true;
    quick_skip_update(5000, 0);
    EXPECT_EQ(G.skip_start, 5000);
    // Counted from frame 0 this would be the 6001 that ends a skip; counted from 5000 it is only
    // 1001.
    quick_skip_update(6001, 0);
    EXPECT_TRUE(G.skip_active);
}

// ---- screenshots --------------------------------------------------------------------

TEST_F(HostSlots, ScreenshotIsTheRawFrameInPaletteColours) {
    uint64_t size;
    nes_ppu_t* ppu = nes_ppu_state(&size);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) ppu->framebuffer[y][x] = uint8_t((x + y) & 0x3F);
    // Without this line the pixel would hold (20 + 10) & 0x3F = $1E, so finding colour $01 there
    // proves the masking.
    ppu->framebuffer[10][20] = 0x41;  // the two high bits never select a colour
    std::string path = temp_dir() + "/shot.bmp";
    save_screenshot(path.c_str());

    SDL_Surface* bmp = SDL_LoadBMP(path.c_str());
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    ASSERT_EQ(bmp->w, 256);
    ASSERT_EQ(bmp->h, 240);
    // Packs a pixel as 0xRRGGBB, the layout of the PALETTE entries it is compared with.
    auto colour = [&](int x, int y) {
        Uint8 r, g, b, a;
        EXPECT_TRUE(SDL_ReadSurfacePixel(bmp, x, y, &r, &g, &b, &a));
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    };
    EXPECT_EQ(colour(0, 0), PALETTE[0]);
    EXPECT_EQ(colour(255, 239), PALETTE[(255 + 239) & 0x3F]);
    // A literal instead of a PALETTE entry, so this check does not depend on the table.
    EXPECT_EQ(colour(32, 0), 0xFFFFFFu);          // index $20
    EXPECT_EQ(colour(20, 10), PALETTE[0x01]);     // $41 drawn as $01
    SDL_DestroySurface(bmp);
}

TEST_F(HostSlots, UnwritableScreenshotIsLogged) {
    testing::internal::CaptureStderr();
    save_screenshot("/nonexistent-dir/shot.bmp");
    std::string log = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a "starts
    // with" test.
    EXPECT_EQ(log.rfind("screenshot failed: ", 0), 0u) << log;
    EXPECT_EQ(log.back(), '\n');
}

// ---- F12 screenshots ----------------------------------------------------------------

TEST(ScreenshotName, FirstTheFrameThenANumberedSuffix) {
    struct {
        const char* dir;
        int64_t frame;
        int attempt;
        const char* name;
    } cases[] = {
        {"/data/screenshots/", 1234, 1, "/data/screenshots/screenshot-1234.png"},
        {"/data/screenshots/", 1234, 2, "/data/screenshots/screenshot-1234-2.png"},
        {"", 7, 15, "screenshot-7-15.png"},
    };
    for (const auto& c : cases) {
        char buf[64];
        ASSERT_TRUE(screenshot_name(c.dir, c.frame, c.attempt, buf, sizeof buf));
        EXPECT_STREQ(buf, c.name);
    }
    char small[20];  // "screenshot-1234.png" needs 20 with its end
    // "screenshot-12345.png" has 20 characters and needs 21 bytes with its terminator, one more
    // than the buffer has.
    EXPECT_FALSE(screenshot_name("", 12345, 1, small, sizeof small));
}

TEST_F(HostSlots, F12ShotsMakeTheirFolderAndNeverReplaceAFile) {
    uint64_t size;
    nes_ppu_t* ppu = nes_ppu_state(&size);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) ppu->framebuffer[y][x] = uint8_t((x + 2 * y) & 0x3F);
    ppu->framebuffer[3][4] = 0xC2;  // the two high bits never select a colour

    std::string dir = temp_dir() + "/f12/data/screenshots/";
    std::string first = dir + "screenshot-90.png";
    char path[1200];
    ASSERT_TRUE(save_new_screenshot(dir.c_str(), 90, path, sizeof path)) << SDL_GetError();
    EXPECT_EQ(std::string(path), first);

    // A second shot of the same frame (a later run, or a load and F12 again), and a file a
    // player put in the way: both earlier files keep their bytes.
    std::vector<uint8_t> shot = read_file(first);
    // Takes the name of the second attempt, so the next shot of frame 90 has to move on to -3.
    write_temp_text("f12/data/screenshots/screenshot-90-2.png", "mine");
    ASSERT_TRUE(save_new_screenshot(dir.c_str(), 90, path, sizeof path)) << SDL_GetError();
    EXPECT_EQ(std::string(path), dir + "screenshot-90-3.png");
    EXPECT_EQ(read_file(first), shot);
    std::vector<uint8_t> mine = read_file(dir + "screenshot-90-2.png");
    EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");
    // The framebuffer has not changed between the shots, so both files must match byte for byte.
    EXPECT_EQ(read_file(path), shot);

    // A PNG of the raw frame in palette colours.
    int w = 0, h = 0, channels = 0;
    // The final 3 asks for RGB whatever the file holds, so a row is always 256 * 3 bytes in the
    // lookup below.
    stbi_uc* px = stbi_load(first.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 240);
    auto colour = [&](int x, int y) {
        const stbi_uc* p = px + (y * 256 + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(colour(0, 0), PALETTE[0]);
    // 255 + 478 = 733, and 733 & 0x3F = $1D.
    EXPECT_EQ(colour(255, 239), PALETTE[(255 + 2 * 239) & 0x3F]);
    EXPECT_EQ(colour(4, 3), PALETTE[0x02]);
    stbi_image_free(px);
}

TEST_F(HostSlots, F12SaysWhereTheShotWentOrWhyNot) {
    // The data folder is the one XDG_DATA_HOME names.
    std::string home = temp_dir() + "/f12-home";
    // Has to come before app_data_dir is asked; the prefix check below catches a folder settled by
    // an earlier call.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const char* data = app_data_dir();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(std::string(data).rfind(home, 0), 0u) << data << " (cached before this test?)";

    testing::internal::CaptureStderr();
    take_screenshot(321);
    take_screenshot(321);
    std::string said = testing::internal::GetCapturedStderr();
    // Joined without a separator: the data folder's path ends in a slash.
    std::string folder = std::string(data) + "screenshots/";
    // Each shot gives two lines, the full path first and then the path relative to the data
    // folder. The second shot of frame 321 gets the suffix -2.
    EXPECT_EQ(said, "screenshot: " + folder + "screenshot-321.png\nScreenshot saved: screenshots/screenshot-321.png\n"
                    "screenshot: " + folder + "screenshot-321-2.png\nScreenshot saved: screenshots/screenshot-321-2.png\n");

    // A file where the folder should be: the shot fails and says why.
    std::filesystem::remove_all(folder);
    write_temp_text("f12-blocker", "x");
    // The folder had to be removed first, as a file can't be renamed over a directory. With a
    // plain file under this name the folder can't be created.
    std::filesystem::rename(temp_dir() + "/f12-blocker", std::string(data) + "screenshots");
    testing::internal::CaptureStderr();
    take_screenshot(322);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("screenshot failed: ", 0), 0u) << said;
    // The capital S tells the second message from the log line, and the newline before it shows
    // that it starts a line of its own.
    EXPECT_NE(said.find("\nScreenshot failed: "), std::string::npos) << said;
}

// A shot cut short (a full disk, a file-size limit) leaves nothing behind: no truncated
// PNG, and no name the next shot of that frame would step over.
TEST_F(HostSlots, AFailedF12ShotLeavesNoPartialFile) {
    noisy_frame();
    const std::string dir = temp_dir() + "/f12-limited/";
    int status = -1;
    std::string said = in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // as the program has it: the write fails instead
        rlimit limit = {4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        char path[1200];
        if (save_new_screenshot(dir.c_str(), 55, path, sizeof path)) std::fputs("saved\n", stderr);
    }, &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    ASSERT_TRUE(std::filesystem::exists(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a partial shot was left";

    char path[1200];
    ASSERT_TRUE(save_new_screenshot(dir.c_str(), 55, path, sizeof path)) << SDL_GetError();
    EXPECT_EQ(std::string(path), dir + "screenshot-55.png");
    EXPECT_GT(std::filesystem::file_size(path), 4096u);
}
