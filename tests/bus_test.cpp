// The CPU memory map: mirrors, open bus, PRG RAM, controller ports, sprite DMA, APU writes,
// and the two arithmetic helpers shared with generated code.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        load_rom_or_fail(write_temp_file("bus.nes", make_ines(2, 1)));
        power_on_default();
        std::memset(nes_bus_state.ram, 0, sizeof nes_bus_state.ram);
        nes_pad[0] = nes_pad[1] = 0;
        nes_io_write(0x4016, 0);
    }
};

TEST_F(Bus, WorkRamIsMirroredUpTo1FFF) {
    nes_bus_state.ram[0] = 0x5A;
    EXPECT_EQ(nes_read(0x0800), 0x5A);
    EXPECT_EQ(nes_read(0x1000), 0x5A);
    EXPECT_EQ(nes_read(0x1800), 0x5A);
    nes_write(0x1FFF, 0x77);
    EXPECT_EQ(nes_bus_state.ram[0x7FF], 0x77);
}

TEST_F(Bus, OpenBusReadsTheAddressHighByte) {
    EXPECT_EQ(nes_read(0x4000), 0x40);
    EXPECT_EQ(nes_read(0x4014), 0x40);
    EXPECT_EQ(nes_read(0x4018), 0x40);
    EXPECT_EQ(nes_read(0x5FFF), 0x5F);
}

TEST_F(Bus, WritesToUnmappedRangeChangeNothing) {
    static nes_bus_t before;
    before = nes_bus_state;
    for (uint16_t a = 0x4018; a < 0x6000; a += 0x1F1) nes_io_write(a, 0xFF);
    EXPECT_EQ(std::memcmp(&before, &nes_bus_state, sizeof before), 0);
}

TEST_F(Bus, PrgRamAnswersAt6000To7FFF) {
    nes_write(0x6000, 0x12);
    nes_write(0x7FFF, 0x34);
    EXPECT_EQ(nes_bus_state.prg_ram[0], 0x12);
    EXPECT_EQ(nes_read(0x7FFF), 0x34);
}

TEST_F(Bus, StrobeHighReportsTheLiveAButtonWithoutShifting) {
    nes_pad[0] = NES_BUTTON_A;
    nes_io_write(0x4016, 1);
    EXPECT_EQ(nes_read(0x4016), 0x41);
    EXPECT_EQ(nes_read(0x4016), 0x41);
    nes_pad[0] = NES_BUTTON_B;  // live: follows the pad, not a latched copy
    EXPECT_EQ(nes_read(0x4016), 0x40);
}

TEST_F(Bus, ControllerShiftsOutButtonsInOrderThenOnes) {
    nes_pad[0] = NES_BUTTON_A | NES_BUTTON_START | NES_BUTTON_LEFT;
    nes_pad[1] = NES_BUTTON_B;
    nes_io_write(0x4016, 1);
    nes_io_write(0x4016, 0);
    const uint8_t expected1[8] = {0x41, 0x40, 0x40, 0x41, 0x40, 0x40, 0x41, 0x40};
    for (int i = 0; i < 8; i++) EXPECT_EQ(nes_read(0x4016), expected1[i]) << "bit " << i;
    for (int i = 0; i < 3; i++) EXPECT_EQ(nes_read(0x4016), 0x41);
    EXPECT_EQ(nes_read(0x4017), 0x40);  // port 2 shifts on its own
    EXPECT_EQ(nes_read(0x4017), 0x41);
}

// The shift registers take the pads while bit 0 is written as 1, not at the write of 0
// that follows: a button released between the two writes still reads as pressed.
TEST_F(Bus, StrobeLatchesAtTheWriteOfOneNotAtTheWriteOfZero) {
    nes_pad[0] = NES_BUTTON_A;
    nes_io_write(0x4016, 1);
    nes_pad[0] = NES_BUTTON_B;
    nes_io_write(0x4016, 0);
    EXPECT_EQ(nes_read(0x4016), 0x41);  // A, as latched
    EXPECT_EQ(nes_read(0x4016), 0x40);  // B was not pressed at the latch
}

TEST_F(Bus, EveryStrobeWriteWithBitZeroLatchesAgain) {
    nes_pad[0] = NES_BUTTON_A;
    nes_io_write(0x4016, 1);
    nes_io_write(0x4016, 0);
    EXPECT_EQ(nes_read(0x4016), 0x41);
    nes_pad[0] = 0;
    nes_io_write(0x4016, 3);  // bit 0 set again: relatch, although no 1-to-0 edge
    nes_io_write(0x4016, 0);
    EXPECT_EQ(nes_read(0x4016), 0x40);
}

TEST_F(Bus, SpriteDmaCostsDependOnCycleParity) {
    struct Case { uint64_t start, end; } cases[] = {{1000, 1513}, {1001, 1515}};
    for (auto c : cases) {
        nes_cpu_state.cycles = c.start;
        nes_cpu_state.deadline = 12345;
        nes_io_write(0x4014, 0x02);
        EXPECT_EQ(nes_cpu_state.cycles, c.end) << "start " << c.start;
        EXPECT_EQ(nes_cpu_state.deadline, 12345u);  // the DMA leaves the deadline alone
    }
}

TEST_F(Bus, SpriteDmaFromPage40ReadsControllerRegistersWithSideEffects) {
    nes_pad[0] = NES_BUTTON_A | NES_BUTTON_SELECT;
    nes_pad[1] = NES_BUTTON_B;
    nes_io_write(0x4016, 1);
    nes_io_write(0x4016, 0);
    nes_io_write(0x4014, 0x40);  // reads $4016 and $4017 once each
    EXPECT_EQ(nes_read(0x4016), 0x40);  // B of port 1: A was consumed by the DMA
    EXPECT_EQ(nes_read(0x4016), 0x41);  // Select
    EXPECT_EQ(nes_read(0x4017), 0x41);  // B of port 2: its A was consumed
}

TEST_F(Bus, ApuWritesForceAPoll) {
    for (uint16_t a : {0x4000, 0x4013, 0x4015, 0x4017}) {
        nes_cpu_state.deadline = 999999;
        nes_io_write(a, 0);
        EXPECT_EQ(nes_cpu_state.deadline, 0u) << std::hex << a;
    }
}

// A mapper write that switches the CHR banks mid-line: the line whose dot 1 the CPU has
// passed keeps the banks that stood there, however long the picture unit stays behind;
// the next line draws with the new ones. CNROM, bank 0 blank, bank 1 all colour 3.
TEST(MapperWrite, LinesPassedBeforeACharacterBankSwitchKeepTheirBanks) {
    std::vector<uint8_t> rom = make_ines(1, 2, 0x30, 0, 0xFF);  // mapper 3; $FF under the writes
    std::fill(rom.end() - 8192, rom.end(), 0xFF);
    std::fill(rom.end() - 16384, rom.end() - 8192, 0x00);
    load_rom_or_fail(write_temp_file("cnrom.nes", rom));
    power_on_default();
    nes_io_write(0x2006, 0x3F);
    nes_io_write(0x2006, 0x00);
    for (uint8_t colour : {0x0F, 0x11, 0x22, 0x30}) nes_io_write(0x2007, colour);
    nes_io_write(0x2001, 0x0A);  // background on, left column too
    uint64_t frame = 0;
    for (int dot : {1, 2, 200, 340}) {
        SCOPED_TRACE("switch once dot " + std::to_string(dot) + " of line 100 has run");
        // Bank 0 from the next frame's start on; then the CPU past the dot, the unit behind.
        const uint64_t frame_start = ++frame * 262 * 341;
        nes_cpu_state.cycles = frame_start / 3 + 1;
        nes_io_write(0x8001, 0);
        nes_ppu_sync();
        nes_cpu_state.cycles = (frame_start + 100 * 341 + uint64_t(dot) + 1 + 2) / 3;
        nes_io_write(0x8001, 1);
        nes_cpu_state.cycles += 3 * 341 / 3;
        nes_ppu_sync();
        const uint8_t* rows = nes_ppu_framebuffer();
        EXPECT_EQ(rows[100 * 256 + 128], 0x0F);  // bank 0: the backdrop
        EXPECT_EQ(rows[101 * 256 + 128], 0x30);
        EXPECT_EQ(rows[102 * 256 + 128], 0x30);
    }
}

TEST(Arithmetic, AddWithCarryFlags) {
    struct Case { uint8_t a, m, c; uint8_t result, fc, fz, fv, fn; } cases[] = {
        {0x7F, 0x01, 0, 0x80, 0, 0, 1, 1},
        {0xFF, 0x01, 0, 0x00, 1, 1, 0, 0},
        {0x80, 0x80, 0, 0x00, 1, 1, 1, 0},
        {0x00, 0x01 ^ 0xFF, 1, 0xFF, 0, 0, 0, 1},  // SBC #$01 from $00 with carry set
        {0x50, 0x50, 1, 0xA1, 0, 0, 1, 1},
    };
    for (auto c : cases) {
        nes_cpu_t cpu{};
        cpu.a = c.a;
        cpu.flag_c = c.c;
        cpu.flag_d = 1;  // decimal mode never changes the sum
        op_adc(&cpu, c.m);
        EXPECT_EQ(cpu.a, c.result);
        EXPECT_EQ(cpu.flag_c, c.fc);
        EXPECT_EQ(cpu.flag_z, c.fz);
        EXPECT_EQ(cpu.flag_v, c.fv);
        EXPECT_EQ(cpu.flag_n, c.fn);
    }
}

TEST(Arithmetic, StatusBytePacksFlagsAndNeverSetsBits4And5) {
    nes_cpu_t cpu{};
    cpu.flag_c = cpu.flag_z = cpu.flag_i = cpu.flag_d = cpu.flag_v = cpu.flag_n = 1;
    EXPECT_EQ(nes_get_p(&cpu), 0xCF);
    cpu = nes_cpu_t{};
    cpu.flag_z = cpu.flag_v = 1;
    EXPECT_EQ(nes_get_p(&cpu), 0x42);
    nes_set_p(&cpu, 0x30);
    EXPECT_EQ(nes_get_p(&cpu), 0x00);
}

TEST(Arithmetic, PadsRecordIsThreeBytes) {
    uint64_t size = 0;
    nes_pads_state(&size);
    EXPECT_EQ(size, 3u);
}

}  // namespace
