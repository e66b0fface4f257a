// Turning frames of colour indices into the window's picture: palette, filters, the
// streaming texture and the letterboxed presentation.
//
// The filters and the picture rectangle are plain functions over buffers and numbers;
// upload and present are the thin SDL layer around them.
#pragma once

#include <SDL3/SDL_rect.h>

#include <cstdint>

#include "ui/picture_choices.h"  // the filter values

// ---- data ---------------------------------------------------------------------------

// The CRT filter's output size, whatever the input.
constexpr int32_t CRT_W = 768;
constexpr int32_t CRT_H = 720;

struct texture_size {
    int32_t w;
    int32_t h;
};

// ---- interface ----------------------------------------------------------------------

// Puts a frame of w x h colour indices (256 x 240 or 512 x 480) through the chosen filter
// into the picture texture.
void upload(const uint8_t* pixels, uint64_t w, uint64_t h);
// Background, picture and menu into the window image, not yet shown (what a screenshot
// of the window reads).
void draw_window();
// draw_window, then shows the window image.
void present();

// The filter a setting selects: FILTER_NONE for values it does not know.
int32_t filter_of(int32_t setting);
// The texture a w x h input needs under a filter setting.
texture_size filter_texture_size(int32_t setting, uint64_t w, uint64_t h);
// Writes in (h rows of w colour indices, no gaps) through the filter of `setting` into
// out, whose rows are `stride` pixels apart and which holds at least
// filter_texture_size(setting, w, h). An empty input writes nothing.
void filter_frame(int32_t setting, const uint8_t* in, uint64_t w, uint64_t h, uint32_t* out,
                  uint64_t stride);
// Where the 256 : 240 picture goes in an out_w x out_h output: as large as fits, centred,
// by whole steps when integer_scale is set and the picture is at least its own size.
SDL_FRect picture_rect(int out_w, int out_h, bool integer_scale);
