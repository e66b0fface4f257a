// The menu module: the Dear ImGui overlay, toasts and slot paths, plus the settings record,
// the ROM helpers and the background the host uses.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

#include "bezel.h"
#include "rom.h"
#include "rom_picker.h"
#include "settings.h"

// ---- data ---------------------------------------------------------------------------

// ui_take_request codes.
enum : int32_t {
    UI_REQUEST_NONE = 0,
    UI_REQUEST_SAVE = 1,
    UI_REQUEST_LOAD = 2,
    UI_REQUEST_CHOOSE_ROM = 3,  // "Choose another ROM...": the welcome screen, then a new start
};

// How long a toast stays, in milliseconds; one that tells what the start did (resumed,
// nothing kept) stays longer, as the window may still be coming up.
constexpr uint64_t UI_TOAST_MS = 2000;
constexpr uint64_t UI_START_TOAST_MS = 5000;

// The longest time one menu frame counts for. Dear ImGui repeats a held key after 0.275 s
// of frame time, so a frame that stalled on a busy machine would turn a tap into two steps.
constexpr float UI_FRAME_SECONDS_MAX = 0.1f;

// ---- interface ----------------------------------------------------------------------

// Loads the settings file and starts Dear ImGui; false when either backend fails.
bool ui_init(SDL_Window* window, SDL_Renderer* renderer);
// Writes the settings file and ends Dear ImGui.
void ui_shutdown();
// Every event the host polls goes here first, menu open or not.
bool ui_process_event(const SDL_Event* event);
bool ui_is_open();
// Opens or closes the menu; closing writes the settings file. Opening forgets every key
// and button the menu was sent while closed: it answers only to what is pressed while open.
void ui_toggle();
// The menu's key (Escape, F1 or as bound): opens or closes the menu, but on a question goes
// back to the options, as the pad's B does there.
void ui_menu_key();
// The pending request (UI_REQUEST_*), cleared by reading it.
int32_t ui_take_request();
// A short message at the lower left for 2000 ms, replacing the current one.
void ui_toast(const char* text);
// The same for a message that takes longer to read, shown for ms milliseconds.
void ui_toast_for(const char* text, uint64_t ms);
// The toast shown now; "" when none is due.
const char* ui_toast_text();
// "%sstate%d.sav" with the data folder; returns what the formatting returned.
int ui_state_path(int slot, char* buf, size_t size);
// The menu or the due toast over the picture, once per presented frame.
void ui_draw();
// Something of the host's drawn in the same Dear ImGui frame while the menu is closed (the
// on-screen indicators): due says whether there is anything, draw draws it. Null: none.
void ui_set_overlay(bool (*due)(), void (*draw)());

// Whether ui_init started Dear ImGui, and the renderer it draws with (the welcome screen
// draws through the same context).
bool ui_available();
SDL_Renderer* ui_renderer();
// Starts a Dear ImGui frame (the menu's and the welcome screen's), its time step at most
// UI_FRAME_SECONDS_MAX.
void ui_new_frame();
// A greyed "(?)" after the previous widget of a Dear ImGui window, with text as its
// tooltip; nothing for an empty text.
void ui_help_marker(const char* text);
// The help of the item just drawn while the keyboard or the pad is at it, which cannot reach
// a "(?)" (ui_help_marker does this for the item before the mark).
void ui_help_when_focused(const char* text);
// Opens the data folder in the system's file manager. When none can be started, msg (of
// size bytes) says so and names the folder, and the result is false.
bool ui_open_folder(const char* folder, char* msg, size_t size);

// ---- pieces of the menu, usable without a window ------------------------------------

// "Slot %d  (YYYY-MM-DD hh:mm)" from the slot file's local modification time, or
// "Slot %d  (empty)".
void ui_slot_label(int slot, char* buf, size_t size);
// The frame interpolation help text for a game running at hz on a display of refresh Hz
// (has_mode false: no display mode known).
void ui_interp_help(float hz, float refresh, bool has_mode, char* buf, size_t size);
// The help text of "Sync to display" for a game running at hz on a display of refresh Hz
// (0: not known).
void ui_sync_help(float hz, float refresh, char* buf, size_t size);
// The name of a background value ("Night city (built-in)" for anything unknown).
const char* ui_bezel_name(int bezel);
// "Reset to defaults": every setting but the slot back to its default, all cheats off,
// fullscreen, and a toast.
void ui_reset_to_defaults();
// "Save state" / "Load state": leaves the request for the host and closes the menu.
void ui_request(int32_t request);
// "Quit game": the program ends at the host's next check.
void ui_quit_game();
