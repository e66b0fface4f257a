// Audio-unit benchmark: runs the APU alone for a few thousand NTSC frames in three
// situations and prints how many emulated frames per second its catch-up manages:
// a silent machine after reset, all five channels playing, and the worst case of an
// audible noise channel at its shortest period (a timer event every 5 cycles). The
// picture unit is caught up separately before each APU catch-up, so the figures are the
// APU's own cost. Times are the thread's CPU time, so that other work on a busy machine
// disturbs them little.
//
// usage: bench_apu [frames]
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "bench_clock.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"

struct reg_write {
    uint16_t addr;
    uint8_t value;
};

// Pulse 1 sweeping, pulse 2 with a decaying envelope, triangle, noise, looping DMC.
static const reg_write PLAYING[] = {
    {0x4015, 0x1F}, {0x4000, 0xBF}, {0x4001, 0xB9}, {0x4002, 0x40}, {0x4003, 0x0A},
    {0x4004, 0x4A}, {0x4006, 0xA0}, {0x4007, 0x08}, {0x4008, 0xFF}, {0x400A, 0x60},
    {0x400B, 0x08}, {0x400C, 0x3A}, {0x400E, 0x05}, {0x400F, 0x08}, {0x4010, 0x4C},
    {0x4012, 0x10}, {0x4013, 0x20}, {0x4015, 0x1F}, {0x4017, 0x00},
};
static const reg_write NOISE_SHORTEST[] = {
    {0x4015, 0x08}, {0x400C, 0x3F}, {0x400E, 0x00}, {0x400F, 0x08},
};

static uint8_t prg[32768];
static uint8_t chr[8192];

void nes_frame_callback() {}

static void run(const char* name, const reg_write* writes, int count, long frames) {
    nes_cpu_state.cycles = 7;
    nes_ppu_reset();
    nes_apu_reset(48000);
    for (int i = 0; i < count; i++) nes_apu_write(writes[i].addr, writes[i].value);

    double apu_s = 0, ppu_s = 0;
    int16_t samples[4096];
    uint64_t sample_count = 0;
    for (long f = 1; f <= frames; f++) {
        nes_cpu_state.cycles = 7 + static_cast<uint64_t>(f) * 89342 / 3;
        double t0 = thread_seconds();
        nes_ppu_sync();
        double t1 = thread_seconds();
        nes_apu_sync();
        double t2 = thread_seconds();
        ppu_s += t1 - t0;
        apu_s += t2 - t1;
        while (uint64_t n = nes_apu_take_samples(samples, 4096)) sample_count += n;
        if (f % 600 == 0)  // restart the length counters so the channels keep playing
            for (int i = 0; i < count; i++)
                if ((writes[i].addr & 3) == 3) nes_apu_write(writes[i].addr, writes[i].value);
    }
    double cycles = double(frames) * 89342.0 / 3.0;
    std::printf("%-16s %7.0f frames/s  %6.1f us/frame  %5.2f ns/cycle  (%llu samples)\n", name,
                double(frames) / apu_s, apu_s * 1e6 / double(frames), apu_s * 1e9 / cycles,
                static_cast<unsigned long long>(sample_count));
    std::printf("%-16s %7.0f frames/s  %6.1f us/frame  (picture-unit catch-up, for scale)\n", "",
                double(frames) / ppu_s, ppu_s * 1e6 / double(frames));
}

int main(int argc, char** argv) {
    long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: bench_apu [frames]\n");
        return 2;
    }
    for (int i = 0; i < 32768; i++) prg[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    for (int w = 0; w < 4; w++) nes_bus_state.prg_window[w] = prg + w * 8192;
    for (int w = 0; w < 8; w++) nes_bus_state.chr_window[w] = chr + w * 1024;
    nes_cart_state.pal = 0;

    run("silent", nullptr, 0, frames);
    run("all playing", PLAYING, int(sizeof PLAYING / sizeof PLAYING[0]), frames);
    run("noise period 4", NOISE_SHORTEST, int(sizeof NOISE_SHORTEST / sizeof NOISE_SHORTEST[0]),
        frames);
    return 0;
}
