// The data folder's lock: flock on Linux, LockFileEx on Windows. Both are released by the
// system with the process; the file itself stays (removing it would let two starts lock
// two different files of the same name).
#include "instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "runtime/utf8_path.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// ---- algorithm ----------------------------------------------------------------------

static bool lock_path(const char* dir, char* buf, size_t size) {
    int length = std::snprintf(buf, size, "%s%s", dir, INSTANCE_LOCK_NAME);
    return length >= 0 && size_t(length) < size;
}

#ifdef _WIN32

instance_lock_result instance_lock_take(const char* dir, char* msg, size_t size) {
    char path[1200];
    wchar_t wide[NES_WIDE_PATH_MAX];
    if (!lock_path(dir, path, sizeof path) || !nes_wide_path(path, wide, NES_WIDE_PATH_MAX)) {
        std::snprintf(msg, size, "the data folder's path is too long for its lock file");
        return INSTANCE_LOCK_MISSING;
    }
    // Not inheritable (no security attributes): the programs the game starts do not keep
    // the lock after it ends.
    HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::snprintf(msg, size, "cannot open %s (error %lu)", path, GetLastError());
        return INSTANCE_LOCK_MISSING;
    }
    OVERLAPPED at = {};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return INSTANCE_LOCK_HELD;  // the handle stays open until the process ends
    DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return INSTANCE_LOCK_TAKEN;
    std::snprintf(msg, size, "cannot lock %s (error %lu)", path, error);
    return INSTANCE_LOCK_MISSING;
}

#else

instance_lock_result instance_lock_take(const char* dir, char* msg, size_t size) {
    char path[1200];
    if (!lock_path(dir, path, sizeof path)) {
        std::snprintf(msg, size, "the data folder's path is too long for its lock file");
        return INSTANCE_LOCK_MISSING;
    }
    // O_CLOEXEC: a file manager the menu opens would otherwise hold the lock on after the
    // game has ended. O_NONBLOCK: a FIFO put there cannot hold the start.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        std::snprintf(msg, size, "cannot open %s: %s", path, std::strerror(errno));
        return INSTANCE_LOCK_MISSING;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return INSTANCE_LOCK_HELD;  // fd stays open
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return INSTANCE_LOCK_TAKEN;
    std::snprintf(msg, size, "cannot lock %s: %s", path, std::strerror(error));
    return INSTANCE_LOCK_MISSING;
}

#endif
