// The menu module: the Dear ImGui overlay, toasts and slot paths, plus the settings record
// and the ROM helpers the host uses.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

#include "bezel.h"
#include "rom.h"
#include "settings.h"

// ---- interface ----------------------------------------------------------------------

// Loads the settings file and starts Dear ImGui; false when either backend fails.
bool ui_init(SDL_Window* window, SDL_Renderer* renderer);
// Writes the settings file and ends Dear ImGui.
void ui_shutdown();
// Every event the host polls goes here first, menu open or not.
bool ui_process_event(const SDL_Event* event);
bool ui_is_open();
// Opens or closes the menu; closing writes the settings file.
void ui_toggle();
// The pending request (0 none, 1 save state, 2 load state), cleared by reading it.
int32_t ui_take_request();
// A short message at the lower left for 2000 ms, replacing the current one.
void ui_toast(const char* text);
// "%sstate%d.sav" with the data folder; returns what the formatting returned.
int ui_state_path(int slot, char* buf, size_t size);
// The menu or the due toast over the picture, once per presented frame.
void ui_draw();
