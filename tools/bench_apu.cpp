// Audio-unit benchmark. First the unit alone, for a few thousand NTSC frames in each of
// these situations, with the box filter and with the band-limited synthesis: a silent
// machine after reset; all five channels playing; an audible noise channel at its
// shortest period (its output bit turns every few cycles); and a register storm, the
// writes of the apu_register_storm fixture (five every 142 cycles, about a thousand a
// frame) at their cycles. The picture unit is caught up separately before each audio
// catch-up, so the figures are the audio unit's own cost (in the storm, whose writes are
// timed together, with the picture unit's small catch-ups at them). Then the fixture itself on the
// whole machine (interpreted), in both syntheses: frames per second. Times are the
// thread's processor time, median of five runs, so that other work on a busy machine
// disturbs them little.
//
// usage: bench_apu [frames]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apu_scenes.h"
#include "bench_clock.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

static const reg_write NOISE_SHORTEST[] = {
    {0x4015, 0x08}, {0x400C, 0x3F}, {0x400E, 0x00}, {0x400F, 0x08},
};
// The fixture's set-up.
static const reg_write STORM_SETUP[] = {
    {0x4017, 0x40}, {0x4015, 0x0F}, {0x4000, 0xB8}, {0x4001, 0x00}, {0x4002, 0x80}, {0x4003, 0x01},
    {0x4004, 0x7C}, {0x4005, 0x00}, {0x4006, 0x20}, {0x4007, 0x02}, {0x4008, 0xFF}, {0x400A, 0x60},
    {0x400B, 0x01}, {0x400C, 0x34}, {0x400E, 0x08}, {0x400F, 0x08},
};
static const uint8_t WAVE[64] = {64, 76,  88,  99,  109, 117, 123, 126, 127, 126, 123, 117, 109, 99, 88, 76,
                                 64, 52,  40,  29,  19,  11,  5,   2,   1,   2,   5,   11,  19,  29, 40, 52,
                                 64, 70,  76,  82,  88,  93,  99,  104, 109, 113, 117, 120, 123, 125, 126, 127,
                                 127, 126, 125, 123, 120, 117, 113, 109, 104, 99, 93,  88,  82,  76, 70, 64};

static uint8_t prg[32768];
static uint8_t chr[8192];

static long frames_left;
void nes_frame_callback() {
    int16_t samples[4096];
    while (nes_apu_take_samples(samples, 4096) != 0) {
    }
    if (--frames_left <= 0) nes_cpu_state.quit = 1;
}

static const char* name_of(int synthesis) { return synthesis == NES_APU_SYNTH_BOX ? "box" : "band-limited"; }

// Sets the CPU's cycle count and catches the unit up as a register access would.
static void access_at(uint64_t cycles) {
    nes_cpu_state.cycles = cycles;
    nes_ppu_sync();
}

// Microseconds per frame of the unit's catch-ups and sample taking, one run.
static double run_alone(int synthesis, const reg_write* writes, int count, bool storm, long frames) {
    for (int w = 0; w < 4; w++) nes_bus_state.prg_window[w] = prg + w * 8192;
    for (int w = 0; w < 8; w++) nes_bus_state.chr_window[w] = chr + w * 1024;
    nes_cart_state.pal = 0;
    nes_cpu_state = nes_cpu_t{};
    nes_cpu_state.cycles = 7;
    nes_ppu_reset();
    nes_apu_set_synthesis(synthesis);
    nes_apu_reset(48000);
    for (int i = 0; i < count; i++) nes_apu_write(writes[i].addr, writes[i].value);

    double seconds = 0;
    int16_t samples[4096];
    uint64_t pass = 0, next_pass = 7;
    for (long f = 1; f <= frames; f++) {
        const uint64_t end = 7 + static_cast<uint64_t>(f) * 89342 / 3;
        if (storm) {  // timed whole, with the picture unit's catch-ups at the writes (a small part)
            const double t0 = thread_seconds();
            for (; next_pass < end; next_pass += 142, pass++) {  // five writes a pass
                const uint8_t x = pass & 63, w = WAVE[x];
                const reg_write pass_writes[] = {{0x4011, w},
                                                 {0x4000, uint8_t((w >> 3) | 0xB0)},
                                                 {0x4002, uint8_t(x | 0x40)},
                                                 {0x4004, uint8_t(((x << 2) & 0xC0) | 0x3C)},
                                                 {0x400A, w}};
                for (int i = 0; i < 5; i++) {
                    access_at(next_pass + 6 + 12 * i);
                    nes_apu_sync();
                    nes_apu_write(pass_writes[i].addr, pass_writes[i].value);
                }
            }
            seconds += thread_seconds() - t0;
        }
        access_at(end);
        const double t0 = thread_seconds();
        nes_apu_sync();
        while (nes_apu_take_samples(samples, 4096) != 0) {
        }
        seconds += thread_seconds() - t0;
        if (f % 600 == 0)  // restart the length counters so the channels keep playing
            for (int i = 0; i < count; i++)
                if ((writes[i].addr & 3) == 3) nes_apu_write(writes[i].addr, writes[i].value);
    }
    nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
    return seconds * 1e6 / double(frames);
}

static void alone(const char* name, const reg_write* writes, int count, bool storm, long frames) {
    std::printf("%-16s", name);
    for (int synthesis : {NES_APU_SYNTH_BOX, NES_APU_SYNTH_BANDLIMITED}) {
        std::vector<double> runs;
        for (int r = 0; r < 5; r++) runs.push_back(run_alone(synthesis, writes, count, storm, frames));
        std::printf("  %s %7.2f us/frame", name_of(synthesis), median(runs));
    }
    std::printf("\n");
}

// The fixture on the whole machine: frames per second.
static void fixture(long frames) {
    const std::string rom = std::string(TEST_ROM_DIR) + "/apu_register_storm.nes";
    char msg[256];
    if (!nes_cart_load(rom.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        std::printf("%-16s (not measured: %s)\n", "storm fixture", msg);
        return;
    }
    std::printf("%-16s", "storm fixture");
    for (int synthesis : {NES_APU_SYNTH_BOX, NES_APU_SYNTH_BANDLIMITED}) {
        std::vector<double> runs;
        for (int r = 0; r < 5; r++) {
            nes_apu_set_synthesis(synthesis);
            nes_options_t o{};
            o.interpret = 1;
            o.watch_addr = -1;
            nes_power_on(&o);
            frames_left = frames;
            const double t0 = thread_seconds();
            nes_run();
            runs.push_back(double(frames) / (thread_seconds() - t0));
        }
        std::printf("  %s %7.0f frames/s", name_of(synthesis), median(runs));
    }
    nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
    std::printf("  (the whole machine, interpreted)\n");
}

int main(int argc, char** argv) {
    long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: bench_apu [frames]\n");
        return 2;
    }
    for (int i = 0; i < 32768; i++) prg[i] = static_cast<uint8_t>(i * 37 + (i >> 5));

    alone("silent", nullptr, 0, false, frames);
    alone("all playing", APU_ALL_PLAYING, APU_ALL_PLAYING_COUNT, false, frames);
    alone("noise period 4", NOISE_SHORTEST, int(sizeof NOISE_SHORTEST / sizeof NOISE_SHORTEST[0]), false, frames);
    alone("register storm", STORM_SETUP, int(sizeof STORM_SETUP / sizeof STORM_SETUP[0]), true, frames);
    fixture(frames);
    return 0;
}
