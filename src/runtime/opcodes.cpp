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
