// Writing a whole file so that a reader never sees half of it.
#pragma once

#include <cstddef>

// Writes data to path + ".tmp", then renames that over path. On failure the temporary file
// is removed, any earlier file at path is left as it was, the reason is in SDL_GetError and
// the result is false.
bool save_file_atomically(const char* path, const void* data, size_t size);
