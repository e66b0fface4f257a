// Loops whose passes the generated code adds up at once instead of running them.
//
// What a loop is and how its passes are added up is the runtime's rule
// (runtime/loop_rule.h), which the interpreter follows too; this finds the loops of a
// chunk of generated code that the rule takes: a jump or branch back to a label of the
// chunk, over a straight run of decoded instructions with no game hook, whose body holds
// no other loop's back edge (one way round each, found in address order). The waits of
// one or two instructions that the interpreter's older rule also skips
// (runtime/opcodes.h, nes_idle_loop) are found here too; the writer gives them that rule's
// skip instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "analysis.h"
#include "runtime/loop_rule.h"

// ---- data ---------------------------------------------------------------------------

// A loop of the rule, and for a wait loop whether control can arrive inside it, so that a
// pass must be seen to start at the head.
struct recomp_loop_t : nes_loop_t {
    bool entered_inside = false;
};

// ---- interface ----------------------------------------------------------------------

// The loops of f whose instructions all lie in [lo, hi] (a chunk), by the address of their
// back edge. `labels` are the chunk's entries; `hooked` says whether a game hook sits at
// an address (no loop holds one).
std::map<uint16_t, recomp_loop_t> recomp_find_loops(const recomp_function_t& f, uint32_t lo, uint32_t hi,
                                                    const std::set<uint16_t>& labels,
                                                    const std::function<bool(uint16_t)>& hooked);
