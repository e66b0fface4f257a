// Checking and installing the player's ROM, and the welcome screen's steps without a window.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "generated/recomp.h"
#include "runtime/cart.h"
#include "test_support.h"
#include "ui/rom.h"
#include "ui/rom_picker.h"
#include "ui/run_status.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = use_private_folders();

const char NOT_A_ROM[] = "That file isn't an NES ROM (.nes).";
const char DAMAGED[] = "That ROM file looks damaged (too short).";
const char UNREADABLE[] = "Couldn't read that file.";
const char VERSION_WARNING[] =
    "This isn't the version this build was made from (Velvet Comet, Europe). It can still "
    "run in compatibility mode: slower, and with cheats disabled.";
const char SAVE_FAILED[] = "Couldn't save a copy of the ROM: ";
// The boards are listed as the runtime's table summarises them (its own test pins that).
std::string unsupported_board(int mapper) {
    char boards[128];
    nes_board_summary(nes_boards, nes_board_count, boards, sizeof boards);
    return "That ROM can't run here: its cartridge board (mapper " + std::to_string(mapper) +
           ") is not one this game supports (" + boards + ").";
}

std::string file_with(const std::string& name, std::vector<uint8_t> bytes) {
    return write_temp_file(name, bytes);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A build with native code made from the supported ROM (whose PRG CRC-32 the fixtures
// forge), unless a test says otherwise.
class Rom : public ::testing::Test {
protected:
    void SetUp() override {
        build_facts_set({true, false});
        ASSERT_NE(rom_saved_path(), nullptr);
        fs::remove(rom_saved_path());
    }
    void TearDown() override {
        fs::permissions(app_data_dir(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove(rom_saved_path());
    }
};

// Runs fn in a child process that cannot write to a read-only folder: as root, permissions
// do not stop writes, so the child drops to an unprivileged user first. fn's text comes back.
std::string as_unprivileged(const std::function<std::string()>& fn) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string text = fn();
        ssize_t written = write(pipe_fds[1], text.data(), text.size());
        _exit(written == ssize_t(text.size()) ? 0 : 4);
    }
    close(pipe_fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

// Lets an unprivileged child reach the test's files: every folder from the temporary folder
// down to the data folder readable and enterable by all.
void open_folders_to_all() {
    for (fs::path p = app_data_dir(); p.string().size() >= temp_dir().size(); p = p.parent_path()) {
        if (p.filename().empty()) continue;  // the trailing separator
        fs::permissions(p, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    }
}

}  // namespace

TEST_F(Rom, CheckRomResultsAndMessages) {
    std::vector<uint8_t> supported = make_supported_rom(2, 1);
    std::vector<uint8_t> chr_ram = make_supported_rom(2, 0);  // exactly header and PRG
    std::vector<uint8_t> with_trainer = make_supported_rom(2, 1, 0x04);
    std::vector<uint8_t> trainer_flag_cleared = with_trainer;
    trainer_flag_cleared[6] &= uint8_t(~0x04);           // the PRG is read 512 bytes early
    std::vector<uint8_t> trainer_missing = make_supported_rom(2, 0);
    trainer_missing[6] |= 0x04;                           // claims 512 bytes it does not have
    std::vector<uint8_t> too_many_banks = make_supported_rom(2, 0);
    too_many_banks[4] = 3;
    std::vector<uint8_t> no_prg = make_ines(0, 1);
    std::vector<uint8_t> other_version = make_ines(2, 1);
    // Boards the runtime cannot run are refused, also as the supported version's PRG (no
    // "Use it anyway" that would lock the player out at every start).
    const int no_board = unsupported_mapper();
    std::vector<uint8_t> unknown = make_ines(2, 1, uint8_t(no_board << 4));
    std::vector<uint8_t> supported_prg_on_unknown = as_supported(make_ines(2, 1, uint8_t(no_board << 4)));
    std::vector<uint8_t> cnrom = as_supported(make_ines(2, 1, 0x30));
    std::vector<uint8_t> nes2_mapper_259 = make_ines(2, 1, 0x30, 0x08);  // NES 2.0: 3 + 256
    nes2_mapper_259[8] = 0x01;
    std::vector<uint8_t> short_magic = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0};
    std::string text = "This is a text file, not a cartridge.\n";
    // The largest image of the original iNES format (header, trainer, 255 PRG banks of
    // 16 KiB, 255 CHR banks of 8 KiB) is read. The largest NES 2.0 image has 4095 banks of
    // each: one byte more is no ROM, whatever its header says, and is refused before it is
    // read. (Sparse files: nothing is written but the header.)
    std::string largest_ines = file_with("largest.nes", make_supported_rom(2, 1));
    fs::resize_file(largest_ines, 16 + 512 + 255 * 16384 + 255 * 8192);
    std::string beyond_largest = file_with("beyond.nes", make_supported_rom(2, 1));
    fs::resize_file(beyond_largest, 16 + 512 + 4095ull * 16384 + 4095ull * 8192 + 1);
    // A FIFO (dropped on the window, say) would block the screen; a folder is no file.
    std::string fifo = temp_dir() + "/dropped-fifo.nes";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::string folder = temp_dir() + "/folder.nes";
    fs::create_directories(folder);

    struct {
        const char* name;
        std::string path;
        int result;
        std::string msg;  // empty: the message buffer is left alone
    } cases[] = {
        {"supported", file_with("ok.nes", supported), ROM_SUPPORTED, ""},
        {"supported with trainer", file_with("tr.nes", with_trainer), ROM_SUPPORTED, ""},
        {"supported with CHR RAM", file_with("chrram.nes", chr_ram), ROM_SUPPORTED, ""},
        {"trainer flag cleared", file_with("trc.nes", trainer_flag_cleared), ROM_OTHER_VERSION,
         VERSION_WARNING},
        {"trainer missing", file_with("trm.nes", trainer_missing), ROM_UNUSABLE, DAMAGED},
        {"more banks than bytes", file_with("big.nes", too_many_banks), ROM_UNUSABLE, DAMAGED},
        {"no PRG", file_with("noprg.nes", no_prg), ROM_UNUSABLE, DAMAGED},
        {"other version", file_with("other.nes", other_version), ROM_OTHER_VERSION,
         VERSION_WARNING},
        {"a board the game does not run", file_with("unknown.nes", unknown), ROM_UNUSABLE,
         unsupported_board(no_board)},
        {"supported PRG on a board the game does not run", file_with("unknowns.nes", supported_prg_on_unknown),
         ROM_UNUSABLE, unsupported_board(no_board)},
        {"mapper 3", file_with("cnrom.nes", cnrom), ROM_SUPPORTED, ""},
        {"NES 2.0 mapper 259", file_with("nes2.nes", nes2_mapper_259), ROM_UNUSABLE,
         unsupported_board(259)},
        {"shorter than a header", file_with("short.nes", short_magic), ROM_UNUSABLE, NOT_A_ROM},
        {"text file", write_temp_text("readme.txt", text), ROM_UNUSABLE, NOT_A_ROM},
        {"empty file", write_temp_text("empty.nes", ""), ROM_UNUSABLE, NOT_A_ROM},
        {"missing file", temp_dir() + "/none.nes", ROM_UNUSABLE, UNREADABLE},
        {"largest original iNES image", largest_ines, ROM_SUPPORTED, ""},
        {"larger than any iNES image", beyond_largest, ROM_UNUSABLE, NOT_A_ROM},
        {"FIFO", fifo, ROM_UNUSABLE, UNREADABLE},
        {"folder", folder, ROM_UNUSABLE, UNREADABLE},
    };
    for (const auto& c : cases) {
        char msg[ROM_MSG_SIZE] = "untouched";
        EXPECT_EQ(check_rom(c.path.c_str(), msg), c.result) << c.name;
        EXPECT_EQ(std::string(msg), c.msg.empty() ? "untouched" : c.msg) << c.name;
    }
}

TEST_F(Rom, InstallCopiesTheFileAndTheNextStartFindsIt) {
    std::vector<uint8_t> first = make_ines(2, 1, 0, 0, 0x11);
    std::vector<uint8_t> second = make_supported_rom(2, 1);
    char msg[ROM_MSG_SIZE] = "";

    char* installed = install_rom(file_with("first.nes", first).c_str(), msg);
    ASSERT_NE(installed, nullptr) << msg;
    EXPECT_STREQ(installed, rom_saved_path());
    EXPECT_EQ(read_file(installed), first);
    SDL_free(installed);

    // A second install replaces the copy in one step and leaves no temporary file.
    installed = install_rom(file_with("second.nes", second).c_str(), msg);
    ASSERT_NE(installed, nullptr) << msg;
    EXPECT_EQ(read_file(installed), second);
    EXPECT_EQ(temporaries_beside(installed), std::vector<std::string>());
    SDL_free(installed);

    char* found = rom_find();
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, rom_saved_path());
    SDL_free(found);
}

TEST_F(Rom, InstallFailureNamesTheReason) {
    char msg[ROM_MSG_SIZE] = "";
    EXPECT_EQ(install_rom((temp_dir() + "/gone.nes").c_str(), msg), nullptr);
    EXPECT_TRUE(starts_with(msg, SAVE_FAILED)) << msg;
    EXPECT_NE(std::string(msg).find("No such file"), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(rom_saved_path()));

    std::string fifo = temp_dir() + "/install-fifo.nes";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(install_rom(fifo.c_str(), msg), nullptr);
    EXPECT_STREQ(msg, (std::string(SAVE_FAILED) + "not a regular file").c_str());
    EXPECT_FALSE(fs::exists(rom_saved_path()));
}

TEST_F(Rom, ReadOnlyDataFolderKeepsTheOldCopyAndSaysWhy) {
    std::vector<uint8_t> old_copy = make_ines(1, 1, 0, 0, 0x22);
    std::string old_path = file_with("old.nes", old_copy);
    char msg[ROM_MSG_SIZE] = "";
    char* installed = install_rom(old_path.c_str(), msg);
    ASSERT_NE(installed, nullptr) << msg;
    SDL_free(installed);

    std::string source = file_with("new.nes", make_supported_rom(2, 1));
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    open_folders_to_all();
    fs::permissions(app_data_dir(), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);

    std::string result = as_unprivileged([&] {
        char m[ROM_MSG_SIZE] = "";
        char* path = install_rom(source.c_str(), m);
        return std::string(path ? "installed" : m);
    });
    EXPECT_TRUE(starts_with(result, SAVE_FAILED)) << result;
    EXPECT_NE(result.find(std::strerror(EACCES)), std::string::npos) << result;
    EXPECT_EQ(read_file(rom_saved_path()), old_copy);

    // On the welcome screen, "Use it anyway" that cannot save keeps the file pending.
    std::string other = file_with("other-ro.nes", make_ines(2, 1));
    fs::permissions(other, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    result = as_unprivileged([&] {
        rom_picker_state p;
        picker_start(&p);
        picker_offer(&p, SDL_strdup(other.c_str()));
        char* path = picker_use_anyway(&p);
        std::string r = path ? "installed" : std::string(p.pending ? "pending:" : "none:") + p.msg;
        picker_end(&p);
        return r;
    });
    EXPECT_TRUE(starts_with(result, std::string("pending:") + SAVE_FAILED)) << result;
}

TEST_F(Rom, WelcomeScreenSteps) {
    std::string text = write_temp_text("notes.txt", "hello");
    std::string other = file_with("other2.nes", make_ines(2, 1));
    std::string supported = file_with("supported2.nes", make_supported_rom(2, 1));

    rom_picker_state p;
    picker_start(&p);
    EXPECT_STREQ(p.folder, app_data_dir());  // the saved path without its file name
    EXPECT_STREQ(p.msg, "");

    // A text file: the error in red, nothing to accept.
    EXPECT_EQ(picker_offer(&p, SDL_strdup(text.c_str())), nullptr);
    EXPECT_STREQ(p.msg, NOT_A_ROM);
    EXPECT_EQ(p.pending, nullptr);
    EXPECT_FALSE(p.warning);

    // Another version: the warning in amber and "Use it anyway".
    EXPECT_EQ(picker_offer(&p, SDL_strdup(other.c_str())), nullptr);
    EXPECT_STREQ(p.msg, VERSION_WARNING);
    ASSERT_NE(p.pending, nullptr);
    EXPECT_STREQ(p.pending, other.c_str());
    EXPECT_TRUE(p.warning);

    // A cancelled dialog changes nothing.
    EXPECT_EQ(picker_offer(&p, nullptr), nullptr);
    EXPECT_STREQ(p.msg, VERSION_WARNING);
    EXPECT_NE(p.pending, nullptr);

    // "Use it anyway" installs the pending file.
    char* installed = picker_use_anyway(&p);
    ASSERT_NE(installed, nullptr) << p.msg;
    EXPECT_EQ(read_file(installed), read_file(other));
    EXPECT_EQ(p.pending, nullptr);
    SDL_free(installed);

    // A new bad file replaces the pending one.
    picker_offer(&p, SDL_strdup(other.c_str()));
    picker_offer(&p, SDL_strdup(text.c_str()));
    EXPECT_EQ(p.pending, nullptr);
    EXPECT_FALSE(p.warning);

    // The supported version is installed at once.
    installed = picker_offer(&p, SDL_strdup(supported.c_str()));
    ASSERT_NE(installed, nullptr) << p.msg;
    EXPECT_STREQ(installed, rom_saved_path());
    EXPECT_EQ(read_file(installed), read_file(supported));
    SDL_free(installed);

    // The saved copy offered again (found where the game looks) is taken as it is.
    installed = picker_offer(&p, SDL_strdup(rom_saved_path()));
    ASSERT_NE(installed, nullptr) << p.msg;
    EXPECT_EQ(read_file(installed), read_file(supported));
    SDL_free(installed);
    picker_end(&p);
}

// The places where the game looks for a ROM, looked at every WATCH_MS: a file put there
// (or changed) while the screen shows is taken once it holds still, once; what was there
// at the start is not, nor a FIFO (never opened), nor a file that went away.
TEST_F(Rom, WelcomeScreenWatchTakesWhatIsPutWhereTheGameLooks) {
    const std::string dir = temp_dir() + "/watched";
    fs::remove_all(dir);
    fs::create_directories(dir);
    rom_places places = {};
    const char* names[] = {"there.nes", "copied.nes", "fifo.nes", "growing.nes"};
    for (const char* name : names)
        std::snprintf(places.path[places.count++], sizeof places.path[0], "%s/%s", dir.c_str(), name);
    const std::string there = places.path[0], copied = places.path[1], fifo = places.path[2],
                      growing = places.path[3];
    write_file(there, make_ines(2, 1));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);

    rom_watch w;
    uint64_t t = 1000;
    picker_watch_start(&w, places, t);
    auto look = [&](uint64_t later) -> std::string {
        t += later;
        char* found = picker_watch(&w, t);
        std::string path = found ? found : "";
        SDL_free(found);
        return path;
    };
    EXPECT_EQ(look(WATCH_MS / 2), "");  // not due yet
    EXPECT_EQ(look(WATCH_MS), "");      // nothing new: the file there at the start stays

    write_file(copied, make_supported_rom(2, 1));
    EXPECT_EQ(look(WATCH_MS), "");         // new, but it may still be being written
    EXPECT_EQ(look(WATCH_MS), copied);     // held still: taken
    EXPECT_EQ(look(WATCH_MS), "");         // once

    // A copy in progress is taken once it is whole.
    std::vector<uint8_t> rom = make_supported_rom(4, 1);
    write_file(growing, std::vector<uint8_t>(rom.begin(), rom.begin() + 20000));
    EXPECT_EQ(look(WATCH_MS), "");
    write_file(growing, std::vector<uint8_t>(rom.begin(), rom.begin() + 50000));
    EXPECT_EQ(look(WATCH_MS), "");
    write_file(growing, rom);
    EXPECT_EQ(look(WATCH_MS), "");
    EXPECT_EQ(look(WATCH_MS), growing);

    // The file of the start replaced by another is new; one removed is nothing.
    write_file(there, make_supported_rom(4, 1));
    EXPECT_EQ(look(WATCH_MS), "");
    EXPECT_EQ(look(WATCH_MS), there);
    fs::remove(copied);
    EXPECT_EQ(look(WATCH_MS), "");
    EXPECT_EQ(look(WATCH_MS), "");
}

// A build without native code runs every ROM in the interpreter: no ROM is "another
// version" there, and the welcome screen installs any usable one at once.
TEST_F(Rom, InABuildWithoutNativeCodeEveryUsableRomIsTaken) {
    build_facts_set({false, false});
    std::string other = file_with("other4.nes", make_ines(2, 1));
    char msg[ROM_MSG_SIZE] = "untouched";
    EXPECT_EQ(check_rom(other.c_str(), msg), ROM_SUPPORTED);
    EXPECT_STREQ(msg, "untouched");
    EXPECT_EQ(check_rom(write_temp_text("not.nes", "text").c_str(), msg), ROM_UNUSABLE);
    EXPECT_STREQ(msg, NOT_A_ROM);

    rom_picker_state p;
    picker_start(&p);
    char* installed = picker_offer(&p, SDL_strdup(other.c_str()));
    ASSERT_NE(installed, nullptr) << p.msg;
    EXPECT_EQ(read_file(installed), read_file(other));
    EXPECT_EQ(p.pending, nullptr);
    SDL_free(installed);
    picker_end(&p);
}

// The file dialog's answers as the welcome screen takes them, and "Open data folder"
// where no file manager can be started.
TEST_F(Rom, DialogCancelFailureAndNoFileManager) {
    std::string other = file_with("other3.nes", make_ines(2, 1));
    rom_picker_state p;
    picker_start(&p);
    char* file = nullptr;
    EXPECT_FALSE(picker_dialog_result(&p, &file));  // nothing yet

    // Cancelled: an empty list (portal), or one empty name (zenity): nothing changes.
    EXPECT_EQ(picker_offer(&p, SDL_strdup(other.c_str())), nullptr);
    const char* const empty_list[] = {nullptr};
    const char* const empty_name[] = {"", nullptr};
    for (const char* const* list : {empty_list, empty_name}) {
        dialog_callback(nullptr, list, -1);
        ASSERT_TRUE(picker_dialog_result(&p, &file));
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(picker_offer(&p, file), nullptr);
        EXPECT_STREQ(p.msg, VERSION_WARNING);
        EXPECT_NE(p.pending, nullptr);
        EXPECT_FALSE(picker_dialog_result(&p, &file));  // taken once
    }

    // No dialog at all: the message says so and points to the data folder.
    dialog_callback(nullptr, nullptr, -1);
    ASSERT_TRUE(picker_dialog_result(&p, &file));
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(p.pending, nullptr);
    EXPECT_FALSE(p.warning);
    EXPECT_EQ(std::string(p.msg),
              "No file dialog could be opened on this system. Copy the ROM into the data folder "
              "shown below, named velvet-comet.nes, or drag it onto this window.");

    // The dialogs' filters take .nes in either case.
    EXPECT_NE(std::string(PICKER_FILTERS[0].pattern).find("nes"), std::string::npos);
    EXPECT_NE(std::string(PICKER_FILTERS[0].pattern).find("NES"), std::string::npos);

    // No program that opens folders on the search path: the folder is named instead.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (temp_dir() + "/no-programs-here").c_str(), 1);
    picker_open_folder(&p);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(std::string(p.msg),
              std::string("Couldn't open a file manager. The data folder is:\n") + app_data_dir());
    EXPECT_TRUE(p.warning);
    picker_end(&p);
}

TEST(RomFixture, ForcedCrcMatchesTheSupportedVersion) {
    // The fixtures above stand for the supported ROM only if this holds.
    std::vector<uint8_t> rom = make_supported_rom(2, 1);
    EXPECT_EQ(nes_crc32(rom.data() + 16, 32768), nes_recomp_prg_crc32);
    std::vector<uint8_t> data(1000, 0xA5);
    force_crc32(data.data(), data.size(), 500, 0xDEADBEEF);
    EXPECT_EQ(nes_crc32(data.data(), data.size()), 0xDEADBEEFu);
}
