// How clean the audio unit's output is: plays steady square waves on pulse 1 through the
// unit, with the box filter and with the band-limited synthesis, and prints what their
// spectra hold. For the 4,474 Hz tone (period 24): the strongest component that is no
// harmonic and all of them together, against the fundamental; each odd harmonic below
// 20 kHz against the ideal square wave's; for tones near 1 kHz and 10 kHz the level of
// the fundamental; the gain of the synthesis's filter across the band and above. Then the cost of each synthesis per frame on that tone and on all
// five channels playing (the thread's processor time, median of runs).
//
// usage: apu_tone [frames]
#include <cstdio>
#include <cstdlib>

#include "apu_scenes.h"
#include "apu_tone_measure.h"
#include "bench_clock.h"
#include "runtime/apu_synth.h"

void nes_frame_callback() {}

static const char* name_of(int synthesis) { return synthesis == NES_APU_SYNTH_BOX ? "box filter" : "band-limited"; }

static void print_tone(int synthesis, double rate_scale) {
    const tone::square t{24};
    const tone::figures f = tone::measure(t, tone::play(t, synthesis, tone::FFT_SIZE, rate_scale), rate_scale);
    std::printf("%-12s rate x%.3f  %.1f Hz: strongest other %6.1f dB at %7.1f Hz, all others %6.1f dB;",
                name_of(synthesis), rate_scale, f.hz, f.worst_other_db, f.worst_other_hz, f.others_db);
    for (const tone::harmonic& h : f.harmonics) std::printf("  h%d %+.2f dB", h.n, h.level_db);
    std::printf("\n");
}

static void print_levels(int synthesis) {
    std::printf("%-12s fundamental against the ideal:", name_of(synthesis));
    for (uint16_t period : {111, 10}) {
        const tone::square t{period};
        const tone::figures f = tone::measure(t, tone::play(t, synthesis, tone::FFT_SIZE));
        std::printf("  %.0f Hz %+.2f dB", f.hz, f.fundamental_db);
    }
    std::printf("\n");
}

static const reg_write TONE[] = {{0x4015, 0x01}, {0x4000, 0xBF}, {0x4001, 0x00}, {0x4002, 24}, {0x4003, 0x00}};

// Microseconds per frame of catching the unit up and taking its samples.
static double cost(int synthesis, const reg_write* writes, int count, long frames) {
    std::vector<double> runs;
    for (int run = 0; run < 5; run++) {
        nes_cpu_state = nes_cpu_t{};
        nes_cpu_state.cycles = 7;
        nes_ppu_reset();
        nes_apu_set_synthesis(synthesis);
        nes_apu_reset(48000);
        for (int i = 0; i < count; i++) nes_apu_write(writes[i].addr, writes[i].value);
        int16_t samples[4096];
        double seconds = 0;
        for (long f = 1; f <= frames; f++) {
            nes_cpu_state.cycles = 7 + static_cast<uint64_t>(f) * 89342 / 3;
            nes_ppu_sync();
            const double t0 = thread_seconds();
            nes_apu_sync();
            while (nes_apu_take_samples(samples, 4096) != 0) {
            }
            seconds += thread_seconds() - t0;
            if (f % 600 == 0)  // the length counters start again, so the channels keep playing
                for (int i = 0; i < count; i++)
                    if ((writes[i].addr & 3) == 3) nes_apu_write(writes[i].addr, writes[i].value);
        }
        runs.push_back(seconds * 1e6 / double(frames));
    }
    nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
    return median(runs);
}

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: apu_tone [frames]\n");
        return 2;
    }
    for (int synthesis : {NES_APU_SYNTH_BOX, NES_APU_SYNTH_BANDLIMITED}) print_tone(synthesis, 1.0);
    print_tone(NES_APU_SYNTH_BANDLIMITED, 1.005);
    print_tone(NES_APU_SYNTH_BANDLIMITED, 0.995);
    for (int synthesis : {NES_APU_SYNTH_BOX, NES_APU_SYNTH_BANDLIMITED}) print_levels(synthesis);
    std::printf("band-limited steps' filter:");
    for (double khz : {1.0, 10.0, 15.0, 18.0, 20.0, 22.0, 24.0, 26.0, 28.0, 31.3, 40.0, 100.0})
        std::printf("  %g kHz %+.2f dB", khz, 20 * std::log10(apu_synth_gain(khz * 1000 / tone::RATE)));
    std::printf("\n");
    for (int synthesis : {NES_APU_SYNTH_BOX, NES_APU_SYNTH_BANDLIMITED})
        std::printf("%-12s cost: %.2f us/frame on the tone, %.2f us/frame with all channels playing\n",
                    name_of(synthesis), cost(synthesis, TONE, int(sizeof TONE / sizeof TONE[0]), frames),
                    cost(synthesis, APU_ALL_PLAYING, APU_ALL_PLAYING_COUNT, frames));
    return 0;
}
