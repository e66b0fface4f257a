// The background around the game picture.
#pragma once

#include <SDL3/SDL.h>

// Fills the whole output with background `bezel` (fit `fit` for pictures) and draws the
// shadow around `picture`, where the host then draws the game.
void bezel_draw(SDL_Renderer* renderer, int bezel, int fit, const SDL_FRect* picture,
                int out_w, int out_h);
// Whether bezel.png, bezel.jpg or bezel.jpeg exists in the data folder.
bool bezel_custom_available();
// Forgets the custom picture so that the next draw looks for the file again.
void bezel_reload_custom();
