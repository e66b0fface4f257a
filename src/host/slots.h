// Save slots, quick skip and screenshots.
#pragma once

#include <cstddef>
#include <cstdint>

// Safe-point functions (queued with nes_at_safe_point): save to / load from state_file and
// tell the player how it went. The user pointer is ignored. A slot saved also gets its
// preview beside it (ui/slot_preview.h): the frame, the ROM and the time.
void do_save_state(void* user);
void do_load_state(void* user);

// The --save-state-at save, in the callback of its frame: its file into state_file and the
// save queued. A failure (also a path too long for state_file) makes the run end with
// status 1.
void request_save_state_at();

// F5 / F9 and the menu's requests: the selected slot's path into state_file, then the save
// or load queued for the next safe point. Without a data folder, or with a path that does
// not fit, they are refused with the usual failure message, so nothing lands in the
// working folder and a cut path never names another file. A save over anything but a
// regular file (a FIFO, a device, a folder) is refused as well.
void request_slot_save();
void request_slot_load();

// Once per frame: the byte that goes to the game, which is the skip's own presses while a
// quick skip runs and the player's byte otherwise.
uint8_t quick_skip_update(int64_t frame, uint8_t byte);

// F12's file name in dir: "screenshot-<frame>.png" for the first try, then
// "screenshot-<frame>-<try>.png" (try 2, 3, ...). False when it does not fit.
bool screenshot_name(const char* dir, int64_t frame, int attempt, char* buf, size_t size);

// Writes the picture on the screen as a PNG in dir (created when missing) under the first
// screenshot_name no file has yet, so an earlier shot is never replaced; the path into
// path. False, with the reason in SDL_GetError, when it could not.
bool save_new_screenshot(const char* dir, int64_t frame, char* path, size_t size);

// F12: save_new_screenshot into the screenshots folder of the data folder (nothing
// without one); a toast names the file or the failure, the log the path.
void take_screenshot(int64_t frame);

// Writes the picture on the screen (time_shown_picture: with run-ahead, the frame run
// ahead), unfiltered, as a 256 x 240 BMP; false (after a line on the log) when it could
// not. A file already at path is replaced only by a complete one.
bool save_screenshot(const char* path);
