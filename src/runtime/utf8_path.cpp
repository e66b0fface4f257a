#include "utf8_path.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

bool nes_wide_path(const char* path, wchar_t* out, size_t count) {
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

#else

FILE* nes_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

#endif
