// The data folder, the places searched for a ROM when the command line names none, and
// checking and installing the ROM the player supplies.
#include "rom.h"

#include <SDL3/SDL.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "generated/recomp.h"
#include "runtime/cart.h"
#include "run_status.h"
#include "save_file.h"

// ---- data ---------------------------------------------------------------------------

static const char ROM_NAME[] = "velvet-comet.nes";

// The largest file an iNES image can fill: the header, a trainer, and the most PRG and
// CHR data its bank counts can ask for (NES 2.0's 12-bit counts of 16 KiB and 8 KiB
// banks). A larger file is no ROM, and is refused before it is read.
constexpr uint64_t ROM_FILE_MAX = 16 + 512 + 4095ull * 16384 + 4095ull * 8192;

static const char VERSION_WARNING[] =
    "This isn't the version this build was made from (Velvet Comet, Europe). It can still "
    "run in compatibility mode: slower, and with cheats disabled.";

static struct {
    char dir[1024];   // data folder, empty until determined
    char path[1100];  // saved ROM copy, empty until determined
} rom;

// ---- data folder --------------------------------------------------------------------

const char* app_data_dir() {
    if (rom.dir[0]) return rom.dir;
    char* pref = SDL_GetPrefPath("velvet-comet-recomp", "velvet-comet");
    if (!pref) {  // nothing cached: the next call asks again, but says so once
        static bool told_missing;
        if (!told_missing)
            std::fprintf(stderr, "warning: no data folder (%s); settings, save slots and the ROM copy "
                                 "are not kept\n", SDL_GetError());
        told_missing = true;
        return nullptr;
    }
    int length = std::snprintf(rom.dir, sizeof rom.dir, "%s", pref);
    SDL_free(pref);
    if (length < 0 || size_t(length) >= sizeof rom.dir) {
        // A cut folder name would put every file somewhere else: better none at all.
        static bool told;
        if (!told)
            std::fprintf(stderr, "warning: the data folder's path is too long to use "
                                 "(%d characters); settings and the ROM copy are not kept\n",
                         length);
        told = true;
        rom.dir[0] = 0;
        SDL_SetError("the data folder's path is too long");
        return nullptr;
    }
    return rom.dir;
}

const char* rom_saved_path() {
    if (rom.path[0]) return rom.path;
    const char* dir = app_data_dir();
    if (!dir) return nullptr;
    std::snprintf(rom.path, sizeof rom.path, "%s%s", dir, ROM_NAME);  // always fits
    return rom.path;
}

// ---- finding a ROM ------------------------------------------------------------------

bool rom_join(const char* folder, const char* name, char* out, size_t size) {
    size_t n = std::strlen(folder);
    bool has_separator = n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\');
    int len = std::snprintf(out, size, "%s%s%s", folder, has_separator ? "" : "/", name);
    return len >= 0 && size_t(len) < size;  // a cut path would name another file
}

// A FIFO or device in a candidate's place is passed over (with a warning): opening it
// could block, and it holds no ROM.
static bool readable(const char* path) {
    FILE* f = open_regular_file(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The next place, when it can be named without cutting it.
static void add_place(rom_places* out, const char* folder, const char* name) {
    if (out->count < ROM_PLACES_MAX && rom_join(folder, name, out->path[out->count], sizeof out->path[0]))
        out->count++;
}

void rom_places_now(rom_places* out) {
    out->count = 0;
    if (const char* saved = rom_saved_path()) {
        std::snprintf(out->path[0], sizeof out->path[0], "%s", saved);  // always fits
        out->count = 1;
    }

    // Beside a running AppImage: the folder that holds the image file.
    if (const char* image = std::getenv("APPIMAGE")) {
        char folder[4096];
        const char* slash = std::strrchr(image, '/');
        size_t n = slash ? size_t(slash - image) : std::strlen(image);
        if (n < sizeof folder) {
            std::memcpy(folder, image, n);
            folder[n] = 0;
            add_place(out, folder, ROM_NAME);
        }
    }

    // Beside the program, and beside an application bundle (three levels above its
    // resources folder).
    if (const char* base = SDL_GetBasePath()) {
        add_place(out, base, ROM_NAME);
        add_place(out, base, "../../../velvet-comet.nes");
    }

    for (const char* relative : {"rom/velvet-comet.nes", ROM_NAME})
        if (out->count < ROM_PLACES_MAX)
            std::snprintf(out->path[out->count++], sizeof out->path[0], "%s", relative);
}

char* rom_find() {
    static rom_places places;  // 24 KiB, on no stack
    rom_places_now(&places);
    for (int i = 0; i < places.count; i++)
        if (readable(places.path[i])) return SDL_strdup(places.path[i]);
    return nullptr;
}

// ---- checking and installing --------------------------------------------------------

// The iNES header: magic, PRG size in 16 KiB units at byte 4, trainer flag in byte 6.
static int check_image(const uint8_t* data, size_t size, char* msg) {
    static const uint8_t MAGIC[4] = {'N', 'E', 'S', 0x1A};
    if (size < 16 || std::memcmp(data, MAGIC, 4) != 0) {
        std::snprintf(msg, ROM_MSG_SIZE, "That file isn't an NES ROM (.nes).");
        return ROM_UNUSABLE;
    }
    size_t prg_size = size_t(data[4]) * 16384;
    size_t trainer = (data[6] & 0x04) ? 512 : 0;
    if (prg_size == 0 || size < 16 + trainer + prg_size) {
        std::snprintf(msg, ROM_MSG_SIZE, "That ROM file looks damaged (too short).");
        return ROM_UNUSABLE;
    }
    const int32_t mapper = nes_ines_mapper(data);
    if (!nes_mapper_supported(mapper)) {
        char boards[128];
        nes_board_summary(nes_boards, nes_board_count, boards, sizeof boards);
        std::snprintf(msg, ROM_MSG_SIZE,
                      "That ROM can't run here: its cartridge board (mapper %d) is not one this "
                      "game supports (%s).",
                      int(mapper), boards);
        return ROM_UNUSABLE;
    }
    // A build without native code runs every ROM alike: none is "another version" there.
    if (build_facts_now().native_code && nes_crc32(data + 16 + trainer, prg_size) != nes_recomp_prg_crc32) {
        std::snprintf(msg, ROM_MSG_SIZE, "%s", VERSION_WARNING);
        return ROM_OTHER_VERSION;
    }
    return ROM_SUPPORTED;
}

// The whole file, released with SDL_free; null with the reason in SDL_GetError when it is
// no regular file or cannot be read, and with *too_large set when it is larger than any
// iNES image (nothing of it is read then).
static uint8_t* load_rom_file(const char* path, size_t* size, bool* too_large) {
    *too_large = false;
    FILE* f = open_regular_file(path, "rb");
    if (!f) {
        SDL_SetError("%s", errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    uint8_t* data = nullptr;
    if (fstat(fileno(f), &st) != 0) {
        SDL_SetError("%s", std::strerror(errno));
    } else if (uint64_t(st.st_size) > ROM_FILE_MAX) {
        *too_large = true;
        SDL_SetError("the file is larger than any NES ROM");
    } else {
        *size = size_t(st.st_size);
        data = static_cast<uint8_t*>(SDL_malloc(*size ? *size : 1));
        if (!data) {
            SDL_OutOfMemory();
        } else if (std::fread(data, 1, *size, f) != *size) {
            SDL_SetError("%s", std::ferror(f) ? std::strerror(errno) : "the file got shorter while read");
            SDL_free(data);
            data = nullptr;
        }
    }
    std::fclose(f);
    return data;
}

int check_rom(const char* path, char* msg) {
    size_t size = 0;
    bool too_large;
    uint8_t* data = load_rom_file(path, &size, &too_large);
    if (!data) {
        std::snprintf(msg, ROM_MSG_SIZE, too_large ? "That file isn't an NES ROM (.nes)."
                                                   : "Couldn't read that file.");
        return ROM_UNUSABLE;
    }
    int result = check_image(data, size, msg);
    SDL_free(data);
    return result;
}

char* install_rom(const char* path, char* msg) {
    size_t size = 0;
    bool too_large;
    uint8_t* data = nullptr;
    const char* saved = rom_saved_path();
    if (saved && std::strcmp(path, saved) == 0 && readable(path)) return SDL_strdup(saved);  // the copy already
    bool ok = saved && (data = load_rom_file(path, &size, &too_large)) != nullptr &&
              save_file_atomically(saved, data, size);
    SDL_free(data);
    if (!ok) {
        std::snprintf(msg, ROM_MSG_SIZE, "Couldn't save a copy of the ROM: %s", SDL_GetError());
        return nullptr;
    }
    return SDL_strdup(saved);
}
