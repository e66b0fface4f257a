// Save slots, quick skip and screenshots.
//
// Saving and loading run as safe-point functions, between two instructions, never inside
// the frame callback. Quick skip presses A and Start for the player until the game reaches
// the map screen or gameplay, the player presses a button, or 6001 frames have passed.
#include "slots.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "generated/game_tables.h"
#include "host.h"
#include "palette.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "runtime/utf8_path.h"
#include "sound_join.h"
#include "time_controls.h"
#include "ui/save_file.h"
#include "ui/slot_preview.h"
#include "ui/ui.h"

// F12's PNG writer, private to this file: tools and tests link their own copy of stb's.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

// ---- data ---------------------------------------------------------------------------

static const int64_t SKIP_FRAME_LIMIT = 6001;

static uint32_t px[240 * 256];  // the converted frame while a screenshot is saved
static uint8_t rgb[240 * 256 * 3];  // the same as RGB bytes for the PNG writer

// Names tried for one frame's F12 shot before giving up: far more than anyone takes.
static const int SCREENSHOT_ATTEMPTS = 1000;
static const char SCREENSHOT_FOLDER[] = "screenshots";
// The system's own separator in the paths the log and the toast show (the data folder's
// path is the system's, with its separator at the end).
#ifdef _WIN32
#define FOLDER_SEPARATOR "\\"
#else
#define FOLDER_SEPARATOR "/"
#endif

// ---- messages -----------------------------------------------------------------------

// Results of player actions: standard error headless, a toast in a window.
static void tell(const char* message) {
    if (G.headless)
        std::fprintf(stderr, "%s\n", message);
    else
        ui_toast(message);
}

// ---- save slots ---------------------------------------------------------------------

static bool save_and_tell(bool slot) {
    char err[256] = "";
    char message[300];
    // A slot is a file of its own: a FIFO there would hold the game until someone read it.
    bool saved = false;
    if (slot && !regular_or_absent(state_file))
        std::snprintf(err, sizeof err, "the slot's file is not a regular file");
    else
        saved = nes_state_save(state_file, err, sizeof err);
    if (saved)
        std::snprintf(message, sizeof message, "Saved to slot %d", int(ui_config.state_slot));
    else
        std::snprintf(message, sizeof message, "Save failed: %s", err);
    tell(message);
    return saved;
}

// The slot's picture, beside its file: the frame the state holds, the ROM and the time.
// A failure costs the slot nothing; it is said on the log.
static void write_slot_preview() {
    static slot_preview preview;  // written whole each time
    char path[1200], msg[1400];
    if (!slot_preview_path(state_file, path, sizeof path)) return;
    const uint8_t* frame = nes_ppu_framebuffer();
    for (int i = 0; i < 240 * 256; i++) px[i] = palette_pixel(frame[i]);
    slot_preview_shrink(px, &preview);
    preview.rom_crc32 = nes_cart_state.prg_crc32;
    SDL_Time now = 0;
    preview.saved_at = SDL_GetCurrentTime(&now) ? now : 0;
    if (!slot_file_crc32(state_file, &preview.state_crc32))
        std::snprintf(msg, sizeof msg, "%s cannot be read back", state_file);
    else if (slot_preview_write(path, preview, msg, sizeof msg))
        return;
    std::fprintf(stderr, "warning: no slot preview: %s\n", msg);
}

void do_save_state(void*) {
    if (save_and_tell(true)) write_slot_preview();
}

// The command line's file may be anything that takes bytes (a FIFO, /dev/null).
static void do_save_state_at(void*) {
    if (!save_and_tell(false)) G.output_failed = true;
}

void do_load_state(void*) {
    char err[256] = "";
    char message[300];
    bool loaded = false;
    if (is_regular_file(state_file))
        loaded = nes_state_load(state_file, err, sizeof err);
    else  // a folder, device or FIFO in the slot's place is no save state (and could block)
        std::snprintf(err, sizeof err, "no save state in this slot");
    if (loaded) {
        std::snprintf(message, sizeof message, "Loaded slot %d", int(ui_config.state_slot));
        // Pacing restarts from the loaded moment. The sound queued before the load plays
        // out (cleared, it would leave a gap of silence as long, with a click at each end)
        // and the loaded game's follows it, faded in from its last sample.
        G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;
        sound_join_break(&sound_join);
    } else {
        std::snprintf(message, sizeof message, "Can't load slot %d: %s", int(ui_config.state_slot), err);
    }
    tell(message);
}

// The slot's path, or the failure message when there is no data folder (the slots would
// land in the working folder) or the path does not fit into state_file.
static bool slot_path(bool save) {
    int slot = int(ui_config.state_slot);
    const char* why = "no data folder";
    if (app_data_dir()) {
        int length = ui_state_path(slot, state_file, sizeof state_file);
        if (length >= 0 && size_t(length) < sizeof state_file) return true;
        why = "the path is too long";
    }
    state_file[0] = 0;
    char message[300];
    if (save)
        std::snprintf(message, sizeof message, "Save failed: %s", why);
    else
        std::snprintf(message, sizeof message, "Can't load slot %d: %s", slot, why);
    tell(message);
    return false;
}

void request_save_state_at() {
    G.state_save_tried = true;
    int length = std::snprintf(state_file, sizeof state_file, "%s", G.save_state_path);
    if (length >= 0 && size_t(length) < sizeof state_file) {
        nes_at_safe_point(do_save_state_at, nullptr);
        return;
    }
    state_file[0] = 0;
    tell("Save failed: the path is too long");
    G.output_failed = true;
}

void request_slot_save() {
    if (slot_path(true)) nes_at_safe_point(do_save_state, nullptr);
}

void request_slot_load() {
    if (slot_path(false)) nes_at_safe_point(do_load_state, nullptr);
}

// ---- quick skip ---------------------------------------------------------------------

static uint32_t marker_bit(const char* name) {
    int32_t i = nes_marker_index(name);
    return i >= 0 && i < 32 ? 1u << i : 0;
}

// Toasts of quick skip belong to windowed runs; headless runs print only the end line.
static void skip_toast(const char* message) {
    if (!G.headless) tell(message);
}

uint8_t quick_skip_update(int64_t frame, uint8_t byte) {
    uint32_t mask = marker_bit("map") | marker_bit("gameplay");
    uint32_t seen = nes_marks;  // markers reached since the previous frame
    nes_marks = 0;
    uint8_t prev = G.skip_prev_buttons;
    G.skip_prev_buttons = byte;

    if (G.skip_requested) {
        G.skip_requested = false;
        if (seen & mask) {
            skip_toast("Nothing to skip here");
        } else {
            G.skip_active = true;
            G.skip_start = frame;
            skip_toast("Skipping... (press any button to stop)");
        }
    }
    if (!G.skip_active) return byte;

    int64_t elapsed = frame - G.skip_start;
    bool newly_pressed = (byte & ~prev & 0xFF) != 0;
    if ((seen & mask) || (elapsed > 0 && newly_pressed) || elapsed >= SKIP_FRAME_LIMIT) {
        G.skip_active = false;
        if (G.headless)
            std::fprintf(stderr, "quick skip: %" PRId64 " -> %" PRId64 "\n", G.skip_start, frame);
        else
            skip_toast("Skipped");
        return byte;  // this frame already gets the player's own input
    }

    // A for 3 frames, nothing for 3, Start for 3, nothing for 3, by absolute frame number.
    int64_t phase = (frame / 3) % 4;
    return phase == 0 ? 0x01 : phase == 2 ? 0x08 : 0x00;
}

// ---- screenshots --------------------------------------------------------------------

// The BMP is made in memory and then written whole: SDL seeks while it writes one, which a
// FIFO or device at path would refuse.
static bool save_bmp(SDL_Surface* surface, const char* path) {
    SDL_IOStream* io = SDL_IOFromDynamicMem();
    bool saved = io && SDL_SaveBMP_IO(surface, io, false);
    if (saved) {
        const void* bytes = SDL_GetPointerProperty(SDL_GetIOProperties(io),
                                                   SDL_PROP_IOSTREAM_DYNAMIC_MEMORY_POINTER, nullptr);
        saved = bytes && save_file_atomically(path, bytes, size_t(SDL_TellIO(io)));
    }
    SDL_CloseIO(io);
    return saved;
}

bool save_screenshot(const char* path) {
    SDL_ClearError();
    const uint8_t* frame = time_shown_picture();
    for (int i = 0; i < 240 * 256; i++) px[i] = PALETTE[frame[i] & 0x3F] | 0xFF000000u;
    SDL_Surface* surface = SDL_CreateSurfaceFrom(256, 240, SDL_PIXELFORMAT_XRGB8888, px, 1024);
    bool saved = surface && save_bmp(surface, path);
    if (!saved) {
        const char* error = SDL_GetError();
        std::fprintf(stderr, "screenshot failed: %s\n", *error ? error : "cannot replace the file");
    }
    SDL_DestroySurface(surface);
    return saved;
}

// ---- F12 screenshots ----------------------------------------------------------------

bool screenshot_name(const char* dir, int64_t frame, int attempt, char* buf, size_t size) {
    int length = attempt <= 1
                     ? std::snprintf(buf, size, "%sscreenshot-%" PRId64 ".png", dir, frame)
                     : std::snprintf(buf, size, "%sscreenshot-%" PRId64 "-%d.png", dir, frame, attempt);
    return length >= 0 && size_t(length) < size;
}

// The shown picture as a PNG in memory (malloc'd, the caller frees it); null on failure.
static unsigned char* shown_picture_png(int* length) {
    const uint8_t* frame = time_shown_picture();
    for (int i = 0; i < 240 * 256; i++) {
        uint32_t colour = PALETTE[frame[i] & 0x3F];
        rgb[i * 3] = uint8_t(colour >> 16);
        rgb[i * 3 + 1] = uint8_t(colour >> 8);
        rgb[i * 3 + 2] = uint8_t(colour);
    }
    return stbi_write_png_to_mem(rgb, 256 * 3, 256, 240, 3, length);
}

// Creates path only when no file has that name, so two runs or two shots of one frame
// never write over each other; EEXIST says to try the next name.
static bool write_new_file(const char* path, const void* data, size_t size) {
    FILE* f = nes_fopen_new(path);
    if (!f) return false;
    bool written = std::fwrite(data, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
    if (!written) {
        int error = errno;
        std::remove(path);  // no half a picture under a name the next shot would skip
        errno = error ? error : EIO;
    }
    return written;
}

bool save_new_screenshot(const char* dir, int64_t frame, char* path, size_t size) {
    if (dir[0] && !SDL_CreateDirectory(dir)) return false;
    int length = 0;
    unsigned char* png = shown_picture_png(&length);
    if (!png) return SDL_SetError("the picture could not be encoded");
    bool saved = false;
    errno = EEXIST;
    for (int attempt = 1; attempt <= SCREENSHOT_ATTEMPTS && !saved && errno == EEXIST; attempt++) {
        if (!screenshot_name(dir, frame, attempt, path, size)) {
            std::free(png);
            return SDL_SetError("the path is too long");
        }
        errno = 0;
        saved = write_new_file(path, png, size_t(length));
    }
    std::free(png);
    if (!saved) return SDL_SetError("%s", std::strerror(errno ? errno : EEXIST));
    return true;
}

void take_screenshot(int64_t frame) {
    const char* data = app_data_dir();
    char dir[1100];
    int length = data ? std::snprintf(dir, sizeof dir, "%s%s" FOLDER_SEPARATOR, data, SCREENSHOT_FOLDER) : 0;
    char path[1200];
    char message[300];
    if (!data) {
        // Without one the shot would go to the root folder or the working folder.
        SDL_SetError("no data folder");
    } else if (length < 0 || size_t(length) >= sizeof dir) {
        SDL_SetError("the path is too long");
    } else if (save_new_screenshot(dir, frame, path, sizeof path)) {
        std::fprintf(stderr, "screenshot: %s\n", path);
        std::snprintf(message, sizeof message, "Screenshot saved: %s" FOLDER_SEPARATOR "%s", SCREENSHOT_FOLDER, path + length);
        tell(message);
        return;
    }
    std::fprintf(stderr, "screenshot failed: %s\n", SDL_GetError());
    std::snprintf(message, sizeof message, "Screenshot failed: %s", SDL_GetError());
    tell(message);
}
