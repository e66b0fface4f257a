// Replacing a file whole: which file is replaced (links followed, devices and FIFOs
// written in place), temporary names that no other save and no planted file can share,
// saves of several processes at once, and the order in which the data and the new name
// reach the disk.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/file_replace.h"
#include "test_support.h"

namespace fs = std::filesystem;

// ---- the system calls that make a save durable --------------------------------------

// fsync and rename as this program makes them, recorded while `recording` is set. These
// definitions come before the C library's, which they call.
static bool recording;
static std::vector<std::string> calls;

static std::string path_of(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? "?" : std::string(target, size_t(n));
}

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (recording) {
        struct stat st;
        fstat(fd, &st);
        calls.push_back("fsync " + path_of(fd) +
                        (S_ISDIR(st.st_mode) ? "" : " (" + std::to_string(st.st_size) + " bytes)"));
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (recording) calls.push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

// Saves text to path; the errno of the failure, 0 on success.
int save(const std::string& path, const std::string& text) {
    nes_file_replace out;
    if (!nes_replace_open(&out, path.c_str())) return out.error;
    bool written = std::fwrite(text.data(), 1, text.size(), out.file) == text.size();
    return nes_replace_commit(&out, path.c_str(), written) ? 0 : out.error;
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string fresh_dir(const std::string& name) {
    std::string dir = temp_dir() + "/" + name;
    fs::create_directories(dir);
    return dir;
}

}  // namespace

// ---- what is replaced ---------------------------------------------------------------

// A link stays a link: the file it names gets the new contents, also where it does not
// exist yet.
TEST(FileReplace, ALinkIsFollowedAndTheFileItNamesReplaced) {
    const std::string dir = fresh_dir("links");
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    struct link_case {
        const char* what;
        std::string path;  // what the save is given
        std::string file;  // the file that must hold the new contents
    };
    auto file = [&](const std::string& name) { return write_temp_text("links/" + name, "old\n"); };
    auto link = [&](const std::string& at, const std::string& to) {
        fs::create_symlink(to, dir + "/" + at);
        return dir + "/" + at;
    };
    const link_case cases[] = {
        {"plain file", file("plain"), dir + "/plain"},
        {"absolute link", link("abs", file("abs-target")), dir + "/abs-target"},
        {"relative link into another folder", (file("b/rel-target"), link("a/rel", "../b/rel-target")),
         dir + "/b/rel-target"},
        {"link to a link", link("outer", link("inner", file("chain-target"))), dir + "/chain-target"},
        {"link to a file not made yet", link("dangling", "b/new-file"), dir + "/b/new-file"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool was_link = fs::is_symlink(c.path);
        ASSERT_EQ(save(c.path, "new\n"), 0);
        EXPECT_EQ(read_text(c.file), "new\n");
        EXPECT_EQ(fs::is_symlink(c.path), was_link);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
        EXPECT_EQ(temporaries_beside(c.file), std::vector<std::string>());
        EXPECT_EQ(temporaries_beside(c.path), std::vector<std::string>());
    }

    link("loop1", dir + "/loop2");
    link("loop2", dir + "/loop1");
    EXPECT_EQ(save(dir + "/loop1", "x"), ELOOP);
}

TEST(FileReplace, DevicesAndFifosAreWrittenInPlace) {
    const std::string dir = fresh_dir("special");

    {
        const std::string fifo = dir + "/read-fifo";
        fifo_reader reader(fifo);
        EXPECT_EQ(save(fifo, "through the pipe\n"), 0);
        EXPECT_EQ(reader.bytes(), "through the pipe\n");
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(temporaries_beside(fifo), std::vector<std::string>());
    }

    // Nobody reads: the save fails at once instead of waiting for a reader.
    const std::string lonely = dir + "/lonely-fifo";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0666), 0);
    EXPECT_EQ(save(lonely, "nobody listens\n"), ENXIO);
    EXPECT_TRUE(fs::is_fifo(lonely));
    EXPECT_EQ(temporaries_beside(lonely), std::vector<std::string>());

    // A null device of the test's own (making one takes root): still a device afterwards.
    const std::string null_device = dir + "/null";
    if (mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node without root";
    EXPECT_EQ(save(null_device, "into the void\n"), 0);
    EXPECT_TRUE(fs::is_character_file(null_device));
    EXPECT_EQ(temporaries_beside(null_device), std::vector<std::string>());
}

// ---- temporary names ----------------------------------------------------------------

// Whatever is planted where a temporary file could go (the fixed name of old, or the very
// name the next save takes) is left alone, and the save still succeeds.
TEST(FileReplace, ATemporaryFileIsNeverOpenedThroughANameThatExists) {
    const std::string dir = fresh_dir("planted");
    const std::string target = write_temp_text("planted/settings.ini", "old\n");
    const std::string victim = write_temp_text("planted/victim", "untouched\n");

    // The name a save takes: "<target>.<process id>-<n>.tmp", one n after the other.
    nes_file_replace probe;
    ASSERT_TRUE(nes_replace_open(&probe, target.c_str()));
    const std::string used = probe.temp;
    nes_replace_commit(&probe, target.c_str(), false);
    const size_t dash = used.rfind('-');
    const std::string next_name = used.substr(0, dash + 1) + std::to_string(std::stoul(used.substr(dash + 1)) + 1) + ".tmp";
    ASSERT_FALSE(fs::exists(used)) << "the failed save left its temporary file";

    fs::create_symlink(victim, target + ".tmp");
    fs::create_symlink(victim, next_name);
    ASSERT_EQ(save(target, "new\n"), 0);
    EXPECT_EQ(read_text(target), "new\n");
    EXPECT_EQ(read_text(victim), "untouched\n");
    EXPECT_TRUE(fs::is_symlink(target + ".tmp"));
    EXPECT_TRUE(fs::is_symlink(next_name));
}

// Two processes saving the same file at once (two games on one data folder): the second
// starts and ends its save while the first is in the middle of its own. Both succeed, and
// the file is always one whole version: the one whose save ended last.
TEST(FileReplace, TwoProcessesSavingOneFileAtOnceBothLeaveWholeFiles) {
    const std::string target = fresh_dir("concurrent") + "/state1.sav";
    const std::string first(96 * 1024, 'F'), second(96 * 1024, 'S');
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
        nes_file_replace out;
        bool ok = nes_replace_open(&out, target.c_str()) &&
                  std::fwrite(first.data(), 1, first.size(), out.file) == first.size() &&
                  std::fflush(out.file) == 0;
        char c = 0;
        ok = write(to_parent[1], &c, 1) == 1 && read(to_child[0], &c, 1) == 1 && ok;
        _exit(ok && nes_replace_commit(&out, target.c_str(), true) ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);  // the first save is under way
    EXPECT_EQ(save(target, second), 0);
    EXPECT_TRUE(read_text(target) == second);
    ASSERT_EQ(write(to_child[1], &c, 1), 1);  // now the first one ends
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first save failed";
    EXPECT_TRUE(read_text(target) == first);
    EXPECT_EQ(temporaries_beside(target), std::vector<std::string>());
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// ---- durability ---------------------------------------------------------------------

// The whole file is synced before the rename puts it under the name, and the folder after
// it, so that after a power loss the name holds the old file or the new one. A FIFO
// written in place is neither synced nor renamed.
TEST(FileReplace, TheDataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    const std::string dir = fresh_dir("durable");
    const std::string target = dir + "/settings.ini";
    calls.clear();
    recording = true;
    nes_file_replace out;
    ASSERT_TRUE(nes_replace_open(&out, target.c_str()));
    const std::string temp = out.temp;
    std::fputs("volume=80\n", out.file);
    EXPECT_TRUE(nes_replace_commit(&out, target.c_str(), true));
    recording = false;
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + temp + " (10 bytes)",
                                               "rename " + temp + " " + target, "fsync " + dir}));

    const std::string fifo = dir + "/fifo";
    fifo_reader reader(fifo);
    calls.clear();
    recording = true;
    EXPECT_EQ(save(fifo, "streamed\n"), 0);
    recording = false;
    EXPECT_EQ(reader.bytes(), "streamed\n");
    EXPECT_EQ(calls, std::vector<std::string>());
}
