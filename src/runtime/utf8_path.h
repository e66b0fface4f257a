// File names are UTF-8 everywhere in the program (SDL hands them over that way). POSIX
// calls take those bytes as they are; Windows' narrow calls would read them in the local
// code page, so there the wide-character calls are used instead.
#pragma once

#include <cstddef>
#include <cstdio>

// fopen with a UTF-8 path.
FILE* nes_fopen(const char* path, const char* mode);

// A new file opened for binary writing, only when nothing has that name yet (errno EEXIST
// otherwise). Not fopen's "x" mode: older Windows C runtimes refuse it.
FILE* nes_fopen_new(const char* path);

#ifdef _WIN32
// The longest path the wide calls are given, in UTF-16 units with the terminator.
constexpr size_t NES_WIDE_PATH_MAX = 4096;

// path as UTF-16 for Windows' wide calls. False with errno set when it is no UTF-8
// (EILSEQ) or does not fit count units (ENAMETOOLONG).
bool nes_wide_path(const char* path, wchar_t* out, size_t count);
#endif
