// A slot save through the host's own path (F5, handled by the frame callback and run at the
// next safe point) changes nothing in the game: the RAM log of a run that saves at several
// frames is the log of the run that does not, with the host fixture's generated code and
// in the interpreter. The fixture notes in RAM how far its main loop got before each NMI,
// so an NMI that comes a little later shows. The host runs its windowed frame without a
// window; the runs stop after the frame before each save and go on from there, the run
// without saves too, so that the key press is the only difference.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/host.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"
#include "ui/settings.h"
#include "ui/ui.h"

namespace {

constexpr int64_t LAST_FRAME = 150;
const std::vector<int64_t> SAVE_FRAMES = {30, 75, 121};

// A new controller byte every 5 frames, from the script.
int64_t script_frames[LAST_FRAME / 5];
uint8_t script_buttons[LAST_FRAME / 5];

void press(SDL_Scancode code) {
    SDL_Event e = {};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.down = true;
    SDL_PushEvent(&e);
}

struct host_run {
    std::vector<uint8_t> ram_log;
    uint64_t recompiled_entries;
};

// The host fixture from power-on to LAST_FRAME in windowed frames; F5 before the callbacks of
// SAVE_FRAMES when `save`.
host_run run(bool interpret, bool save) {
    // What power-on leaves alone.
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);
    uint64_t size = 0;
    *nes_pads_state(&size) = nes_pads_t{};
    G.buttons = 0;
    load_rom_or_fail(test_rom_path("host_game"));
    nes_options_t o{};
    o.interpret = interpret;
    o.watch_addr = -1;
    nes_power_on(&o);
    nes_stats_state = nes_stats_t{};

    const std::string log_path = temp_dir() + "/ram.log";
    G.ram_log_path = log_path.c_str();
    G.ram_log = std::fopen(log_path.c_str(), "wb");
    G.script_frames = script_frames;
    G.script_buttons = script_buttons;
    G.script_count = LAST_FRAME / 5;
    G.script_pos = 0;
    G.next_deadline_ns = 0;
    for (int64_t until : {SAVE_FRAMES[0] - 1, SAVE_FRAMES[1] - 1, SAVE_FRAMES[2] - 1, LAST_FRAME}) {
        G.max_frames = until;
        nes_cpu_state.quit = 0;
        if (save && until != SAVE_FRAMES[0] - 1) press(SDL_SCANCODE_F5);  // for the frame after
        nes_run();
    }
    std::fclose(G.ram_log);
    G.ram_log = nullptr;
    G.script_count = 0;
    return {read_file(log_path), nes_stats_state.recompiled_entries};
}

class HostSlotSaves : public ::testing::Test {
protected:
    void SetUp() override {
        // The slots live in the data folder: this test's own.
        setenv("XDG_DATA_HOME", (temp_dir() + "/data").c_str(), 1);
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        ui_config = UI_DEFAULTS;
        ui_config.state_slot = 2;
        G.headless = false;
        G.frame_ns = 1;  // no pacing to speak of
        for (int64_t i = 0; i < LAST_FRAME / 5; i++) {
            script_frames[i] = i * 5;
            script_buttons[i] = uint8_t((i * 0x9E3779B1u) >> 24);
        }
    }
};

}  // namespace

TEST_F(HostSlotSaves, F5SavesChangeNothingInTheRamLog) {
    for (bool interpret : {true, false}) {
        SCOPED_TRACE(interpret ? "interpreted" : "generated code");
        const host_run plain = run(interpret, false);
        char path[1200];
        ui_state_path(2, path, sizeof path);
        std::remove(path);
        const host_run saving = run(interpret, true);
        ASSERT_EQ(plain.ram_log.size(), size_t(LAST_FRAME) * 2048);
        ASSERT_EQ(saving.ram_log.size(), plain.ram_log.size());
        for (int64_t f = 0; f < LAST_FRAME; f++) {
            const auto at = plain.ram_log.begin() + f * 2048;
            ASSERT_TRUE(std::equal(at, at + 2048, saving.ram_log.begin() + f * 2048))
                << "RAM differs at frame " << f + 1;
        }
        if (interpret) EXPECT_EQ(saving.recompiled_entries, 0u);
        else EXPECT_GT(saving.recompiled_entries, 0u);

        // The slot holds the last save, taken at the safe point after that frame's callback.
        std::vector<uint8_t> slot = read_file(path);
        ASSERT_EQ(slot.size(), nes_state_size());
        char msg[256];
        ASSERT_TRUE(nes_state_restore(slot.data(), slot.size(), msg, sizeof msg)) << msg;
        EXPECT_EQ(nes_ppu_frame_count(), uint64_t(SAVE_FRAMES[2]));
    }
}
