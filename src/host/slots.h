// Save slots, quick skip and screenshots.
#pragma once

#include <cstdint>

// Safe-point functions (queued with nes_at_safe_point): save to / load from state_file and
// tell the player how it went. The user pointer is ignored.
void do_save_state(void* user);
void do_load_state(void* user);

// Once per frame: the byte that goes to the game, which is the skip's own presses while a
// quick skip runs and the player's byte otherwise.
uint8_t quick_skip_update(int64_t frame, uint8_t byte);

// Writes the last completed frame, unfiltered, as a 256 x 240 BMP.
void save_screenshot(const char* path);
