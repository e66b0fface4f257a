#include "save_file.h"

#include <SDL3/SDL.h>

#include <cstdio>

// SDL_SaveFile is not used: it ignores a failed close, which is where a buffered write to a
// full disk fails, and then reports success.
static bool write_whole(const char* path, const void* data, size_t size) {
    SDL_IOStream* io = SDL_IOFromFile(path, "wb");
    if (!io) return false;
    bool ok = SDL_WriteIO(io, data, size) == size && SDL_FlushIO(io);
    return SDL_CloseIO(io) && ok;
}

bool save_file_atomically(const char* path, const void* data, size_t size) {
    char temp[1300];
    int length = std::snprintf(temp, sizeof temp, "%s.tmp", path);
    if (length < 0 || size_t(length) >= sizeof temp)
        return SDL_SetError("the path is too long: %s", path);
    if (!write_whole(temp, data, size) || !SDL_RenamePath(temp, path)) {
        char reason[512];
        std::snprintf(reason, sizeof reason, "%s", SDL_GetError());
        SDL_RemovePath(temp);  // also when nothing was created; keeps the first reason
        return SDL_SetError("%s", reason);
    }
    return true;
}
