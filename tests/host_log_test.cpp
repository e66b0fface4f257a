// The log file of windowed runs: standard error goes to velvet-comet.log in the data folder
// when it is not a terminal, appended up to 262,144 bytes and started afresh beyond.
// Redirection changes the process's standard error, so each case runs in a child.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "host/log_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// In a child whose standard error is a pipe (or a terminal): log_to_file(dir), then one
// line. Returns the log file's contents afterwards.
std::string log_after_run(const std::string& dir, bool terminal) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = terminal ? posix_openpt(O_RDWR | O_NOCTTY) : -1;
        if (terminal && (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)) _exit(3);
        if (terminal) fd = open(ptsname(fd), O_RDWR | O_NOCTTY);
        int pipe_fds[2];
        if (!terminal && pipe(pipe_fds) == 0) fd = pipe_fds[1];
        dup2(fd, 2);
        log_to_file((dir + "/").c_str());
        std::fputs("the run's own line\n", stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<uint8_t> bytes = read_file(dir + "/velvet-comet.log");
    return std::string(bytes.begin(), bytes.end());
}

const std::regex DATE_LINE("\n==== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ====\nthe run's own line\n$");

}  // namespace

TEST(HostLog, AppendedUpTo262144BytesStartedAfreshBeyond) {
    struct {
        size_t existing;  // bytes already in the file; 0 = no file
        bool kept;
    } cases[] = {{0, false}, {1000, true}, {262144, true}, {262145, false}, {900000, false}};
    for (const auto& c : cases) {
        std::string dir = temp_dir() + "/log-" + std::to_string(c.existing);
        fs::create_directories(dir);
        if (c.existing) write_temp_text("log-" + std::to_string(c.existing) + "/velvet-comet.log",
                                        std::string(c.existing, 'o'));
        std::string log = log_after_run(dir, false);
        size_t kept = c.kept ? c.existing : 0;
        ASSERT_GT(log.size(), kept) << c.existing;
        EXPECT_EQ(log.substr(0, kept), std::string(kept, 'o')) << c.existing;
        EXPECT_TRUE(std::regex_match(log.substr(kept), DATE_LINE)) << c.existing << ": " << log.substr(kept);
    }
}

// A run that writes more than the limit (a flood of warnings) starts the file afresh
// when it gets there, instead of growing it without end: the file holds the run's latest
// lines, and what an earlier run left stays until then.
TEST(HostLog, ARunThatWritesPastTheLimitStartsTheFileAfresh) {
    const std::string dir = temp_dir() + "/log-flood";
    fs::create_directories(dir);
    write_temp_text("log-flood/velvet-comet.log", std::string(200000, 'o'));
    pid_t pid = fork();
    if (pid == 0) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) _exit(3);
        dup2(pipe_fds[1], 2);
        log_to_file((dir + "/").c_str());
        for (int i = 0; i < 20000; i++) std::fprintf(stderr, "warning: line %05d of a flood\n", i);
        std::fputs("the run's own line\n", stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 20,000 lines of 29 bytes: 580,000 bytes written, the file restarted twice.
    std::vector<uint8_t> bytes = read_file(dir + "/velvet-comet.log");
    std::string log(bytes.begin(), bytes.end());
    EXPECT_LE(log.size(), 262144u);
    EXPECT_TRUE(log.starts_with("==== the log was started afresh: this run had written 262144 bytes ====\n")) << log.substr(0, 200);
    EXPECT_TRUE(log.ends_with("warning: line 19999 of a flood\nthe run's own line\n"));
    EXPECT_EQ(log.find(std::string(10, 'o')), std::string::npos) << "the earlier run's part is still there";
}

TEST(HostLog, ATerminalKeepsTheLog) {
    std::string dir = temp_dir() + "/log-terminal";
    fs::create_directories(dir);
    EXPECT_EQ(log_after_run(dir, true), "");
    EXPECT_FALSE(fs::exists(dir + "/velvet-comet.log"));
}

TEST(HostLog, AFolderThatCannotHoldTheLogLeavesStandardErrorAsItWas) {
    // No such folder: the log stays where standard error went.
    EXPECT_EQ(log_after_run(temp_dir() + "/no-such-folder", false), "");
}

// A FIFO in the log's place would block the start (and a folder is no file): standard
// error stays where it was, with a warning.
TEST(HostLog, ALogThatIsNoRegularFileIsLeftAlone) {
    const std::string fifo_dir = temp_dir() + "/log-fifo", folder_dir = temp_dir() + "/log-folder";
    fs::create_directories(fifo_dir);
    ASSERT_EQ(mkfifo((fifo_dir + "/velvet-comet.log").c_str(), 0666), 0);
    fs::create_directories(folder_dir + "/velvet-comet.log");
    for (const std::string& dir : {fifo_dir, folder_dir}) {
        SCOPED_TRACE(dir);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            alarm(20);  // a start that blocks fails instead of hanging the test
            dup2(pipe_fds[1], 2);
            log_to_file((dir + "/").c_str());
            std::fputs("the run's own line\n", stderr);
            _exit(0);
        }
        close(pipe_fds[1]);
        std::string err;
        char buf[512];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(err, "warning: " + dir + "/velvet-comet.log is not a regular file; ignored\n"
                       "the run's own line\n");
    }
    EXPECT_TRUE(fs::is_fifo(fifo_dir + "/velvet-comet.log"));
}

TEST(HostLog, OpenModeAndPath) {
    EXPECT_STREQ(log_open_mode(false, 0), "a");
    EXPECT_STREQ(log_open_mode(true, 262144), "a");
    EXPECT_STREQ(log_open_mode(true, 262145), "w");

    char path[1200];
    EXPECT_TRUE(log_path("/data/", path, sizeof path));
    EXPECT_STREQ(path, "/data/velvet-comet.log");
    // A folder whose log path would not fit: refused rather than cut to another file's name.
    std::string long_dir(1200 - 16, 'd');
    EXPECT_TRUE(log_path(long_dir.substr(0, 1199 - 16).c_str(), path, sizeof path));
    EXPECT_FALSE(log_path(long_dir.c_str(), path, sizeof path));
}
