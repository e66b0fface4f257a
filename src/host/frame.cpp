// The per-frame work of the host, run by the picture unit at the start of every vertical
// blank, possibly in the middle of a CPU instruction: it never replaces machine state
// itself; saves and loads go through nes_at_safe_point.
#include <cstdio>

#include "host.h"
#include "input.h"
#include "runtime/apu.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "slots.h"
#include "ui/settings.h"

// ---- data ---------------------------------------------------------------------------

host_state G;
char state_file[1200];

static const uint64_t SAMPLE_BUFFER = 4096;  // samples per nes_apu_take_samples call

// ---- helpers ------------------------------------------------------------------------

// Takes every sample the audio unit holds and drops it, so its ring never fills.
static void drain_audio() {
    int16_t samples[SAMPLE_BUFFER];
    while (nes_apu_take_samples(samples, SAMPLE_BUFFER) != 0) {
    }
}

// Events, hot keys, controls, picture, menu pause, audio feed and pacing of a windowed run
// arrive with the window, video and menu modules.
static void windowed_frame(int64_t) {}

// ---- the callback -------------------------------------------------------------------

void nes_frame_callback() {
    int64_t frame = int64_t(nes_ppu_frame_count());

    nes_ppu_set_overclock(ui_config.remove_slowdown);
    nes_ppu_set_unlimited_sprites(ui_config.no_flicker);

    if (G.save_state_path && frame == G.save_state_at) {
        std::snprintf(state_file, sizeof state_file, "%s", G.save_state_path);
        nes_at_safe_point(do_save_state, nullptr);
    }

    if (G.script_count > 0) play_script(frame);

    if (G.ram_log) std::fwrite(nes_bus_state.ram, 1, sizeof nes_bus_state.ram, G.ram_log);

    if (G.headless) {
        // Nothing is drawn, no events are handled and nothing paces the run.
        if (G.skip_at != 0 && frame == G.skip_at) G.skip_requested = true;
        nes_pad[0] = quick_skip_update(frame, G.buttons);
        drain_audio();
    } else {
        windowed_frame(frame);
    }

    if (G.max_frames != 0 && frame >= G.max_frames) nes_cpu_state.quit = 1;
}
