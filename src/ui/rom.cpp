// The data folder and the places searched for a ROM when the command line names none.
#include "rom.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- data ---------------------------------------------------------------------------

static const char ROM_NAME[] = "velvet-comet.nes";

static struct {
    char dir[1024];   // data folder, empty until determined
    char path[1100];  // saved ROM copy, empty until determined
} rom;

// ---- data folder --------------------------------------------------------------------

const char* app_data_dir() {
    if (rom.dir[0]) return rom.dir;
    char* pref = SDL_GetPrefPath("velvet-comet-recomp", "velvet-comet");
    if (!pref) return nullptr;  // nothing cached: the next call asks again
    std::snprintf(rom.dir, sizeof rom.dir, "%s", pref);
    SDL_free(pref);
    return rom.dir;
}

const char* rom_saved_path() {
    if (rom.path[0]) return rom.path;
    const char* dir = app_data_dir();
    if (!dir) return nullptr;
    std::snprintf(rom.path, sizeof rom.path, "%s%s", dir, ROM_NAME);
    return rom.path;
}

// ---- finding a ROM ------------------------------------------------------------------

bool rom_join(const char* folder, const char* name, char* out, size_t size) {
    size_t n = std::strlen(folder);
    bool has_separator = n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\');
    int len = std::snprintf(out, size, "%s%s%s", folder, has_separator ? "" : "/", name);
    return len >= 0 && size_t(len) < size;  // a cut path would name another file
}

static bool readable(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

char* rom_find() {
    char path[4096];

    const char* saved = rom_saved_path();
    if (saved && readable(saved)) return SDL_strdup(saved);

    // Beside a running AppImage: the folder that holds the image file.
    if (const char* image = std::getenv("APPIMAGE")) {
        char folder[4096];
        const char* slash = std::strrchr(image, '/');
        size_t n = slash ? size_t(slash - image) : std::strlen(image);
        if (n < sizeof folder) {
            std::memcpy(folder, image, n);
            folder[n] = 0;
            if (rom_join(folder, ROM_NAME, path, sizeof path) && readable(path))
                return SDL_strdup(path);
        }
    }

    // Beside the program, and beside an application bundle (three levels above its
    // resources folder).
    if (const char* base = SDL_GetBasePath()) {
        if (rom_join(base, ROM_NAME, path, sizeof path) && readable(path))
            return SDL_strdup(path);
        if (rom_join(base, "../../../velvet-comet.nes", path, sizeof path) && readable(path))
            return SDL_strdup(path);
    }

    if (readable("rom/velvet-comet.nes")) return SDL_strdup("rom/velvet-comet.nes");
    if (readable(ROM_NAME)) return SDL_strdup(ROM_NAME);
    return nullptr;
}

// ---- welcome screen -----------------------------------------------------------------

// Minimal body until the welcome screen arrives: nobody is asked.
char* rom_picker_run(SDL_Window*, SDL_Renderer*) { return nullptr; }
