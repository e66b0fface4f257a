// The 6502 instruction set as data: for each of the 256 opcode values its mnemonic,
// addressing mode, length, base cycle count, what it does to data memory and how it
// transfers control. The interpreter charges its cycles from here, the static recompiler
// decodes and translates with it, and the disassembler prints with it, so the three can
// never disagree about an instruction.
//
// Only the 151 documented opcodes of the NMOS 6502 are instructions here; every other
// value is NES_ILLEGAL (length 1, no cycles: the run loop treats it as a 2-cycle NOP).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

enum nes_mnemonic : uint8_t {
    NES_ADC, NES_AND, NES_ASL, NES_BCC, NES_BCS, NES_BEQ, NES_BIT, NES_BMI, NES_BNE, NES_BPL,
    NES_BRK, NES_BVC, NES_BVS, NES_CLC, NES_CLD, NES_CLI, NES_CLV, NES_CMP, NES_CPX, NES_CPY,
    NES_DEC, NES_DEX, NES_DEY, NES_EOR, NES_INC, NES_INX, NES_INY, NES_JMP, NES_JSR, NES_LDA,
    NES_LDX, NES_LDY, NES_LSR, NES_NOP, NES_ORA, NES_PHA, NES_PHP, NES_PLA, NES_PLP, NES_ROL,
    NES_ROR, NES_RTI, NES_RTS, NES_SBC, NES_SEC, NES_SED, NES_SEI, NES_STA, NES_STX, NES_STY,
    NES_TAX, NES_TAY, NES_TSX, NES_TXA, NES_TXS, NES_TYA, NES_ILLEGAL,
};

inline constexpr const char* nes_mnemonic_names[] = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL",
    "BRK", "BVC", "BVS", "CLC", "CLD", "CLI", "CLV", "CMP", "CPX", "CPY",
    "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSR", "LDA",
    "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL",
    "ROR", "RTI", "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY",
    "TAX", "TAY", "TSX", "TXA", "TXS", "TYA", "???",
};
static_assert(sizeof nes_mnemonic_names / sizeof *nes_mnemonic_names == NES_ILLEGAL + 1);

enum nes_mode : uint8_t {
    NES_IMPLIED,      // no operand
    NES_ACCUMULATOR,  // the shifts' "A" form
    NES_IMMEDIATE,    // #$nn
    NES_ZP,           // $nn
    NES_ZP_X,         // $nn,X (wraps within page 0)
    NES_ZP_Y,         // $nn,Y (wraps within page 0)
    NES_ABS,          // $nnnn
    NES_ABS_X,        // $nnnn,X
    NES_ABS_Y,        // $nnnn,Y
    NES_INDIRECT,     // ($nnnn), JMP only
    NES_IND_X,        // ($nn,X)
    NES_IND_Y,        // ($nn),Y
    NES_RELATIVE,     // branch offset
};

// What the instruction does to data memory (operand fetches and the stack aside).
enum nes_access : uint8_t { NES_ACCESS_NONE, NES_ACCESS_READ, NES_ACCESS_WRITE, NES_ACCESS_RMW };

// How the instruction leaves: NEXT goes on to the following instruction; every other kind
// ends an interpreted block (and is a poll point in generated code).
enum nes_flow : uint8_t {
    NES_FLOW_NEXT, NES_FLOW_BRANCH, NES_FLOW_JUMP, NES_FLOW_JUMP_INDIRECT, NES_FLOW_CALL,
    NES_FLOW_RETURN, NES_FLOW_RETURN_INTERRUPT, NES_FLOW_BREAK,
};

struct nes_opcode_t {
    nes_mnemonic mnemonic;
    nes_mode mode;
    uint8_t length;        // bytes, opcode included
    uint8_t cycles;        // documented base cost; 0 for illegal opcodes
    nes_access access;
    nes_flow flow;
    bool page_penalty;     // +1 cycle when the indexed address leaves the base's page
    bool official;
};

// ---- the table ------------------------------------------------------------------------

namespace nes_opcode_detail {

struct row { uint8_t code; nes_mnemonic mnemonic; nes_mode mode; uint8_t cycles; };

// The documented instructions, grouped by mnemonic.
inline constexpr row official[] = {
    {0x69, NES_ADC, NES_IMMEDIATE, 2}, {0x65, NES_ADC, NES_ZP, 3}, {0x75, NES_ADC, NES_ZP_X, 4},
    {0x6D, NES_ADC, NES_ABS, 4}, {0x7D, NES_ADC, NES_ABS_X, 4}, {0x79, NES_ADC, NES_ABS_Y, 4},
    {0x61, NES_ADC, NES_IND_X, 6}, {0x71, NES_ADC, NES_IND_Y, 5},
    {0x29, NES_AND, NES_IMMEDIATE, 2}, {0x25, NES_AND, NES_ZP, 3}, {0x35, NES_AND, NES_ZP_X, 4},
    {0x2D, NES_AND, NES_ABS, 4}, {0x3D, NES_AND, NES_ABS_X, 4}, {0x39, NES_AND, NES_ABS_Y, 4},
    {0x21, NES_AND, NES_IND_X, 6}, {0x31, NES_AND, NES_IND_Y, 5},
    {0x0A, NES_ASL, NES_ACCUMULATOR, 2}, {0x06, NES_ASL, NES_ZP, 5}, {0x16, NES_ASL, NES_ZP_X, 6},
    {0x0E, NES_ASL, NES_ABS, 6}, {0x1E, NES_ASL, NES_ABS_X, 7},
    {0x90, NES_BCC, NES_RELATIVE, 2}, {0xB0, NES_BCS, NES_RELATIVE, 2},
    {0xF0, NES_BEQ, NES_RELATIVE, 2}, {0x30, NES_BMI, NES_RELATIVE, 2},
    {0xD0, NES_BNE, NES_RELATIVE, 2}, {0x10, NES_BPL, NES_RELATIVE, 2},
    {0x50, NES_BVC, NES_RELATIVE, 2}, {0x70, NES_BVS, NES_RELATIVE, 2},
    {0x24, NES_BIT, NES_ZP, 3}, {0x2C, NES_BIT, NES_ABS, 4},
    {0x00, NES_BRK, NES_IMPLIED, 7},
    {0x18, NES_CLC, NES_IMPLIED, 2}, {0xD8, NES_CLD, NES_IMPLIED, 2},
    {0x58, NES_CLI, NES_IMPLIED, 2}, {0xB8, NES_CLV, NES_IMPLIED, 2},
    {0xC9, NES_CMP, NES_IMMEDIATE, 2}, {0xC5, NES_CMP, NES_ZP, 3}, {0xD5, NES_CMP, NES_ZP_X, 4},
    {0xCD, NES_CMP, NES_ABS, 4}, {0xDD, NES_CMP, NES_ABS_X, 4}, {0xD9, NES_CMP, NES_ABS_Y, 4},
    {0xC1, NES_CMP, NES_IND_X, 6}, {0xD1, NES_CMP, NES_IND_Y, 5},
    {0xE0, NES_CPX, NES_IMMEDIATE, 2}, {0xE4, NES_CPX, NES_ZP, 3}, {0xEC, NES_CPX, NES_ABS, 4},
    {0xC0, NES_CPY, NES_IMMEDIATE, 2}, {0xC4, NES_CPY, NES_ZP, 3}, {0xCC, NES_CPY, NES_ABS, 4},
    {0xC6, NES_DEC, NES_ZP, 5}, {0xD6, NES_DEC, NES_ZP_X, 6}, {0xCE, NES_DEC, NES_ABS, 6},
    {0xDE, NES_DEC, NES_ABS_X, 7},
    {0xCA, NES_DEX, NES_IMPLIED, 2}, {0x88, NES_DEY, NES_IMPLIED, 2},
    {0x49, NES_EOR, NES_IMMEDIATE, 2}, {0x45, NES_EOR, NES_ZP, 3}, {0x55, NES_EOR, NES_ZP_X, 4},
    {0x4D, NES_EOR, NES_ABS, 4}, {0x5D, NES_EOR, NES_ABS_X, 4}, {0x59, NES_EOR, NES_ABS_Y, 4},
    {0x41, NES_EOR, NES_IND_X, 6}, {0x51, NES_EOR, NES_IND_Y, 5},
    {0xE6, NES_INC, NES_ZP, 5}, {0xF6, NES_INC, NES_ZP_X, 6}, {0xEE, NES_INC, NES_ABS, 6},
    {0xFE, NES_INC, NES_ABS_X, 7},
    {0xE8, NES_INX, NES_IMPLIED, 2}, {0xC8, NES_INY, NES_IMPLIED, 2},
    {0x4C, NES_JMP, NES_ABS, 3}, {0x6C, NES_JMP, NES_INDIRECT, 5},
    {0x20, NES_JSR, NES_ABS, 6},
    {0xA9, NES_LDA, NES_IMMEDIATE, 2}, {0xA5, NES_LDA, NES_ZP, 3}, {0xB5, NES_LDA, NES_ZP_X, 4},
    {0xAD, NES_LDA, NES_ABS, 4}, {0xBD, NES_LDA, NES_ABS_X, 4}, {0xB9, NES_LDA, NES_ABS_Y, 4},
    {0xA1, NES_LDA, NES_IND_X, 6}, {0xB1, NES_LDA, NES_IND_Y, 5},
    {0xA2, NES_LDX, NES_IMMEDIATE, 2}, {0xA6, NES_LDX, NES_ZP, 3}, {0xB6, NES_LDX, NES_ZP_Y, 4},
    {0xAE, NES_LDX, NES_ABS, 4}, {0xBE, NES_LDX, NES_ABS_Y, 4},
    {0xA0, NES_LDY, NES_IMMEDIATE, 2}, {0xA4, NES_LDY, NES_ZP, 3}, {0xB4, NES_LDY, NES_ZP_X, 4},
    {0xAC, NES_LDY, NES_ABS, 4}, {0xBC, NES_LDY, NES_ABS_X, 4},
    {0x4A, NES_LSR, NES_ACCUMULATOR, 2}, {0x46, NES_LSR, NES_ZP, 5}, {0x56, NES_LSR, NES_ZP_X, 6},
    {0x4E, NES_LSR, NES_ABS, 6}, {0x5E, NES_LSR, NES_ABS_X, 7},
    {0xEA, NES_NOP, NES_IMPLIED, 2},
    {0x09, NES_ORA, NES_IMMEDIATE, 2}, {0x05, NES_ORA, NES_ZP, 3}, {0x15, NES_ORA, NES_ZP_X, 4},
    {0x0D, NES_ORA, NES_ABS, 4}, {0x1D, NES_ORA, NES_ABS_X, 4}, {0x19, NES_ORA, NES_ABS_Y, 4},
    {0x01, NES_ORA, NES_IND_X, 6}, {0x11, NES_ORA, NES_IND_Y, 5},
    {0x48, NES_PHA, NES_IMPLIED, 3}, {0x08, NES_PHP, NES_IMPLIED, 3},
    {0x68, NES_PLA, NES_IMPLIED, 4}, {0x28, NES_PLP, NES_IMPLIED, 4},
    {0x2A, NES_ROL, NES_ACCUMULATOR, 2}, {0x26, NES_ROL, NES_ZP, 5}, {0x36, NES_ROL, NES_ZP_X, 6},
    {0x2E, NES_ROL, NES_ABS, 6}, {0x3E, NES_ROL, NES_ABS_X, 7},
    {0x6A, NES_ROR, NES_ACCUMULATOR, 2}, {0x66, NES_ROR, NES_ZP, 5}, {0x76, NES_ROR, NES_ZP_X, 6},
    {0x6E, NES_ROR, NES_ABS, 6}, {0x7E, NES_ROR, NES_ABS_X, 7},
    {0x40, NES_RTI, NES_IMPLIED, 6}, {0x60, NES_RTS, NES_IMPLIED, 6},
    {0xE9, NES_SBC, NES_IMMEDIATE, 2}, {0xE5, NES_SBC, NES_ZP, 3}, {0xF5, NES_SBC, NES_ZP_X, 4},
    {0xED, NES_SBC, NES_ABS, 4}, {0xFD, NES_SBC, NES_ABS_X, 4}, {0xF9, NES_SBC, NES_ABS_Y, 4},
    {0xE1, NES_SBC, NES_IND_X, 6}, {0xF1, NES_SBC, NES_IND_Y, 5},
    {0x38, NES_SEC, NES_IMPLIED, 2}, {0xF8, NES_SED, NES_IMPLIED, 2},
    {0x78, NES_SEI, NES_IMPLIED, 2},
    {0x85, NES_STA, NES_ZP, 3}, {0x95, NES_STA, NES_ZP_X, 4}, {0x8D, NES_STA, NES_ABS, 4},
    {0x9D, NES_STA, NES_ABS_X, 5}, {0x99, NES_STA, NES_ABS_Y, 5}, {0x81, NES_STA, NES_IND_X, 6},
    {0x91, NES_STA, NES_IND_Y, 6},
    {0x86, NES_STX, NES_ZP, 3}, {0x96, NES_STX, NES_ZP_Y, 4}, {0x8E, NES_STX, NES_ABS, 4},
    {0x84, NES_STY, NES_ZP, 3}, {0x94, NES_STY, NES_ZP_X, 4}, {0x8C, NES_STY, NES_ABS, 4},
    {0xAA, NES_TAX, NES_IMPLIED, 2}, {0xA8, NES_TAY, NES_IMPLIED, 2},
    {0xBA, NES_TSX, NES_IMPLIED, 2}, {0x8A, NES_TXA, NES_IMPLIED, 2},
    {0x9A, NES_TXS, NES_IMPLIED, 2}, {0x98, NES_TYA, NES_IMPLIED, 2},
};
static_assert(sizeof official / sizeof *official == 151);

constexpr uint8_t length_of(nes_mode m) {
    switch (m) {
    case NES_IMPLIED: case NES_ACCUMULATOR: return 1;
    case NES_ABS: case NES_ABS_X: case NES_ABS_Y: case NES_INDIRECT: return 3;
    default: return 2;
    }
}

constexpr nes_access access_of(nes_mnemonic m, nes_mode mode) {
    if (mode == NES_IMPLIED || mode == NES_ACCUMULATOR || mode == NES_IMMEDIATE ||
        mode == NES_RELATIVE || m == NES_JMP || m == NES_JSR)
        return NES_ACCESS_NONE;
    switch (m) {
    case NES_STA: case NES_STX: case NES_STY: return NES_ACCESS_WRITE;
    case NES_ASL: case NES_LSR: case NES_ROL: case NES_ROR: case NES_INC: case NES_DEC:
        return NES_ACCESS_RMW;
    default: return NES_ACCESS_READ;
    }
}

constexpr nes_flow flow_of(nes_mnemonic m, nes_mode mode) {
    switch (m) {
    case NES_BCC: case NES_BCS: case NES_BEQ: case NES_BMI:
    case NES_BNE: case NES_BPL: case NES_BVC: case NES_BVS: return NES_FLOW_BRANCH;
    case NES_JMP: return mode == NES_INDIRECT ? NES_FLOW_JUMP_INDIRECT : NES_FLOW_JUMP;
    case NES_JSR: return NES_FLOW_CALL;
    case NES_RTS: return NES_FLOW_RETURN;
    case NES_RTI: return NES_FLOW_RETURN_INTERRUPT;
    case NES_BRK: return NES_FLOW_BREAK;
    default: return NES_FLOW_NEXT;
    }
}

struct table { nes_opcode_t op[256]; };

constexpr table build() {
    table t{};
    for (auto& e : t.op)
        e = {NES_ILLEGAL, NES_IMPLIED, 1, 0, NES_ACCESS_NONE, NES_FLOW_NEXT, false, false};
    for (const row& r : official) {
        const nes_access access = access_of(r.mnemonic, r.mode);
        const bool indexed = r.mode == NES_ABS_X || r.mode == NES_ABS_Y || r.mode == NES_IND_Y;
        t.op[r.code] = {r.mnemonic, r.mode, length_of(r.mode), r.cycles, access,
                        flow_of(r.mnemonic, r.mode), access == NES_ACCESS_READ && indexed, true};
    }
    return t;
}

inline constexpr table opcodes = build();

}  // namespace nes_opcode_detail

// Indexed by opcode value.
inline constexpr const nes_opcode_t (&nes_opcodes)[256] = nes_opcode_detail::opcodes.op;

// ---- interface ----------------------------------------------------------------------

// Writes the instruction whose bytes start at `bytes` (at least its length) and whose
// address is pc as assembler text ("LDA $0200,X", "BNE $C012", ".byte $02") into out;
// returns the instruction's length.
int nes_disassemble(const uint8_t* bytes, uint16_t pc, char* out, size_t size);

// Idle loops. A program that waits for an interrupt or for the picture unit spins in a
// loop of one or two instructions: a jump or branch to itself, or a read and a jump or
// branch back to it while the value read stays the same. The interpreter and the
// generated code both skip such a loop's passes up to the next event (run.h), and both
// recognise it by this one rule.
enum nes_idle_kind : uint8_t {
    NES_IDLE_NONE,    // not an idle loop
    NES_IDLE_PLAIN,   // a jump or branch to itself, or a read of memory (work RAM, PRG RAM, ROM)
    NES_IDLE_STATUS,  // a load or BIT of the picture unit's status ($2002 or a mirror)
};

// What the loop is whose first instruction's bytes are `first` and whose jump or branch
// back is `second` (null for a loop of one instruction). Whether that jump or branch goes
// back to the first instruction is the caller's to know.
nes_idle_kind nes_idle_loop(const uint8_t* first, const uint8_t* second);
