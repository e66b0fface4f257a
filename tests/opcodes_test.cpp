// The instruction-set table against the interpreter: every opcode value, executed once,
// moves pc by the table's length and costs the table's cycles; the disassembler prints
// each addressing mode.
#include <cstring>
#include <string>

#include "runtime/interp.h"
#include "runtime/machine.h"
#include "runtime/opcodes.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

// Runs opcode op at $8000 with operand bytes $10 $02 (zero page $10, absolute $0210,
// both in work RAM; the pointer at $10 holds $0300) and the given flag value in every
// flag. Returns the step's result; *cycles receives what the step cost.
int run_once(uint8_t op, uint8_t flags, uint64_t* cycles) {
    std::vector<uint8_t> rom = make_ines(2, 1);
    rom[16] = op;
    rom[17] = 0x10;
    rom[18] = 0x02;
    load_rom_or_fail(write_temp_file("opcode.nes", rom));
    power_on_default();
    nes_cpu_t& c = nes_cpu_state;
    c.pc = 0x8000;
    c.x = c.y = 0;
    c.flag_c = c.flag_z = c.flag_v = c.flag_n = flags;
    c.deadline = ~0ull;
    nes_bus_state.ram[0x10] = 0x00;
    nes_bus_state.ram[0x11] = 0x03;
    const uint64_t before = c.cycles;
    const int r = nes_interp_step(&c);
    *cycles = c.cycles - before;
    return r;
}

TEST(Opcodes, EveryOpcodeHasTheLengthAndCyclesTheInterpreterExecutes) {
    for (int op = 0; op < 256; op++) {
        const nes_opcode_t& info = nes_opcodes[op];
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op << " " << nes_mnemonic_names[info.mnemonic]);
        uint64_t cycles = 0;
        if (!info.official) {
            EXPECT_EQ(run_once(uint8_t(op), 0, &cycles), 1);
            EXPECT_EQ(cycles, 2u) << "an illegal opcode is a 2-cycle NOP";
            EXPECT_EQ(nes_cpu_state.pc, 0x8001);
            EXPECT_EQ(info.length, 1);
            continue;
        }
        switch (info.flow) {
        case NES_FLOW_NEXT:
            EXPECT_EQ(run_once(uint8_t(op), 0, &cycles), 0);
            EXPECT_EQ(nes_cpu_state.pc, 0x8000 + info.length);
            EXPECT_EQ(cycles, info.cycles);
            break;
        case NES_FLOW_BRANCH: {
            // With every flag 0 or every flag 1, one of the two runs does not branch.
            uint64_t c0 = 0, c1 = 0;
            EXPECT_EQ(run_once(uint8_t(op), 0, &c0), 1);
            const bool taken0 = nes_cpu_state.pc != 0x8002;
            EXPECT_EQ(run_once(uint8_t(op), 1, &c1), 1);
            const bool taken1 = nes_cpu_state.pc != 0x8002;
            EXPECT_NE(taken0, taken1);
            EXPECT_EQ(taken0 ? c1 : c0, info.cycles);
            EXPECT_EQ(info.length, 2);
            break;
        }
        case NES_FLOW_JUMP:
        case NES_FLOW_CALL:
            EXPECT_EQ(run_once(uint8_t(op), 0, &cycles), 1);
            EXPECT_EQ(nes_cpu_state.pc, 0x0210);
            EXPECT_EQ(cycles, info.cycles);
            EXPECT_EQ(info.length, 3);
            break;
        default:  // JMP (ind), RTS, RTI, BRK: where they go depends on memory
            EXPECT_EQ(run_once(uint8_t(op), 0, &cycles), 1);
            EXPECT_EQ(cycles, info.cycles);
            break;
        }
    }
}

TEST(Opcodes, ExactlyTheReadsOfIndexedModesPayForAPageCrossing) {
    // ldx #$FF is at $8000 in front of each read, so the index leaves the page of $0210.
    for (int op = 0; op < 256; op++) {
        const nes_opcode_t& info = nes_opcodes[op];
        if (!info.official || info.flow != NES_FLOW_NEXT || info.mode == NES_IMPLIED) continue;
        std::vector<uint8_t> rom = make_ines(2, 1);
        const uint8_t program[] = {0xA2, 0xFF, 0xA0, 0xFF, uint8_t(op), 0x10, 0x02};
        std::memcpy(&rom[16], program, sizeof program);
        load_rom_or_fail(write_temp_file("penalty.nes", rom));
        power_on_default();
        nes_cpu_t& c = nes_cpu_state;
        c.pc = 0x8000;
        c.deadline = ~0ull;
        nes_bus_state.ram[0x10] = 0x80;  // (zp),Y base $0380: + $FF leaves the page
        nes_bus_state.ram[0x11] = 0x03;
        nes_interp_step(&c);
        nes_interp_step(&c);
        const uint64_t before = c.cycles;
        nes_interp_step(&c);
        const bool crossed = info.mode == NES_ABS_X || info.mode == NES_ABS_Y || info.mode == NES_IND_Y;
        EXPECT_EQ(c.cycles - before, info.cycles + (info.page_penalty ? 1u : 0u))
            << nes_mnemonic_names[info.mnemonic] << " opcode $" << std::hex << op;
        if (info.page_penalty) {
            EXPECT_TRUE(crossed && info.access == NES_ACCESS_READ);
        }
    }
}

struct disassembly_case {
    std::vector<uint8_t> bytes;
    uint16_t pc;
    const char* text;
};

TEST(Opcodes, DisassemblyPrintsEveryAddressingMode) {
    const disassembly_case cases[] = {
        {{0xEA}, 0x8000, "NOP"},
        {{0x0A}, 0x8000, "ASL A"},
        {{0xA9, 0x10}, 0x8000, "LDA #$10"},
        {{0xA5, 0x10}, 0x8000, "LDA $10"},
        {{0xB5, 0x10}, 0x8000, "LDA $10,X"},
        {{0xB6, 0x10}, 0x8000, "LDX $10,Y"},
        {{0xAD, 0x34, 0x12}, 0x8000, "LDA $1234"},
        {{0xBD, 0x34, 0x12}, 0x8000, "LDA $1234,X"},
        {{0xB9, 0x34, 0x12}, 0x8000, "LDA $1234,Y"},
        {{0x6C, 0xFF, 0x02}, 0x8000, "JMP ($02FF)"},
        {{0xA1, 0x10}, 0x8000, "LDA ($10,X)"},
        {{0xB1, 0x10}, 0x8000, "LDA ($10),Y"},
        {{0xD0, 0xFE}, 0xC010, "BNE $C010"},
        {{0x10, 0x7F}, 0xFFF0, "BPL $0071"},
        {{0x02}, 0x8000, ".byte $02"},
    };
    for (const disassembly_case& c : cases) {
        char text[32];
        EXPECT_EQ(nes_disassemble(c.bytes.data(), c.pc, text, sizeof text), int(c.bytes.size()));
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
