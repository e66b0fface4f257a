// The contract between the run loop and the generated bank functions.
//
// Generated files include this header only: it gives them the shared records and the few
// runtime calls they may make (nes_poll, nes_i_flag_written and the idle-loop rule
// nes_idle_cycles and nes_idle_status_cycles from the run loop;
// nes_io_read, nes_io_write, nes_read, nes_get_p, op_adc from the memory map;
// nes_ppu_steady_until from the picture unit, for the longer wait loops below) together
// with the game tables their compiled-in hooks read.
#pragma once

#include <algorithm>
#include <cstdint>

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

// ---- loops whose passes are added up at once (tools/recomp/loops.h) --------------------
//
// Both are called at the jump or branch back of a loop, once its pass has come round, with
// the clock at `now` and the deadline `due`; each pass costs `cost`.

// A wait loop, whose every pass does what the one before did: the cycles of the passes
// up to the one in which a poll point sees the deadline, as long as none of them would
// poll earlier than its jump back. `last_exit` is the last poll point of an exit inside
// the pass (cycles into it, 0 when none), `last_io` its last access of the picture unit (0
// when none): those accesses must all find the unit as the last one left it, which
// nes_ppu_steady_until knows.
inline uint64_t nes_recomp_wait_cycles(uint64_t now, uint64_t due, uint64_t cost, uint64_t last_exit,
                                       uint64_t last_io) {
    if (now + last_exit >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    uint64_t passes = (due - now - last_exit - 1) / cost + 1;
    if (last_io != 0) {
        const uint64_t steady = nes_ppu_steady_until(now - cost + last_io);
        if (steady < now + last_io) return 0;
        passes = std::min(passes, (steady - now - last_io) / cost + 1);
    }
    return passes * cost;
}

// A count loop (an increment or decrement and a BNE back): how many of the `left` passes
// that still go round come before the one whose branch reaches the deadline, that one
// included.
inline uint64_t nes_recomp_count_passes(uint64_t now, uint64_t due, uint64_t cost, uint64_t left) {
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    return std::min(left, (due - now + cost - 1) / cost);
}

// A delay loop (SBC #k, CMP #m, BCS back): how many of the `remaining` passes that still go
// round end before the deadline, so that the pass after them, run as it stands, writes
// the flags they left out before any poll point sees them.
inline uint64_t nes_recomp_delay_passes(uint64_t now, uint64_t due, uint64_t cost, uint64_t remaining) {
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    return std::min(remaining, (due - now - 1) / cost);
}
