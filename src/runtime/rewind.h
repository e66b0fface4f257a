// Rewind history: the machine's recent past, one snapshot per capture (the host captures
// once per frame), kept compactly in memory, and the way back to any of them.
#pragma once

#include <cstdint>

#include "ppu.h"
#include "rewind_delta.h"

// ---- interface ----------------------------------------------------------------------

// The most captures a history of max_bytes could ever reach back over with the loaded
// cartridge: each takes at least its record and the shortest change.
uint64_t nes_rewind_most_captures(uint64_t max_bytes);

// Empties the history and sets its limits for the loaded cartridge: at most max_back
// captures reachable back from the newest, and max_bytes of memory for everything the
// history holds. When the limits are reached the oldest captures are dropped. Allocates
// once, here; the memory is taken from the system as the history fills. False, with a
// message and no history, when max_back is beyond nes_rewind_most_captures or the memory
// cannot be had.
bool nes_rewind_init(uint64_t max_back, uint64_t max_bytes, char* msg, uint64_t msg_size);

// Forgets every capture (the limits and memory stay).
void nes_rewind_clear();

// The machine as the newest capture. Call it between instructions (from a safe point,
// or before the run starts); it changes nothing in the machine. Another cartridge than
// the one the history holds starts it afresh.
void nes_rewind_capture();

// How many captures the history can step back from the newest.
uint64_t nes_rewind_depth();

// Puts the machine back at the capture `steps` before the newest and forgets the newer
// ones: the machine is then byte for byte as it was there, and the run goes on exactly as
// it did from there (nes_state_put_back). False, with a message and nothing changed, when
// the history does not reach that far.
bool nes_rewind_back(uint64_t steps, char* msg, uint64_t msg_size);

// Bytes the history holds now: the captures and its fixed buffers.
uint64_t nes_rewind_memory();

// How a capture codes its picture rows without looking at them (exposed for the tests):
// from what the rows of an older picture showed and what the marked rows of a newer one
// show (the others show what they showed), a hint for each marked older row: known where
// it shows the same background as some newer row (nes_delta_row_hint). The hints of the
// other rows are left as they are: a coder passes over those rows.
void nes_rewind_row_hints(const nes_ppu_row_source older[240], const nes_ppu_row_source newer[240],
                          const uint64_t marked[4], nes_delta_row_hint hints[240]);
