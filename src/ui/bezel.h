// The background around the game picture: the built-in night city, the player's own picture
// (bezel.png / bezel.jpg / bezel.jpeg in the data folder), a generated pattern or black bars,
// with a soft shadow around the picture.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

#include "picture_choices.h"  // the bezel and bezel_fit values

// ---- data ---------------------------------------------------------------------------

// The built-in picture, a PNG file embedded at build time (assets/night_city.png).
extern const unsigned char night_city_png[];
extern const int32_t night_city_png_len;

// Where a picture goes: drawn at (x, y) with size (w, h); when repeat is set, again at x + w,
// x + 2w, ... while x stays below the output's width.
struct bezel_layout {
    float x, y, w, h;
    bool repeat;
};

// The pattern's shapes: triangles as x coordinates then y coordinates, discs as a white rim
// of outer radius around a gold disc of inner radius. Colours are 0xRRGGBB.
struct pattern_triangle {
    float x[3], y[3];
    uint32_t colour;
};
struct pattern_disc {
    float cx, cy, outer, inner;
};

constexpr int PATTERN_SIZE = 256;

// ---- interface ----------------------------------------------------------------------

// Fills the whole output with background `bezel` (fit `fit` for pictures) and draws the
// shadow around `picture`, where the host then draws the game.
void bezel_draw(SDL_Renderer* renderer, int bezel, int fit, const SDL_FRect* picture,
                int out_w, int out_h);
// Whether bezel.png, bezel.jpg or bezel.jpeg exists in the data folder; false when the
// one found at the last look could not be shown (unreadable, not decodable, or larger
// than 8192 pixels on a side), until the next reload.
bool bezel_custom_available();
// Forgets the custom picture so that the next draw looks for the file again.
void bezel_reload_custom();

// Placement without a renderer: the night city (tw x th) around a picture on an output of
// out_w x out_h, and a custom picture by its fit.
bezel_layout bezel_place_city(float tw, float th, float picture_x, int out_w, int out_h);
bezel_layout bezel_place_custom(float tw, float th, int fit, int out_w, int out_h);

// The 256 x 256 tile of the pattern, row by row, 0xAARRGGBB: the built-in shapes, or any
// given ones (drawn as if the tile were surrounded by copies of itself, so it wraps).
void make_pattern(uint32_t* px);
void render_pattern(uint32_t* px, const pattern_triangle* triangles, int triangle_count,
                    const pattern_disc* discs, int disc_count);
