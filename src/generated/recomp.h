// The contract between the run loop and the generated bank functions.
//
// Generated files include this header only: it gives them the shared records and the few
// runtime calls they may make (nes_poll, nes_i_flag_written and the idle-loop rule
// nes_idle_cycles and nes_idle_status_cycles from the run loop;
// nes_io_read, nes_io_write, nes_read, nes_get_p, op_adc from the memory map;
// the loop rule's nes_loop_wait_cycles, nes_loop_count_passes and nes_loop_delay_passes,
// which count the passes of the longer loops the generator finds) together with the game
// tables their compiled-in hooks read.
#pragma once

#include <algorithm>
#include <cstdint>

#include "../runtime/loop_rule.h"
#include "../runtime/machine.h"
#include "../runtime/ppu.h"
#include "../runtime/run.h"
#include "game_tables.h"

// A bank function: 0 = dispatch again from pc, non-zero = interpret one block at pc.
typedef int (*nes_recomp_fn)(nes_cpu_t* cpu);

// Slot bank * 2 + half ($8000 half 0, $C000 half 1), 2 * nes_recomp_bank_count slots (16
// for the game's eight banks); null where no code was generated.
extern nes_recomp_fn nes_recomp_table[];
extern const int32_t nes_recomp_bank_count;
extern const uint32_t nes_recomp_prg_crc32;

// False when the game tables' markers and patches did not fit the ROM the code was
// generated from: the code then carries no hooks, and cheats must stay off (the
// interpreter would apply them, the generated code would not).
extern const bool nes_recomp_hooks;
