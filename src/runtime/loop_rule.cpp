// Loops whose passes are added up at once (see loop_rule.h).
#include "loop_rule.h"

#include "opcodes.h"

namespace {

// ---- data ---------------------------------------------------------------------------

enum : unsigned {
    R_A = NES_LOOP_A, R_X = NES_LOOP_X, R_Y = NES_LOOP_Y, R_S = NES_LOOP_S,
    F_C = NES_LOOP_C, F_Z = NES_LOOP_Z, F_N = NES_LOOP_N, F_V = NES_LOOP_V, F_I = NES_LOOP_I, F_D = NES_LOOP_D,
};
constexpr unsigned F_ZN = F_Z | F_N;

// One instruction of the run: its address and bytes (the opcode first; those past its
// length 0, so that reading an operand never reads past the loop).
struct insn {
    uint16_t addr;
    uint8_t bytes[3];
};

// The instructions from head to back, in address order.
struct run_t {
    insn at[NES_LOOP_MAX_BYTES];
    int count;
};

struct effect {
    bool allowed;  // may stand in a loop
    unsigned reads, writes;
};

// ---- what an instruction reads and writes ---------------------------------------------

unsigned index_register(nes_mode mode) {
    if (mode == NES_ZP_X || mode == NES_ABS_X || mode == NES_IND_X) return R_X;
    if (mode == NES_ZP_Y || mode == NES_ABS_Y || mode == NES_IND_Y) return R_Y;
    return 0;
}

// Registers and flags an instruction reads and writes, for those a loop may hold:
// register and flag operations, reads of memory, and stores (which the kinds restrict
// further).
effect effect_of(const insn& in) {
    const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
    const unsigned ix = index_register(op.mode);
    const bool acc = op.mode == NES_ACCUMULATOR;
    switch (op.mnemonic) {
    case NES_LDA: return {true, ix, R_A | F_ZN};
    case NES_LDX: return {true, ix, R_X | F_ZN};
    case NES_LDY: return {true, ix, R_Y | F_ZN};
    case NES_STA: return {true, ix | R_A, 0};
    case NES_STX: return {true, ix | R_X, 0};
    case NES_STY: return {true, ix | R_Y, 0};
    case NES_ADC: case NES_SBC: return {true, ix | R_A | F_C, R_A | F_C | F_ZN | F_V};
    case NES_AND: case NES_ORA: case NES_EOR: return {true, ix | R_A, R_A | F_ZN};
    case NES_CMP: return {true, ix | R_A, F_C | F_ZN};
    case NES_CPX: return {true, R_X, F_C | F_ZN};
    case NES_CPY: return {true, R_Y, F_C | F_ZN};
    case NES_BIT: return {true, R_A, F_ZN | F_V};
    case NES_ASL: case NES_LSR: return {acc, R_A, R_A | F_C | F_ZN};
    case NES_ROL: case NES_ROR: return {acc, R_A | F_C, R_A | F_C | F_ZN};
    case NES_INX: case NES_DEX: return {true, R_X, R_X | F_ZN};
    case NES_INY: case NES_DEY: return {true, R_Y, R_Y | F_ZN};
    case NES_TAX: return {true, R_A, R_X | F_ZN};
    case NES_TAY: return {true, R_A, R_Y | F_ZN};
    case NES_TXA: return {true, R_X, R_A | F_ZN};
    case NES_TYA: return {true, R_Y, R_A | F_ZN};
    case NES_TSX: return {true, R_S, R_X | F_ZN};
    case NES_TXS: return {true, R_X, R_S};
    case NES_CLC: case NES_SEC: return {true, 0, F_C};
    case NES_CLV: return {true, 0, F_V};
    case NES_CLD: case NES_SED: return {true, 0, F_D};
    case NES_SEI: return {true, 0, F_I};
    case NES_NOP: return {true, 0, 0};
    case NES_BPL: case NES_BMI: return {true, F_N, 0};
    case NES_BVC: case NES_BVS: return {true, F_V, 0};
    case NES_BCC: case NES_BCS: return {true, F_C, 0};
    case NES_BNE: case NES_BEQ: return {true, F_Z, 0};
    default: return {false, 0, 0};  // the stack, memory writes, CLI, transfers of control
    }
}

uint16_t operand_word(const insn& in) { return uint16_t(in.bytes[1] | in.bytes[2] << 8); }

uint16_t branch_target(const insn& in) { return uint16_t(in.addr + 2 + int8_t(in.bytes[1])); }

bool is_status(uint32_t addr) { return addr >= 0x2000 && addr < 0x4000 && (addr & 7) == 2; }

// Where a wait loop may read: memory that only the CPU changes, or the status register.
bool steady_read(const insn& in) {
    const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
    switch (op.mode) {
    case NES_IMPLIED: case NES_ACCUMULATOR: case NES_IMMEDIATE: case NES_ZP: case NES_ZP_X: case NES_ZP_Y:
    case NES_RELATIVE:
        return true;
    case NES_ABS: {
        const uint16_t a = operand_word(in);
        return a < 0x2000 || a >= 0x6000 || is_status(a);
    }
    default: return false;  // indexed absolute reads cost a cycle more on some passes; pointers
    }
}

// A store a pass can repeat without effect: the value of the pass before to the picture
// unit's control or mask register, at a fixed address.
bool repeatable_store(const insn& in) {
    const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
    const uint16_t a = operand_word(in);
    return op.mode == NES_ABS && a >= 0x2000 && a < 0x4000 && (a & 7) <= 1;
}

// Where a fast loop may read: anywhere outside the I/O range, the index range included.
bool plain_read(const insn& in) {
    const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
    const uint32_t a = operand_word(in);
    auto outside_io = [](uint32_t first, uint32_t last) {
        return last < 0x2000 || (first >= 0x6000 && last < 0x8000) || (first >= 0x8000 && last <= 0xFFFF);
    };
    switch (op.mode) {
    case NES_IMPLIED: case NES_ACCUMULATOR: case NES_IMMEDIATE: case NES_ZP: case NES_ZP_X: case NES_ZP_Y:
    case NES_RELATIVE:
        return true;
    case NES_ABS: return outside_io(a, a);
    case NES_ABS_X: case NES_ABS_Y: return outside_io(a, a + 0xFF);
    default: return false;
    }
}

// ---- the kinds ----------------------------------------------------------------------------

// A wait loop (see loop_rule.h).
bool classify_wait(const run_t& run, nes_loop_t* loop, int back_cost) {
    const uint16_t head = loop->head, back = loop->back;
    unsigned exposed = 0, written = 0;
    int offset = 0, status_reads = 0;
    for (int i = 0; i < run.count; i++) {
        const insn& in = run.at[i];
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const bool is_back = in.addr == back;
        if (is_back && op.flow == NES_FLOW_JUMP) {
            offset += back_cost;
            break;
        }
        const effect e = effect_of(in);
        const bool store = op.access == NES_ACCESS_WRITE;
        if (!e.allowed || !(store ? repeatable_store(in) : steady_read(in))) return false;
        exposed |= e.reads & ~written;
        written |= e.writes;
        if (loop->status_read != 0 && (e.writes & F_N)) loop->status_in_n = false;
        offset += op.cycles;
        if (is_back) {
            offset += back_cost - op.cycles;  // taken
        } else if (op.flow == NES_FLOW_BRANCH) {
            const uint16_t target = branch_target(in);
            if (target >= head && target <= back) return false;  // another way round
            loop->last_exit = offset;                             // not taken: its poll point
        } else if (store) {
            loop->last_io = offset;
        } else if (op.mode == NES_ABS && is_status(operand_word(in))) {
            if (in.addr == 0) return false;  // status_read 0 says "none"
            status_reads++;
            loop->status_read = in.addr;
            loop->status_in_n = op.mnemonic == NES_LDA || op.mnemonic == NES_LDX || op.mnemonic == NES_LDY ||
                                op.mnemonic == NES_BIT;
            loop->last_io = offset;
        }
    }
    if ((exposed & written) != 0 || status_reads > 1) return false;
    loop->kind = nes_loop_t::WAIT;
    loop->cost = offset;
    return true;
}

// A fast loop (see loop_rule.h). A flag can be left out of the passes run ahead when every
// pass writes it before reading it and before its first poll point.
bool classify_fast(const run_t& run, nes_loop_t* loop, int back_cost) {
    const uint16_t head = loop->head, back = loop->back;
    constexpr unsigned flags = F_C | F_Z | F_N | F_V;
    unsigned decided = 0, shadowed = 0, written = 0;
    int cost = 0;
    for (int i = 0; i < run.count; i++) {
        const insn& in = run.at[i];
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const effect e = effect_of(in);
        if (op.flow == NES_FLOW_JUMP && in.addr == back) {
            cost += back_cost;
            decided |= flags;
            break;
        }
        if (!e.allowed || op.access == NES_ACCESS_WRITE || (e.writes & (F_I | F_D)) || !plain_read(in))
            return false;
        decided |= e.reads & flags;
        if (op.flow == NES_FLOW_BRANCH) {
            if (in.addr != back) {
                const uint16_t target = branch_target(in);
                if (target >= head && target <= back) return false;  // another way round
            }
            decided |= flags;  // seen at the poll point
        }
        shadowed |= e.writes & flags & ~decided;
        decided |= e.writes & flags;
        written |= e.writes;
        cost += in.addr == back ? back_cost : op.cycles;
        if (op.page_penalty && (op.mode == NES_ABS_X || op.mode == NES_ABS_Y) && (in.bytes[1] != 0)) cost++;
    }
    loop->kind = nes_loop_t::FAST;
    loop->max_cost = cost;
    loop->writes = written & ~shadowed;
    loop->shadowed = shadowed;
    return true;
}

}  // namespace

// ---- interface ----------------------------------------------------------------------

bool nes_loop_find(const uint8_t* code, uint16_t head, uint16_t back, nes_loop_t* loop) {
    if (back < head) return false;
    // The straight run of instructions from head to back, no longer than the rule allows.
    run_t run;
    run.count = 0;
    uint32_t addr = head;
    int blocks = 0;
    for (;;) {
        const uint8_t* bytes = code + (addr - head);
        const int length = nes_opcodes[bytes[0]].length;
        if (addr + length - head > uint32_t(NES_LOOP_MAX_BYTES)) return false;
        insn& in = run.at[run.count++];
        in.addr = uint16_t(addr);
        for (int k = 0; k < 3; k++) in.bytes[k] = k < length ? bytes[k] : 0;
        if (nes_opcodes[bytes[0]].flow != NES_FLOW_NEXT) blocks++;
        if (addr == back) break;
        addr += length;
        if (addr > back) return false;
    }
    const insn& last = run.at[run.count - 1];
    const nes_opcode_t& back_op = nes_opcodes[last.bytes[0]];
    const bool jump = back_op.flow == NES_FLOW_JUMP && back_op.mode == NES_ABS;
    if (jump ? operand_word(last) != head : back_op.flow != NES_FLOW_BRANCH || branch_target(last) != head)
        return false;

    *loop = nes_loop_t{};
    loop->head = head;
    loop->back = back;
    loop->instructions = run.count;
    loop->blocks = blocks;
    const uint32_t after = uint32_t(back) + back_op.length;
    const int back_cost = back_op.flow == NES_FLOW_BRANCH ? 3 + ((head ^ after) & 0xFF00 ? 1 : 0) : 3;

    // A counter and a BNE back to it.
    if (run.count == 2 && back_op.mnemonic == NES_BNE) {
        const nes_mnemonic m = nes_opcodes[run.at[0].bytes[0]].mnemonic;
        if (m == NES_INX || m == NES_INY || m == NES_DEX || m == NES_DEY) {
            loop->kind = nes_loop_t::COUNT;
            loop->reg = m == NES_INX || m == NES_DEX ? 'x' : 'y';
            loop->step = m == NES_INX || m == NES_INY ? 1 : -1;
            loop->cost = 2 + back_cost;
            return true;
        }
    }

    // SBC #k, CMP #m, BCS back, m >= k >= 1.
    if (run.count == 3 && run.at[0].bytes[0] == 0xE9 && run.at[1].bytes[0] == 0xC9 && last.bytes[0] == 0xB0 &&
        run.at[0].bytes[1] >= 1 && run.at[1].bytes[1] >= run.at[0].bytes[1]) {
        loop->kind = nes_loop_t::DELAY;
        loop->reg = 'a';
        loop->step = -int(run.at[0].bytes[1]);
        loop->floor = run.at[1].bytes[1];
        loop->cost = 2 + 2 + back_cost;
        return true;
    }

    nes_loop_t wait = *loop;
    if (classify_wait(run, &wait, back_cost)) {
        *loop = wait;
        return true;
    }
    return classify_fast(run, loop, back_cost);
}
