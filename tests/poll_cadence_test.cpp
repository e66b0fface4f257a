// The run loop polls only at the lines whose poll can change anything (nes_poll); polling
// at every line, the picture unit's next dot 1, must give the same run. Both cadences run
// the same program and are compared at every frame callback (clock, registers, work RAM,
// the frame's picture and the samples the callback takes) and, every few frames, at a safe
// point, byte for byte in the whole state a save would write.
//
// The programs: random ones on an MMC1 board, which switch CHR banks and the mirroring at
// random points of a frame, start DMC samples that wrap into the switched PRG bank, raise
// frame and DMC interrupts with the I flag set and clear, write and poll the picture
// unit's registers, and wait for vertical blank and sprite 0; and public ROMs and fixtures
// with slowdown removal switched on and off by turns.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"

namespace {

// ---- what a run leaves ------------------------------------------------------------------

uint64_t fnv(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

struct frame_seen {
    uint64_t cycles;
    uint8_t regs[10];
    uint64_t ram, picture, sound, samples;
    bool operator==(const frame_seen&) const = default;
};

struct run_seen {
    std::vector<frame_seen> frames;
    std::vector<uint64_t> states;  // hashes of the snapshots taken at safe points
};

// The machine's whole state as a save would write it, at a safe point.
void snapshot_here(void* out) {
    static uint8_t image[NES_STATE_SIZE_MAX];
    nes_state_snapshot(image);
    static_cast<run_seen*>(out)->states.push_back(fnv(image, nes_state_size()));
}

enum slowdown_kind { SLOWDOWN_OFF, SLOWDOWN_BY_TURNS };

// Power-on, then `frames` frames with a pad and the slowdown setting changing by frame.
run_seen run(const std::string& rom, int frames, slowdown_kind slowdown, bool every_line) {
    load_rom_or_fail(rom);
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);
    nes_pad[0] = nes_pad[1] = 0;
    uint64_t size = 0;
    *nes_pads_state(&size) = nes_pads_t{};
    nes_set_poll_every_line(every_line);
    power_on_default();
    run_seen seen;
    test_frame_calls = 0;
    test_frame_hook = [&] {
        const nes_cpu_t& c = nes_cpu_state;
        frame_seen f{c.cycles, {c.a, c.x, c.y, c.s, c.flag_c, c.flag_z, c.flag_i, c.flag_d, c.flag_v, c.flag_n},
                     fnv(nes_bus_state.ram, sizeof nes_bus_state.ram), fnv(nes_ppu_framebuffer(), 256 * 240), 0, 0};
        int16_t buf[4096];
        for (uint64_t n; (n = nes_apu_take_samples(buf, 4096)) != 0;) {
            f.sound = fnv(buf, n * sizeof buf[0], f.sound);
            f.samples += n;
        }
        seen.frames.push_back(f);
        const uint64_t frame = test_frame_calls;
        nes_pad[0] = uint8_t((frame / 3) * 2654435761u >> 24);
        if (slowdown == SLOWDOWN_BY_TURNS) nes_ppu_set_overclock(int(frame / 3 % 2));
        if (frame % 4 == 1) nes_at_safe_point(snapshot_here, &seen);
        if (frame >= uint64_t(frames)) nes_cpu_state.quit = 1;
    };
    run_machine(uint64_t(frames) + 1);
    test_frame_hook = nullptr;
    nes_set_poll_every_line(false);
    snapshot_here(&seen);
    return seen;
}

void expect_same_runs(const std::string& rom, int frames, slowdown_kind slowdown) {
    const run_seen every_line = run(rom, frames, slowdown, true);
    const run_seen sparse = run(rom, frames, slowdown, false);
    ASSERT_EQ(sparse.frames.size(), every_line.frames.size());
    for (size_t i = 0; i < sparse.frames.size(); i++) {
        const frame_seen &a = sparse.frames[i], &b = every_line.frames[i];
        ASSERT_EQ(a.cycles, b.cycles) << "frame " << i;
        ASSERT_EQ(0, std::memcmp(a.regs, b.regs, sizeof a.regs)) << "frame " << i;
        ASSERT_EQ(a.ram, b.ram) << "frame " << i;
        ASSERT_EQ(a.picture, b.picture) << "frame " << i;
        ASSERT_EQ(a.samples, b.samples) << "frame " << i;
        ASSERT_EQ(a.sound, b.sound) << "frame " << i;
    }
    EXPECT_EQ(sparse.states, every_line.states);
}

// ---- random programs --------------------------------------------------------------------
//
// MMC1, four 16 KiB PRG banks in mode 2 (bank 0 fixed at $8000, the program there; $C000
// switched), four 4 KiB CHR banks of random patterns. Every bank holds the vectors.

constexpr uint16_t NMI = 0xBE00, IRQ = 0xBF00, RESET = 0x8000;

struct assembler {
    std::vector<uint8_t> code;
    void op(std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); }
    void store(uint8_t value, uint16_t addr) { op({0xA9, value, 0x8D, uint8_t(addr), uint8_t(addr >> 8)}); }
    uint16_t here() const { return uint16_t(RESET + code.size()); }
    // A branch back to `to` (within 128 bytes).
    void branch_back(uint8_t opcode, uint16_t to) { op({opcode, uint8_t(to - (here() + 2))}); }
    // An MMC1 register ($8000, $A000, $C000, $E000) through its serial port.
    void mmc1(uint16_t reg, uint8_t value) {
        for (int bit = 0; bit < 5; bit++) store(uint8_t((value >> bit) & 1), reg);
    }
};

void random_action(assembler& a, std::mt19937& rng) {
    auto any = [&](int n) { return int(rng() % unsigned(n)); };
    switch (any(15)) {
    case 0: {  // a delay of about 5n cycles
        a.op({0xA0, uint8_t(1 + any(255))});
        const uint16_t loop = a.here();
        a.op({0x88});
        a.branch_back(0xD0, loop);
        break;
    }
    case 1: {  // a picture register; $2000 keeps NMI on most of the time
        static constexpr uint16_t regs[] = {0x2000, 0x2001, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007};
        const uint16_t reg = regs[any(7)];
        uint8_t v = uint8_t(rng());
        if (reg == 0x2000 && any(8) != 0) v |= 0x80;
        a.store(v, reg);
        break;
    }
    case 2: a.op({uint8_t(any(2) ? 0xAD : 0x2C), 0x02, 0x20}); break;  // lda / bit $2002
    case 3: a.op({0xAD, 0x07, 0x20}); break;                            // lda $2007
    case 4: {  // an audio register
        uint16_t reg;
        do reg = uint16_t(0x4000 + any(0x18));
        while (reg == 0x4014 || reg == 0x4016);
        a.store(uint8_t(rng()), reg);
        break;
    }
    case 5:  // a DMC sample, sometimes from $FFC0 on, where it wraps into $8000 and on
        a.store(uint8_t(0x80 | (any(2) << 6) | any(16)), 0x4010);
        a.store(any(2) ? 0xFF : uint8_t(rng()), 0x4012);
        a.store(uint8_t(any(8)), 0x4013);
        a.store(0x1F, 0x4015);
        break;
    case 6: a.mmc1(0x8000, uint8_t(0x08 | any(4) | (any(2) << 4))); break;  // mirroring, CHR mode
    case 7: a.mmc1(any(2) ? 0xA000 : 0xC000, uint8_t(any(4))); break;      // a CHR bank
    case 8: a.mmc1(0xE000, uint8_t(any(4))); break;                          // the PRG bank at $C000
    case 9: a.store(0x02, 0x4014); break;                                    // sprite DMA
    case 10: a.op({uint8_t(any(2) ? 0x58 : 0x78)}); break;                   // cli / sei
    case 11: {  // wait for vertical blank
        const uint16_t loop = a.here();
        a.op({0x2C, 0x02, 0x20});
        a.branch_back(0x10, loop);
        break;
    }
    case 12: {  // wait for the sprite-0 hit, for a while at most
        a.op({0xA2, uint8_t(1 + any(255))});
        const uint16_t loop = a.here();
        a.op({0x2C, 0x02, 0x20, 0x70, 0x03, 0xCA});  // bit $2002; bvs out; dex
        a.branch_back(0xD0, loop);
        break;
    }
    case 13:  // strobe and read the pad
        a.store(uint8_t(any(2)), 0x4016);
        a.op({0xAD, 0x16, 0x40});
        break;
    default: a.op({0xAD, 0x15, 0x40}); break;                                       // lda $4015
    }
}

std::vector<uint8_t> random_cartridge(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rom = make_ines(4, 2, 0x10);  // mapper 1
    uint8_t* prg = rom.data() + 16;
    uint8_t* chr = prg + 4 * 16384;
    for (int i = 0; i < 4 * 16384; i++) prg[i] = uint8_t(rng());
    for (int i = 0; i < 2 * 8192; i++) chr[i] = uint8_t(rng());

    assembler a;
    a.op({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // sei; cld; ldx #$FF; txs
    a.mmc1(0x8000, 0x08 | 0x10 | 3);       // PRG mode 2, CHR in 4 KiB halves, horizontal
    // Both nametable pages, the palette and the sprites at $0200 from bank 0's random
    // bytes at $A000.
    a.store(0x20, 0x2006);
    a.store(0x00, 0x2006);
    a.op({0xA0, 0x00});
    for (int page = 0; page < 12; page++) {
        const uint16_t loop = a.here();
        a.op({0xB9, 0x00, uint8_t(0xA0 + page), 0x8D, 0x07, 0x20, 0xC8});  // lda $Ax00,y; sta $2007; iny
        a.branch_back(0xD0, loop);
    }
    a.store(0x3F, 0x2006);
    a.store(0x00, 0x2006);
    const uint16_t palette = a.here();
    a.op({0xB9, 0x00, 0xAC, 0x8D, 0x07, 0x20, 0xC8, 0xC0, 0x20});  // lda $AC00,y; sta $2007; iny; cpy #32
    a.branch_back(0xD0, palette);
    a.op({0xA0, 0x00});
    const uint16_t sprites = a.here();
    a.op({0xB9, 0x00, 0xAD, 0x99, 0x00, 0x02, 0xC8});  // lda $AD00,y; sta $0200,y; iny
    a.branch_back(0xD0, sprites);
    a.store(0x1E, 0x2001);
    a.store(0x80, 0x2000);
    const uint16_t main = a.here();
    const int actions = 20 + int(rng() % 40);
    for (int i = 0; i < actions; i++) random_action(a, rng);
    a.op({0x4C, uint8_t(main), uint8_t(main >> 8)});
    EXPECT_LT(a.code.size(), size_t(0x2000)) << "the program must stay below its data at $A000";
    std::memcpy(prg, a.code.data(), a.code.size());

    // NMI: a new scroll and sprites; IRQ: both interrupts acknowledged, the DMC started again.
    const uint8_t nmi[] = {0x48, 0xA9, 0x02, 0x8D, 0x14, 0x40, 0xAD, 0x02, 0x20, 0xA5, 0x30, 0x8D, 0x05, 0x20,
                           0x8D, 0x05, 0x20, 0xE6, 0x30, 0x68, 0x40};  // ... inc $30; pla; rti
    const uint8_t irq[] = {0x48, 0xAD, 0x15, 0x40, 0xA9, 0x1F, 0x8D, 0x15, 0x40, 0x68, 0x40};
    std::memcpy(prg + (NMI - 0x8000), nmi, sizeof nmi);
    std::memcpy(prg + (IRQ - 0x8000), irq, sizeof irq);
    for (int bank = 0; bank < 4; bank++) {
        uint8_t* v = prg + bank * 16384 + 0x3FFA;
        const uint8_t vectors[6] = {uint8_t(NMI), NMI >> 8, uint8_t(RESET), RESET >> 8, uint8_t(IRQ), IRQ >> 8};
        std::memcpy(v, vectors, sizeof vectors);
    }
    return rom;
}

class poll_cadence : public ::testing::Test {
protected:
    void TearDown() override {
        test_frame_hook = nullptr;
        nes_set_poll_every_line(false);
    }
};

TEST_F(poll_cadence, random_programs_run_as_with_a_poll_at_every_line) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string rom = write_temp_file("cadence.nes", random_cartridge(seed));
        expect_same_runs(rom, 24, seed % 2 ? SLOWDOWN_BY_TURNS : SLOWDOWN_OFF);
        if (HasFatalFailure()) return;
    }
}

TEST_F(poll_cadence, roms_run_as_with_a_poll_at_every_line) {
    const struct {
        std::string rom;
        int frames;
    } roms[] = {
        {test_data_path("mapper/mmc1_scrolltest.nes"), 40},
        {test_data_path("input/cnrom_read_joy3_count_errors.nes"), 40},
        {test_data_path("apu/apu_test_3-irq_flag.nes"), 40},
        {test_data_path("ppu/sprite_hit_05.left_clip.nes"), 40},
        {test_rom_path("recomp_game"), 40},
        {test_rom_path("mmc1_state_game"), 40},
        {test_rom_path("apu_register_storm"), 10},
    };
    for (const auto& r : roms) {
        SCOPED_TRACE(r.rom);
        expect_same_runs(r.rom, r.frames, SLOWDOWN_BY_TURNS);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
