// Developer tools around the run loop: the trace of interpreted block entries, written to
// its file at shutdown, and the RAM watch.
#pragma once

#include <cstdint>

// ---- interface: the host ----------------------------------------------------------

// Merges this run's block entries with the trace file's and writes the file. Returns
// false, after a one-line message on standard error, when a trace was asked for and the
// file could not be read whole or written (it is then left as it was); true otherwise
// (also when there is no trace). A path that names a device or FIFO is not read, only
// written.
bool nes_shutdown();

// Ascending unsigned order of two u32 values, for qsort.
int cmp_u32(const void* a, const void* b);

// ---- interface: the run loop ------------------------------------------------------

// Starts collecting for path (null: no trace), dropping the set of an earlier power-on.
// Returns whether block entries are being collected.
bool trace_begin(const char* path);

// Records the block entry key = (bank << 16) | address.
void trace_insert(uint32_t key);

// One interpreted block that reports every change of ram[watch_addr & $7FF].
void watch_block(int32_t watch_addr);
