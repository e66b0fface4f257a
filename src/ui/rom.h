// The data folder and finding the player's ROM without asking.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>

// The per-user data folder, ending with a path separator; null when the platform has none.
const char* app_data_dir();

// The saved ROM copy: the data folder followed by "velvet-comet.nes"; null without a folder.
const char* rom_saved_path();

// The first readable ROM candidate, as a string the caller releases with SDL_free; or null.
char* rom_find();

// folder + name with one "/" between, unless folder already ends with "/" or "\".
// Returns false when the result does not fit into out.
bool rom_join(const char* folder, const char* name, char* out, size_t size);

// The welcome screen: runs until the player supplies a usable ROM (returns the path of the
// installed copy, released with SDL_free) or gives up (null).
char* rom_picker_run(SDL_Window* window, SDL_Renderer* renderer);
