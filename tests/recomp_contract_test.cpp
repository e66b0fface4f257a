// The bank functions' contract, checked on the functions generated from the game-like
// fixture (tests/roms/recomp_game.s), called directly the way the run loop calls them.
#include <cstring>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

// Fixed addresses of the fixture (it asserts them when it is assembled).
constexpr uint16_t WAIT = 0xC107;         // lda nmi_done / beq WAIT
constexpr uint16_t NMI = 0xE000;          // the NMI handler: sprite DMA, lda $2002, ...
constexpr uint16_t NMI_DRAW = 0xE026;     // its first loop, ending in bne NMI_DRAW
constexpr uint16_t LIVES_SITE = 0xCB15;   // dec $0480 / rts: the infinite-lives skip patch
constexpr uint16_t SWITCH_SELF = 0xB000;  // five writes to $E000, then lda $BFF0 / sta $17 / rts
constexpr uint16_t NMI_RETURN = 0x0C, FRAME = 0x10, NMI_DONE = 0x11, SELF_ID = 0x17, LIVES = 0x480;

nes_cpu_t& cpu = nes_cpu_state;
uint8_t* const ram = nes_bus_state.ram;

nes_recomp_fn function(int bank, int half) { return nes_recomp_table[bank * 2 + half]; }

// The fixture powered on for generated code, with no poll due.
void start() {
    load_rom_or_fail(test_rom_path("recomp_game"));
    nes_options_t o{};
    o.watch_addr = -1;
    nes_power_on(&o);
    std::memset(nes_cheats, 0, sizeof nes_cheats);
    cpu.deadline = ~0ull;
}

// MMC1 serial write, each bit in its own cycle.
void mmc1_write(uint16_t addr, uint8_t value) {
    for (int i = 0; i < 5; i++) {
        cpu.cycles++;
        nes_io_write(addr, uint8_t(value >> i));
    }
}

void push_return_to(uint16_t addr) {  // as a JSR would: RTS continues at addr
    const uint16_t pushed = uint16_t(addr - 1);
    nes_push(&cpu, uint8_t(pushed >> 8));
    nes_push(&cpu, uint8_t(pushed));
}

TEST(RecompContract, TheFixtureHasTheFunctionsTheTestsCall) {
    ASSERT_EQ(nes_recomp_bank_count, 8);
    ASSERT_NE(function(7, 1), nullptr);
    ASSERT_NE(function(2, 0), nullptr);
    ASSERT_NE(function(5, 0), nullptr);
    EXPECT_TRUE(nes_recomp_hooks);
}

TEST(RecompContract, AnAddressWithoutCodeIsHandedBackUnchanged) {
    start();
    cpu.pc = 0xC003;  // the operand of ldx #$FF in the reset code: no instruction starts there
    const nes_cpu_t before = cpu;
    uint8_t ram_before[2048];
    std::memcpy(ram_before, ram, sizeof ram_before);
    EXPECT_EQ(function(7, 1)(&cpu), 1);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
    EXPECT_EQ(std::memcmp(ram_before, ram, sizeof ram_before), 0);
}

TEST(RecompContract, AnAddressInTheOtherHalfReturnsZeroUnchanged) {
    start();
    cpu.pc = 0x8000;
    const nes_cpu_t before = cpu;
    EXPECT_EQ(function(7, 1)(&cpu), 0);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
}

TEST(RecompContract, SwitchingItsOwnBankOutReturnsAtTheNextInstruction) {
    start();
    mmc1_write(0xE000, 2);
    ASSERT_EQ(nes_bus_state.prg_bank[0], 2);
    push_return_to(0xC100);
    cpu.pc = SWITCH_SELF;
    cpu.a = 5;
    const uint64_t cycles = cpu.cycles;
    EXPECT_EQ(function(2, 0)(&cpu), 0);
    EXPECT_EQ(nes_bus_state.prg_bank[0], 5);
    EXPECT_EQ(cpu.pc, SWITCH_SELF + 19) << "the instruction after the fifth sta $E000";
    EXPECT_EQ(cpu.cycles, cycles + 4 * (4 + 2) + 4);

    // The newly mapped bank's function goes on from there.
    EXPECT_EQ(function(5, 0)(&cpu), 0);
    EXPECT_EQ(ram[SELF_ID], 5);
    EXPECT_EQ(cpu.pc, 0xC100);
}

TEST(RecompContract, AnNmiAtATakenBranchStacksTheBranchTarget) {
    start();
    ram[NMI_DONE] = 0;
    cpu.pc = WAIT;
    cpu.nmi_pending = 1;
    cpu.deadline = 0;  // poll at the first control transfer: the taken beq
    // The NMI handler runs natively, returns to the wait loop, which then ends and calls
    // into bank 0 at $8000: the other half, where the function hands back.
    EXPECT_EQ(function(7, 1)(&cpu), 0);
    EXPECT_EQ(ram[NMI_RETURN] | ram[NMI_RETURN + 1] << 8, WAIT);
    EXPECT_EQ(ram[FRAME], 1);
    EXPECT_EQ(cpu.pc, 0x8000);
}

TEST(RecompContract, ASafePointFromTheFrameCallbackStopsAtTheNextPollPoint) {
    start();
    // The PPU's first vertical blank lies before this count, so the handler's first
    // register access (the sprite DMA) catches the PPU up through it and the frame
    // callback runs inside that access.
    cpu.cycles = 40000;
    cpu.pc = NMI;
    int safe_calls = 0;
    test_frame_hook = [&] { nes_at_safe_point([](void* n) { ++*static_cast<int*>(n); }, &safe_calls); };
    const int r = function(7, 1)(&cpu);
    test_frame_hook = nullptr;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(cpu.safe_point, 1);
    EXPECT_EQ(cpu.pc, NMI_DRAW) << "stopped at the first poll point, the taken bne";
    EXPECT_EQ(cpu.x, 1) << "the loop body before the poll point ran once";
    EXPECT_EQ(safe_calls, 0) << "the run loop, not the function, calls the safe function";
}

TEST(RecompContract, ASkipPatchCostsItsCyclesAndChangesNothing) {
    for (uint8_t cheat : {0, 1}) {
        SCOPED_TRACE(cheat ? "infinite lives on" : "infinite lives off");
        start();
        nes_cheats[1] = cheat;
        ram[LIVES] = 9;
        push_return_to(0x8000);  // the rts leaves the half
        cpu.pc = LIVES_SITE;
        cpu.flag_z = 1;
        cpu.flag_n = 1;
        const nes_cpu_t before = cpu;
        EXPECT_EQ(function(7, 1)(&cpu), 0);
        EXPECT_EQ(cpu.pc, 0x8000);
        EXPECT_EQ(cpu.cycles, before.cycles + 6 + 6) << "dec abs or the skip, then rts";
        EXPECT_EQ(ram[LIVES], cheat ? 9 : 8);
        EXPECT_EQ(cpu.flag_z, cheat ? 1 : 0) << "a skipped dec sets no flag";
        EXPECT_EQ(cpu.flag_n, cheat ? 1 : 0);
    }
}

}  // namespace
