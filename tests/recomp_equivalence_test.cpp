// The generated code against the interpreter on one ROM: the same scripted input once with
// every block interpreted and once with the ROM's generated bank functions, compared at
// every frame callback (cycles, registers, the 2 KiB of work RAM, the frame's sound) and in
// the final picture. The generated run must also really be native. On both paths, a run
// that saves states on the way must be the run that does not, and a run started from one
// of those states must go on like it.
//
// This file is built once per ROM, each time linked with that ROM's generated table:
//   RECOMP_ROM       the ROM file
//   RECOMP_FRAMES    frames to run
//   RECOMP_START_PC  where to start instead of the reset vector (nestest's automated run)
//   RECOMP_FIXTURE   1 for the game-like fixture: cheats switched on and off over the run,
//                    and checks that every patch and marker took effect
//   RECOMP_HOOKS     whether the game tables' hooks are expected in the generated code
//   RECOMP_SLOWDOWN  1: slowdown removal on and off by turns, a few frames each
//   RECOMP_NATIVE_PERCENT  the least share of the instructions that runs natively
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"

namespace {

// ---- the scripted run -------------------------------------------------------------------

struct frame_record {
    uint64_t frame;    // nes_ppu_frame_count at the callback
    uint64_t cycles;
    uint8_t regs[10];  // a, x, y, s and the six flags
    uint8_t ram[2048];
    uint64_t sound;    // FNV-1a of the samples taken since the previous callback
};

struct run_result {
    std::vector<frame_record> frames;
    std::vector<uint8_t> picture;        // the last frame's frame buffer
    uint64_t interpreted_instructions;   // at the last frame callback
    uint64_t recompiled_entries;
    std::vector<uint8_t> ram_at[3];      // RAM at frames 50, 100 (cheats go on) and 299
    uint32_t marks;
};

// Buttons by frame: a new pseudo-random pad every 5 frames.
uint8_t pad_for_frame(uint64_t frame) {
    uint32_t h = uint32_t(frame / 5) * 2654435761u;
    return uint8_t(h >> 24);
}

// The fixture's cheats by frame: all on for frames 100-299 (stage select on its last
// choice), stage select alone on choice 3 for 300-399, all off otherwise.
void cheats_for_frame(uint64_t frame) {
    std::memset(nes_cheats, 0, size_t(nes_cheat_count));
    if (frame >= 100 && frame < 300) {
        nes_cheats[0] = nes_cheats[1] = nes_cheats[2] = 1;
        nes_cheats[3] = 7;
    } else if (frame >= 300 && frame < 400) {
        nes_cheats[3] = 3;
    }
}

uint64_t hash_samples() {
    uint64_t h = 0xcbf29ce484222325ull;
    int16_t buf[2048];
    uint64_t n;
    while ((n = nes_apu_take_samples(buf, 2048)) != 0) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(buf);
        for (uint64_t i = 0; i < n * sizeof buf[0]; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

// Where the run saves a state at the callback of a frame (through a safe point, as the
// host does), and the file it starts from instead of power-on ("" for none).
struct run_plan {
    std::vector<uint64_t> save_at;
    std::string start_state;
};

std::string state_file_for(bool interpret, uint64_t frame) {
    return temp_dir() + (interpret ? "/interpreted-" : "/native-") + std::to_string(frame) + ".sav";
}

void save_here(void* path) {
    char msg[256];
    EXPECT_TRUE(nes_state_save(static_cast<const std::string*>(path)->c_str(), msg, sizeof msg)) << msg;
}

run_result run(bool interpret, const run_plan& plan = {}) {
    run_result r{};
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);
    nes_pad[0] = nes_pad[1] = 0;
    uint64_t size = 0;
    *nes_pads_state(&size) = nes_pads_t{};
    std::memset(nes_cheats, 0, sizeof nes_cheats);
    nes_marks = 0;
    load_rom_or_fail(RECOMP_ROM);
    nes_options_t o{};
    o.interpret = interpret;
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
    if (RECOMP_START_PC >= 0) nes_cpu_state.pc = uint16_t(RECOMP_START_PC);
    if (!plan.start_state.empty()) {
        char msg[256];
        EXPECT_TRUE(nes_state_load(plan.start_state.c_str(), msg, sizeof msg)) << msg;
        if (RECOMP_FIXTURE) cheats_for_frame(nes_ppu_frame_count());  // not part of a state
    }
    nes_stats_state = nes_stats_t{};

    std::vector<std::string> save_paths;
    for (uint64_t frame : plan.save_at) save_paths.push_back(state_file_for(interpret, frame));
    test_frame_hook = [&] {
        const nes_cpu_t& c = nes_cpu_state;
        const uint64_t frame = nes_ppu_frame_count();
        frame_record f{frame, c.cycles, {c.a, c.x, c.y, c.s, c.flag_c, c.flag_z, c.flag_i, c.flag_d, c.flag_v, c.flag_n},
                       {}, hash_samples()};
        std::memcpy(f.ram, nes_bus_state.ram, sizeof f.ram);
        r.frames.push_back(f);
        for (size_t i = 0; i < plan.save_at.size(); i++)
            if (plan.save_at[i] == frame) nes_at_safe_point(save_here, &save_paths[i]);
        if (RECOMP_FIXTURE) {
            cheats_for_frame(frame);
            r.marks |= nes_marks;
            nes_marks = 0;
            const int snap = frame == 50 ? 0 : frame == 100 ? 1 : frame == 299 ? 2 : -1;
            if (snap >= 0) r.ram_at[snap].assign(nes_bus_state.ram, nes_bus_state.ram + 2048);
        }
        nes_pad[0] = pad_for_frame(frame);
        if (RECOMP_SLOWDOWN) nes_ppu_set_overclock(int(frame / 7 % 2));
        if (frame >= uint64_t(RECOMP_FRAMES)) {
            const uint8_t* fb = nes_ppu_framebuffer();
            r.picture.assign(fb, fb + 240 * 256);
            r.interpreted_instructions = nes_stats_state.interpreted_instructions;
            nes_cpu_state.quit = 1;
        }
        // A run that stops producing frames fails on the frame count below instead of hanging.
        if (frame > uint64_t(RECOMP_FRAMES) + 10) nes_cpu_state.quit = 1;
    };
    nes_run();
    test_frame_hook = nullptr;
    r.recompiled_entries = nes_stats_state.recompiled_entries;
    return r;
}

std::string first_difference(const frame_record& a, const frame_record& b) {
    char msg[160];
    if (a.frame != b.frame) {
        std::snprintf(msg, sizeof msg, "frame %" PRIu64 " vs %" PRIu64, a.frame, b.frame);
        return msg;
    }
    if (a.cycles != b.cycles) {
        std::snprintf(msg, sizeof msg, "cycles %" PRIu64 " vs %" PRIu64, a.cycles, b.cycles);
        return msg;
    }
    static const char* const regs[10] = {"a", "x", "y", "s", "C", "Z", "I", "D", "V", "N"};
    for (int i = 0; i < 10; i++) {
        if (a.regs[i] == b.regs[i]) continue;
        std::snprintf(msg, sizeof msg, "%s %02X vs %02X", regs[i], a.regs[i], b.regs[i]);
        return msg;
    }
    for (int i = 0; i < 2048; i++) {
        if (a.ram[i] == b.ram[i]) continue;
        std::snprintf(msg, sizeof msg, "RAM $%03X %02X vs %02X", i, a.ram[i], b.ram[i]);
        return msg;
    }
    if (a.sound != b.sound) return "sound";
    return "";
}

// ---- tests ------------------------------------------------------------------------------

TEST(RecompEquivalence, GeneratedCodeMatchesTheInterpreterFrameByFrame) {
    const run_result interp = run(true);
    const run_result native = run(false);
    ASSERT_EQ(interp.frames.size(), size_t(RECOMP_FRAMES));
    ASSERT_EQ(native.frames.size(), size_t(RECOMP_FRAMES));
    for (size_t i = 0; i < interp.frames.size(); i++) {
        const std::string diff = first_difference(interp.frames[i], native.frames[i]);
        ASSERT_EQ(diff, "") << "first difference at frame " << i + 1 << " (interpreted vs generated)";
    }
    EXPECT_TRUE(interp.picture == native.picture) << "final pictures differ";

    // Really native: the interpreted run's instructions all ran, the generated run's
    // interpreted ones are what the generated code did not cover.
    EXPECT_EQ(interp.recompiled_entries, 0u);
    EXPECT_GT(native.recompiled_entries, 0u);
    const double share = 1.0 - double(native.interpreted_instructions) / double(interp.interpreted_instructions);
    std::printf("%s: %.1f%% of %" PRIu64 " instructions ran natively (%" PRIu64 " generated-code calls)\n",
                RECOMP_ROM, 100.0 * share, interp.interpreted_instructions, native.recompiled_entries);
    RecordProperty("native_percent", int(100.0 * share));
    EXPECT_GT(share, RECOMP_NATIVE_PERCENT / 100.0);

    if (RECOMP_FIXTURE) {
        // The cheats reached both paths alike (RAM is equal); here they must have acted.
        const auto& before = native.ram_at[0];
        const auto& on = native.ram_at[1];
        const auto& later = native.ram_at[2];
        ASSERT_EQ(later.size(), 2048u);
        const int lives = 0x480, gas_bank5 = 0x65, gas_bank6 = 0x66, hits = 0x1B, stage = 0x31,
                  stage_seen_bank4 = 0x4C;
        EXPECT_NE(before[gas_bank6], on[gas_bank6]) << "without the cheat the gas routine runs";
        EXPECT_NE(before[hits], on[hits]) << "without the cheat the hit routine runs";
        EXPECT_NE(before[lives], on[lives]) << "without the cheat lives are lost";
        EXPECT_EQ(on[gas_bank6], later[gas_bank6]) << "infinite gas returned at once";
        EXPECT_NE(on[gas_bank5], later[gas_bank5]) << "the same code in another bank is not patched";
        EXPECT_EQ(on[hits], later[hits]) << "invincible returned at once";
        EXPECT_EQ(on[lives], later[lives]) << "infinite lives skipped the decrement";
        EXPECT_EQ(later[stage], 6) << "stage select wrote the last stage's number";
        EXPECT_EQ(later[stage_seen_bank4], 6) << "bank 4's $8000 read the written stage";
        EXPECT_EQ(native.marks, 7u) << "all three markers were reached";
        // The masked frame interrupt was released each way, and taken after each release.
        const int irq_count = 0x18, released = 0x53;
        const char* const ways[] = {"CLI", "PLP", "RTI"};
        for (int way = 0; way < 3; way++) EXPECT_GT(later[released + way], 0) << ways[way];
        EXPECT_EQ(later[irq_count], uint8_t(later[released] + later[released + 1] + later[released + 2]));
    }
}

// A state saved at a frame callback (several times over the run) changes nothing: every
// frame of the run equals the run that does not save, on either path. And a run started
// from one of those files goes on exactly like the run that saved it.
TEST(RecompEquivalence, SavingChangesNothingAndAStateGoesOnLikeItsRun) {
    const uint64_t last = RECOMP_FRAMES;
    const std::vector<uint64_t> saves = {2, last / 3, last / 2 + 1, last - 10};
    for (bool interpret : {true, false}) {
        SCOPED_TRACE(interpret ? "interpreted" : "generated code");
        const run_result plain = run(interpret);
        const run_result saving = run(interpret, {saves, ""});
        ASSERT_EQ(saving.frames.size(), plain.frames.size());
        for (size_t i = 0; i < plain.frames.size(); i++) {
            const std::string diff = first_difference(plain.frames[i], saving.frames[i]);
            ASSERT_EQ(diff, "") << "first difference at frame " << i + 1 << " (without saves vs with)";
        }
        EXPECT_TRUE(plain.picture == saving.picture) << "final pictures differ";

        const uint64_t from = saves[2];
        const run_result loaded = run(interpret, {{}, state_file_for(interpret, from)});
        ASSERT_EQ(loaded.frames.size(), plain.frames.size() - from);
        for (size_t i = 0; i < loaded.frames.size(); i++) {
            const std::string diff = first_difference(plain.frames[from + i], loaded.frames[i]);
            ASSERT_EQ(diff, "") << "first difference at frame " << from + i + 1 << " (the run vs its state)";
        }
        EXPECT_TRUE(plain.picture == loaded.picture) << "final pictures differ";
    }
}

TEST(RecompEquivalence, HooksAreCompiledInOnlyWhereTheGameTablesFit) {
    EXPECT_EQ(nes_recomp_hooks, bool(RECOMP_HOOKS));
}

}  // namespace
