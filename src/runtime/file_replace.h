// Writing a file so that it replaces the previous one only once it is complete: the bytes
// go to a temporary file beside the target ("<path>.tmp"), which is renamed over the
// target at the end. A failed write never destroys the file that was there before.
#pragma once

#include <cstdio>

struct nes_file_replace {
    FILE* file;
    char temp[4096];
    int error;  // errno of the first failure, 0 while none
};

// Creates the temporary file. False (with error set) when the path is too long or the
// file cannot be created.
bool nes_replace_open(nes_file_replace* r, const char* path);

// Closes the temporary file and renames it over path. False (with error set and the
// temporary file removed) when a write came up short (writes_ok false, or an error the
// stream recorded), closing failed or the rename failed.
bool nes_replace_commit(nes_file_replace* r, const char* path, bool writes_ok);
