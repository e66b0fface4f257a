// Golden runs: a few ROMs run headless in the interpreter for a fixed number of frames, and
// everything they produce is hashed and compared with values recorded earlier. The
// picture and audio units carry fast paths (bulk-skipped quiet cycles, skipped idle dots)
// whose results must equal plain stepping to the last bit; any drift in a frame, a sample
// or a byte of the final records shows up here.
//
// Three hashes per run, so a failure says where the drift is:
//   picture — every frame's frame buffer, taken at the start of vertical blank;
//   sound   — every audio sample, drained once per frame and once at the end;
//   state   — final work RAM, the picture- and audio-unit records and the CPU's cycles.
// A fourth, where pinned, hashes how many samples each frame found: what the host feeds
// its audio stream per frame, which the audio unit's catch-ups decide.
// The constants are the reference, recorded from plain cycle-by-cycle behaviour: a
// failure here is a fault to find, not a figure to update. Only a deliberate change of
// behaviour, explained where it is made, records new values (the failure prints them).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

// 64-bit FNV-1a.
struct fnv1a {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    }
};

// Input by frame number: none, or a walk through the d-pad and buttons that the
// save-state fixture turns into sprite, scroll and sound changes.
enum input_kind { NO_INPUT, WALK };
uint8_t pad_for_frame(input_kind kind, uint64_t frame) {
    static constexpr uint8_t WALK_PADS[8] = {
        NES_BUTTON_RIGHT, NES_BUTTON_RIGHT | NES_BUTTON_A, NES_BUTTON_DOWN, 0,
        NES_BUTTON_LEFT | NES_BUTTON_B, NES_BUTTON_UP, NES_BUTTON_START, NES_BUTTON_SELECT | NES_BUTTON_A};
    return kind == WALK ? WALK_PADS[(frame / 7) % 8] : 0;
}

struct golden_case {
    const char* label;
    const char* rom;  // under tests/data when public, else a built fixture name
    bool public_rom;
    int frames;
    bool overclock;   // slowdown removal on for every frame
    bool pal;         // PAL timing instead of the cartridge's NTSC
    input_kind input;
    uint64_t picture, sound, state;
    uint64_t chunks;  // 0: not pinned (see CASES)
};

// gtest prints the parameter of a failing case; the label says all that is needed.
void PrintTo(const golden_case& c, std::ostream* os) { *os << c.label; }

struct golden_result {
    uint64_t picture, sound, state, chunks;
};

void drain_samples(fnv1a& sound, fnv1a& chunks) {
    int16_t buf[4096];
    uint64_t n, total = 0;
    while ((n = nes_apu_take_samples(buf, 4096)) != 0) {
        sound.add(buf, n * sizeof buf[0]);
        total += n;
    }
    chunks.add(&total, sizeof total);
}

golden_result run_golden(const golden_case& c) {
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);  // nothing else clears it
    nes_pad[0] = nes_pad[1] = 0;
    uint64_t size = 0;
    *nes_pads_state(&size) = nes_pads_t{};
    load_rom_or_fail(c.public_rom ? test_data_path(c.rom) : test_rom_path(c.rom));
    nes_options_t o{};
    o.interpret = 1;
    o.watch_addr = -1;
    o.pal = c.pal ? 1 : nes_cart_state.pal;
    nes_power_on(&o);
    if (c.overclock) nes_ppu_set_overclock(1);

    fnv1a picture, sound, chunks;
    test_frame_calls = 0;
    test_frame_hook = [&] {
        picture.add(nes_ppu_framebuffer(), 256 * 240);
        drain_samples(sound, chunks);
        nes_pad[0] = pad_for_frame(c.input, test_frame_calls);
        if (c.overclock) nes_ppu_set_overclock(1);
        if (test_frame_calls >= uint64_t(c.frames)) nes_cpu_state.quit = 1;
    };
    run_machine(uint64_t(c.frames));
    test_frame_hook = nullptr;
    drain_samples(sound, chunks);

    fnv1a state;
    state.add(nes_bus_state.ram, sizeof nes_bus_state.ram);
    const nes_ppu_t* p = nes_ppu_state(&size);
    state.add(p, size);
    const nes_apu_t* a = nes_apu_state(&size);
    state.add(a, size);
    state.add(&nes_cpu_state.cycles, sizeof nes_cpu_state.cycles);
    return {picture.h, sound.h, state.h, chunks.h};
}

// Recorded from plain cycle-by-cycle behaviour; see the top of the file. The samples per
// frame are pinned for the runs without an interrupt held behind the I flag: where one
// is, polls used to come at every block end and catch the audio unit up each time, so
// each frame found samples up to its last block end instead of its last line. The final
// states of the runs whose last frame asks for an NMI were recorded again when the poll
// that finds the stop came to take that NMI first (nes_poll): they end inside it.
const golden_case CASES[] = {
    {"instr_test", "cpu/instr_test-v5_official_only.nes", true, 300, false, false, NO_INPUT,
     0x8505e276a6a4f61bull, 0xba444a284bc39dc6ull, 0x995ac38cb3184f5dull, 0},
    {"sprite_hit", "ppu/sprite_hit_01.basics.nes", true, 120, false, false, NO_INPUT,
     0x2da13cb63ba1418full, 0xdd8f2b234febbe21ull, 0xde0c65515f73ce5cull, 0},
    {"mmc1_scrolltest", "mapper/mmc1_scrolltest.nes", true, 200, false, false, WALK,
     0x356fc1058dd9632eull, 0xdc5cdf68eac4c516ull, 0x3a752eec3779036cull, 0},
    {"apu_len_ctr", "apu/apu_test_1-len_ctr.nes", true, 200, false, false, NO_INPUT,
     0x26d4a205c3430ce3ull, 0x96ed93b4a1daefe5ull, 0x67a6c87881058388ull, 0},
    {"ppu_bench_busy", "ppu_bench_busy", false, 200, false, false, NO_INPUT,
     0x54c4a2bb7d48a696ull, 0x199469839e721286ull, 0x8f0268063aba74a6ull, 0},
    {"mmc1_state_game", "mmc1_state_game", false, 300, false, false, WALK,
     0x4635aa84417fc467ull, 0xf4f4fda46fe63c88ull, 0x069ac67811d2635dull, 0xaecc7de0e7e77cfbull},
    {"mmc1_state_game_overclock", "mmc1_state_game", false, 300, true, false, WALK,
     0x694303eb251423a1ull, 0x0a73b624178fcf2aull, 0x18403554355eb0caull, 0xbda5a3f56fa31734ull},
    {"mmc1_state_game_pal", "mmc1_state_game", false, 250, false, true, WALK,
     0x1ae73d104b91b710ull, 0xd73bfc885cbb99d7ull, 0x00641e5320009baeull, 0xde93ce023edda2eeull},
};

class golden_run : public ::testing::TestWithParam<golden_case> {
protected:
    void TearDown() override { test_frame_hook = nullptr; }
};

TEST_P(golden_run, matches_recorded_hashes) {
    const golden_case& c = GetParam();
    golden_result r = run_golden(c);
    char now[200];
    std::snprintf(now, sizeof now, "%s now: 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull",
                  c.label, r.picture, r.sound, r.state);
    EXPECT_EQ(r.picture, c.picture) << "picture differs; " << now;
    EXPECT_EQ(r.sound, c.sound) << "sound differs; " << now;
    EXPECT_EQ(r.state, c.state) << "final state differs; " << now;
    if (c.chunks != 0) {
        EXPECT_EQ(r.chunks, c.chunks) << "samples per frame differ; now 0x" << std::hex << r.chunks;
    }
}

// The same run twice gives the same hashes: nothing carries over from one run to the next
// outside the records that power-on resets.
TEST(golden_run_repeat, second_run_is_identical) {
    const golden_case& c = CASES[5];
    golden_result a = run_golden(c), b = run_golden(c);
    EXPECT_EQ(a.picture, b.picture);
    EXPECT_EQ(a.sound, b.sound);
    EXPECT_EQ(a.state, b.state);
}

INSTANTIATE_TEST_SUITE_P(roms, golden_run, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<golden_case>& i) { return std::string(i.param.label); });

}  // namespace
