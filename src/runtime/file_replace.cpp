#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[4096];
        ssize_t n = readlink(out, link, sizeof link);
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
        int fd = open(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    r->temp[0] = 0;
    return -1;
}

// A device or FIFO, opened without waiting: a FIFO that nobody reads fails at once
// (ENXIO) instead of holding the program; writes then block as usual.
static int open_in_place(const char* target) {
    int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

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

// ---- interface ----------------------------------------------------------------------

bool nes_replace_open(nes_file_replace* r, const char* path) {
    r->file = nullptr;
    r->error = 0;
    r->temp[0] = 0;
    r->target[0] = 0;
    if (!path[0]) return fail(r, ENOENT);
    if (!follow_links(path, r->target, sizeof r->target)) return fail(r, errno);
    // A folder goes the temporary way too: the rename then fails with the folder kept.
    struct stat st;
    bool special = stat(r->target, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int fd = special ? open_in_place(r->target) : create_temp(r);
    if (fd < 0) return fail(r, errno);
    r->file = fdopen(fd, "wb");
    if (r->file) return true;
    fail(r, errno);
    close(fd);
    if (r->temp[0]) unlink(r->temp);
    return false;
}

bool nes_replace_commit(nes_file_replace* r, const char*, bool writes_ok) {
    bool ok = writes_ok || fail(r, errno);  // errno of the caller's failed write
    errno = 0;
    if (ok && (std::fflush(r->file) != 0 || std::ferror(r->file))) ok = fail(r, errno);
    // The data reaches the disk before the name points at it: otherwise a power loss can
    // leave the name on an empty file. (EINVAL: a file system that cannot sync.)
    if (ok && r->temp[0] && fsync(fileno(r->file)) != 0 && errno != EINVAL) ok = fail(r, errno);
    errno = 0;
    if (std::fclose(r->file) != 0 && ok) ok = fail(r, errno);
    r->file = nullptr;
    if (!r->temp[0]) return ok;  // written in place
    if (ok && std::rename(r->temp, r->target) != 0) ok = fail(r, errno);
    if (ok)
        sync_folder(r->target);
    else
        unlink(r->temp);
    return ok;
}
