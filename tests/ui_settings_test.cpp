// settings.ini: the reader's rules for every key, the writer's exact text, and a write that
// fails part-way leaving the previous file as it was.
#include <SDL3/SDL.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "generated/game_tables.h"
#include "test_support.h"
#include "ui_support.h"
#include "ui/rom.h"
#include "ui/settings.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = use_private_folders();

const char DEFAULT_FILE[] =
    "volume=80\ninteger_scale=0\nfilter=0\nremove_slowdown=1\nframe_interp=0\nno_flicker=0\n"
    "state_slot=1\nbezel=3\nbezel_fit=0\nquick_skip=0\nfullscreen=1\n"
    "cheat.invincible=0\ncheat.infinite_lives=0\ncheat.infinite_gas=0\ncheat.stage_select=0\n";

std::string text_of(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        ui_config = UI_DEFAULTS;
        std::memset(nes_cheats, 0, sizeof nes_cheats);
    }
    // The record after reading a file of the given text over the defaults.
    void read_text(const std::string& text) {
        static int n = 0;
        settings_read_file(write_temp_text("in" + std::to_string(n++) + ".ini", text).c_str());
    }
};

}  // namespace

// Each case: a file's text, then the field or cheat it should set and the value it should
// end with (the defaults are 80, 3, 0, 1 and the cheats 0).
TEST_F(Settings, ReaderRules) {
    enum field { VOLUME, FILTER, BEZEL, FIT, SLOT, FULLSCREEN, SCALE, INVINCIBLE, STAGE };
    struct {
        const char* text;
        field f;
        int expected;
    } cases[] = {
        {"volume=150\n", VOLUME, 100},
        {"volume=-5\n", VOLUME, 0},
        {"volume=35\n", VOLUME, 35},
        {"volume=  42 trailing words\n", VOLUME, 42},   // blanks before the number are fine
        {"volume=99999999999999999999\n", VOLUME, 100}, // too large for an int: clamped
        {"filter=7\n", FILTER, 0},
        {"filter=-1\n", FILTER, 0},
        {"filter=3\n", FILTER, 3},
        {"bezel=4\n", BEZEL, 0},                        // the pattern
        {"bezel=2\n", BEZEL, 2},
        {"bezel_fit=3\n", FIT, 0},
        {"bezel_fit=2\n", FIT, 2},
        {"state_slot=0\n", SLOT, 1},
        {"state_slot=5\n", SLOT, 1},
        {"state_slot=4\n", SLOT, 4},
        {"fullscreen=2\n", FULLSCREEN, 1},
        {"fullscreen=0\n", FULLSCREEN, 0},
        {"integer_scale=-3\n", SCALE, 1},
        {"cheat.stage_select=7\n", STAGE, 7},           // the last of seven choices
        {"cheat.stage_select=8\n", STAGE, 0},
        {"cheat.invincible=1\n", INVINCIBLE, 1},
        {"cheat.invincible=2\n", INVINCIBLE, 0},
        {"cheat.invincible=-1\n", INVINCIBLE, 0},
        // Ignored lines: the value stays the default.
        {"volume =10\n", VOLUME, 80},                   // the key carries the blank
        {" volume=10\n", VOLUME, 80},
        {"volume\n", VOLUME, 80},
        {"volume=\n", VOLUME, 80},
        {"volume=abc\n", VOLUME, 80},
        {"=10\n", VOLUME, 80},
        {"Volume=10\n", VOLUME, 80},
        {"loudness=10\nvolume=10\n", VOLUME, 10},       // an unknown key changes nothing else
        {"cheat.flying=1\ncheat.invincible=1\n", INVINCIBLE, 1},
        {"cheat.=1\n", INVINCIBLE, 0},
        // The later of two lines wins.
        {"volume=10\nvolume=20\n", VOLUME, 20},
        {"bezel=1\nbezel=9\n", BEZEL, 0},
        // No line feed at the end, Windows line ends.
        {"volume=33", VOLUME, 33},
        {"filter=2\r\nvolume=44\r\n", VOLUME, 44},
    };
    for (const auto& c : cases) {
        SetUp();
        read_text(c.text);
        int got = 0;
        switch (c.f) {
        case VOLUME: got = ui_config.volume; break;
        case FILTER: got = ui_config.filter; break;
        case BEZEL: got = ui_config.bezel; break;
        case FIT: got = ui_config.bezel_fit; break;
        case SLOT: got = ui_config.state_slot; break;
        case FULLSCREEN: got = ui_config.fullscreen; break;
        case SCALE: got = ui_config.integer_scale; break;
        case INVINCIBLE: got = nes_cheats[0]; break;
        case STAGE: got = nes_cheats[3]; break;
        }
        EXPECT_EQ(got, c.expected) << "file: " << c.text;
    }
}

TEST_F(Settings, LongLinesAndLongKeys) {
    // 255 characters of junk then "volume=12" in the same line: one line, whose key is
    // the junk and more (a reader of 255-byte pieces would set the volume).
    std::string junk(255, 'x');
    read_text(junk + "volume=12\nfilter=1\n");
    EXPECT_EQ(ui_config.volume, 80);
    EXPECT_EQ(ui_config.filter, 1);
    // A key longer than 127 characters is never a key; one of 127 fills the key buffer
    // (with its terminator, which the sanitizer build checks). None here is a known key.
    for (size_t length : {127, 128, 130}) {
        SetUp();
        read_text(std::string(length, 'k') + "=5\nfilter=1\n");
        EXPECT_EQ(ui_config.filter, 1) << length;
        EXPECT_EQ(ui_config.volume, 80) << length;
    }
}

TEST_F(Settings, FileValuesReplaceWhatTheCommandLineSet) {
    // The host sets these from --overclock, --no-flicker and --cheat before reading the file.
    ui_config.remove_slowdown = true;
    ui_config.no_flicker = true;
    nes_cheats[1] = 1;
    read_text("remove_slowdown=0\nno_flicker=0\ncheat.infinite_lives=0\n");
    EXPECT_FALSE(ui_config.remove_slowdown);
    EXPECT_FALSE(ui_config.no_flicker);
    EXPECT_EQ(nes_cheats[1], 0);
    // Fields without a line keep their values.
    SetUp();
    ui_config.no_flicker = true;
    read_text("volume=10\n");
    EXPECT_TRUE(ui_config.no_flicker);
}

TEST_F(Settings, MissingFileKeepsEverything) {
    ui_config.volume = 12;
    settings_read_file((temp_dir() + "/no-such.ini").c_str());
    EXPECT_EQ(ui_config.volume, 12);
}

// A FIFO would block the start and /dev/zero never end: only a regular file is read,
// anything else counts as missing, with a warning.
TEST_F(Settings, ASettingsFileThatIsNoRegularFileIsIgnoredWithAWarning) {
    const std::string dir = temp_dir() + "/special-settings";
    fs::create_directories(dir + "/folder.ini");
    ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", dir + "/zero.ini");
    for (const char* name : {"fifo.ini", "zero.ini", "folder.ini"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        ui_config.volume = 12;
        testing::internal::CaptureStderr();
        settings_read_file(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "warning: " + path + " is not a regular file; ignored\n");
        EXPECT_EQ(ui_config.volume, 12);
    }
}

// A settings.ini that is a link (to a file kept elsewhere) stays one.
TEST_F(Settings, ALinkedFileIsWrittenThroughTheLink) {
    const std::string dir = temp_dir() + "/linked-settings";
    fs::create_directories(dir + "/elsewhere");
    const std::string link = dir + "/settings.ini";
    fs::create_symlink("elsewhere/settings.ini", link);
    ASSERT_TRUE(settings_write_file(link.c_str())) << SDL_GetError();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(text_of(dir + "/elsewhere/settings.ini"), DEFAULT_FILE);
}

TEST_F(Settings, WriterGivesTheExactLinesInOrder) {
    std::string path = temp_dir() + "/defaults.ini";
    ASSERT_TRUE(settings_write_file(path.c_str())) << SDL_GetError();
    EXPECT_EQ(text_of(path), DEFAULT_FILE);
    EXPECT_EQ(temporaries_beside(path), std::vector<std::string>());
}

TEST_F(Settings, RoundTrip) {
    ui_config = {37, true, 2, false, true, true, 3, 1, 2, true, false};
    nes_cheats[0] = 1;
    nes_cheats[2] = 1;
    nes_cheats[3] = 5;
    std::string path = temp_dir() + "/round.ini";
    ASSERT_TRUE(settings_write_file(path.c_str())) << SDL_GetError();
    const ui_config_t written = ui_config;
    const std::vector<uint8_t> cheats(nes_cheats, nes_cheats + nes_cheat_count);

    SetUp();
    settings_read_file(path.c_str());
    EXPECT_TRUE(ui_config == written);
    EXPECT_EQ(std::vector<uint8_t>(nes_cheats, nes_cheats + nes_cheat_count), cheats);
}

TEST_F(Settings, SaveAndLoadUseTheDataFolder) {
    ASSERT_TRUE(settings_init_path());
    EXPECT_EQ(std::string(g_settings_path), std::string(app_data_dir()) + "settings.ini");
    fs::remove(g_settings_path);
    ui_config.filter = 3;
    ASSERT_TRUE(save_settings());
    ui_config.filter = 0;
    load_settings();
    EXPECT_EQ(ui_config.filter, 3);
}

TEST_F(Settings, FailedWriteKeepsTheOldFile) {
    std::string path = temp_dir() + "/kept.ini";
    ASSERT_TRUE(settings_write_file(path.c_str()));
    const std::string before = text_of(path);

    // A file-size limit far below the file's size: the write fails part-way, as on a full
    // disk. With SIGXFSZ ignored the write call reports the failure instead of the signal
    // ending the process.
    ui_config.volume = 5;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = settings_write_file(path.c_str());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_NE(std::string(SDL_GetError()), "");
    EXPECT_EQ(text_of(path), before);
    EXPECT_EQ(temporaries_beside(path), std::vector<std::string>());

    // Nowhere to write at all: also a plain failure.
    EXPECT_FALSE(settings_write_file((temp_dir() + "/no/such/folder/s.ini").c_str()));
    EXPECT_FALSE(settings_write_file(""));
}

// A data folder whose path does not fit its buffer is not used at all (a cut path would
// name another folder): the program says so once and keeps no settings file.
TEST(SettingsPath, TooLongDataFolderFailsClearly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing cached yet
    EXPECT_EXIT(
        {
            std::string home = temp_dir() + "/long";
            while (home.size() < 1100) home += "/" + std::string(200, 'd');
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            bool ok = settings_init_path();
            std::exit(!ok && g_settings_path[0] == 0 && !save_settings() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "warning: the data folder's path is too long to use");
}
