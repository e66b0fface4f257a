// Loops whose passes are added up at once: what such a loop is, and how its passes are
// counted. The interpreter and the static recompiler both decide by this one rule, from
// the loop's bytes, so that both paths add up exactly the same passes.
//
// A loop here is a run of instructions in address order, from a head to a jump or branch
// back to it (the back edge), with no other way round: any other branch inside leaves the
// loop (an exit). It holds no call, return, interrupt, stack access or CLI, and no more
// than NES_LOOP_MAX_BYTES bytes. Four kinds are recognised, each exact by construction:
//
// - A wait loop does the same thing on every pass: everything it reads before writing it
//   (registers, flags) it never writes, and the rest of what it reads cannot change
//   between polls: work RAM, PRG RAM and ROM (it writes no memory), the picture unit's
//   status while the unit has no work (one read a pass), and it writes only the picture
//   unit's control and mask registers (the value of the pass before, which changes
//   nothing). So a pass that came round from the head without a poll is the pass that
//   follows, and the passes up to the next poll point that can see the deadline (and up
//   to the unit's next work) are added at once. The waits of one or two instructions
//   (nes_idle_loop, opcodes.h) are wait loops too; the arithmetic below gives them the
//   passes nes_idle_cycles and nes_idle_status_cycles give.
// - A count loop is an increment or decrement of X or Y and a BNE back to it: the passes
//   up to the deadline or to the register's last non-zero value are added at once.
// - A delay loop is SBC #k, CMP #m and a BCS back to the SBC, with m >= k >= 1 (the usual
//   delay by a count of cycles in A): the carry is set on every pass that goes round, so A
//   goes down by k a pass and stays at or above m until the last; the passes that go
//   round and end below the deadline are added at once, the flags that the SBC and CMP
//   write again left as they were (the next pass writes them before anything sees them).
// - Any other loop of register operations and reads of memory outside the I/O range (no
//   writes) is a fast loop: its passes are run ahead without poll points, as long as the
//   next pass cannot reach the deadline, each undone when it would leave the loop. The
//   flags that every pass writes before anything reads or sees them need not be computed
//   there (the pass that follows writes them again).
//
// Where the rule applies is each path's own business: neither adds up a loop that holds
// a game hook (a marker or patch), and each needs the pass that came round to be one it
// saw start at the head where the kind asks for it (a wait loop).
#pragma once

#include <algorithm>
#include <cstdint>

#include "ppu.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

// Registers and flags, as bits.
enum : unsigned {
    NES_LOOP_A = 1, NES_LOOP_X = 2, NES_LOOP_Y = 4, NES_LOOP_S = 8,
    NES_LOOP_C = 16, NES_LOOP_Z = 32, NES_LOOP_N = 64, NES_LOOP_V = 128, NES_LOOP_I = 256, NES_LOOP_D = 512,
};

// The most bytes from a loop's head to the end of its back edge.
constexpr int NES_LOOP_MAX_BYTES = 128;

struct nes_loop_t {
    enum kind_t : uint8_t { WAIT, COUNT, DELAY, FAST } kind = WAIT;
    uint16_t head = 0, back = 0;  // the first instruction and the jump or branch back to it
    int cost = 0;                 // cycles of a pass that goes round
    int instructions = 0;         // in a pass
    int blocks = 0;               // control transfers in a pass (the interpreter's blocks)
    // WAIT: cycles into a pass (from the head) of its last exit's poll point, and of its
    // last I/O access (0: none); the instruction that reads the status (0: none), and
    // whether N at the back edge is bit 7 of the value it read (a load or BIT, with no
    // later instruction of the pass writing N).
    int last_exit = 0, last_io = 0;
    uint16_t status_read = 0;
    bool status_in_n = false;
    // COUNT: the register counted ('x' or 'y') and its step (+1 or -1). DELAY: A's step
    // (-k) and the least value that goes round (m).
    char reg = 0;
    int step = 0, floor = 0;
    // FAST: the most cycles a pass can cost (page crossings included), what a pass writes,
    // and the flags among them a pass need not compute.
    int max_cost = 0;
    unsigned writes = 0, shadowed = 0;
};

// ---- interface ----------------------------------------------------------------------

// Whether the instructions from `head` to `back` (a jump or branch to head), whose bytes
// start at code (code[i] is the byte at head + i, up to the end of the back edge), are a
// loop whose passes can be added up; *loop receives what it is.
bool nes_loop_find(const uint8_t* code, uint16_t head, uint16_t back, nes_loop_t* loop);

// What the passes come to. Each is used at the jump or branch back of a loop, once its
// pass has come round, with the clock at `now` and the deadline `due`; each pass costs
// `cost`.

// A wait loop, whose every pass does what the one before did: the cycles of the passes
// up to the one in which a poll point sees the deadline, as long as none of them would
// poll earlier than its jump back. `last_exit` is the last poll point of an exit inside
// the pass (cycles into it, 0 when none), `last_io` its last access of the picture unit (0
// when none): those accesses must all find the unit as the last one left it, which
// nes_ppu_steady_until knows. (A pass that reads the status must have found bit 7 clear:
// that read cleared it.)
inline uint64_t nes_loop_wait_cycles(uint64_t now, uint64_t due, uint64_t cost, uint64_t last_exit,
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
inline uint64_t nes_loop_count_passes(uint64_t now, uint64_t due, uint64_t cost, uint64_t left) {
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    return std::min(left, (due - now + cost - 1) / cost);
}

// A delay loop (SBC #k, CMP #m, BCS back): how many of the `remaining` passes that still go
// round end before the deadline, so that the pass after them, run as it stands, writes
// the flags they left out before any poll point sees them.
inline uint64_t nes_loop_delay_passes(uint64_t now, uint64_t due, uint64_t cost, uint64_t remaining) {
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    return std::min(remaining, (due - now - 1) / cost);
}
