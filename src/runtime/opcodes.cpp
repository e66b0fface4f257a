// Disassembly of one instruction from the opcode table.
#include "opcodes.h"

#include <cstdio>

int nes_disassemble(const uint8_t* bytes, uint16_t pc, char* out, size_t size) {
    const nes_opcode_t& op = nes_opcodes[bytes[0]];
    const char* name = nes_mnemonic_names[op.mnemonic];
    if (!op.official) {
        std::snprintf(out, size, ".byte $%02X", bytes[0]);
        return op.length;
    }
    const unsigned lo = op.length > 1 ? bytes[1] : 0;
    const unsigned word = op.length > 2 ? lo | unsigned(bytes[2]) << 8 : lo;
    switch (op.mode) {
    case NES_IMPLIED: std::snprintf(out, size, "%s", name); break;
    case NES_ACCUMULATOR: std::snprintf(out, size, "%s A", name); break;
    case NES_IMMEDIATE: std::snprintf(out, size, "%s #$%02X", name, lo); break;
    case NES_ZP: std::snprintf(out, size, "%s $%02X", name, lo); break;
    case NES_ZP_X: std::snprintf(out, size, "%s $%02X,X", name, lo); break;
    case NES_ZP_Y: std::snprintf(out, size, "%s $%02X,Y", name, lo); break;
    case NES_ABS: std::snprintf(out, size, "%s $%04X", name, word); break;
    case NES_ABS_X: std::snprintf(out, size, "%s $%04X,X", name, word); break;
    case NES_ABS_Y: std::snprintf(out, size, "%s $%04X,Y", name, word); break;
    case NES_INDIRECT: std::snprintf(out, size, "%s ($%04X)", name, word); break;
    case NES_IND_X: std::snprintf(out, size, "%s ($%02X,X)", name, lo); break;
    case NES_IND_Y: std::snprintf(out, size, "%s ($%02X),Y", name, lo); break;
    case NES_RELATIVE: {
        const unsigned target = (pc + 2u + unsigned(int8_t(lo))) & 0xFFFF;
        std::snprintf(out, size, "%s $%04X", name, target);
        break;
    }
    }
    return op.length;
}

// Reads whose value and flags depend only on the memory read: loads, compares and BIT,
// zero page or absolute. Loads and BIT set N from bit 7 of the value.
static bool is_idle_read(uint8_t op) {
    switch (op) {
    case 0xA5: case 0xA6: case 0xA4: case 0xC5: case 0xE4: case 0xC4: case 0x24: return true;  // zero page
    case 0xAD: case 0xAE: case 0xAC: case 0xCD: case 0xEC: case 0xCC: case 0x2C: return true;  // absolute
    default: return false;
    }
}

static bool is_jump_or_branch(uint8_t op) { return op == 0x4C || (op & 0x1F) == 0x10; }

nes_idle_kind nes_idle_loop(const uint8_t* first, const uint8_t* second) {
    if (second == nullptr) return is_jump_or_branch(first[0]) ? NES_IDLE_PLAIN : NES_IDLE_NONE;
    if (!is_idle_read(first[0]) || !is_jump_or_branch(second[0])) return NES_IDLE_NONE;
    const bool absolute = (first[0] & 0x0C) == 0x0C;
    const unsigned address = absolute ? first[1] | first[2] << 8 : 0;
    if (address < 0x2000 || address >= 0x6000) return NES_IDLE_PLAIN;
    // A load or BIT of $2002 (or a mirror): the status, with the side effects of its read.
    const bool sets_n_from_value = first[0] != 0xCD && first[0] != 0xEC && first[0] != 0xCC;
    return address < 0x4000 && (address & 7) == 2 && sets_n_from_value ? NES_IDLE_STATUS : NES_IDLE_NONE;
}
