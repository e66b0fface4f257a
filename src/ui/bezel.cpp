// The background around the picture. Minimal body until the backgrounds arrive: black.
#include "bezel.h"

void bezel_draw(SDL_Renderer* renderer, int, int, const SDL_FRect*, int, int) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
}

bool bezel_custom_available() { return false; }
void bezel_reload_custom() {}
