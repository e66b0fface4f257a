#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>

#include "utf8_path.h"

// ---- Windows: UTF-8 paths through the wide calls; there are no FIFOs to wait on --------

using file_status = struct _stat64;
constexpr int O_NONBLOCK = 0;
constexpr int O_NOCTTY = 0;
constexpr int O_CLOEXEC = _O_NOINHERIT;

static int status_of(const char* path, file_status* st) {
    wchar_t wide[NES_WIDE_PATH_MAX];
    return nes_wide_path(path, wide, NES_WIDE_PATH_MAX) ? _wstat64(wide, st) : -1;
}

static int status_of_open(int fd, file_status* st) { return _fstat64(fd, st); }

// Text or binary as the fopen mode says, so that the stream and its descriptor agree.
static int open_file(const char* path, int flags, const char* mode) {
    wchar_t wide[NES_WIDE_PATH_MAX];
    if (!nes_wide_path(path, wide, NES_WIDE_PATH_MAX)) return -1;
    bool binary = mode[1] == 'b';
    return _wopen(wide, flags | (binary ? _O_BINARY : _O_TEXT), _S_IREAD | _S_IWRITE);
}

static int empty_file(int fd) { return _chsize_s(fd, 0) == 0 ? 0 : -1; }
static int end_nonblocking(int) { return 0; }

#else
#include <unistd.h>

// ---- POSIX ----------------------------------------------------------------------------

using file_status = struct stat;

static int status_of(const char* path, file_status* st) { return stat(path, st); }
static int status_of_open(int fd, file_status* st) { return fstat(fd, st); }
static int open_file(const char* path, int flags, const char*) { return open(path, flags, 0666); }
static int empty_file(int fd) { return ftruncate(fd, 0); }
static int end_nonblocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

#endif

// Refused: errno EINVAL, *not_regular set.
static FILE* refuse(int fd, bool* not_regular) {
    if (fd >= 0) close(fd);
    *not_regular = true;
    errno = EINVAL;
    return nullptr;
}

FILE* nes_open_regular(const char* path, const char* mode, bool* not_regular) {
    bool ignored;
    if (!not_regular) not_regular = &ignored;
    *not_regular = false;
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT; break;  // emptied below
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    // The look before opening keeps a FIFO's writer from being seen as a reader; the look
    // after it, on what was opened, catches a file swapped in between. O_NONBLOCK: opening
    // a FIFO never waits for the other end.
    file_status st;
    if (status_of(path, &st) == 0 && !S_ISREG(st.st_mode)) return refuse(-1, not_regular);
    int fd = open_file(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return errno == EISDIR ? refuse(-1, not_regular) : nullptr;
    if (status_of_open(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(fd, not_regular);
    if ((mode[0] == 'w' && empty_file(fd) != 0) || end_nonblocking(fd) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* f = fdopen(fd, mode);
    if (!f) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}
