/*
 * Puts the runtime's file replacement and regular-file opening behind calls that report failure
 * through SDL_GetError or errno, and feeds text files line by line to a callback.
 */
#include "save_file.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/file_replace.h"
#include "runtime/regular_file.h"

bool save_file_atomically(const char* path, const void* data, size_t size) {
    nes_file_replace out;
    if (nes_replace_open(&out, path)) {
        bool written = std::fwrite(data, 1, size, out.file) == size;
        // Reached after a short write too, so that the commit learns of it through written.
        if (nes_replace_commit(&out, path, written)) return true;
    }
    return SDL_SetError("%s", std::strerror(out.error));
}

FILE* open_regular_file(const char* path, const char* mode) {
    bool not_regular;
    FILE* f = nes_open_regular(path, mode, &not_regular);
    if (not_regular) {
        std::fprintf(stderr, "warning: %s is not a regular file; ignored\n", path);
        // Set after the print, which may itself change errno; load_rom_file tests for this value.
        errno = EINVAL;
    }
    return f;
}

bool split_number_line(const char* line, char* key, size_t key_size, long* value) {
    const char* eq = std::strchr(line, '=');
    if (!eq || eq == line || size_t(eq - line) >= key_size) return false;
    char* end;
    // strtol never clears errno, so an earlier ERANGE would pass for an overflow here.
    errno = 0;
    long v = std::strtol(eq + 1, &end, 10);
    if (end == eq + 1) return false;  // no number
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    std::memcpy(key, line, size_t(eq - line));
    key[eq - line] = 0;
    *value = v;
    return true;
}

void read_lines(const char* path, void (*apply)(const char* line)) {
    if (!path || !path[0]) return;
    FILE* f = open_regular_file(path, "r");
    if (!f) return;  // first run, or a FIFO or device in its place
    char line[256];
    while (std::fgets(line, sizeof line, f)) apply(line);
    std::fclose(f);
}
