// The data folder's files: read only when they are regular files, written whole, and the
// "key=number" lines of its settings files.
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

// A "key=number" line: a key of 1 to key_size - 1 characters up to the first "=" (blanks
// belong to it), then a decimal integer (leading blanks allowed, anything after it
// ignored; one beyond long's range reads as LONG_MIN or LONG_MAX). False, with nothing
// written, for any other line.
bool split_number_line(const char* line, char* key, size_t key_size, long* value);

// Hands each line of the regular file at path to apply (a line longer than 255 characters
// in pieces, each as a line of its own); nothing when there is no such file.
void read_lines(const char* path, void (*apply)(const char* line));
