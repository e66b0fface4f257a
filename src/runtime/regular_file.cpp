#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return refuse(-1, not_regular);
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EISDIR ? refuse(-1, not_regular) : nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(fd, not_regular);
    if ((mode[0] == 'w' && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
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
