#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>

#include "utf8_path.h"

// ---- Windows: UTF-8 paths through the wide calls --------------------------------------
// Links are not followed (they are rare there, and replacing one replaces the link), and
// there are no FIFOs: a device such as NUL is still written in place. MoveFileEx replaces
// an existing target, which rename() refuses there, and with write-through the rename is
// on the disk when it returns.

using file_status = struct _stat64;
constexpr int O_CLOEXEC = _O_NOINHERIT;

static int status_of(const char* path, file_status* st) {
    wchar_t wide[NES_WIDE_PATH_MAX];
    return nes_wide_path(path, wide, NES_WIDE_PATH_MAX) ? _wstat64(wide, st) : -1;
}

static bool is_link(const char*) { return false; }
static long readlink(const char*, char*, size_t) { errno = EINVAL; return -1; }

static int open_file(const char* path, int flags) {
    wchar_t wide[NES_WIDE_PATH_MAX];
    if (!nes_wide_path(path, wide, NES_WIDE_PATH_MAX)) return -1;
    return _wopen(wide, flags | _O_BINARY, _S_IREAD | _S_IWRITE);
}

static int open_in_place(const char* target) { return open_file(target, O_WRONLY | O_CLOEXEC); }
static int sync_file(int fd) { return _commit(fd); }
static void sync_folder(const char*) {}

static int remove_file(const char* path) {
    wchar_t wide[NES_WIDE_PATH_MAX];
    return nes_wide_path(path, wide, NES_WIDE_PATH_MAX) ? _wunlink(wide) : -1;
}

// The system's error as the errno the caller reports with strerror.
static int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

static int rename_over(const char* from, const char* to) {
    wchar_t wide_from[NES_WIDE_PATH_MAX], wide_to[NES_WIDE_PATH_MAX];
    if (!nes_wide_path(from, wide_from, NES_WIDE_PATH_MAX) || !nes_wide_path(to, wide_to, NES_WIDE_PATH_MAX))
        return -1;
    if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = errno_of(GetLastError());
    return -1;
}

#else
#include <unistd.h>

// ---- POSIX ----------------------------------------------------------------------------

using file_status = struct stat;

static int status_of(const char* path, file_status* st) { return stat(path, st); }

static bool is_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

static int open_file(const char* path, int flags) { return open(path, flags, 0666); }

// A device or FIFO, opened without waiting: a FIFO that nobody reads fails at once
// (ENXIO) instead of holding the program; writes then block as usual.
static int open_in_place(const char* target) {
    int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static int sync_file(int fd) { return fsync(fd); }
static size_t folder_length(const char* path);

// Makes the rename itself durable. Failures are ignored: the file is in place by then, and
// some file systems cannot sync a folder.
static void sync_folder(const char* target) {
    char folder[4096];
    size_t n = folder_length(target);
    std::snprintf(folder, sizeof folder, "%.*s", int(n), target);
    int fd = open(n ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

static int remove_file(const char* path) { return unlink(path); }
static int rename_over(const char* from, const char* to) { return std::rename(from, to); }

#endif

// ---- data ---------------------------------------------------------------------------

// Links followed before giving up, as many as the system itself follows in a path.
constexpr int LINKS_MAX = 40;

// Temporary names tried: a name that exists (left by a killed process that had the same
// id, or planted) is never opened; the next number is tried instead.
constexpr int TEMP_ATTEMPTS = 100;

// Numbers the temporary files of this process, so that no two of its saves share a name.
static unsigned temp_count;

// ---- helpers ------------------------------------------------------------------------

// Keeps the first failure; always false.
static bool fail(nes_file_replace* r, int error) {
    if (r->error == 0) r->error = error ? error : EIO;
    return false;
}

// Length of the folder part of path, its last separator included (0 for a bare name).
static size_t folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? size_t(slash - path) + 1 : 0;
}

// Copies path to out and follows symbolic links until out names something that is not a
// link, or nothing. False with errno set when the result is too long or the links loop.
static bool follow_links(const char* path, char* out, size_t size) {
    if (size_t(std::snprintf(out, size, "%s", path)) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0; hops < LINKS_MAX; hops++) {
        if (!is_link(out)) return true;
        char link[4096];
        long n = readlink(out, link, sizeof link);
        if (n < 0) return false;
        // A relative link is read from the folder that holds it.
        size_t keep = link[0] == '/' ? 0 : folder_length(out);
        if (size_t(n) >= sizeof link || keep + size_t(n) >= size) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(out + keep, link, size_t(n));
        out[keep + size_t(n)] = 0;
    }
    errno = ELOOP;
    return false;
}

// A new file beside the target that no other process or earlier save can have opened:
// O_EXCL refuses any name that exists, a planted link included.
static int create_temp(nes_file_replace* r) {
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
        int length = std::snprintf(r->temp, sizeof r->temp, "%s.%ld-%u.tmp", r->target,
                                   long(getpid()), temp_count++);
        if (length < 0 || size_t(length) >= sizeof r->temp) {
            errno = ENAMETOOLONG;
            break;
        }
        int fd = open_file(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    r->temp[0] = 0;
    return -1;
}

// ---- interface ----------------------------------------------------------------------

bool nes_replace_open(nes_file_replace* r, const char* path) {
    r->file = nullptr;
    r->error = 0;
    r->temp[0] = 0;
    r->target[0] = 0;
    if (!path[0]) return fail(r, ENOENT);
    if (!follow_links(path, r->target, sizeof r->target)) return fail(r, errno);
    // A folder goes the temporary way too: the rename then fails with the folder kept.
    file_status st;
    bool special = status_of(r->target, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int fd = special ? open_in_place(r->target) : create_temp(r);
    if (fd < 0) return fail(r, errno);
    r->file = fdopen(fd, "wb");
    if (r->file) return true;
    fail(r, errno);
    close(fd);
    if (r->temp[0]) remove_file(r->temp);
    return false;
}

bool nes_replace_commit(nes_file_replace* r, const char*, bool writes_ok) {
    bool ok = writes_ok || fail(r, errno);  // errno of the caller's failed write
    errno = 0;
    if (ok && (std::fflush(r->file) != 0 || std::ferror(r->file))) ok = fail(r, errno);
    // The data reaches the disk before the name points at it: otherwise a power loss can
    // leave the name on an empty file. (EINVAL: a file system that cannot sync.)
    if (ok && r->temp[0] && sync_file(fileno(r->file)) != 0 && errno != EINVAL) ok = fail(r, errno);
    errno = 0;
    if (std::fclose(r->file) != 0 && ok) ok = fail(r, errno);
    r->file = nullptr;
    if (!r->temp[0]) return ok;  // written in place
    if (ok && rename_over(r->temp, r->target) != 0) ok = fail(r, errno);
    if (ok)
        sync_folder(r->target);
    else
        remove_file(r->temp);
    return ok;
}
