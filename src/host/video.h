// Turning frames of colour indices into the window's picture: palette, filters, the
// streaming texture and the letterboxed presentation.
#pragma once

#include <cstdint>

// ---- interface ----------------------------------------------------------------------

// Puts a frame of w x h colour indices (256 x 240 or 512 x 480) through the chosen filter
// into the picture texture.
void upload(const uint8_t* pixels, uint64_t w, uint64_t h);
// Background, picture, menu, then shows the window image.
void present();
