// Loops whose passes the generated code can add up at once instead of running them.
//
// A loop here is a run of instructions in address order, from a head to a jump or branch
// back to it (the back edge), with no other way round: any other branch inside leaves the
// loop (an exit). Two kinds are recognised, each exact by construction:
//
// - A wait loop does the same thing on every pass: everything it reads before writing it
//   (registers, flags) it never writes, and the rest of what it reads cannot change
//   between polls: work RAM, PRG RAM and ROM (it writes no memory), the picture unit's
//   status while the unit has no work (one read a pass), and it writes only the picture
//   unit's control and mask registers (the value of the pass before, which changes
//   nothing). So a pass that came round from the head without a poll is the pass that
//   follows, and the passes up to the next poll point that can see the deadline (and up
//   to the unit's next work) are added at once. The waits of one or two instructions the
//   interpreter also skips (runtime/opcodes.h) are left to that rule.
// - A count loop is an increment or decrement of X or Y and a BNE back to it: the passes
//   up to the deadline or to the register's last non-zero value are added at once.
// - A delay loop is SBC #k, CMP #m and a BCS back to the SBC, with m >= k >= 1 (the usual
//   delay by a count of cycles in A): the carry is set on every pass that goes round, so A
//   goes down by k a pass and stays at or above m until the last; the passes that go
//   round and end below the deadline are added at once. (The flags that the SBC and CMP
//   write again are left as they were: the next pass writes them before anything sees
//   them.)
// - Any other loop of register operations and reads of memory outside the I/O range (no
//   writes) is a fast loop: its passes are run ahead in a loop of their own, without poll
//   points, as long as the next pass cannot reach the deadline, and with the flags that
//   every pass writes before anything reads or sees them left out (the pass that follows
//   writes them again). A pass that would leave the loop is undone and left to the
//   generated code as it stands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "analysis.h"

// ---- data ---------------------------------------------------------------------------

// Registers and flags, as bits.
enum : unsigned {
    RECOMP_A = 1, RECOMP_X = 2, RECOMP_Y = 4, RECOMP_S = 8,
    RECOMP_C = 16, RECOMP_Z = 32, RECOMP_N = 64, RECOMP_V = 128, RECOMP_I = 256, RECOMP_D = 512,
};

struct recomp_loop_t {
    enum kind_t : uint8_t { WAIT, COUNT, DELAY, FAST } kind = WAIT;
    uint16_t head = 0, back = 0;  // the first instruction and the jump or branch back to it
    int cost = 0;                 // cycles of a pass that goes round
    // WAIT: cycles into a pass (from the head) of its last exit's poll point, and of its
    // last I/O access (0: none); the instruction that reads the status (0: none); whether
    // control can arrive inside the loop, so that a pass must be seen to start at the head.
    int last_exit = 0, last_io = 0;
    uint16_t status_read = 0;
    bool entered_inside = false;
    // COUNT: the register counted ('x' or 'y') and its step (+1 or -1). DELAY: A's step
    // (-k) and the least value that goes round (m).
    char reg = 0;
    int step = 0, floor = 0;
    // FAST: the most cycles a pass can cost (page crossings included), what a pass writes
    // (undone when it would leave), and the flags among them a pass need not compute.
    int max_cost = 0;
    unsigned writes = 0, shadowed = 0;
};

// ---- interface ----------------------------------------------------------------------

// The loops of f whose instructions all lie in [lo, hi] (a chunk), by the address of their
// back edge. `labels` are the chunk's entries; `hooked` says whether a game hook sits at
// an address (no loop holds one).
std::map<uint16_t, recomp_loop_t> recomp_find_loops(const recomp_function_t& f, uint32_t lo, uint32_t hi,
                                                    const std::set<uint16_t>& labels,
                                                    const std::function<bool(uint16_t)>& hooked);
