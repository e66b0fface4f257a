// The player's three settings files in the data folder (settings.ini, display.ini,
// controls.ini) as the game keeps them: a save writes only what the game changed, into the
// file as it is by then, never over a file that could not be read; and a line is read as
// one line whatever bytes it holds.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "ui/bindings.h"
#include "ui/display_settings.h"
#include "ui/rom.h"
#include "ui/save_file.h"
#include "ui/settings.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = use_private_folders();

std::string text_of(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// One of the files, with what the game does to it.
struct settings_file {
    const char* name;
    void (*defaults)();  // the values before reading
    void (*load)();
    bool (*save)();
    void (*change)();        // a change made in the game...
    const char* changed;     // ...its line...
    bool (*changed_read)();  // ...and whether the values hold it
    const char* by_hand;     // another value's line, as a player would write it
    bool (*by_hand_read)();  // whether the values hold that line's value
};

const settings_file FILES[] = {
    {"settings.ini", [] { ui_config = UI_DEFAULTS; },
     [] {
         settings_init_path();
         load_settings();
     },
     save_settings, [] { ui_config.volume = 33; }, "volume=33", [] { return ui_config.volume == 33; },
     "filter=2", [] { return ui_config.filter == 2; }},
    {"display.ini", [] { display_config = DISPLAY_DEFAULTS; }, load_display_settings,
     save_display_settings, [] { display_config.text_size = 150; }, "text_size=150",
     [] { return display_config.text_size == 150; }, "resume=0", [] { return !display_config.resume; }},
    {"controls.ini", [] { controls = controls_defaults(); }, load_controls, save_controls,
     [] { controls.turbo_rate = 30; }, "turbo_rate=30", [] { return controls.turbo_rate == 30; }, "a=M",
     [] { return bound_action(controls, binding{BIND_KEY, 0, SDL_SCANCODE_M}) == ACTION_A; }},
};

std::string path_of(const settings_file& f) { return std::string(app_data_dir()) + f.name; }

void write_text(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

// Loads with stderr captured; returns what was written there.
std::string load_quietly(const settings_file& f) {
    f.defaults();
    testing::internal::CaptureStderr();
    f.load();
    return testing::internal::GetCapturedStderr();
}

bool save_quietly(const settings_file& f) {
    testing::internal::CaptureStderr();
    bool saved = f.save();
    testing::internal::GetCapturedStderr();
    return saved;
}

}  // namespace

// ---- the merge ----------------------------------------------------------------------

TEST(SettingsMerge, OnlyTheGamesChangesReachTheFile) {
    struct {
        const char* current;  // the file now
        const char* before;   // the game's values when it was read
        const char* now;      // and now
        const char* expected;
    } cases[] = {
        {"# mine\nvolume=80\nfilter=0\n", "volume=80\nfilter=0\n", "volume=80\nfilter=0\n",
         "# mine\nvolume=80\nfilter=0\n"},                          // nothing changed: as it is
        {"volume=80", "volume=80\n", "volume=80\n", "volume=80"},   // not even its last line end
        {"# mine\nvolume=80\nfilter=0\n", "volume=80\nfilter=0\n", "volume=33\nfilter=0\n",
         "# mine\nvolume=33\nfilter=0\n"},                          // the changed line in place
        {"filter=2\nvolume=80\r\njunk\n", "volume=80\nfilter=0\n", "volume=33\nfilter=0\n",
         "filter=2\nvolume=33\njunk\n"},                            // a change by hand stays
        {"volume=10\nvolume=80\n", "volume=80\n", "volume=33\n", "volume=10\nvolume=33\n"},  // the last one counts
        {"filter=0", "volume=80\n", "volume=33\n", "filter=0\nvolume=33\n"},  // appended
        {"", "volume=80\n", "volume=33\n", "volume=33\n"},
        {" volume=1\n", "volume=80\n", "volume=33\n", " volume=1\nvolume=33\n"},  // the reader skips it
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_changes(c.current, c.before, c.now, false), c.expected) << c.current << "|" << c.now;
    // controls.ini's keys are read without blanks around them.
    EXPECT_EQ(merge_changes(" a = M\n", "a=X\n", "a=K\n", true), "a=K\n");
    EXPECT_EQ(merge_changes(" a = M\n", "a=X\n", "a=K\n", false), " a = M\na=K\n");
}

// ---- the files in the data folder ---------------------------------------------------

TEST(SettingsFiles, AFileTheGameDidNotChangeIsNotWritten) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        const std::string text = std::string("# kept by hand\n") + f.by_hand + "\nnot a setting at all\n";
        write_text(path, text);
        load_quietly(f);
        EXPECT_TRUE(f.by_hand_read());
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const auto stamp = fs::last_write_time(path);
        EXPECT_TRUE(save_quietly(f)) << SDL_GetError();
        EXPECT_EQ(text_of(path), text);
        EXPECT_EQ(fs::last_write_time(path), stamp);  // not even written again
        // A change in the game: its line only, the rest as it was.
        f.change();
        EXPECT_TRUE(save_quietly(f)) << SDL_GetError();
        const std::string saved = text_of(path);
        EXPECT_EQ(saved.rfind(text, 0), 0u) << saved;
        EXPECT_TRUE(has_line(saved, f.changed)) << saved;
        fs::remove(path);
    }
}

TEST(SettingsFiles, AFileEditedWhileTheGameRunsKeepsTheEditAndGetsTheGamesChange) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        fs::remove(path);
        load_quietly(f);
        ASSERT_TRUE(save_quietly(f)) << SDL_GetError();  // the first run's file
        const std::string first = text_of(path);
        load_quietly(f);
        // Edited by hand (or by another instance) while the game runs, which changes
        // another value.
        write_text(path, first + "# mine\n" + f.by_hand + "\n");
        f.change();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(f.save()) << SDL_GetError();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("changed since it was read"), std::string::npos);
        const std::string saved = text_of(path);
        EXPECT_TRUE(has_line(saved, "# mine")) << saved;
        EXPECT_TRUE(has_line(saved, f.changed)) << saved;
        load_quietly(f);
        EXPECT_TRUE(f.by_hand_read()) << saved;
        fs::remove(path);
    }
}

TEST(SettingsFiles, WithoutAFileTheWholeFileIsWritten) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        fs::remove(path);
        load_quietly(f);
        ASSERT_TRUE(save_quietly(f)) << SDL_GetError();
        const std::string whole = text_of(path);
        // Deleted while the game runs: written whole again, not just the changed line.
        fs::remove(path);
        f.change();
        ASSERT_TRUE(save_quietly(f)) << SDL_GetError();
        const std::string again = text_of(path);
        EXPECT_TRUE(has_line(again, f.changed));
        EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), std::count(whole.begin(), whole.end(), '\n'));
        fs::remove(path);
    }
}

// Something that is there but cannot be read is the player's, not a first run: warned
// about at the start and never replaced by the defaults.
TEST(SettingsFiles, AFileThatCannotBeReadIsNeverWrittenOver) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        // Larger than any settings file: not one of the game's.
        fs::remove_all(path);
        const std::string big = f.by_hand + std::string("\n") + std::string(SETTINGS_FILE_MAX, '#');
        write_text(path, big);
        EXPECT_NE(load_quietly(f).find("warning: " + path), std::string::npos);
        EXPECT_FALSE(f.by_hand_read());
        f.change();
        EXPECT_FALSE(save_quietly(f));
        EXPECT_EQ(text_of(path), big);

        // A folder in its place.
        fs::remove(path);
        fs::create_directories(path + "/inside");
        EXPECT_NE(load_quietly(f).find("warning: " + path), std::string::npos);
        EXPECT_FALSE(save_quietly(f));
        EXPECT_TRUE(fs::is_directory(path + "/inside"));
        fs::remove_all(path);
    }
}

// The file of another owner, or of mode 000: run as a user that may not read it (this test
// is often run as root, who may read anything).
TEST(SettingsFiles, AFileWithoutReadPermissionIsNeverWrittenOver) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        fs::remove_all(path);
        const std::string text = std::string(f.by_hand) + "\n";
        write_text(path, text);
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        // The folders must let another user replace the file, so that the test shows the
        // game choosing not to.
        for (fs::path dir = app_data_dir(); dir.string().size() >= temp_dir().size(); dir = dir.parent_path())
            if (dir.has_filename()) fs::permissions(dir, fs::perms::all);
        pid_t child = fork();
        if (child == 0) {
            if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
            f.defaults();
            f.load();
            f.change();
            _exit(!f.by_hand_read() && !f.save() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        chmod(path.c_str(), 0644);
        EXPECT_EQ(text_of(path), text);
        fs::remove(path);
    }
}

// ---- lines --------------------------------------------------------------------------

// A NUL byte ends nothing: the line that holds it is skipped and the next one is read. A
// line longer than any buffer is one line: its tail is never read as a line of its own.
TEST(SettingsFiles, ALineIsReadAsOneLineWhateverItHolds) {
    for (const settings_file& f : FILES) {
        SCOPED_TRACE(f.name);
        const std::string path = path_of(f);
        const std::string cases[] = {
            std::string(f.changed) + std::string("\0junk\n", 6) + f.by_hand + "\n",
            // The first 255 bytes are a comment, which a reader of 255-byte pieces would
            // take for a line.
            "#" + std::string(254, 'x') + f.changed + "\n" + f.by_hand + "\n",
            "#" + std::string(1000, 'x') + f.changed + "\n" + f.by_hand + "\n",
        };
        for (const std::string& text : cases) {
            write_text(path, text);
            load_quietly(f);
            EXPECT_FALSE(f.changed_read()) << text.size();
            EXPECT_TRUE(f.by_hand_read()) << text.size();
        }
        fs::remove(path);
    }
}
