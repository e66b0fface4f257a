// The set-up's install step while another package manager holds one of apt's or dpkg's
// locks. apt-get itself runs, pointed by APT_CONFIG at a stand-in of its folders: a dpkg
// database that already holds the one package asked for and no package sources, so that
// nothing is fetched or installed. This test takes the lock as another apt or dpkg would
// (a write lock on the file). The step must wait and say so once, carry on when the lock
// is let go, and once its time is up fail with apt's own reason; also when apt-get prints
// no line of its own while it waits. No root needed: sudo is stood in for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- the stand-in apt ---------------------------------------------------------------

const char PACKAGE[] = "vc-stand-in";

std::string apt_root() { return temp_dir() + "/apt"; }

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void set_up_apt() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string r = apt_root();
    for (const char* d : {"dpkg", "state/lists/partial", "cache/archives/partial", "etc/apt.conf.d",
                          "etc/sources.list.d", "etc/preferences.d", "log", "bin"})
        fs::create_directories(r + "/" + d);
    write_text(r + "/etc/sources.list", "");
    write_text(r + "/dpkg/status", std::string("Package: ") + PACKAGE +
                                       "\nStatus: install ok installed\nMaintainer: Nobody <nobody@invalid>\n"
                                       "Architecture: all\nVersion: 1.0\nDescription: stand-in\n");
    write_text(r + "/apt.conf", "Dir::State \"" + r + "/state/\";\nDir::State::status \"" + r +
                                    "/dpkg/status\";\nDir::Cache \"" + r + "/cache/\";\nDir::Etc \"" + r +
                                    "/etc/\";\nDir::Log \"" + r + "/log/\";\n");
    write_text(r + "/bin/sudo", "#!/bin/sh\nexec \"$@\"\n");
    fs::permissions(r + "/bin/sudo", fs::perms::owner_all);
    // apt-get as it runs now and then with -q: its quiet progress display starts with an
    // unset flag, and when that reads false it never prints its waiting lines.
    fs::create_directories(r + "/silent-bin");
    write_text(r + "/silent-bin/apt-get",
               "#!/bin/bash\nset -o pipefail\n"
               "/usr/bin/apt-get \"$@\" 2>&1 | sed -u '/^Waiting for cache lock/d'\n");
    fs::permissions(r + "/silent-bin/apt-get", fs::perms::owner_all);
    setenv("APT_CONFIG", (r + "/apt.conf").c_str(), 1);
    setenv("PATH", (r + "/bin:" + std::getenv("PATH")).c_str(), 1);
    setenv("TMPDIR", temp_dir().c_str(), 1);
}

// A write lock on the whole file, as apt and dpkg take theirs; let go when closed.
int hold_lock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &l) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- the install step -----------------------------------------------------------------

std::string err_path() { return temp_dir() + "/step.err"; }

// How apt-get reports the wait: as it usually does, with a line each second, or without
// any such line.
enum apt_kind { APT_AS_IS, APT_WITHOUT_WAITING_LINES };

// The set-up's install step for the stand-in package, in a child; its standard error
// (the set-up's lines) goes to err_path().
pid_t start_install_step(int lock_timeout, apt_kind apt) {
    set_up_apt();
    setenv("VELVET_APT_LOCK_TIMEOUT", std::to_string(lock_timeout).c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        if (apt == APT_WITHOUT_WAITING_LINES)
            setenv("PATH", (apt_root() + "/silent-bin:" + std::getenv("PATH")).c_str(), 1);
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(err, 1);
        dup2(err, 2);
        exec_in_child({"/bin/bash", "-c",
                       "set -euo pipefail; STEP_PREFIX=setup; . scripts/step.sh; . scripts/apt.sh; "
                       "install_missing_packages \"$1\"",
                       "setup", PACKAGE},
                      SOURCE_DIR);
    }
    return pid;
}

std::string step_output() {
    const std::vector<uint8_t> bytes = read_file(err_path());
    return std::string(bytes.begin(), bytes.end());
}

// The step's process, its exit status kept once it has been reaped.
struct child {
    pid_t pid;
    bool done = false;
    int status = 0;

    bool running() {
        if (!done && waitpid(pid, &status, WNOHANG) == pid) done = true;
        return !done;
    }
    int exit_status() {
        if (!done && waitpid(pid, &status, 0) == pid) done = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

const std::string NOTE = "waiting for another package manager to finish";

// ---- the cases ------------------------------------------------------------------------

struct lock_case {
    const char* file;    // under the stand-in folders
    const char* reason;  // apt's words when it gives up
};

// dpkg's two locks, which apt-get waits for itself (DPkg::Lock::Timeout): the one apt
// takes first and the one a dpkg run alone holds; and the package lists' lock, held while
// another program updates them, which apt-get update never waits for (the step tries again).
const lock_case CASES[] = {
    {"dpkg/lock-frontend", "Unable to acquire the dpkg frontend lock"},
    {"dpkg/lock", "Unable to lock the administration directory"},
    {"state/lists/lock", "Unable to lock directory"},
};

void PrintTo(const lock_case& c, std::ostream* os) { *os << c.file; }

class SetupAptLock : public ::testing::TestWithParam<std::tuple<lock_case, apt_kind>> {
protected:
    const lock_case& lock_file() const { return std::get<0>(GetParam()); }
    apt_kind apt() const { return std::get<1>(GetParam()); }
};

TEST_P(SetupAptLock, WaitsSaysSoOnceAndInstallsWhenTheLockIsLetGo) {
    set_up_apt();
    const int lock = hold_lock(apt_root() + "/" + lock_file().file);
    ASSERT_GE(lock, 0);
    child step{start_install_step(60, apt())};
    ASSERT_GT(step.pid, 0);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (step_output().find(NOTE) == std::string::npos && step.running() &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(step_output().find(NOTE), std::string::npos) << step_output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(step.running()) << "the step went on while the lock was held:\n" << step_output();

    close(lock);
    EXPECT_EQ(step.exit_status(), 0) << step_output();
    // One line, apt's own output kept aside.
    const std::regex line(R"(setup: installing 1 Debian packages \(vc-stand-in\) \.\.\. )"
                          R"(waiting for another package manager to finish \(at most 60 s\) \.\.\. [0-9]+ s\n)");
    EXPECT_TRUE(std::regex_match(step_output(), line)) << step_output();
}

TEST_P(SetupAptLock, GivesUpWithAptsReasonWhenTheTimeIsUp) {
    set_up_apt();
    const int lock = hold_lock(apt_root() + "/" + lock_file().file);
    ASSERT_GE(lock, 0);
    const auto start = std::chrono::steady_clock::now();
    child step{start_install_step(2, apt())};
    ASSERT_GT(step.pid, 0);
    const int status = step.exit_status();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(lock);

    const std::string out = step_output();
    EXPECT_EQ(status, 100) << out;  // apt-get's own status
    EXPECT_GE(seconds, 1.0) << out;
    EXPECT_EQ(count(out, NOTE), 1u) << out;
    EXPECT_NE(out.find("failed after"), std::string::npos) << out;
    EXPECT_NE(out.find(lock_file().reason), std::string::npos) << out;
    // The holder is named by the first try, which does not wait: apt-get prints it then in
    // its error, whereas its waiting lines come only now and then (and not at all here with
    // the apt-get that drops them).
    EXPECT_NE(out.find("It is held by process " + std::to_string(getpid())), std::string::npos) << out;
    // The last line says what to do.
    const std::string last = "another package manager held its lock for 2 s: try again once it has finished\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
}

INSTANTIATE_TEST_SUITE_P(Locks, SetupAptLock,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(APT_AS_IS, APT_WITHOUT_WAITING_LINES)),
                         [](const ::testing::TestParamInfo<SetupAptLock::ParamType>& info) {
                             std::string name = std::get<0>(info.param).file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             if (std::get<1>(info.param) == APT_WITHOUT_WAITING_LINES)
                                 name += "_apt_without_waiting_lines";
                             return name;
                         });

}  // namespace
