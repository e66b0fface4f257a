#include "save_file.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstring>

#include "runtime/file_replace.h"
#include "runtime/regular_file.h"

bool save_file_atomically(const char* path, const void* data, size_t size) {
    nes_file_replace out;
    if (nes_replace_open(&out, path)) {
        bool written = std::fwrite(data, 1, size, out.file) == size;
        if (nes_replace_commit(&out, path, written)) return true;
    }
    return SDL_SetError("%s", std::strerror(out.error));
}

FILE* open_regular_file(const char* path, const char* mode) {
    bool not_regular;
    FILE* f = nes_open_regular(path, mode, &not_regular);
    if (not_regular) {
        std::fprintf(stderr, "warning: %s is not a regular file; ignored\n", path);
        errno = EINVAL;
    }
    return f;
}
