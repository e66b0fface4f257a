/*
 * Opens files by UTF-8 name, on Windows by converting name and mode to UTF-16 on the stack for the
 * wide calls, elsewhere by passing the bytes straight on.
 */
#include "utf8_path.h"

#include <cerrno>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

bool nes_wide_path(const char* path, wchar_t* out, size_t count) {
    // Length -1 converts up to and including the terminator, so n counts it and even an empty path
    // gives 1; 0 means failure.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, int(count));
    if (n > 0) return true;
    errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    return false;
}

FILE* nes_fopen(const char* path, const char* mode) {
    wchar_t wide_path[NES_WIDE_PATH_MAX], wide_mode[16];
    if (!nes_wide_path(path, wide_path, NES_WIDE_PATH_MAX)) return nullptr;
    if (!nes_wide_path(mode, wide_mode, 16)) return nullptr;
    return _wfopen(wide_path, wide_mode);
}

FILE* nes_fopen_new(const char* path) {
    wchar_t wide_path[NES_WIDE_PATH_MAX];
    if (!nes_wide_path(path, wide_path, NES_WIDE_PATH_MAX)) return nullptr;
    int fd = _wopen(wide_path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    // The stream owns fd only once _fdopen succeeds; until then it has to be closed here.
    if (!f) _close(fd);
    return f;
}

#else
#include <unistd.h>

FILE* nes_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

FILE* nes_fopen_new(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

#endif
