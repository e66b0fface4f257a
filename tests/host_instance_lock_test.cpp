// The data folder's lock: held by one process at a time, released when its holder ends
// or runs another program in its place, and a clear answer where no lock can be made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/instance_lock.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string folder(const std::string& name) {
    std::string dir = temp_dir() + "/" + name + "/";
    fs::create_directories(dir);
    return dir;
}

instance_lock_result take(const std::string& dir) {
    char msg[1400] = "";
    return instance_lock_take(dir.c_str(), msg, sizeof msg);
}

// Takes the lock in a child that then does what `then` says; returns its id once the
// child holds the lock (-1 when it could not take it).
pid_t holder(const std::string& dir, void (*then)()) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (take(dir) != INSTANCE_LOCK_HELD) _exit(3);
        if (write(ready[1], "!", 1) != 1) _exit(4);
        close(ready[1]);
        then();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

bool eventually(instance_lock_result wanted, const std::string& dir, double seconds) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (take(dir) != wanted)
        if (std::chrono::steady_clock::now() > give_up) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

}  // namespace

TEST(HostInstanceLock, HeldByOneProcessUntilItEnds) {
    const std::string dir = folder("lock-held");
    pid_t pid = holder(dir, [] { pause(); });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(take(dir), INSTANCE_LOCK_TAKEN);
    // A crash ends the process and with it the lock.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(take(dir), INSTANCE_LOCK_HELD);
    EXPECT_TRUE(fs::is_regular_file(dir + INSTANCE_LOCK_NAME));
    // Held here now: a second try, even from this process, finds it taken.
    EXPECT_EQ(take(dir), INSTANCE_LOCK_TAKEN);
}

// The menu's "Open data folder" starts a file manager, which may live on after the game:
// the program it runs must not keep the lock.
TEST(HostInstanceLock, AProgramStartedByTheHolderDoesNotKeepIt) {
    const std::string dir = folder("lock-exec");
    pid_t pid = holder(dir, [] {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually(INSTANCE_LOCK_HELD, dir, 10)) << "the started program holds the lock";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(HostInstanceLock, WhereNoLockCanBeMadeItSaysWhy) {
    const std::string blocker = folder("lock-missing") + "a file";
    write_temp_text("lock-missing/a file", "x");
    char msg[1400] = "";
    EXPECT_EQ(instance_lock_take((blocker + "/").c_str(), msg, sizeof msg), INSTANCE_LOCK_MISSING);
    EXPECT_EQ(std::string(msg), "cannot open " + blocker + "/" + INSTANCE_LOCK_NAME + ": Not a directory");
}
