// Player 1's controller byte: the scripted input file and its playback.
#pragma once

#include <cstdint>

// Reads a scripted input file into G's script arrays, replacing any earlier script;
// false when it cannot be opened.
bool read_script(const char* path);

// Room of the script arrays in entries (0 before the first entry, then 64, 128, ...).
uint64_t script_capacity();

// Applies every entry due at this frame to G.buttons, in file order.
void play_script(int64_t frame);
