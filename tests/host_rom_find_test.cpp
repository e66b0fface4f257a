// The data folder and the order in which rom_find tries its candidates, in process.
//
// The data folder is determined once per process, so this file points it at a temporary
// folder before anything asks for it, and each test changes into a fresh working folder.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "ui/rom.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = [] {
    std::string dir = temp_dir() + "/xdg-data";
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir;
}();

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not checked here";
}

std::string found() {
    char* path = rom_find();
    std::string s = path ? path : "(none)";
    SDL_free(path);
    return s;
}

class HostRomFind : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        cwd = fs::path(temp_dir()) / ("cwd" + std::to_string(n++));
        fs::create_directories(cwd);
        old_cwd = fs::current_path();
        fs::current_path(cwd);
        unsetenv("APPIMAGE");
        const char* saved = rom_saved_path();
        ASSERT_NE(saved, nullptr);
        fs::remove(saved);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        unsetenv("APPIMAGE");
        fs::remove(rom_saved_path());
    }
    fs::path cwd, old_cwd;
};

}  // namespace

TEST_F(HostRomFind, DataFolderIsThePerUserFolderWithASeparator) {
    const char* dir = app_data_dir();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), data_home + "/velvet-comet-recomp/velvet-comet/");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(app_data_dir(), dir);  // cached
    EXPECT_EQ(std::string(rom_saved_path()), std::string(dir) + "velvet-comet.nes");
}

TEST_F(HostRomFind, CandidatesInOrder) {
    EXPECT_EQ(found(), "(none)");

    touch(cwd / "velvet-comet.nes");
    EXPECT_EQ(found(), "velvet-comet.nes");

    touch(cwd / "rom" / "velvet-comet.nes");
    EXPECT_EQ(found(), "rom/velvet-comet.nes");

    fs::path image_dir = cwd / "apps";
    touch(image_dir / "velvet-comet.nes");
    setenv("APPIMAGE", (image_dir / "Velvet.AppImage").c_str(), 1);
    EXPECT_EQ(found(), (image_dir / "velvet-comet.nes").string());

    // The remembered copy comes first, whatever its contents.
    touch(rom_saved_path());
    EXPECT_EQ(found(), rom_saved_path());
}

// Opening a FIFO would block the start: a candidate that is no regular file is passed
// over, with a warning.
TEST_F(HostRomFind, ACandidateThatIsNoRegularFileIsPassedOver) {
    touch(cwd / "velvet-comet.nes");
    ASSERT_EQ(mkfifo(rom_saved_path(), 0666), 0);
    fs::create_directories(cwd / "rom" / "velvet-comet.nes");
    testing::internal::CaptureStderr();
    EXPECT_EQ(found(), "velvet-comet.nes");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: " + std::string(rom_saved_path()) + " is not a regular file; ignored\n"
              "warning: rom/velvet-comet.nes is not a regular file; ignored\n");
}

TEST_F(HostRomFind, AppImageWithoutASlashIsItsOwnFolder) {
    touch(cwd / "Velvet.AppImage" / "velvet-comet.nes");
    setenv("APPIMAGE", "Velvet.AppImage", 1);
    EXPECT_EQ(found(), "Velvet.AppImage/velvet-comet.nes");
}

TEST(HostRomJoin, OneSeparatorBetweenFolderAndName) {
    struct {
        const char* folder;
        const char* joined;
    } cases[] = {
        {"/opt/app", "/opt/app/velvet-comet.nes"},
        {"/opt/app/", "/opt/app/velvet-comet.nes"},
        {"C:\\Games\\", "C:\\Games\\velvet-comet.nes"},
        {"", "/velvet-comet.nes"},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_TRUE(rom_join(c.folder, "velvet-comet.nes", out, sizeof out));
        EXPECT_STREQ(out, c.joined);
    }
    char tiny[8];
    EXPECT_FALSE(rom_join("/opt/app", "velvet-comet.nes", tiny, sizeof tiny));
}
