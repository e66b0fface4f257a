// Likely return points of RTS instructions (see returns.h).
#include "returns.h"

#include <vector>

#include "runtime/opcodes.h"

namespace {

// A subroutine is followed this far at most: the comparisons an RTS gets are a guess that
// only saves time, so a huge routine may as well go without.
constexpr size_t walk_limit = 4096;

uint16_t operand_word(const recomp_insn_t& in) { return uint16_t(in.bytes[1] | in.bytes[2] << 8); }

}  // namespace

// ---- interface ----------------------------------------------------------------------

std::map<uint16_t, std::set<uint16_t>> recomp_find_returns(const recomp_function_t& f) {
    // The calls inside f, by their target: where each comes back to.
    std::map<uint16_t, std::set<uint16_t>> callers;
    for (const auto& [addr, in] : f.code) {
        if (nes_opcodes[in.bytes[0]].flow != NES_FLOW_CALL || !f.code.count(operand_word(in))) continue;
        const uint32_t back = uint32_t(addr) + 3;
        if (back <= 0xFFFF && f.code.count(uint16_t(back))) callers[operand_word(in)].insert(uint16_t(back));
    }
    std::map<uint16_t, std::set<uint16_t>> returns;
    for (const auto& [target, points] : callers) {
        // Everything the subroutine runs inside f, a call inside it taken to come back.
        std::set<uint16_t> seen;
        std::vector<uint16_t> todo{target};
        while (!todo.empty() && seen.size() < walk_limit) {
            const uint16_t addr = todo.back();
            todo.pop_back();
            auto it = f.code.find(addr);
            if (it == f.code.end() || !seen.insert(addr).second) continue;
            const recomp_insn_t& in = it->second;
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            const uint32_t next = uint32_t(addr) + op.length;
            auto go = [&](uint32_t to) { if (to <= 0xFFFF) todo.push_back(uint16_t(to)); };
            switch (op.flow) {
            case NES_FLOW_NEXT: case NES_FLOW_CALL: go(next); break;
            case NES_FLOW_BRANCH: go(next); go((next + int8_t(in.bytes[1])) & 0xFFFF); break;
            case NES_FLOW_JUMP: if (op.mode == NES_ABS) go(operand_word(in)); break;
            case NES_FLOW_RETURN: returns[addr].insert(points.begin(), points.end()); break;
            default: break;  // RTI, BRK, JMP (indirect): the subroutine is not followed there
            }
        }
    }
    return returns;
}
