// The loops of a chunk that the runtime's loop rule takes (see loops.h).
#include "loops.h"

#include <vector>

#include "runtime/opcodes.h"

namespace {

uint16_t operand_word(const recomp_insn_t& in) { return uint16_t(in.bytes[1] | in.bytes[2] << 8); }

// The bytes of the instructions from head to back in address order, or empty when they
// are not one straight run of decoded instructions or a game hook sits on one.
std::vector<uint8_t> straight_run(const recomp_function_t& f, uint16_t head, uint16_t back,
                                  const std::function<bool(uint16_t)>& hooked) {
    std::vector<uint8_t> bytes;
    uint32_t addr = head;
    while (addr <= back) {
        auto it = f.code.find(uint16_t(addr));
        if (it == f.code.end() || hooked(uint16_t(addr))) return {};
        const int length = nes_opcodes[it->second.bytes[0]].length;
        bytes.insert(bytes.end(), it->second.bytes, it->second.bytes + length);
        if (addr == back) return bytes;
        addr += length;
    }
    return {};
}

}  // namespace

// ---- interface ----------------------------------------------------------------------

std::map<uint16_t, recomp_loop_t> recomp_find_loops(const recomp_function_t& f, uint32_t lo, uint32_t hi,
                                                    const std::set<uint16_t>& labels,
                                                    const std::function<bool(uint16_t)>& hooked) {
    std::map<uint16_t, recomp_loop_t> loops;
    // The body of one loop may not hold another loop's back edge: one way round each.
    // (Loops are found by their back edges in address order, so those found so far end
    // before this one's.)
    auto overlaps = [&](uint16_t head) { return loops.lower_bound(head) != loops.end(); };
    for (auto it = f.code.lower_bound(uint16_t(lo)); it != f.code.end() && it->first <= hi; ++it) {
        const recomp_insn_t& in = it->second;
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        uint32_t target;
        if (op.flow == NES_FLOW_BRANCH) target = (uint32_t(in.addr) + 2 + int8_t(in.bytes[1])) & 0xFFFF;
        else if (op.flow == NES_FLOW_JUMP && op.mode == NES_ABS) target = operand_word(in);
        else continue;
        if (target > in.addr || target < lo || !labels.count(uint16_t(target)) || overlaps(uint16_t(target)))
            continue;
        const std::vector<uint8_t> bytes = straight_run(f, uint16_t(target), in.addr, hooked);
        recomp_loop_t loop;
        if (bytes.empty() || !nes_loop_find(bytes.data(), uint16_t(target), in.addr, &loop)) continue;
        if (loop.kind == recomp_loop_t::WAIT) {
            const auto inside = labels.upper_bound(loop.head);
            loop.entered_inside = inside != labels.end() && *inside <= loop.back;
        }
        loops[in.addr] = loop;
    }
    return loops;
}
