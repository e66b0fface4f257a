// The 6502 interpreter: the official instructions, on nes_cpu_state, one at a time, a
// block at a time, or blocks one after another.
#pragma once

#include <cstdint>

#include "machine.h"

// Runs the instruction at cpu->pc (cpu is nes_cpu_state, the record that I/O and polls
// work on). Returns 0 while the block goes on, 1 when it ended at a control transfer (pc
// is where execution continues, the deadline already checked).
int nes_interp_step(nes_cpu_t* cpu);

// Runs the block at pc: instructions until one ends the block or a safe point is
// requested, counted in nes_stats_state (the block and each instruction). Before an
// instruction at the address of one of the game tables' markers or patches, on a page that
// hook_pages marks (256 entries, one per page), hook runs them: it returns -1 to let the
// instruction run, else the result of the patch that took its place. A loop's passes are
// added up at once where the idle-loop rule (run.h) or the loop rule (loop_rule.h) allows,
// in every one of these entry points alike (a wait loop's that runs through exits, only in
// the two below).
void nes_interp_block(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*));

// Blocks one after another, as the run loop runs them when every block is interpreted
// and none is traced or watched, until quit or a safe point is requested.
void nes_interp_run(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*));

// The same with generated code about: at least one block, then blocks for as long as pc
// stays where the run loop has no generated function to call (work RAM, PRG RAM, banks
// without code), until quit or a safe point is requested.
void nes_interp_run_outside_generated(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*));

// Passes of loops added up at once so far, by the rule that added them: the loop rule's
// kinds (nes_loop_t::kind_t, loop_rule.h), then the idle-loop rule (opcodes.h).
extern uint64_t nes_interp_passes_added[5];
