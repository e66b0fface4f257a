// Slot previews: a small picture of a slot's frame, with the date and time of the save and
// the ROM it was saved with, in a file of its own beside the slot's ("state1.sav" ->
// "state1.preview"), so that the menu can show and mark a slot without reading its state.
// The state file stays exactly as it is.
//
// File (little-endian), PREVIEW_FILE_SIZE bytes:
//   0  8  magic "VCSLOTP1"
//   8  4  PRG CRC-32 of the ROM the slot was saved with
//  12  4  CRC-32 of the slot file's bytes as they were written with this picture
//  16  8  the time of the save: nanoseconds since 1970-01-01 00:00 UTC (an SDL_Time)
//  24  2  width (PREVIEW_W), 2 height (PREVIEW_H)
//  28     PREVIEW_W x PREVIEW_H pixels, 3 bytes each (red, green, blue), row by row
//  end-4  CRC-32 of every byte before it
// Anything else (another size, magic or shape, a wrong check) is no preview.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

constexpr int PREVIEW_W = 128, PREVIEW_H = 120;  // half the picture each way
constexpr size_t PREVIEW_PIXELS_AT = 28;
constexpr size_t PREVIEW_FILE_SIZE = PREVIEW_PIXELS_AT + size_t(PREVIEW_W) * PREVIEW_H * 3 + 4;

struct slot_preview {
    uint32_t rom_crc32;    // PRG CRC-32 of the ROM the slot was saved with
    uint32_t state_crc32;  // CRC-32 of the slot file this picture belongs to
    int64_t saved_at;      // nanoseconds since 1970-01-01 00:00 UTC
    uint8_t rgb[PREVIEW_H][PREVIEW_W][3];
};

// ---- interface ----------------------------------------------------------------------

// The preview's path for a slot file: its name's extension (from the last dot of the
// name, or the end) replaced by ".preview". False when it does not fit into size.
bool slot_preview_path(const char* state_path, char* buf, size_t size);

// The picture of a 256 x 240 frame of 0x??RRGGBB pixels: each preview pixel the rounded
// mean of a 2 x 2 block.
void slot_preview_shrink(const uint32_t* frame, slot_preview* out);

// The file's bytes, and back: false (out unchanged) for anything that is no preview.
void slot_preview_encode(const slot_preview& preview, uint8_t* out);  // PREVIEW_FILE_SIZE bytes
bool slot_preview_decode(const uint8_t* data, size_t size, slot_preview* out);

// The CRC-32 of a slot file's bytes; false when it is no regular file or cannot be read
// (or is larger than any state).
bool slot_file_crc32(const char* state_path, uint32_t* crc);

// Writes a preview whole (temporary file, then renamed over path); a FIFO, device or
// folder at path is refused. False with the reason in msg (of size bytes).
bool slot_preview_write(const char* path, const slot_preview& preview, char* msg, size_t size);

// Reads a preview; false when there is none at path or the file is not one (a garbage,
// cut or oversized file, a FIFO or device: never blocks, never reads more than a
// preview's size).
bool slot_preview_read(const char* path, slot_preview* out);

// Whether a preview belongs to the slot file at state_path as it is now: a slot written
// by something else since (an older build, another program, a failed preview write)
// does not match its old picture.
bool slot_preview_matches(const slot_preview& preview, const char* state_path);
