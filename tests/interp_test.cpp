// The interpreter's edge cases: cycle penalties, page-0 and page wraps, the memory routing
// of mirrors, I/O and the mapper, the stack bytes of BRK and PHP, block ends and the
// undocumented opcodes. Ordinary instruction semantics are covered by nestest.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "runtime/interp.h"
#include "runtime/loop_rule.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

uint8_t* const ram = nes_bus_state.ram;

// A 32 KiB NROM cartridge filled with NOPs whose bytes the tests overwrite.
class Interp : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string path = write_temp_file("interp.nes", make_ines(2, 1));
        load_rom_or_fail(path);
        power_on_default();
        nes_cpu_state.deadline = ~0ull;  // no poll unless a test asks for one
    }

    // Writes bytes at a CPU address in work RAM or in the cartridge's PRG.
    static void poke(uint16_t addr, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            if (addr >= 0x8000) nes_cart_state.prg[addr - 0x8000] = b;
            else ram[addr & 0x7FF] = b;
            addr++;
        }
    }

    // Runs one instruction at pc; returns its result and the cycles it cost.
    static int step_at(uint16_t pc, uint64_t* cost) {
        nes_cpu_state.pc = pc;
        uint64_t before = nes_cpu_state.cycles;
        int r = nes_interp_step(&nes_cpu_state);
        *cost = nes_cpu_state.cycles - before;
        return r;
    }
};

struct timing_case {
    const char* name;
    uint16_t at;
    std::vector<uint8_t> code;
    uint8_t x, y, flag_z;
    uint64_t cycles;
    int result;
    uint16_t next_pc;
};

}  // namespace

TEST_F(Interp, CyclesPenaltiesAndBlockEnds) {
    const timing_case cases[] = {
        // A branch is paid against the page of the instruction that follows it.
        {"BNE taken $80FF -> $8100", 0x80FD, {0xD0, 0x01}, 0, 0, 0, 4, 1, 0x8100},
        {"BNE taken $8100 -> $8102 from $80FE", 0x80FE, {0xD0, 0x02}, 0, 0, 0, 3, 1, 0x8102},
        {"BNE taken in page", 0x8010, {0xD0, 0x10}, 0, 0, 0, 3, 1, 0x8022},
        {"BNE taken backwards across page", 0x8100, {0xD0, 0xF0}, 0, 0, 0, 4, 1, 0x80F2},
        {"BNE not taken", 0x8010, {0xD0, 0x10}, 0, 0, 1, 2, 1, 0x8012},
        {"LDA abs,X crossing", 0x8000, {0xBD, 0xFF, 0x07}, 1, 0, 0, 5, 0, 0x8003},
        {"LDA abs,X in page", 0x8000, {0xBD, 0x00, 0x07}, 1, 0, 0, 4, 0, 0x8003},
        {"LDA abs,Y crossing", 0x8000, {0xB9, 0x80, 0x02}, 0, 0x80, 0, 5, 0, 0x8003},
        {"STA abs,X never pays", 0x8000, {0x9D, 0x00, 0x03}, 1, 0, 0, 5, 0, 0x8003},
        {"LDA (zp),Y crossing", 0x8000, {0xB1, 0x40}, 0, 0xFF, 0, 6, 0, 0x8002},
        {"STA (zp),Y", 0x8000, {0x91, 0x40}, 0, 0xFF, 0, 6, 0, 0x8002},
        {"INC abs,X", 0x8000, {0xFE, 0x00, 0x03}, 1, 0, 0, 7, 0, 0x8003},
        {"JMP abs", 0x8000, {0x4C, 0x34, 0x92}, 0, 0, 0, 3, 1, 0x9234},
        {"JSR", 0x8000, {0x20, 0x34, 0x92}, 0, 0, 0, 6, 1, 0x9234},
        {"NOP", 0x8000, {0xEA}, 0, 0, 0, 2, 0, 0x8001},
        {"SEI does not end a block", 0x8000, {0x78}, 0, 0, 0, 2, 0, 0x8001},
    };
    for (const timing_case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        poke(t.at, t.code);
        ram[0x40] = 0x01;  // (zp),Y pointer $0301
        ram[0x41] = 0x03;
        nes_cpu_state.x = t.x;
        nes_cpu_state.y = t.y;
        nes_cpu_state.flag_z = t.flag_z;
        uint64_t cost = 0;
        EXPECT_EQ(step_at(t.at, &cost), t.result);
        EXPECT_EQ(cost, t.cycles);
        EXPECT_EQ(nes_cpu_state.pc, t.next_pc);
    }
}

TEST_F(Interp, JmpIndirectWrapsWithinThePointerPage) {
    poke(0x8000, {0x6C, 0xFF, 0x10});  // JMP ($10FF)
    ram[0xFF] = 0x34;                  // $10FF mirrors $00FF
    ram[0x00] = 0x12;                  // $1000 mirrors $0000
    ram[0x100] = 0x56;                 // $1100 would be the unwrapped high byte
    uint64_t cost = 0;
    EXPECT_EQ(step_at(0x8000, &cost), 1);
    EXPECT_EQ(nes_cpu_state.pc, 0x1234);
    EXPECT_EQ(cost, 5u);
}

TEST_F(Interp, ZeroPagePointersAndIndexesWrapInPageZero) {
    // LDA ($FF),Y: pointer bytes from $00FF and $0000.
    poke(0x8000, {0xB1, 0xFF});
    ram[0xFF] = 0x00;
    ram[0x00] = 0x03;
    ram[0x100] = 0x05;
    ram[0x305] = 0x11;
    ram[0x302] = 0x22;
    nes_cpu_state.y = 2;
    uint64_t cost = 0;
    step_at(0x8000, &cost);
    EXPECT_EQ(nes_cpu_state.a, 0x22);
    EXPECT_EQ(cost, 5u);

    // LDA ($FF,X) with X = 1 takes its pointer from $0000/$0001.
    poke(0x8000, {0xA1, 0xFF});
    ram[0x00] = 0x10;
    ram[0x01] = 0x03;
    ram[0x310] = 0x33;
    nes_cpu_state.x = 1;
    step_at(0x8000, &cost);
    EXPECT_EQ(nes_cpu_state.a, 0x33);
    EXPECT_EQ(cost, 6u);

    // LDA $F0,X with X = $20 reads $0010, not $0110; STX $FF,Y likewise wraps.
    poke(0x8000, {0xB5, 0xF0});
    ram[0x10] = 0x44;
    ram[0x110] = 0x55;
    nes_cpu_state.x = 0x20;
    step_at(0x8000, &cost);
    EXPECT_EQ(nes_cpu_state.a, 0x44);
    EXPECT_EQ(cost, 4u);
    poke(0x8000, {0x96, 0xFF});
    nes_cpu_state.y = 2;
    step_at(0x8000, &cost);
    EXPECT_EQ(ram[0x01], 0x20);
    EXPECT_EQ(ram[0x101], 0x00);
}

TEST_F(Interp, WorkRamMirrorsAndIo) {
    // LDA $07FF,X with X = 1 reads $0800, the mirror of ram[0], and pays the crossing.
    poke(0x8000, {0xBD, 0xFF, 0x07});
    ram[0] = 0x5A;
    nes_cpu_state.x = 1;
    uint64_t cost = 0;
    step_at(0x8000, &cost);
    EXPECT_EQ(nes_cpu_state.a, 0x5A);
    EXPECT_EQ(cost, 5u);

    // STA $0800 lands in ram[0]; STA $1FFF in ram[$7FF].
    poke(0x8000, {0xA9, 0x77, 0x8D, 0x00, 0x08, 0x8D, 0xFF, 0x1F});
    nes_cpu_state.pc = 0x8000;
    for (int i = 0; i < 3; i++) nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(ram[0], 0x77);
    EXPECT_EQ(ram[0x7FF], 0x77);

    // STA $2003 reaches the PPU (its I/O latch keeps the last byte written).
    uint64_t size = 0;
    poke(0x8000, {0xA9, 0x3C, 0x8D, 0x03, 0x20});
    nes_cpu_state.pc = 0x8000;
    nes_interp_step(&nes_cpu_state);
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_ppu_state(&size)->io_latch, 0x3C);

    // PRG RAM through the indirect modes.
    poke(0x8000, {0xA9, 0x99, 0x91, 0x40, 0xB1, 0x40});
    ram[0x40] = 0x00;
    ram[0x41] = 0x60;
    nes_cpu_state.y = 5;
    nes_cpu_state.pc = 0x8000;
    nes_interp_step(&nes_cpu_state);
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_bus_state.prg_ram[5], 0x99);
    nes_cpu_state.a = 0;
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_cpu_state.a, 0x99);
}

TEST_F(Interp, ReadModifyWriteOnTheMapperWritesTwiceInOneCycle) {
    // INC $8001 on an MMC1: the old byte ($31, bit 0 set) is written back first and enters
    // the serial register; the new byte ($32) comes with the same cycle count and is
    // ignored. A single write of the new value would shift in a 0 instead.
    load_rom_or_fail(test_rom_path("mmc1_hooks"));
    power_on_default();
    ASSERT_EQ(nes_read(0x8001), 0x31);
    ram[0x200] = 0xEE;
    ram[0x201] = 0x01;
    ram[0x202] = 0x80;
    uint64_t cost = 0;
    step_at(0x0200, &cost);
    EXPECT_EQ(cost, 6u);
    uint64_t size = 0;
    nes_mapper_regs_t* m = nes_mapper_state(&size);
    EXPECT_EQ(m->shift_count, 1);
    EXPECT_EQ(m->shift, 1);

    // In work RAM the same instruction simply increments.
    poke(0x0200, {0xEE, 0x10, 0x08});
    ram[0x10] = 0x41;
    step_at(0x0200, &cost);
    EXPECT_EQ(ram[0x10], 0x42);
    EXPECT_EQ(cost, 6u);
}

TEST_F(Interp, PushedStatusBitsAndDecimalMode) {
    // PHP then PLA: the pushed copy has bits 4 and 5 set.
    poke(0x8000, {0x08, 0x68});
    nes_cpu_state.flag_c = 1;
    nes_cpu_state.flag_i = 0;
    nes_cpu_state.pc = 0x8000;
    nes_interp_step(&nes_cpu_state);
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_cpu_state.a, 0x31);

    // PLP ignores bits 4 and 5: nes_get_p never shows them.
    poke(0x8000, {0x28});
    ram[0x100 + static_cast<uint8_t>(nes_cpu_state.s + 1)] = 0xFF;
    nes_cpu_state.pc = 0x8000;
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_get_p(&nes_cpu_state), 0xCF);

    // ADC ignores the decimal flag.
    poke(0x8000, {0x69, 0x19});
    nes_cpu_state.a = 0x19;
    nes_cpu_state.flag_c = 0;
    nes_cpu_state.pc = 0x8000;
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_cpu_state.a, 0x32);
}

TEST_F(Interp, BrkPushesReturnAddressAndStatusThenTakesTheVector) {
    poke(0xC123, {0x00});
    poke(0xFFFE, {0x78, 0x96});
    nes_cpu_state.flag_i = 0;
    nes_cpu_state.flag_n = 1;
    nes_cpu_state.flag_c = 1;
    uint8_t s = nes_cpu_state.s;
    uint64_t cost = 0;
    EXPECT_EQ(step_at(0xC123, &cost), 1);
    EXPECT_EQ(cost, 7u);
    EXPECT_EQ(nes_cpu_state.pc, 0x9678);
    EXPECT_EQ(nes_cpu_state.s, static_cast<uint8_t>(s - 3));
    EXPECT_EQ(ram[0x100 + s], 0xC1);
    EXPECT_EQ(ram[0x100 + static_cast<uint8_t>(s - 1)], 0x25);
    EXPECT_EQ(ram[0x100 + static_cast<uint8_t>(s - 2)], 0xB1);  // N, bits 5 and 4, C
    EXPECT_EQ(nes_cpu_state.flag_i, 1);

    // RTI undoes it: status first, then the address (no +1, unlike RTS).
    poke(0x9678, {0x40});
    step_at(0x9678, &cost);
    EXPECT_EQ(nes_cpu_state.pc, 0xC125);
    EXPECT_EQ(nes_cpu_state.flag_i, 0);
    EXPECT_EQ(nes_cpu_state.s, s);
    EXPECT_EQ(cost, 6u);
}

TEST_F(Interp, PollsOnlyAtBlockEnds) {
    // A pending NMI with the deadline passed: an ordinary instruction leaves it pending...
    poke(0x8000, {0xA9, 0x01, 0x4C, 0x00, 0x90});
    poke(0xFFFA, {0x00, 0xA0});
    nes_cpu_state.nmi_pending = 1;
    nes_cpu_state.deadline = 0;
    uint64_t cost = 0;
    EXPECT_EQ(step_at(0x8000, &cost), 0);
    EXPECT_EQ(nes_cpu_state.pc, 0x8002);
    EXPECT_EQ(nes_cpu_state.nmi_pending, 1);
    // ...and the jump that ends the block polls with its target as the resume address.
    nes_interp_step(&nes_cpu_state);
    EXPECT_EQ(nes_cpu_state.nmi_pending, 0);
    EXPECT_EQ(nes_cpu_state.pc, 0xA000);
    uint8_t s = nes_cpu_state.s;
    EXPECT_EQ(ram[0x100 + static_cast<uint8_t>(s + 3)], 0x90);
    EXPECT_EQ(ram[0x100 + static_cast<uint8_t>(s + 2)], 0x00);

    // Before the deadline nothing is taken even at a block end.
    nes_cpu_state.nmi_pending = 1;
    nes_cpu_state.deadline = nes_cpu_state.cycles + 1000;
    step_at(0x8002, &cost);
    EXPECT_EQ(nes_cpu_state.pc, 0x9000);
    EXPECT_EQ(nes_cpu_state.nmi_pending, 1);
}

TEST_F(Interp, UndocumentedOpcodesAreReportedSixteenTimesAndSkipped) {
    // The only test in this program that meets undocumented opcodes: the report count
    // is per process, so the first 16 are reported here.
    const char* undocumented[] = {
        "02", "03", "04", "07", "0B", "0C", "0F", "12", "13", "14", "17", "1A", "1B", "1C", "1F",
        "22", "23", "27", "2B", "2F", "32", "33", "34", "37", "3A", "3B", "3C", "3F", "42", "43",
        "44", "47", "4B", "4F", "52", "53", "54", "57", "5A", "5B", "5C", "5F", "62", "63", "64",
        "67", "6B", "6F", "72", "73", "74", "77", "7A", "7B", "7C", "7F", "80", "82", "83", "87",
        "89", "8B", "8F", "92", "93", "97", "9B", "9C", "9E", "9F", "A3", "A7", "AB", "AF", "B2",
        "B3", "B7", "BB", "BF", "C2", "C3", "C7", "CB", "CF", "D2", "D3", "D4", "D7", "DA", "DB",
        "DC", "DF", "E2", "E3", "E7", "EB", "EF", "F2", "F3", "F4", "F7", "FA", "FB", "FC", "FF",
    };
    ASSERT_EQ(sizeof undocumented / sizeof undocumented[0], 105u);
    std::string expected;
    testing::internal::CaptureStderr();
    int n = 0;
    for (const char* hex : undocumented) {
        uint8_t op = static_cast<uint8_t>(std::stoi(hex, nullptr, 16));
        uint16_t at = static_cast<uint16_t>(0x8000 + n * 3);
        poke(at, {op, 0xA9, 0x00});
        uint64_t cost = 0;
        uint8_t a = nes_cpu_state.a = 0x42;
        EXPECT_EQ(step_at(at, &cost), 1) << hex;
        EXPECT_EQ(cost, 2u) << hex;
        EXPECT_EQ(nes_cpu_state.pc, at + 1) << hex;
        EXPECT_EQ(nes_cpu_state.a, a) << hex;
        if (n < 16) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "zozar: illegal opcode $%s at $%04X (bank 0), treated as NOP\n", hex, at);
            expected += line;
        }
        n++;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    // Later ones are silent but still cost 2 cycles.
    testing::internal::CaptureStderr();
    poke(0xC000, {0x02});
    uint64_t cost = 0;
    step_at(0xC000, &cost);
    EXPECT_EQ(cost, 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- loops whose passes are added up ---------------------------------------------------

namespace {

// A tiny assembler: bytes at a CPU address, with branches to labels placed later.
struct code_writer {
    uint16_t at;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, int>> pending;  // branch offset byte, label
    std::vector<int> labels;

    uint16_t here() const { return static_cast<uint16_t>(at + bytes.size()); }
    void put(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    int label() {
        labels.push_back(-1);
        return int(labels.size()) - 1;
    }
    void place(int l) { labels[size_t(l)] = here(); }
    void branch_back(uint8_t op, uint16_t target) {
        put({op, static_cast<uint8_t>(target - (here() + 2))});
    }
    void branch_to(uint8_t op, int l) {
        put({op, 0});
        pending.push_back({bytes.size() - 1, l});
    }
    void jmp(uint16_t target) { put({0x4C, uint8_t(target), uint8_t(target >> 8)}); }
    void finish() {
        for (auto [offset, l] : pending)
            bytes[offset] = static_cast<uint8_t>(labels[size_t(l)] - int(at + offset + 1));
    }
};

// A main loop of random loops of every kind the loop rule knows, and of loops it does not
// take: counted delays, the usual SBC/CMP delay, waits (with exits, a status read, a
// repeated mask write) for the value the NMI handler changes, reads run over a table, and
// a count loop in work RAM whose step the program turns round on every pass, the waits of
// one or two instructions, and count and delay loops come to at their branch back.
std::vector<uint8_t> random_loops(std::mt19937& rng, uint16_t at) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    code_writer w{at, {}, {}, {}};
    const uint16_t main = w.here();
    for (int n = pick(3, 7); n > 0; n--) {
        switch (pick(0, 7)) {
        case 0: {  // ldx/ldy #r; L: inx/dex/iny/dey; bne L
            const bool x = pick(0, 1);
            w.put({uint8_t(x ? 0xA2 : 0xA0), uint8_t(pick(0, 255))});
            const uint16_t l = w.here();
            w.put({uint8_t(x ? (pick(0, 1) ? 0xE8 : 0xCA) : (pick(0, 1) ? 0xC8 : 0x88))});
            w.branch_back(0xD0, l);
            break;
        }
        case 1: {  // lda #r; sec; L: sbc #k; cmp #m; bcs L (m >= k mostly)
            const int k = pick(1, 12);
            w.put({0xA9, uint8_t(pick(0, 255)), 0x38});
            const uint16_t l = w.here();
            w.put({0xE9, uint8_t(k), 0xC9, uint8_t(pick(0, 3) ? pick(k, 40) : pick(1, k))});
            w.branch_back(0xB0, l);
            break;
        }
        case 2: case 3: {  // a wait for the NMI handler's count to move
            const int out = w.label();
            const uint16_t l = w.here();
            w.put({0xA5, 0x10, 0xC5, 0x11});  // lda $10; cmp $11
            w.branch_to(0xD0, out);
            for (int f = pick(0, 3); f > 0; f--) {
                switch (pick(0, 4)) {
                case 0: w.put({0xEA}); break;                               // nop
                case 1: w.put({0xA2, uint8_t(pick(0, 255))}); break;        // ldx #v
                case 2: w.put({0xA4, 0x20}); break;                         // ldy $20
                case 3: w.put({0xAA}); break;                               // tax
                case 4: w.put({0xAD, 0x00, 0x03}); w.branch_to(0x30, out); break;  // lda $0300; bmi out
                }
            }
            if (pick(0, 2) == 0) w.put({0xA9, 0x1E, 0x8D, 0x01, 0x20});  // lda #$1E; sta $2001
            if (pick(0, 2) == 0) {                                      // bit $2002; bmi out
                w.put({0x2C, 0x02, 0x20});
                w.branch_to(0x30, out);
            }
            if (pick(0, 1)) w.jmp(l);
            else { w.put({0xB8}); w.branch_back(0x50, l); }  // clv; bvc L
            w.place(out);
            w.put({0xA5, 0x10, 0x85, 0x11});  // lda $10; sta $11
            break;
        }
        case 4: {  // ldy #n; L: lda $8000,y; eor $20; adc #1; dey; bne L
            w.put({0xA0, uint8_t(pick(1, 255))});
            const uint16_t l = w.here();
            w.put({0xB9, 0x00, 0x80, 0x45, 0x20, 0x69, 0x01, 0x88});
            w.branch_back(0xD0, l);
            break;
        }
        case 5:  // the step of the count loop in RAM turned round, then a call of it
            w.put({0xAD, 0x02, 0x04, 0x49, 0xCA ^ 0xE8, 0x8D, 0x02, 0x04, 0x20, 0x00, 0x04});
            break;
        case 7: {  // a count or delay loop come to at its branch back, with the register below
                   // what the loop leaves there: ldx #0; lda #1 / lda #r; sec; then jmp B
            const bool count = pick(0, 1);
            const int into = w.label();
            if (count) w.put({0xA2, 0x00, 0xA9, 0x01});
            else w.put({0xA9, uint8_t(pick(0, 9)), 0x38});
            w.put({0x4C, 0, 0});
            const size_t jump = w.bytes.size() - 2;
            const uint16_t l = w.here();
            if (count) w.put({0xCA});
            else w.put({0xE9, uint8_t(pick(1, 3)), 0xC9, uint8_t(pick(10, 30))});
            w.place(into);
            w.branch_back(count ? 0xD0 : 0xB0, l);
            const uint16_t at_branch = static_cast<uint16_t>(w.labels[size_t(into)]);
            w.bytes[jump] = uint8_t(at_branch);
            w.bytes[jump + 1] = uint8_t(at_branch >> 8);
            break;
        }
        case 6: {  // the idle loops: lda $10; L: cmp $10; beq L, or L: bit $2002; bpl L
            w.put({0xA5, 0x10});
            const uint16_t l = w.here();
            const bool status = pick(0, 1);
            if (status) w.put({0x2C, 0x02, 0x20});
            else w.put({0xC5, 0x10});
            w.branch_back(status ? 0x10 : 0xF0, l);
            break;
        }
        }
    }
    w.jmp(main);
    w.finish();
    return w.bytes;
}

}  // namespace

// Random programs of loops, run with the passes added up and once stepped instruction by
// instruction (the watch loop adds nothing up): at every frame callback the same clock,
// registers, work RAM and counts of instructions and blocks.
TEST_F(Interp, LoopPassesAddedUpMatchEveryPassOnRandomLoops) {
    struct frame {
        uint64_t cycles, instructions, blocks;
        uint8_t a, x, y, s, p;
        std::vector<uint8_t> ram;
        bool operator==(const frame&) const = default;
    };
    std::mt19937 rng(20270104);
    uint64_t added_before[5];
    std::memcpy(added_before, nes_interp_passes_added, sizeof added_before);
    for (int program = 0; program < 40; program++) {
        SCOPED_TRACE("program " + std::to_string(program));
        const std::vector<uint8_t> loops = random_loops(rng, 0x8100);
        const int slowdown = program % 3 == 0;
        const uint8_t start_x = uint8_t(rng());
        auto run = [&](int32_t watch_addr) {
            SetUp();
            // reset: ldx #v; lda #$80; sta $2000; lda #$1E; sta $2001; the RAM loop copied to
            // $0400 (ldx #$35; L: dex; bne L; rts); jmp $8100. NMI: inc $10; inc $20; rti.
            poke(0x8000, {0xA2, start_x, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA9, 0x1E, 0x8D, 0x01, 0x20, 0xA0, 0x06,
                          0xB9, 0x40, 0x80, 0x99, 0xFF, 0x03, 0x88, 0xD0, 0xF7, 0x4C, 0x00, 0x81});
            poke(0x8041, {0xA2, 0x35, 0xCA, 0xD0, 0xFD, 0x60});
            poke(0x8100, loops);
            poke(0xA000, {0xE6, 0x10, 0xE6, 0x20, 0x40});
            poke(0xFFFA, {0x00, 0xA0, 0x00, 0x80, 0x00, 0xA0});
            nes_options_t o{};
            o.interpret = 1;
            o.watch_addr = watch_addr;
            nes_power_on(&o);
            nes_stats_state = nes_stats_t{};
            std::vector<frame> frames;
            test_frame_hook = [&frames, slowdown] {
                const nes_cpu_t& c = nes_cpu_state;
                frames.push_back({c.cycles, nes_stats_state.interpreted_instructions, nes_stats_state.interpreted_blocks,
                                  c.a, c.x, c.y, c.s, nes_get_p(&c), std::vector<uint8_t>(ram, ram + 2048)});
                nes_ppu_set_overclock(slowdown);
                if (frames.size() == 8) nes_cpu_state.quit = 1;
            };
            run_machine(10);
            test_frame_hook = nullptr;
            return frames;
        };
        const std::vector<frame> every_pass = run(0x7FF), skipped = run(-1);
        ASSERT_EQ(skipped.size(), 8u);
        for (size_t i = 0; i < skipped.size(); i++)
            ASSERT_TRUE(skipped[i] == every_pass[i]) << "first difference at frame " << i + 1;
    }
    // The programs gave every rule but the fast loops' (left to run) passes to add up.
    const char* const rules[] = {"wait", "count", "delay", "fast", "idle"};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(nes_interp_passes_added[k] > added_before[k], k != nes_loop_t::FAST) << rules[k];
}
