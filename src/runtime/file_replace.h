// Writing a file so that it replaces the previous one only once it is complete: the bytes
// go to a temporary file beside the target, which is synced and renamed over the target at
// the end. A failed write never destroys the file that was there before, and two processes
// saving the same file at once each leave a whole file (the last rename wins).
//
// The target is the file the path names: a symbolic link is followed and the file it names
// is replaced, the link stays. A device or FIFO that is already there is written in place
// (replacing /dev/null by a regular file would break the system's own).
#pragma once

#include <cstdio>

struct nes_file_replace {
    FILE* file;
    char target[4096];  // the path with its symbolic links followed
    char temp[4096];    // "<target>.<process id>-<n>.tmp"; empty when written in place
    int error;          // errno of the first failure, 0 while none
};

// Creates the temporary file (exclusively: never through a name that exists, whatever it
// is), or opens a device or FIFO target for writing without waiting for a reader. False
// (with error set) when the path is too long, has a loop of links, or cannot be opened.
bool nes_replace_open(nes_file_replace* r, const char* path);

// Closes the file; for a temporary one, syncs it, renames it over the target and syncs the
// folder, so that after a power loss the name holds the old file or the whole new one.
// False (with error set and the temporary file removed) when a write came up short
// (writes_ok false, or an error the stream recorded), syncing or closing failed, or the
// rename failed. path is the one given to nes_replace_open.
bool nes_replace_commit(nes_file_replace* r, const char* path, bool writes_ok);
