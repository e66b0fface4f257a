// The rewind history's coding: an older snapshot as the change from the newer one that
// follows it, and back. Plain functions over byte buffers.
//
// A change is coded piece by piece: the image is walked from its start, each region of it
// coded with the rule that suits what it holds, and the stretches in between (which the
// caller knows to be the same in both images) passed over.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// What a region holds, and so where the coder looks for the older bytes in the newer
// image besides the same place.
enum nes_delta_kind : uint8_t {
    NES_DELTA_PLAIN,    // nowhere else: registers, work RAM, sound
    NES_DELTA_TABLE,    // anywhere in the region: tables that move as a whole
    NES_DELTA_RECORDS,  // whole records further on or back: copies of records of `period` bytes
    NES_DELTA_PICTURE,  // a picture of 256-byte rows that scrolls by a few pixels and rows
    NES_DELTA_SAMPLES,  // nowhere else, and changed whole: sound samples
};

// The coder's guess at how a picture scrolls: the likeliest displacements, best first. It
// outlives a change (a picture that scrolled by some amount from one capture to the next
// is likely to scroll by as much again), so how a change is coded depends on the guess it
// started from as well as on the two images.
struct nes_delta_guess {
    uint8_t count;
    uint8_t stale;  // it fitted the last picture poorly: the next votes again first
    int16_t scrolls[3];
};

// What the caller knows of an older picture row: it is the newer picture's `d` bytes
// further on (d = dx + 256 x dy with |dx| < 128), but for the columns x with bit x % 64 of
// patch[x / 64]. It is coded so, without looking at the other bytes.
struct nes_delta_row_hint {
    bool known;
    int32_t d;
    uint64_t patch[4];
};

// A change being coded.
struct nes_delta_coder {
    uint8_t* begin;
    uint8_t* out;
    uint64_t same;  // bytes the same at the same place, not written yet
    nes_delta_guess guess;
};

// ---- interface ----------------------------------------------------------------------

// Room that a change of images of `size` bytes in at most `regions` regions may need:
// never much more than the image.
uint64_t nes_delta_bound(uint64_t size, uint64_t regions = 1);

// Bytes of the coder's own working memory (its table of where byte sequences are in the
// newer image), allocated once for the life of the process.
uint64_t nes_delta_workspace();

// Starts a change at out (room for nes_delta_bound); the guess stays.
void nes_delta_begin(nes_delta_coder* c, uint8_t* out);

// The next `size` bytes are the same in both images.
void nes_delta_same(nes_delta_coder* c, uint64_t size);

// The next `size` bytes: `older` coded from `newer` as `kind` says (`period`: the record
// size of NES_DELTA_RECORDS), and then made equal to them, so that the buffer that held
// the older image holds the newer one when the change is done. The two must not overlap.
// same_rows, for a picture: bit y % 64 of same_rows[y / 64] set for a row y known to be
// the same in both, which is then not looked at (null: none known); hints: one per row,
// what is known of the others (null: nothing).
void nes_delta_region(nes_delta_coder* c, uint8_t* older, const uint8_t* newer, uint64_t size,
                      nes_delta_kind kind, uint64_t period = 0, const uint64_t* same_rows = nullptr,
                      const nes_delta_row_hint* hints = nullptr);

// Ends the change; returns its length.
uint64_t nes_delta_end(nes_delta_coder* c);

// Codes `older` as a change from `newer` (both `size` bytes, one region of `kind`) into
// out, which has room for nes_delta_bound(size); returns the change's length. `older` is
// left as it was.
uint64_t nes_delta_code(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out,
                        nes_delta_kind kind = NES_DELTA_TABLE, uint64_t period = 0);

// Builds the older image into `older` from the change (change_size bytes) and the newer
// image. False, with `older` partly written, for bytes that are no change of an image of
// `size` bytes: nothing is ever read or written outside the three buffers.
bool nes_delta_apply(const uint8_t* change, uint64_t change_size, const uint8_t* newer, uint64_t size,
                     uint8_t* older);

// Leading bytes that a and b have in common (compared many at a time): exposed so that the
// tests can hold it against a byte-by-byte comparison.
uint64_t nes_delta_equal_run(const uint8_t* a, const uint8_t* b, uint64_t n);
