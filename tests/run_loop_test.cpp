// The run loop: dispatch between generated code and the interpreter, safe points and
// stopping, interrupt entry, the game's marker and patch hooks, and the clocks.
//
// Stop conditions are driven by the test itself: fake bank functions installed in
// nes_recomp_table (restored to null afterwards) see every block entry in their half and
// can set `quit`, and safe functions queued before nes_run run at its first check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
#include "runtime/state.h"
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
        run_machine(FRAME_CAP, RUN_WITH_QUIT_SET);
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

// Idle loops (a jump or branch to itself, a read of RAM or of the picture unit's status
// and a branch back) do the same thing on every pass until a poll or, for the status,
// the picture unit's next dot with work; the loop that runs blocks back to back skips
// such passes. Everything must come out as when every pass runs: the watch (of a RAM
// byte nothing touches) runs them one by one. Compared at every frame: the clock, the
// counts of instructions and blocks, the counter the program keeps, A and the flags; and
// the clock in a safe function that every frame callback asks for. The callback also sets
// the RAM byte that one loop waits on.
TEST(RunLoop, SkippedIdlePassesCountAndTimeLikeEveryPass) {
    struct frame {
        uint64_t cycles, instructions, blocks;
        uint8_t counter, a, p;
        bool operator==(const frame&) const = default;
    };
    struct idle_case {
        const char* name;
        std::vector<uint8_t> loop;  // at $9000, a page without the game's hooks
        bool nmi;                   // the NMI handler counts in $11
    };
    const idle_case cases[] = {
        {"jmp to itself", {0x4C, 0x00, 0x90}, true},
        {"branch to itself", {0xA9, 0x00, 0xF0, 0xFE}, true},                  // lda #0; beq *
        // lda $10; beq; inc $11; lda #0; sta $10; jmp: leaves the wait when the callback sets $10
        {"RAM read and branch back", {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x11, 0xA9, 0x00, 0x85, 0x10, 0x4C, 0x00, 0x90}, false},
        {"vblank poll", {0x2C, 0x02, 0x20, 0x10, 0xFB, 0xE6, 0x11, 0x4C, 0x00, 0x90}, false},
        // bit $2002; bpl; inc $11; jmp: with rendering on, sprite 0 over an opaque tile
        {"sprite-0 poll", {0x2C, 0x02, 0x20, 0x50, 0xFB, 0xE6, 0x11, 0x2C, 0x02, 0x20, 0x70, 0xFB, 0x4C, 0x00, 0x90}, false},
        // Loops on $2002 entered after a delay, so that once a frame the first read finds
        // vertical blank set (and clears it), and the next pass leaves. A compare sets N
        // from A - m, not from the flag: lda #$DE; delay; L: cmp $2002 ($DE while the
        // flag is set: the sprite-0 hit and the latch's $1E below it); beq L; inc $11; jmp
        {"compare with the status", {0xA9, 0xDE, 0xA2, 0xC8, 0xCA, 0xD0, 0xFD, 0xCD, 0x02, 0x20, 0xF0, 0xFB,
                                     0xE6, 0x11, 0x4C, 0x00, 0x90}, false},
        // The same with X and Y: a compare of a register, whatever register, is no status
        // read. ldx #$DE; ldy #$C8; dey; bne; L: cpx $2002; beq L; inc $11; jmp, and with
        // the registers the other way round.
        {"X compared with the status", {0xA2, 0xDE, 0xA0, 0xC8, 0x88, 0xD0, 0xFD, 0xEC, 0x02, 0x20, 0xF0, 0xFB,
                                        0xE6, 0x11, 0x4C, 0x00, 0x90}, false},
        {"Y compared with the status", {0xA0, 0xDE, 0xA2, 0xC8, 0xCA, 0xD0, 0xFD, 0xCC, 0x02, 0x20, 0xF0, 0xFB,
                                        0xE6, 0x11, 0x4C, 0x00, 0x90}, false},
        // delay; L: bit $2002; bmi L (back only while the flag was set); inc $11; jmp
        {"status read that found the flag set", {0xA2, 0xC8, 0xCA, 0xD0, 0xFD, 0x2C, 0x02, 0x20, 0x30, 0xFB,
                                                 0xE6, 0x11, 0x4C, 0x00, 0x90}, false},
    };
    for (const idle_case& c : cases) for (int slowdown = 0; slowdown <= 1; slowdown++) {
        SCOPED_TRACE(std::string(c.name) + (slowdown ? ", slowdown removal on" : ""));
        auto run = [&c, slowdown](int32_t watch_addr) {
            load_blank(2);
            // reset: lda #$80 or #0; sta $2000; lda #$1E; sta $2001; jmp $9000. NMI: inc $11; rti.
            poke(0x8000, {0xA9, uint8_t(c.nmi ? 0x80 : 0x00), 0x8D, 0x00, 0x20, 0xA9, 0x1E, 0x8D, 0x01, 0x20,
                          0x4C, 0x00, 0x90});
            poke(0x9000, c.loop);
            poke(0xA000, {0xE6, 0x11, 0x40});
            poke(0xFFFA, {0x00, 0xA0, 0x00, 0x80, 0x00, 0xB0});
            nes_options_t o{};
            o.interpret = 1;
            o.watch_addr = watch_addr;
            nes_power_on(&o);
            reset_counters();
            // Sprite 0 at (100, 50) over the background of tile 0, made opaque.
            for (int i = 0; i < 16; i++) nes_bus_state.chr_window[0][i] = 0xFF;
            uint64_t size = 0;
            nes_ppu_t* p = nes_ppu_state(&size);
            std::memset(p->oam, 0xF0, sizeof p->oam);
            p->oam[0] = 50, p->oam[1] = 0, p->oam[2] = 0, p->oam[3] = 100;
            std::vector<frame> frames;
            static std::vector<uint64_t> safe_cycles;
            safe_cycles.clear();
            test_frame_hook = [&frames, slowdown] {
                const nes_stats_t& s = nes_stats_state;
                const nes_cpu_t& c = nes_cpu_state;
                frames.push_back({c.cycles, s.interpreted_instructions, s.interpreted_blocks, ram[0x11], c.a, nes_get_p(&c)});
                nes_ppu_set_overclock(slowdown);  // as the host does every frame
                ram[0x10] = 1;
                nes_at_safe_point([](void*) { safe_cycles.push_back(nes_cpu_state.cycles); }, nullptr);
                if (frames.size() == 6) nes_cpu_state.quit = 1;
            };
            run_machine(FRAME_CAP);
            test_frame_hook = nullptr;
            for (uint64_t c : safe_cycles) frames.push_back({c, 0, 0, 0, 0, 0});
            return frames;
        };
        const std::vector<frame> skipped = run(-1), every_pass = run(0x7FF);
        ASSERT_EQ(skipped.size(), 12u);  // 6 frames, then the clock in the 6 safe functions
        EXPECT_TRUE(skipped == every_pass);
        EXPECT_GE(skipped[5].counter, 4);
        EXPECT_GT(skipped[5].instructions, 5000u) << "the loop should have made thousands of passes";
    }
}

// An IRQ held raised (the audio unit's frame interrupt, never acknowledged) whose handler
// only returns: the storm's passes before each deadline are added at once. The run must be
// the run that makes every pass, which is the same program with its handler where the game
// tables put a marker (bank 7 at $C9AC, where nothing is skipped): the clock, the
// counters and work RAM (the stack included) at every frame callback.
TEST(RunLoop, InterruptStormPassesCountAndTimeLikeEveryPass) {
    struct frame {
        uint64_t cycles, instructions, blocks;
        std::vector<uint8_t> ram;
        bool operator==(const frame&) const = default;
    };
    auto run = [](uint16_t handler) {
        load_blank(8);  // bank 7 fixed at $C000
        // reset: lda #$80; sta $2000; cli; main: inc $12; jmp main. NMI: inc $11; rti.
        poke_bank(0, 0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x58, 0xE6, 0x12, 0x4C, 0x06, 0x80});
        poke_bank(0, 0xA000, {0xE6, 0x11, 0x40});
        poke_bank(7, handler, {0x40});
        poke_bank(7, 0xFFFA, {0x00, 0xA0, 0x00, 0x80, uint8_t(handler), uint8_t(handler >> 8)});
        nes_options_t o{};
        o.interpret = 1;
        o.watch_addr = -1;
        nes_power_on(&o);
        reset_counters();
        std::vector<frame> frames;
        test_frame_hook = [&frames] {
            const nes_stats_t& s = nes_stats_state;
            frames.push_back({nes_cpu_state.cycles, s.interpreted_instructions, s.interpreted_blocks,
                              std::vector<uint8_t>(ram, ram + 2048)});
            if (frames.size() == 6) nes_cpu_state.quit = 1;
        };
        run_machine(FRAME_CAP);
        test_frame_hook = nullptr;
        return frames;
    };
    const std::vector<frame> skipped = run(0xC9B0), every_pass = run(0xC9AC);
    ASSERT_EQ(skipped.size(), 6u);
    EXPECT_TRUE(skipped == every_pass);
    EXPECT_GE(skipped[5].ram[0x11], 5) << "NMIs are taken in the storm";
    EXPECT_GT(skipped[5].blocks - skipped[2].blocks, 3000u) << "the storm should have made thousands of passes";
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
    EXPECT_EQ(cpu.deadline, nes_ppu_next_poll());
}

TEST_F(Interrupts, PollResultContract) {
    nes_cpu_t& cpu = nes_cpu_state;
    cpu.pc = 0x4321;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 0);  // nothing to do: pc untouched
    EXPECT_EQ(cpu.pc, 0x4321);

    // A safe point alone: pc = resume, nothing pushed.
    cpu.safe_point = 1;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 1);
    EXPECT_EQ(cpu.pc, 0x1234);
    EXPECT_EQ(cpu.s, s0);

    // A pending NMI is taken first, so that the safe point finds the machine where it
    // would be without it.
    cpu.nmi_pending = 1;
    EXPECT_EQ(nes_poll(&cpu, 0x1234), 1);
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.s, static_cast<uint8_t>(s0 - 3));
    EXPECT_EQ(stacked(0), 0x12);
    EXPECT_EQ(stacked(1), 0x34);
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

        // Masked: the poll at a block end leaves pc alone and the deadline at the next line
        // it polls at.
        cpu.flag_i = 1;
        cpu.pc = 0x9000;
        cpu.deadline = 0;
        EXPECT_EQ(nes_interp_step(&cpu), 1);
        EXPECT_EQ(cpu.pc, 0x9000);
        EXPECT_EQ(cpu.deadline, nes_ppu_next_poll());
        EXPECT_EQ(cpu.s, 0xF0);

        // The flag clears inside the block; the IRQ is taken at its end, before the deadline.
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

// ---- a masked interrupt released: against the rule of polling at every block end -------
//
// A poll that finds the IRQ line raised behind the I flag does not make every later block
// end poll; CLI, PLP and RTI ask for the one poll that matters instead. The reference is
// the plain rule, modelled here: every poll that found the line raised left the deadline
// at 0, so each block end polled again until the line dropped or the interrupt was taken
// (any other poll's deadline is the run loop's: the next line, or the rise of the line).
// Programs that hold the frame interrupt masked and then release it, at release times
// swept in 5-cycle steps across the moment the interrupt rises and far past it, must take
// the interrupt at the same cycle from the same place under both.

namespace {

constexpr uint16_t IRQ_HANDLER = 0xB000;
constexpr uint16_t SPIN = 0x8100;  // jmp SPIN
constexpr uint64_t CYCLE_CAP = 200000;

struct irq_entry {
    uint64_t cycles = 0;    // after the entry's 7 cycles
    uint16_t resume = 0;    // the address pushed
    uint64_t released = 0;  // cycles when the releasing instruction began
    bool raised_at_release = false;  // the line as the audio unit's last catch-up left it
};

// The plain rule's poll; returns the next deadline. NMI stays off in these programs.
uint64_t plain_rule_poll(nes_cpu_t& c) {
    nes_ppu_sync();
    nes_apu_sync();
    const uint64_t deadline = std::min(nes_ppu_next_event(), nes_apu_next_irq());
    EXPECT_EQ(c.nmi_pending, 0);
    if (!nes_apu_irq()) return deadline;
    if (!c.flag_i) {
        nes_push(&c, static_cast<uint8_t>(c.pc >> 8));
        nes_push(&c, static_cast<uint8_t>(c.pc));
        nes_push(&c, nes_get_p(&c) | 0x20);
        c.flag_i = 1;
        c.pc = nes_vector(0xFFFE);
        c.cycles += 7;
    }
    return 0;
}

// Runs the program at $8000 from power-on until the interrupt handler is entered. The
// plain rule drives the interpreter with its own deadline (the CPU record's stays out of
// reach, except that a register write setting it to 0 asks the model for a poll too).
irq_entry run_until_irq(bool plain_rule, uint16_t release_pc) {
    power_on_with(1);
    nes_cpu_t& c = nes_cpu_state;
    irq_entry e;
    uint64_t deadline = 0;
    while (c.cycles < CYCLE_CAP) {
        if (c.pc == release_pc && e.released == 0) {
            e.released = c.cycles;
            e.raised_at_release = nes_apu_irq();
        }
        if (plain_rule) c.deadline = ~0ull;
        const int block_end = nes_interp_step(&c);
        if (plain_rule) {
            if (c.deadline == 0) deadline = 0;
            if (block_end && c.cycles >= deadline) deadline = plain_rule_poll(c);
        }
        if (c.pc == IRQ_HANDLER) {
            e.cycles = c.cycles;
            e.resume = static_cast<uint16_t>(ram[0x100 + uint8_t(c.s + 2)] | ram[0x100 + uint8_t(c.s + 3)] << 8);
            return e;
        }
    }
    ADD_FAILURE() << "no interrupt within " << CYCLE_CAP << " cycles";
    return e;
}

// Assembles into `code`: ldx/ldy and a dey/bne, dex/bne loop that runs `n` (1 or more)
// dey/bne passes, about 5n cycles.
void delay_loop(std::vector<uint8_t>& code, int n) {
    const int hi = (n - 1) / 256 + 1, lo = n - 256 * (hi - 1);  // lo 256 runs as 0
    code.insert(code.end(), {0xA2, uint8_t(hi), 0xA0, uint8_t(lo & 0xFF), 0x88, 0xD0, 0xFD, 0xCA, 0xD0, 0xFA});
}

enum release_kind { RELEASE_CLI, RELEASE_PLP, RELEASE_RTI };

// sei; the frame interrupt allowed; what the release pulls; the delay; the release; spin.
// Returns the address of the releasing instruction.
uint16_t poke_masked_wait(release_kind kind, int passes) {
    std::vector<uint8_t> code = {0x78, 0xA9, 0x00, 0x8D, 0x17, 0x40};  // sei; lda #0; sta $4017
    if (kind == RELEASE_PLP) code.insert(code.end(), {0xA9, 0x00, 0x48});  // status $00
    if (kind == RELEASE_RTI)
        code.insert(code.end(), {0xA9, SPIN >> 8, 0x48, 0xA9, SPIN & 0xFF, 0x48, 0xA9, 0x00, 0x48});
    delay_loop(code, passes);
    const uint16_t release = static_cast<uint16_t>(0x8000 + code.size());
    code.push_back(kind == RELEASE_CLI ? 0x58 : kind == RELEASE_PLP ? 0x28 : 0x40);
    code.insert(code.end(), {0x4C, SPIN & 0xFF, SPIN >> 8});
    poke(0x8000, code);
    poke(SPIN, {0x4C, SPIN & 0xFF, SPIN >> 8});
    return release;
}

}  // namespace

TEST_F(Interrupts, MaskedIrqReleasedByCliPlpOrRtiIsTakenWhereEveryBlockEndPollingTakesIt) {
    // The frame interrupt rises 29,829 cycles after the $4017 write, near pass 5966 of the
    // delay; pass 9000 holds it masked for about 130 lines.
    std::vector<int> passes;
    for (int n = 5900; n <= 6030; n++) passes.push_back(n);
    for (int n : {9000, 9001, 9002, 9013, 9022}) passes.push_back(n);
    for (release_kind kind : {RELEASE_CLI, RELEASE_PLP, RELEASE_RTI}) {
        int at_release = 0, later = 0;
        for (int n : passes) {
            SCOPED_TRACE("release kind " + std::to_string(kind) + ", " + std::to_string(n) + " passes");
            const uint16_t release = poke_masked_wait(kind, n);
            const irq_entry plain = run_until_irq(true, release);
            const irq_entry now = run_until_irq(false, release);
            EXPECT_EQ(now.cycles, plain.cycles);
            EXPECT_EQ(now.resume, plain.resume);
            ASSERT_NE(now.released, 0u);
            // Taken at the block end of the release (the interrupt had been seen), or later.
            if (now.cycles <= now.released + 6 + 3 + 7) at_release++;
            else later++;
        }
        // The sweep covers both: an interrupt that waited masked, and one that rose after
        // the last poll before the release or after the release itself.
        EXPECT_GT(at_release, 0);
        EXPECT_GT(later, 0);
    }
}

// Reading $4015 lowers the frame interrupt without asking for a poll. Here the line drops
// that way while a poll had seen it raised, the DMC interrupt rises in the catch-up of a
// second read a few instructions later, and CLI follows: no poll has seen the line since
// the first read, but the rise was due by the deadline, so the block end of the CLI polls
// and takes it, as polling at every block end does. The first read, swept across the end
// of the DMC sample, makes the second catch the rise on some runs.
TEST_F(Interrupts, MaskedIrqAcknowledgedBy4015ReadAndRaisedAgainBeforeCli) {
    int raised_at_read = 0;  // runs where the second read raised the line
    for (int n = 6900; n <= 6970; n++) {
        SCOPED_TRACE(std::to_string(n) + " passes");
        std::vector<uint8_t> code = {
            0x78, 0xA9, 0x00, 0x8D, 0x17, 0x40,  // sei; lda #0; sta $4017: frame interrupt allowed
            0xA9, 0x8F, 0x8D, 0x10, 0x40,        // lda #$8F; sta $4010: DMC interrupt on, fastest rate
            0xA9, 0x05, 0x8D, 0x13, 0x40,        // lda #5; sta $4013: 81 bytes from $C000
            0xA9, 0x10, 0x8D, 0x15, 0x40,        // lda #$10; sta $4015: start, about 34,600 cycles
        };
        delay_loop(code, n);                      // past the frame interrupt, near the sample's end
        code.insert(code.end(), {0xAD, 0x15, 0x40});            // lda $4015: frame interrupt lowered
        const uint16_t next = static_cast<uint16_t>(0x8000 + code.size() + 3);
        code.insert(code.end(), {0x4C, uint8_t(next & 0xFF), uint8_t(next >> 8)});  // jmp next
        code.insert(code.end(), {0xA0, 0x06, 0x88, 0xD0, 0xFD});  // ldy #6; dey; bne: 30 cycles
        const uint16_t release = static_cast<uint16_t>(0x8000 + code.size() + 3);
        code.insert(code.end(), {0xAD, 0x15, 0x40, 0x58, 0x4C, SPIN & 0xFF, SPIN >> 8});  // lda $4015; cli; jmp
        poke(0x8000, code);
        poke(SPIN, {0x4C, SPIN & 0xFF, SPIN >> 8});
        const irq_entry plain = run_until_irq(true, release);
        const irq_entry now = run_until_irq(false, release);
        EXPECT_EQ(now.cycles, plain.cycles);
        EXPECT_EQ(now.resume, plain.resume);
        // Taken at the block end of the CLI: cli, jmp (5 cycles), then the entry's 7.
        if (now.raised_at_release) {
            raised_at_read++;
            EXPECT_EQ(now.cycles, now.released + 5 + 7);
        }
    }
    EXPECT_GT(raised_at_read, 0);
}

// With slowdown removal on, the run loop does not poll in the extra lines for an audio
// interrupt (the audio unit does not hear their time); the interrupts must still be taken
// where polling at every block end takes them. The frame interrupt and a DMC sample that
// restarts from its handler rise at many places around the extra lines of five frames,
// with a start delay swept in 5-cycle steps; some are taken on the pre-render line, having
// come due while the extra lines ran.
TEST_F(Interrupts, WithSlowdownRemovalAudioInterruptsAreTakenWhereEveryBlockEndPollingTakesThem) {
    struct entry {
        uint64_t cycles;
        int32_t scanline;
        bool operator==(const entry&) const = default;
    };
    int after_extra_lines = 0;
    for (int n = 5880; n <= 5960; n += 4) {
        SCOPED_TRACE(std::to_string(n) + " delay passes");
        // cli; the delay; DMC interrupt on at the fastest rate, 17 bytes from $C000,
        // started; the frame interrupt allowed; spin. The handler acknowledges both and
        // starts the sample again.
        std::vector<uint8_t> code = {0x58};
        delay_loop(code, n);
        code.insert(code.end(), {0xA9, 0x8F, 0x8D, 0x10, 0x40, 0xA9, 0x01, 0x8D, 0x13, 0x40, 0xA9, 0x10,
                                 0x8D, 0x15, 0x40, 0xA9, 0x00, 0x8D, 0x17, 0x40, 0x4C, SPIN & 0xFF, SPIN >> 8});
        auto run = [this, &code](bool every_block_end) {
            SetUp();
            poke(0x8000, code);
            poke(SPIN, {0x4C, SPIN & 0xFF, SPIN >> 8});
            poke(IRQ_HANDLER, {0x48, 0xAD, 0x15, 0x40, 0xA9, 0x10, 0x8D, 0x15, 0x40, 0x68, 0x40});
            nes_ppu_set_overclock(1);
            nes_cpu_t& c = nes_cpu_state;
            std::vector<entry> entries;
            uint64_t size;
            const nes_ppu_t& ppu = *nes_ppu_state(&size);
            while (nes_ppu_frame_count() < 5) {
                if (every_block_end) c.deadline = 0;
                nes_interp_step(&c);
                if (c.pc == IRQ_HANDLER) entries.push_back({c.cycles, ppu.scanline});
            }
            return entries;
        };
        const std::vector<entry> polled = run(true), now = run(false);
        EXPECT_EQ(now, polled);
        EXPECT_GT(now.size(), 15u);
        const int32_t pre_render = 2 * 262 - 1;
        for (const entry& e : now) after_extra_lines += e.scanline == pre_render;
    }
    EXPECT_GT(after_extra_lines, 0);
}

// A safe point that takes a snapshot and restores it at once (what rewinding to the present
// does) asks for a poll at the next block end that the run without it does not make. That
// poll must change nothing, also when the frame interrupt rises just before or after it.
// The program starts the frame sequencer after a delay, swept in 5-cycle steps, that
// makes the interrupt rise from before the third frame's callback to a line after it;
// the I flag is clear, and the IRQ handler notes the count of the loop it interrupts.
// Compared with the run without: the clock at every callback and at every IRQ entry, and
// work RAM.
TEST(RunLoop, RestoringTheSnapshotJustTakenChangesNothingAroundAnInterrupt) {
    struct run_result {
        std::vector<uint64_t> callbacks, irqs;
        std::vector<uint8_t> ram;
        bool operator==(const run_result&) const = default;
    };
    int before_callback = 0, after_callback = 0;  // IRQ entries within a line of one
    for (int n = 5900; n <= 5940; n++) {
        SCOPED_TRACE(std::to_string(n) + " delay passes");
        auto run = [n](bool restore) {
            load_blank(2);
            // lda #$40; sta $4017 (no frame interrupt yet); lda #$80; sta $2000; cli;
            // lda $31; wait: cmp $31; beq wait (the first NMI); the delay;
            // lda #0; sta $4017 (the interrupt rises 29,829 cycles later); count: inc $20; jmp count
            std::vector<uint8_t> code = {0xA9, 0x40, 0x8D, 0x17, 0x40, 0xA9, 0x80, 0x8D, 0x00, 0x20,
                                         0x58, 0xA5, 0x31, 0xC5, 0x31, 0xF0, 0xFC};
            delay_loop(code, n);
            const uint16_t count = static_cast<uint16_t>(0x8000 + code.size() + 5);
            code.insert(code.end(), {0xA9, 0x00, 0x8D, 0x17, 0x40, 0xE6, 0x20, 0x4C, uint8_t(count), 0x80});
            poke(0x8000, code);
            poke(0xA000, {0xE6, 0x31, 0x40});  // NMI: inc $31; rti
            // IRQ: lda $4015 (acknowledge); lda #$40; sta $4017; ldx $30; lda $20; sta $0400,x;
            // inc $30; rti
            poke(0xB000, {0xAD, 0x15, 0x40, 0xA9, 0x40, 0x8D, 0x17, 0x40, 0xA6, 0x30, 0xA5, 0x20,
                          0x9D, 0x00, 0x04, 0xE6, 0x30, 0x40});
            poke(0xFFFA, {0x00, 0xA0, 0x00, 0x80, 0x00, 0xB0});
            power_on_with(0);
            static run_result r;
            static bool restoring;
            r = run_result{};
            restoring = restore;
            test_frame_hook = [] {
                r.callbacks.push_back(nes_cpu_state.cycles);
                if (r.callbacks.size() == 4) {
                    nes_cpu_state.quit = 1;
                } else if (restoring) {  // (a restore clears quit)
                    nes_at_safe_point(
                        [](void*) {
                            std::vector<uint8_t> image(nes_state_size());
                            nes_state_snapshot(image.data());
                            char msg[256];
                            EXPECT_TRUE(nes_state_restore(image.data(), image.size(), msg, sizeof msg)) << msg;
                        },
                        nullptr);
                }
            };
            // Every block is interpreted; the run loop first offers each to this slot.
            fake_slot note_irqs(0, [](nes_cpu_t* cpu) {
                if (cpu->pc == 0xB000) r.irqs.push_back(cpu->cycles);
                return 1;
            });
            run_machine(FRAME_CAP);
            test_frame_hook = nullptr;
            r.ram.assign(ram, ram + 2048);
            return r;
        };
        const run_result plain = run(false), restored = run(true);
        EXPECT_TRUE(plain == restored);
        ASSERT_EQ(plain.irqs.size(), 1u);
        ASSERT_EQ(plain.callbacks.size(), 4u);
        const int64_t from_callback = int64_t(plain.irqs[0]) - int64_t(plain.callbacks[2]);
        before_callback += from_callback < 0 && from_callback > -114;
        after_callback += from_callback > 0 && from_callback < 114;
    }
    EXPECT_GT(before_callback, 0);
    EXPECT_GT(after_callback, 0);
}

// A poll at the end of a pass of an idle loop may run the frame callback, which here
// changes the RAM byte the loop waits on and asks for a safe point: the passes after it
// are not skipped. The loop is entered at times swept in 5-cycle steps across more than
// two lines around the first frame's poll, so that on some runs its first pass ends in
// that poll; compared with the watch, which runs every pass: the clock at the callbacks
// and in the safe functions, the count the loop keeps and the instructions run.
TEST(RunLoop, IdlePassesAfterAPollThatChangesThingsAreNotSkipped) {
    static std::vector<uint64_t> seen;
    for (int n = 5440; n <= 5500; n++) {
        SCOPED_TRACE(std::to_string(n) + " delay passes");
        auto run = [n](int32_t watch_addr) {
            load_blank(2);
            std::vector<uint8_t> code;
            delay_loop(code, n);
            code.insert(code.end(), {0x4C, 0x00, 0x90});  // jmp idle
            poke(0x8000, code);
            // idle: lda $10; beq idle; inc $11; lda #0; sta $10; jmp idle
            poke(0x9000, {0xA5, 0x10, 0xF0, 0xFC, 0xE6, 0x11, 0xA9, 0x00, 0x85, 0x10, 0x4C, 0x00, 0x90});
            poke(0xFFFC, {0x00, 0x80});
            nes_options_t o{};
            o.interpret = 1;
            o.watch_addr = watch_addr;
            nes_power_on(&o);
            reset_counters();
            seen.clear();
            test_frame_hook = [] {
                seen.push_back(nes_cpu_state.cycles);
                seen.push_back(ram[0x11]);
                ram[0x10] = 1;
                nes_at_safe_point([](void*) { seen.push_back(nes_cpu_state.cycles); }, nullptr);
                if (test_frame_calls == 3) nes_cpu_state.quit = 1;
            };
            test_frame_calls = 0;
            run_machine(FRAME_CAP);
            test_frame_hook = nullptr;
            seen.push_back(nes_stats_state.interpreted_instructions);
            return seen;
        };
        const std::vector<uint64_t> skipped = run(-1), every_pass = run(0x7FF);
        EXPECT_EQ(skipped, every_pass);
        EXPECT_EQ(every_pass[7], 2u) << "the wait should have ended after the first two frames";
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
