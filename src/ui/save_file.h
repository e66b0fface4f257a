// The data folder's files: read only when they are regular files, written whole.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes data to a temporary file of this process beside path, syncs it and renames it
// over path (a device or FIFO at path is written in place; a link is followed). On failure
// the temporary file is removed, any earlier file at path is left as it was, the reason is
// in SDL_GetError and the result is false.
bool save_file_atomically(const char* path, const void* data, size_t size);

// fopen for a regular file (modes "r", "rb", "w", "wb", "a", "ab"). A FIFO, device or
// folder in its place counts as missing, after the line "warning: <path> is not a regular
// file; ignored" on standard error (errno EINVAL). Null otherwise when it cannot be
// opened (errno set).
FILE* open_regular_file(const char* path, const char* mode);
