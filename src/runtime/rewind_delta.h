// The rewind history's coding: an older snapshot as the change from the newer one that
// follows it, and back. Plain functions over byte buffers of the same size.
#pragma once

#include <cstdint>

// ---- interface ----------------------------------------------------------------------

// Room that nes_delta_code may need for images of `size` bytes: a change is never more
// than a few bytes longer than the image.
uint64_t nes_delta_bound(uint64_t size);

// Bytes of the coder's own working memory (its table of where byte sequences are in the
// newer image), allocated once for the life of the process.
uint64_t nes_delta_workspace();

// Codes `older` as a change from `newer` (both `size` bytes) into out, which has room for
// nes_delta_bound(size); returns the change's length.
uint64_t nes_delta_code(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out);

// Builds the older image into `older` from the change (change_size bytes) and the newer
// image. False, with `older` partly written, for bytes that are no change of an image of
// `size` bytes: nothing is ever read or written outside the three buffers.
bool nes_delta_apply(const uint8_t* change, uint64_t change_size, const uint8_t* newer, uint64_t size,
                     uint8_t* older);
