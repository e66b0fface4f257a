// The PPU register file $2000-$2007 as the CPU sees it through the memory map, sprite
// DMA, nametable mirroring and palette mirrors.
#include <cstring>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

// Drives the picture unit through nes_io_read and nes_io_write and checks the effects in the
// unit's own record, which P points at. SetUp rebuilds the shared bus, cartridge and CPU state
// before each test, so a test may plant register values straight into P. Video memory is reached
// by two writes to $2006 and then traffic on $2007; the helpers wrap that sequence and need the
// write toggle at 0 when they start. The CPU's cycle count is moved only by the last test, which
// checks catch-up.
uint8_t chr[8192];
nes_ppu_t* P;

class PpuRegisters : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&nes_cpu_state, 0, sizeof nes_cpu_state);
        // Eight 1 KiB windows in order, so pattern address a is chr[a] and tests can compare the
        // two directly.
        for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = chr + i * 1024;
        // 7 is odd, so any 256 neighbouring bytes all differ and a read that is off by a few
        // addresses shows.
        for (int i = 0; i < 8192; i++) chr[i] = static_cast<uint8_t>(i * 7);
        nes_bus_state.mirroring = 0;
        nes_cart_state.chr_is_ram = 1;
        nes_cart_state.pal = 0;
        nes_ppu_reset();
        uint64_t size = 0;
        P = nes_ppu_state(&size);
    }
    // High byte first. The pair of writes leaves the toggle at 0 again, so calls can follow one
    // another.
    static void set_address(uint16_t a) {
        nes_io_write(0x2006, static_cast<uint8_t>(a >> 8));
        nes_io_write(0x2006, static_cast<uint8_t>(a));
    }
    static void poke(uint16_t a, uint8_t value) {
        set_address(a);
        nes_io_write(0x2007, value);
    }
    // The first read only loads the buffer from a, and the second returns it. That does not suit
    // palette addresses, which answer on the first read. v ends two increments past a.
    static uint8_t peek(uint16_t a) {  // through the read buffer
        set_address(a);
        nes_io_read(0x2007);
        return nes_io_read(0x2007);
    }
};

TEST_F(PpuRegisters, StateAccessorReportsTheWholeRecord) {
    uint64_t size = 0;
    nes_ppu_state(&size);
    EXPECT_EQ(size, 68952u);
    EXPECT_EQ(P->sprite0_dot, -1);
    EXPECT_EQ(P->lines_per_frame, 262);
}

TEST_F(PpuRegisters, StatusReadReturnsVblankOnceAndClearsToggle) {
    P->status = 0xE0;
    nes_io_write(0x2005, 0x1B);  // latch = $1B, toggle now 1
    EXPECT_EQ(P->write_toggle, 1);
    // Status gives bits 5-7 and the latch bits 0-4: $E0 with $1B is $FB.
    EXPECT_EQ(nes_io_read(0x2002), 0xE0 | 0x1B);
    EXPECT_EQ(P->write_toggle, 0);
    EXPECT_EQ(P->status, 0x60) << "only vertical blank is cleared";
    EXPECT_EQ(nes_io_read(0x2002), 0x60 | 0x1B) << "the latch now holds the last result, $FB";
}

TEST_F(PpuRegisters, StatusLowBitsComeFromTheLastRegisterTraffic) {
    nes_io_write(0x2003, 0x0A);
    EXPECT_EQ(nes_io_read(0x2002), 0x0A);
    // The $2003 write above also set the OAM address to $0A, so $2004 reads this byte.
    P->oam[0x0A] = 0x15;
    EXPECT_EQ(nes_io_read(0x2004), 0x15);  // a read moves its result through the latch
    EXPECT_EQ(nes_io_read(0x2002), 0x15);
}

TEST_F(PpuRegisters, WriteOnlyRegistersReadTheLatchAndMirrorsEvery8) {
    nes_io_write(0x3FF9, 0x5C);  // $3FF9 = $2001
    EXPECT_EQ(P->mask, 0x5C);
    for (uint16_t a : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x3FFD}) EXPECT_EQ(nes_io_read(a), 0x5C) << a;
}

TEST_F(PpuRegisters, CtrlNmiEnableInsideVblankRaisesNmiOnce) {
    const struct { uint8_t old_ctrl, status, value; int nmi; } cases[] = {
        {0x00, 0x80, 0x80, 1},  // enabled during vertical blank: at once
        {0x80, 0x80, 0x80, 0},  // already enabled: no new edge
        {0x00, 0x00, 0x80, 0},  // outside vertical blank
        {0x00, 0x80, 0x7F, 0},  // bit 7 not written
    };
    for (const auto& c : cases) {
        P->ctrl = c.old_ctrl;
        P->status = c.status;
        nes_cpu_state.nmi_pending = 0;
        // A marker value: an NMI request must pull the deadline down to 0, and without one it must
        // stay put.
        nes_cpu_state.deadline = 999;
        nes_io_write(0x2000, c.value);
        EXPECT_EQ(nes_cpu_state.nmi_pending, c.nmi) << int(c.old_ctrl) << " " << int(c.status);
        EXPECT_EQ(nes_cpu_state.deadline, c.nmi ? 0u : 999u);
    }
}

TEST_F(PpuRegisters, CtrlSetsNametableBitsOfT) {
    P->t = 0x7FFF;
    nes_io_write(0x2000, 0x01);
    // Bits 10-11 are replaced by the value's low two bits: $7FFF becomes $73FF, then $0400 is
    // added.
    EXPECT_EQ(P->t, 0x77FF);
    EXPECT_EQ(P->ctrl, 0x01);
}

TEST_F(PpuRegisters, ScrollAndAddressWritesFillT) {
    P->t = 0x8C00;  // bit 15 and the nametable bits survive $2005
    nes_io_write(0x2005, 0x7D);  // X: coarse 15, fine 5
    nes_io_write(0x2005, 0x5E);  // Y: coarse 11, fine 6
    EXPECT_EQ(P->fine_x, 5);
    EXPECT_EQ(P->t, 0x8C00 | 15 | (11 << 5) | (6 << 12));
    EXPECT_EQ(P->write_toggle, 0);
    nes_io_write(0x2006, 0xFF);  // bits 14-15 cleared, 8-13 = $3F
    // The low byte survives the first write: 15 | (11 << 5) is $16F, which leaves $6F, so t is
    // $3F6F.
    EXPECT_EQ(P->t, 0x3F00 | ((15 | (11 << 5)) & 0xFF));
    EXPECT_EQ(P->v, 0) << "v changes only on the second write";
    nes_io_write(0x2006, 0x21);
    EXPECT_EQ(P->t, 0x3F21);
    EXPECT_EQ(P->v, 0x3F21);
}

TEST_F(PpuRegisters, DataReadsAreBufferedExceptPalette) {
    poke(0x2105, 0xAA);
    poke(0x2106, 0xBB);
    // A known old value, since the pokes and earlier traffic say nothing about the buffer.
    P->read_buffer = 0x11;
    set_address(0x2105);
    EXPECT_EQ(nes_io_read(0x2007), 0x11) << "first read returns the old buffer";
    EXPECT_EQ(nes_io_read(0x2007), 0xAA);
    EXPECT_EQ(nes_io_read(0x2007), 0xBB);

    poke(0x3F03, 0x2A);
    poke(0x2F03, 0x77);  // nametable 3 under the palette (page 1 in mode 0)
    set_address(0x3F03);
    EXPECT_EQ(nes_io_read(0x2007), 0x2A) << "palette reads are immediate";
    EXPECT_EQ(P->read_buffer, 0x77);
}

TEST_F(PpuRegisters, DataReadsPatternMemory) {
    EXPECT_EQ(peek(0x1234), chr[0x1234]);
}

TEST_F(PpuRegisters, PaletteMirrors) {
    poke(0x3F10, 0x21);
    EXPECT_EQ(P->palette[0], 0x21);
    poke(0x3F1C, 0x2C);
    EXPECT_EQ(P->palette[0x0C], 0x2C);
    poke(0x3F11, 0x31);
    EXPECT_EQ(P->palette[0x11], 0x31) << "only $10/$14/$18/$1C share";
    // $3FF4 keeps its low five bits, $14, which then folds onto entry $04.
    poke(0x3FF4, 0xFF);  // mirror of $3F14; stored as 6 bits
    EXPECT_EQ(P->palette[0x04], 0x3F);
    set_address(0x3F00);
    EXPECT_EQ(nes_io_read(0x2007), 0x21);
    set_address(0x3F30);  // mirror of $3F10 again
    EXPECT_EQ(nes_io_read(0x2007), 0x21);
}

TEST_F(PpuRegisters, PatternWritesOnlyReachChrRam) {
    nes_cart_state.chr_is_ram = 0;
    const uint8_t before = chr[0x0345];
    // The complement differs from the old byte in every bit, so a write that got through would
    // show.
    poke(0x0345, static_cast<uint8_t>(~before));
    EXPECT_EQ(chr[0x0345], before) << "CHR ROM ignores the write";
    EXPECT_EQ(P->v, 0x0346) << "but v still advances";
    nes_cart_state.chr_is_ram = 1;
    poke(0x0345, 0x99);
    EXPECT_EQ(chr[0x0345], 0x99);
}

TEST_F(PpuRegisters, DataAccessIncrementsBy1Or32) {
    set_address(0x2000);
    nes_io_write(0x2007, 1);
    EXPECT_EQ(P->v, 0x2001);
    // Bit 2 of the control register selects the step of 32: $2001 + $20 = $2021.
    nes_io_write(0x2000, 0x04);
    nes_io_read(0x2007);
    EXPECT_EQ(P->v, 0x2021);
    // Planted directly because $2006 clears bits 14-15. $FFF0 + $20 is $10010, cut to $0010.
    P->v = 0xFFF0;  // a 16-bit addition, reaching into bit 15
    nes_io_read(0x2007);
    EXPECT_EQ(P->v, 0x0010);
}

TEST_F(PpuRegisters, OamDataReadDoesNotAdvanceWriteWraps) {
    nes_io_write(0x2003, 0xFF);
    nes_io_write(0x2004, 0x12);
    EXPECT_EQ(P->oam[0xFF], 0x12);
    EXPECT_EQ(P->oam_addr, 0x00);
    nes_io_write(0x2004, 0x34);
    EXPECT_EQ(P->oam_addr, 0x01);
    // Back to entry 0, where the wrapped second write landed. Two equal reads then show that
    // reading leaves the address alone.
    nes_io_write(0x2003, 0x00);
    EXPECT_EQ(nes_io_read(0x2004), 0x34);
    EXPECT_EQ(nes_io_read(0x2004), 0x34);
    EXPECT_EQ(P->oam_addr, 0x00);
}

TEST_F(PpuRegisters, OamDmaStartsAtOamAddrAndWraps) {
    uint8_t src[256];
    // Each byte holds its own index, so a value in OAM tells which source byte arrived there.
    for (int i = 0; i < 256; i++) src[i] = static_cast<uint8_t>(i);
    P->oam_addr = 5;
    nes_ppu_oam_dma(src);
    EXPECT_EQ(P->oam[5], 0);
    EXPECT_EQ(P->oam[255], 250);
    EXPECT_EQ(P->oam[0], 251);
    EXPECT_EQ(P->oam[4], 255);
    // 256 steps bring the address round to where it began.
    EXPECT_EQ(P->oam_addr, 5);
}

TEST_F(PpuRegisters, NametableMirroring) {
    // mode, two addresses that must name the same byte, one that must not
    const struct { int mode; uint16_t a, same, other; } cases[] = {
        {0, 0x2800, 0x2C00, 0x2000},  // horizontal
        {0, 0x2000, 0x2400, 0x2800},
        {1, 0x2400, 0x2C00, 0x2000},  // vertical
        {1, 0x2000, 0x2800, 0x2400},
        {2, 0x2000, 0x2C00, 0x0000},  // single page 0 (0x0000 = no "other")
        {3, 0x2400, 0x2800, 0x0000},
        {7, 0x2000, 0x2400, 0x0000},  // unknown: page 0
        {1, 0x3400, 0x2400, 0x2000},  // $3000-$3EFF mirror $2000-$2EFF
    };
    for (const auto& c : cases) {
        // Without this, a byte left by an earlier case could pass for a mirror or spoil the check
        // that the other page reads 0.
        std::memset(P->vram, 0, sizeof P->vram);
        nes_bus_state.mirroring = c.mode;
        poke(c.a + 0x12, 0x5A);
        EXPECT_EQ(peek(c.same + 0x12), 0x5A) << "mode " << c.mode << " " << std::hex << c.same;
        if (c.other) {
            EXPECT_EQ(peek(c.other + 0x12), 0) << "mode " << c.mode << " " << std::hex << c.other;
        }
    }
    // The cases above show only which addresses share a byte; this one pins the half of vram that
    // holds it.
    nes_bus_state.mirroring = 3;
    poke(0x2000, 0x42);
    EXPECT_EQ(P->vram[0x400], 0x42) << "single page 1 is the second half";
}

TEST_F(PpuRegisters, RegisterAccessCatchesUpFirst) {
    test_frame_calls = 0;
    nes_cpu_state.cycles = 28000;  // inside the first vertical blank
    EXPECT_EQ(nes_io_read(0x2002) & 0x80, 0x80);
    EXPECT_EQ(test_frame_calls, 1u);
    // The cycle count has not moved, so no dots are due and the flag stays cleared by the first
    // read.
    EXPECT_EQ(nes_io_read(0x2002) & 0x80, 0x00);
}

}  // namespace
