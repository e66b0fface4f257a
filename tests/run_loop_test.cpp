// The run loop: dispatch between generated code and the interpreter, safe points and
// stopping, interrupt entry, the game's marker and patch hooks, and the clocks.
//
// Stop conditions are driven by the test itself: fake bank functions installed in
// nes_recomp_table (restored to null afterwards) see every block entry in their half and
// can set `quit`, and safe functions queued before nes_run run at its first check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/interp.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

uint8_t* const ram = nes_bus_state.ram;

// Every run here ends within its first frames; a run past this many fails.
constexpr uint64_t FRAME_CAP = 10;

// A fake bank function in one table slot for the lifetime of the object.
struct fake_slot {
    int slot;
    fake_slot(int s, nes_recomp_fn fn) : slot(s) { nes_recomp_table[s] = fn; }
    ~fake_slot() { nes_recomp_table[slot] = nullptr; }
};

// The fake used by most tests: stops the run when pc reaches stop_pc, otherwise hands the
// block to the interpreter; remembers every pc it was entered with.
uint16_t stop_pc;
std::vector<uint16_t> fake_calls;
int stop_at(nes_cpu_t* cpu) {
    fake_calls.push_back(cpu->pc);
    if (cpu->pc == stop_pc) {
        cpu->quit = 1;
        return 0;
    }
    return 1;
}

void reset_counters() {
    nes_stats_state = nes_stats_t{};
    fake_calls.clear();
    nes_marks = 0;
    for (uint8_t& c : nes_cheats) c = 0;
}

// A cartridge of `banks` 16 KiB PRG banks (mapper 0 for 2, else MMC1) filled with NOPs.
void load_blank(int banks) {
    std::string name = "blank" + std::to_string(banks) + ".nes";
    std::string path = write_temp_file(name, make_ines(banks, 1, banks == 2 ? 0x00 : 0x10));
    load_rom_or_fail(path);
}

// Writes bytes at offset addr & $3FFF of a PRG bank.
void poke_bank(int bank, uint16_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        nes_cart_state.prg[size_t(bank) * 16384 + ((addr + i) & 0x3FFF)] = bytes[i];
}

// Writes bytes at a CPU address of a 32 KiB NROM cartridge or of work RAM.
void poke(uint16_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        uint16_t a = static_cast<uint16_t>(addr + i);
        if (a >= 0x8000) nes_cart_state.prg[a - 0x8000] = bytes[i];
        else ram[a & 0x7FF] = bytes[i];
    }
}

void power_on_with(uint8_t interpret, int32_t pal = 0) {
    nes_options_t o{};
    o.interpret = interpret;
    o.watch_addr = -1;
    o.pal = pal;
    nes_power_on(&o);
    reset_counters();
}

}  // namespace

// ---- dispatch ---------------------------------------------------------------------------

TEST(RunLoop, NonZeroFromGeneratedCodeInterpretsExactlyOneBlock) {
    // reset: sei / ldx #$FF / txs / loop: inc $10 / jmp loop
    load_rom_or_fail(test_rom_path("nrom_loop"));
    power_on_with(0);
    static int calls;
    calls = 0;
    fake_slot f(0, [](nes_cpu_t* cpu) {
        if (++calls == 10) {
            cpu->quit = 1;
            return 0;
        }
        return 1;
    });
    fake_slot other_half(1, stop_at);   // bank 0 at $C000: never mapped there
    fake_slot other_bank(2, stop_at);   // bank 1 at $8000: never mapped there
    run_machine(FRAME_CAP);
    EXPECT_EQ(calls, 10);
    EXPECT_TRUE(fake_calls.empty());
    EXPECT_EQ(nes_stats_state.recompiled_entries, 10u);
    EXPECT_EQ(nes_stats_state.interpreted_blocks, 9u);
    EXPECT_EQ(nes_stats_state.interpreted_instructions, 5u + 8u * 2u);
    EXPECT_EQ(ram[0x10], 9);
}

TEST(RunLoop, CodeBelow8000IsAlwaysInterpreted) {
    load_blank(2);
    poke(0x8000, {0x4C, 0x00, 0x02});                    // jmp $0200
    power_on_with(0);
    poke(0x0200, {0xA2, 0x05, 0xCA, 0xD0, 0xFD,          // ldx #5 / dex / bne
                  0x4C, 0x10, 0x80});                    // jmp $8010
    nes_cpu_state.pc = 0x8000;
    stop_pc = 0x8010;
    fake_slot f(0, stop_at);
    run_machine(FRAME_CAP);
    EXPECT_EQ(fake_calls, (std::vector<uint16_t>{0x8000, 0x8010}));
    EXPECT_EQ(nes_stats_state.recompiled_entries, 2u);
    EXPECT_EQ(nes_stats_state.interpreted_blocks, 7u);  // jmp, then 5 loop blocks and jmp in RAM
    EXPECT_EQ(nes_cpu_state.pc, 0x8010);
}

TEST(RunLoop, BanksBeyondTheTableAreInterpreted) {
    // 16 banks: the fixed bank 15 at $C000 lies beyond the 8 banks the table covers.
    load_blank(16);
    poke_bank(15, 0xFFFC, {0x00, 0xC0});
    poke_bank(15, 0xC000, {0xA2, 0x03, 0xCA, 0xD0, 0xFD, 0x4C, 0x00, 0x80});
    power_on_with(0);
    ASSERT_EQ(nes_bus_state.prg_bank[1], 15);
    stop_pc = 0x8000;
    fake_slot f(0, stop_at);
    fake_slot f14(14, stop_at);
    fake_slot f15(15, stop_at);
    run_machine(FRAME_CAP);
    EXPECT_EQ(fake_calls, (std::vector<uint16_t>{0x8000}));
    EXPECT_EQ(nes_stats_state.interpreted_blocks, 4u);
}

TEST(RunLoop, InterpretOptionNeverCallsGeneratedCode) {
    load_rom_or_fail(test_rom_path("nrom_loop"));
    power_on_with(1);
    fake_slot f(0, stop_at);
    stop_pc = 0x8000;
    test_frame_hook = [] { nes_cpu_state.quit = 1; };
    uint64_t frames = test_frame_calls;
    run_machine(FRAME_CAP);
    test_frame_hook = nullptr;
    EXPECT_EQ(test_frame_calls, frames + 1);
    EXPECT_TRUE(fake_calls.empty());
    EXPECT_EQ(nes_stats_state.recompiled_entries, 0u);
    EXPECT_GT(nes_stats_state.interpreted_blocks, 1000u);
}

// ---- safe points ------------------------------------------------------------------------

namespace {
std::vector<std::string> safe_log;
uint64_t safe_cycles;
}  // namespace

TEST(RunLoop, SafeFunctionsRunInOrderBeforeTheNextInstruction) {
    load_rom_or_fail(test_rom_path("nrom_loop"));
    power_on_with(1);
    safe_log.clear();
    uint64_t start = nes_cpu_state.cycles;
    // The first queues a second one, which runs on the next pass and stops the run.
    nes_at_safe_point(
        [](void*) {
            safe_log.push_back("first");
            nes_at_safe_point(
                [](void* user) {
                    safe_log.push_back(static_cast<const char*>(user));
                    safe_cycles = nes_cpu_state.cycles;
                    nes_cpu_state.quit = 1;
                },
                const_cast<char*>("second"));
        },
        nullptr);
    EXPECT_EQ(nes_cpu_state.safe_point, 1);
    EXPECT_EQ(nes_cpu_state.deadline, 0u);
    run_machine(FRAME_CAP);
    EXPECT_EQ(safe_log, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(safe_cycles, start);
    EXPECT_EQ(nes_stats_state.interpreted_instructions, 0u);
    EXPECT_EQ(nes_cpu_state.safe_point, 0);
}

TEST(RunLoop, QuitWaitsForThePendingSafeFunctionWhichMayCancelIt) {
    struct quit_case {
        const char* name;
        bool clears_quit;
    };
    for (quit_case c : {quit_case{"safe function keeps quit", false},
                        quit_case{"safe function clears quit", true}}) {
        SCOPED_TRACE(c.name);
        load_rom_or_fail(test_rom_path("nrom_loop"));
        power_on_with(0);
        safe_log.clear();
        stop_pc = 0x8004;  // `loop`, reached after the first block
        fake_slot f(0, stop_at);
        static bool clear;
        clear = c.clears_quit;
        nes_at_safe_point(
            [](void*) {
                safe_log.push_back("ran");
                if (clear) nes_cpu_state.quit = 0;
            },
            nullptr);
        nes_cpu_state.quit = 1;
        run_machine(FRAME_CAP);
        EXPECT_EQ(safe_log, (std::vector<std::string>{"ran"}));
        if (c.clears_quit) {
            EXPECT_EQ(fake_calls, (std::vector<uint16_t>{0x8000, 0x8004}));
            EXPECT_EQ(nes_stats_state.interpreted_instructions, 5u);
        } else {
            EXPECT_TRUE(fake_calls.empty());
            EXPECT_EQ(nes_stats_state.interpreted_instructions, 0u);
        }
    }
}

TEST(RunLoop, SafePointStopsTheInterpretedBlockAfterOneInstruction) {
    load_rom_or_fail(test_rom_path("nrom_loop"));
    power_on_with(0);
    safe_log.clear();
    // The fake asks for a safe point while handing the five-instruction block over.
    fake_slot f(0, [](nes_cpu_t*) {
        nes_at_safe_point([](void*) { nes_cpu_state.quit = 1; }, nullptr);
        return 1;
    });
    run_machine(FRAME_CAP);
    EXPECT_EQ(nes_stats_state.interpreted_instructions, 1u);
    EXPECT_EQ(nes_cpu_state.pc, 0x8001);
}

// ---- interrupts -------------------------------------------------------------------------

namespace {

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        load_blank(2);
        poke(0xFFFA, {0x00, 0xA0, 0x00, 0x80, 0x00, 0xB0});  // NMI $A000, reset, IRQ $B000
        power_on_with(1);
        s0 = nes_cpu_state.s;
    }
    uint8_t stacked(int depth) const { return ram[0x100 + static_cast<uint8_t>(s0 - depth)]; }
    uint8_t s0 = 0;
};

}  // namespace

TEST_F(Interrupts, NmiEntryIgnoresTheInterruptFlag) {
    nes_cpu_t& cpu = nes_cpu_state;
    cpu.flag_i = 1;
    cpu.flag_c = 1;
    cpu.nmi_pending = 1;
    uint64_t cycles = cpu.cycles;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 1);
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.cycles, cycles + 7);
    EXPECT_EQ(stacked(0), 0x12);
    EXPECT_EQ(stacked(1), 0x34);
    EXPECT_EQ(stacked(2), 0x25);  // bit 5 set, bit 4 clear, I and C
    EXPECT_EQ(cpu.s, static_cast<uint8_t>(s0 - 3));
    EXPECT_EQ(cpu.flag_i, 1);
    EXPECT_EQ(cpu.deadline, nes_ppu_next_event());
}

TEST_F(Interrupts, PollResultContract) {
    nes_cpu_t& cpu = nes_cpu_state;
    cpu.pc = 0x4321;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 0);  // nothing to do: pc untouched
    EXPECT_EQ(cpu.pc, 0x4321);

    // A safe point comes before a pending NMI: pc = resume, nothing pushed.
    cpu.safe_point = 1;
    cpu.nmi_pending = 1;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 1);
    EXPECT_EQ(cpu.pc, 0x1234);
    EXPECT_EQ(cpu.nmi_pending, 1);
    EXPECT_EQ(cpu.s, s0);
}

// At a block end the poll is due as soon as cycles has reached the deadline: with the
// count landing exactly on it the pending NMI is taken, one cycle short it waits.
TEST_F(Interrupts, BlockEndPollsWhenCyclesReachTheDeadlineExactly) {
    struct boundary_case {
        const char* name;
        std::vector<uint8_t> code;  // at $8000
        uint64_t cost;
        uint16_t next;              // pc after it when no interrupt is taken
    } cases[] = {
        {"JMP", {0x4C, 0x00, 0x90}, 3, 0x9000},
        {"branch taken", {0xD0, 0x10}, 3, 0x8012},
        {"branch not taken", {0xF0, 0x10}, 2, 0x8002},
        {"RTS", {0x60}, 6, 0x9001},
        {"undefined opcode", {0x02}, 2, 0x8001},
    };
    for (const boundary_case& c : cases) {
        for (uint64_t short_by : {uint64_t{0}, uint64_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (short_by ? ", one cycle short" : ", exactly"));
            nes_cpu_t& cpu = nes_cpu_state;
            poke(0x8000, c.code);
            cpu.s = 0xF0;
            ram[0x1F1] = 0x00;  // RTS returns to $9001
            ram[0x1F2] = 0x90;
            cpu.flag_z = 0;
            cpu.pc = 0x8000;
            cpu.nmi_pending = 1;
            cpu.deadline = cpu.cycles + c.cost + short_by;
            EXPECT_EQ(nes_interp_step(&cpu), 1);
            EXPECT_EQ(cpu.pc, short_by ? c.next : 0xA000);
            EXPECT_EQ(cpu.nmi_pending, short_by ? 1 : 0);
            cpu.nmi_pending = 0;
        }
    }
}

TEST_F(Interrupts, IrqWaitsWhileMaskedAndIsTakenOnceCliPlpOrRtiClearsTheFlag) {
    // The APU raises its frame interrupt 29,829 cycles after reset in four-step mode.
    nes_cpu_state.cycles = 40000;
    nes_apu_sync();
    ASSERT_TRUE(nes_apu_irq()) << "the frame interrupt should be raised by now";

    struct irq_case {
        const char* name;
        std::vector<uint8_t> code;  // at $8000; the block ends with JMP $9000 or RTI
        uint16_t resume;
        int steps_until_block_end;
    };
    const irq_case cases[] = {
        {"CLI", {0x58, 0x4C, 0x00, 0x90}, 0x9000, 2},
        {"PLP", {0x28, 0x4C, 0x00, 0x90}, 0x9000, 2},  // pulls $00
        {"RTI", {0x40}, 0x9000, 1},                    // pulls $00 and $9000
    };
    for (const irq_case& c : cases) {
        SCOPED_TRACE(c.name);
        nes_cpu_t& cpu = nes_cpu_state;
        cpu.s = 0xF0;
        ram[0x1F1] = 0x00;  // status
        ram[0x1F2] = 0x00;  // return address $9000 for RTI
        ram[0x1F3] = 0x90;
        poke(0x8000, c.code);
        poke(0x9000, {0x4C, 0x00, 0x90});  // jmp $9000

        // Masked: the poll at a block end leaves pc alone and keeps the deadline at 0.
        cpu.flag_i = 1;
        cpu.pc = 0x9000;
        cpu.deadline = 0;
        EXPECT_EQ(nes_interp_step(&cpu), 1);
        EXPECT_EQ(cpu.pc, 0x9000);
        EXPECT_EQ(cpu.deadline, 0u);
        EXPECT_EQ(cpu.s, 0xF0);

        // The flag clears inside the block; the IRQ is taken at its end.
        cpu.pc = 0x8000;
        for (int i = 0; i < c.steps_until_block_end; i++) nes_interp_step(&cpu);
        EXPECT_EQ(cpu.pc, 0xB000);
        EXPECT_EQ(cpu.flag_i, 1);
        uint8_t s = cpu.s;
        EXPECT_EQ(ram[0x100 + uint8_t(s + 3)], c.resume >> 8);
        EXPECT_EQ(ram[0x100 + uint8_t(s + 2)], c.resume & 0xFF);
        EXPECT_EQ(ram[0x100 + uint8_t(s + 1)], 0x20);  // I was clear when it was taken
    }
}

// ---- game hooks -------------------------------------------------------------------------

namespace {

struct hook_run {
    std::vector<uint8_t> ram;
    uint32_t marks;
    uint64_t cycles;
};

// Runs tests/roms/mmc1_hooks.s with the bank lists it reads from RAM and the given cheat
// values (invincible, infinite lives, infinite gas, stage select).
hook_run run_hooks(std::vector<uint8_t> banks_at_8000, bool call_bank7,
                   std::vector<uint8_t> banks_at_c000, std::vector<uint8_t> cheats) {
    load_rom_or_fail(test_rom_path("mmc1_hooks"));
    power_on_with(0);
    for (size_t i = 0; i < cheats.size(); i++) nes_cheats[i] = cheats[i];
    banks_at_8000.push_back(0xFF);
    banks_at_c000.push_back(0xFF);
    for (size_t i = 0; i < banks_at_8000.size(); i++) ram[0x300 + i] = banks_at_8000[i];
    ram[0x310] = call_bank7;
    for (size_t i = 0; i < banks_at_c000.size(); i++) ram[0x320 + i] = banks_at_c000[i];
    stop_pc = 0xBF00;
    fake_slot f(0, stop_at);  // bank 0 at $8000 ends the fixture in phase B
    run_machine(FRAME_CAP);
    EXPECT_EQ(nes_cpu_state.pc, 0xBF00);
    return {std::vector<uint8_t>(ram, ram + 0x800), nes_marks, nes_cpu_state.cycles};
}

}  // namespace

TEST(GameHooks, MarkersAndPatchesApplyOnlyWithTheirBankMapped) {
    const std::vector<uint8_t> all_on = {1, 1, 1, 7};
    hook_run on = run_hooks({2, 4, 6, 3}, true, {3, 7}, all_on);
    hook_run off = run_hooks({2, 4, 6, 3}, true, {3, 7}, {0, 0, 0, 0});

    // Markers: bank 2 $A402 and $A448, bank 7 $C9AC, whatever the cheats.
    EXPECT_EQ(on.marks, 0b111u);
    EXPECT_EQ(off.marks, 0b111u);
    EXPECT_EQ(on.ram[0x77], 2);  // the marked instructions themselves still run

    // Stage select writes stage 6 to $0031 before bank 4's $8000 runs, in no other bank.
    EXPECT_EQ(on.ram[0x54], 6);
    EXPECT_EQ(on.ram[0x52], 0xFF);
    EXPECT_EQ(on.ram[0x53], 0xFF);
    EXPECT_EQ(off.ram[0x54], 0xFF);

    // Infinite gas: bank 6 $89A0 returns at once.
    EXPECT_EQ(on.ram[0x5E], 0);
    EXPECT_EQ(on.ram[0x5A], 1);
    EXPECT_EQ(off.ram[0x5E], 1);

    // Infinite lives: the DEC at bank 7 $CB15 does nothing (phase A and phase B), but
    // the same address with bank 3 at $C000 decrements.
    EXPECT_EQ(on.ram[0x487], 0x00);
    EXPECT_EQ(off.ram[0x487], 0xFE);
    EXPECT_EQ(on.ram[0x483], 0xFF);

    // Invincible: bank 7 $F9C2 returns at once; with bank 3 there it runs.
    EXPECT_EQ(on.ram[0x497], 0);
    EXPECT_EQ(off.ram[0x497], 2);
    EXPECT_EQ(on.ram[0x493], 1);

    // Cycles: the return patches cost 6 instead of the subroutine (gas: INX 2 + INC 5 +
    // RTS 6 once; invincible: LDA 3 + INC 6 + RTS 6, twice); the skip costs what the DEC did.
    EXPECT_EQ(off.cycles - on.cycles, 7u + 2u * 9u);
}

TEST(GameHooks, OtherBanksAtTheHookAddressesSetNothing) {
    hook_run r = run_hooks({3}, false, {3}, {1, 1, 1, 7});
    EXPECT_EQ(r.marks, 0u);
    EXPECT_EQ(r.ram[0x53], 0xFF);   // no stage write
    EXPECT_EQ(r.ram[0x5B], 1);      // no early return
    EXPECT_EQ(r.ram[0x483], 0xFF);  // no skip
    EXPECT_EQ(r.ram[0x493], 1);     // no early return
    EXPECT_EQ(r.ram[0x73], 1);
}

// ---- clocks -----------------------------------------------------------------------------

TEST(RunLoop, RegionOptionChoosesTheClocks) {
    load_blank(2);  // an NTSC header
    power_on_with(0, 1);
    EXPECT_EQ(nes_cart_state.pal, 1);
    EXPECT_EQ(nes_cpu_hz(), 1662607.0);
    EXPECT_EQ(nes_frame_hz(), 50.007);
    power_on_with(0, 0);
    EXPECT_EQ(nes_cpu_hz(), 1789773.0);
    EXPECT_EQ(nes_frame_hz(), 60.0988);
}
