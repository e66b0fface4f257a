// Opening a file only when it is a regular one. A FIFO, device, socket or folder in its
// place is never opened far enough to matter: a FIFO would block the open or the reads,
// /dev/zero would never end, and opening for writing would truncate or feed a device.
#pragma once

#include <cstdio>

// fopen with mode "r", "rb", "w", "wb", "a" or "ab" (links followed), when path names a
// regular file or, for "w" and "a", nothing yet. Otherwise null: with *not_regular set
// (and errno EINVAL) when something other than a regular file is there, with errno set
// when opening failed.
// "w" empties the file only once it is known to be regular.
FILE* nes_open_regular(const char* path, const char* mode, bool* not_regular);
