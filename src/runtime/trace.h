// Developer tools around the run loop: the set of interpreted block entries and the RAM
// watch. Private to the runtime; run.cpp is the only user.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// 2^20 slots of key | $80000000 (0 = empty); null while no trace is collected.
extern uint32_t* trace_set;

// ---- interface ----------------------------------------------------------------------

// Starts collecting for path (null: no trace), dropping the set of an earlier power-on.
void trace_begin(const char* path);

// Records the block entry key = (bank << 16) | address.
void trace_insert(uint32_t key);

// One interpreted block that reports every change of ram[watch_addr & $7FF].
void watch_block(int32_t watch_addr);

// The run loop's per-instruction step with the game hooks (run.cpp).
int interp_step();
