// The welcome screen: asks the player for their ROM when none was found, checks it and
// installs a copy in the data folder.
#pragma once

#include <SDL3/SDL.h>

#include "rom.h"

// ---- data ---------------------------------------------------------------------------

// ui_rom_picker's choices.
enum : int {
    PICK_NOTHING = 0,
    PICK_CHOOSE_FILE = 1,   // "Choose ROM file..."
    PICK_USE_ANYWAY = 2,    // "Use it anyway"
    PICK_OPEN_FOLDER = 3,   // "Open data folder"
    PICK_QUIT = 4,          // "Quit"
    PICK_BACK = 5,          // "Back to the game"
};

// What the welcome screen keeps between frames.
struct rom_picker_state {
    char msg[ROM_MSG_SIZE];  // shown under the buttons; empty at start
    char* pending;           // a ROM of another version the player may still accept
    bool warning;            // msg is the version warning (amber), not an error (red)
    char folder[1024];       // the data folder as shown to the player; empty without one
};

// How often the welcome screen looks at the places a ROM is found in, in milliseconds. A
// file that changed is taken once it has held still from one look to the next, so that a
// copy still being written is not taken for a damaged ROM.
constexpr uint64_t WATCH_MS = 500;

// A file as a look found it.
struct watched_file {
    bool there;  // a regular file
    uint64_t size;
    SDL_Time modified;

    bool operator==(const watched_file&) const = default;
};

// The places the welcome screen watches, and what it found there.
struct rom_watch {
    rom_places places;
    watched_file known[ROM_PLACES_MAX];  // as at the start, or as last taken
    watched_file last[ROM_PLACES_MAX];   // at the last look
    uint64_t next_ms;                    // when to look again
};

// ---- interface ----------------------------------------------------------------------

// The file dialog's filters: ROMs by their extension in any usual case, and all files.
constexpr int PICKER_FILTER_COUNT = 2;
extern const SDL_DialogFileFilter PICKER_FILTERS[PICKER_FILTER_COUNT];

// Runs the welcome screen until the player supplies a usable ROM (returns the path of the
// installed copy, released with SDL_free) or gives up (null). reason, when not null, is
// shown at first (why the ROM in use cannot run). With went_back, the screen offers "Back
// to the game", which returns null with *went_back set. Needs ui_init; returns null at
// once when the menu could not start.
//
// A ROM copied by hand to where the game looks for one (the data folder, beside the
// program) while the screen shows is taken as if it had been chosen; what was there at its
// start is not.
char* rom_picker_run(SDL_Window* window, SDL_Renderer* renderer, const char* reason = nullptr,
                     bool* went_back = nullptr);

// Draws one frame of the welcome window and returns what the player pressed.
int ui_rom_picker(const char* msg, bool can_use_anyway, bool is_warning, const char* folder,
                  bool can_go_back = false);

// The file dialog's completion callback: hands the first chosen file (or null when the
// dialog was cancelled or failed) to the welcome screen. May run on any thread.
void dialog_callback(void* userdata, const char* const* filelist, int filter);

// The steps of the welcome screen, without a window.
void picker_start(rom_picker_state* p);
// A new file, dropped or chosen (owned by the picker from now on; null changes nothing):
// the installed path when it is the supported version, else null with the message set.
char* picker_offer(rom_picker_state* p, char* file);
// "Use it anyway": installs the pending file; null with the message set on failure.
char* picker_use_anyway(rom_picker_state* p);
// Starts watching these places (rom_places_now's, or others) at time now_ms: what is there
// now is known and not taken.
void picker_watch_start(rom_watch* w, const rom_places& places, uint64_t now_ms);
// At most every WATCH_MS: a file put or changed in one of the places since, which held still
// since the look before (a copy for the caller to release with SDL_free); else null. A
// file is taken once; a FIFO or device there is never opened.
char* picker_watch(rom_watch* w, uint64_t now_ms);
void picker_end(rom_picker_state* p);
// Whether the file dialog has finished since the last look; then *file is its file (null
// when it was cancelled or failed; a failure sets the message).
bool picker_dialog_result(rom_picker_state* p, char** file);
// No file dialog could be shown: the message says so and points to the data folder.
void picker_dialog_failed(rom_picker_state* p);
// "Open data folder": the system's file manager; without one the message names the folder.
void picker_open_folder(rom_picker_state* p);
