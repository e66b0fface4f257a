// Playing steady tones through the audio unit and measuring their spectrum: the level of
// each harmonic against the ideal square wave's, and everything else (folded partials,
// noise) against the fundamental. Shared by tools/apu_tone.cpp, which prints the figures,
// and tests/apu_synth_test.cpp, which holds them to looser bounds.
//
// The unit runs alone, as tools/bench_apu.cpp runs it: a PRG image of filler bytes, the
// picture unit caught up beside it, the CPU's cycle count moved on by whole frames.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "runtime/apu.h"
#include "runtime/apu_rules.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"

// ---- data ---------------------------------------------------------------------------

namespace tone {

constexpr double CPU_HZ = 1789773.0, RATE = 48000.0;
constexpr uint64_t FFT_SIZE = 65536;
constexpr uint64_t SETTLE_SAMPLES = 9600;  // the high-pass and the start left behind
constexpr int LOBE = 6;                   // bins either side of a component's centre
constexpr double AUDIBLE_HZ = 20000.0;

// Pulse 1 alone: duty 50 %, constant volume 15, the given period.
struct square {
    uint16_t period;
    double hz() const { return CPU_HZ / (16.0 * (period + 1)); }
};

struct harmonic {
    int n;
    double hz, level_db;  // against the ideal square wave's
};

struct figures {
    double hz;
    double fundamental_db;   // against the ideal
    double worst_other_db;   // the strongest component that is no harmonic, against the fundamental
    double worst_other_hz;
    double others_db;        // all of them together, against the fundamental
    std::vector<harmonic> harmonics;  // below 20 kHz
};

// ---- algorithm ----------------------------------------------------------------------

inline uint8_t prg_filler[32768];
inline uint8_t chr_filler[8192];

// The samples of a tone, after the unit has settled, in the given synthesis and at the
// given rate scale.
inline std::vector<int16_t> play(const square& tone, int synthesis, uint64_t count, double rate_scale = 1.0) {
    for (int w = 0; w < 4; w++) nes_bus_state.prg_window[w] = prg_filler + w * 8192;
    for (int w = 0; w < 8; w++) nes_bus_state.chr_window[w] = chr_filler + w * 1024;
    nes_cart_state.pal = 0;
    nes_cpu_state = nes_cpu_t{};
    nes_cpu_state.cycles = 7;
    nes_ppu_reset();
    nes_apu_set_synthesis(synthesis);
    nes_apu_set_rate_scale(rate_scale);
    nes_apu_reset(48000);
    nes_apu_write(0x4015, 0x01);
    nes_apu_write(0x4000, 0xBF);  // duty 2, length halted, constant volume 15
    nes_apu_write(0x4001, 0x00);
    nes_apu_write(0x4002, static_cast<uint8_t>(tone.period & 0xFF));
    nes_apu_write(0x4003, static_cast<uint8_t>(tone.period >> 8));
    std::vector<int16_t> out;
    int16_t buffer[4096];
    for (uint64_t frame = 1; out.size() < SETTLE_SAMPLES + count; frame++) {
        nes_cpu_state.cycles = 7 + frame * 89342 / 3;
        nes_ppu_sync();
        nes_apu_sync();
        while (uint64_t n = nes_apu_take_samples(buffer, 4096)) out.insert(out.end(), buffer, buffer + n);
    }
    nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
    nes_apu_set_rate_scale(1.0);
    return std::vector<int16_t>(out.begin() + SETTLE_SAMPLES, out.begin() + long(SETTLE_SAMPLES + count));
}

// In-place radix-2 transform.
inline void fft(std::vector<std::complex<double>>& a) {
    const uint64_t n = a.size();
    for (uint64_t i = 1, j = 0; i < n; i++) {
        uint64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (uint64_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / double(len);
        const std::complex<double> w_len(std::cos(angle), std::sin(angle));
        for (uint64_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (uint64_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= w_len;
            }
        }
    }
}

// The power of each bin of a Blackman-Harris windowed transform, scaled so that a sine of
// amplitude A gives A^2 / 2 summed over its lobe.
inline std::vector<double> spectrum(const std::vector<int16_t>& samples) {
    const uint64_t n = samples.size();
    std::vector<std::complex<double>> a(n);
    double window_power = 0;
    for (uint64_t i = 0; i < n; i++) {
        const double x = 2 * std::numbers::pi * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        window_power += w * w;
        a[i] = w * double(samples[i]);
    }
    fft(a);
    std::vector<double> power(n / 2);
    for (uint64_t k = 0; k < n / 2; k++) power[k] = 2 * std::norm(a[k]) / (double(n) * window_power);
    return power;
}

inline double db(double power_ratio) { return 10 * std::log10(power_ratio); }

// The DC-blocking high-pass's gain at f: y = 0.995 (y' + x - x').
inline double high_pass_gain(double hz) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / RATE);
    return std::abs(0.995 * (1.0 - z) / (1.0 - 0.995 * z));
}

inline figures measure(const square& tone, const std::vector<int16_t>& samples, double rate_scale = 1.0) {
    const std::vector<double> power = spectrum(samples);
    const double bin_hz = RATE * rate_scale / double(samples.size());
    const double hz = tone.hz();
    // The square wave between 0 and the pulse's mixer level: harmonic n (odd) has
    // amplitude 2 x swing / (n pi).
    const double swing = double(apu_pulse_mix(15)) * 40000.0;
    std::vector<bool> harmonic_bin(power.size(), false);
    figures f{hz, 0, -1000, 0, 0, {}};
    double fundamental = 0;
    for (int n = 1; n * hz < RATE * rate_scale / 2; n++) {
        const long centre = std::lround(n * hz / bin_hz);
        double p = 0;
        for (long k = centre - LOBE; k <= centre + LOBE; k++)
            if (k >= 0 && k < long(power.size())) {
                harmonic_bin[size_t(k)] = true;
                p += power[size_t(k)];
            }
        if (n == 1) fundamental = p;
        if (n % 2 == 1 && n * hz < AUDIBLE_HZ) {
            const double ideal = 2 * swing / (n * std::numbers::pi) * high_pass_gain(n * hz);
            f.harmonics.push_back({n, n * hz, db(p / (ideal * ideal / 2))});
        }
    }
    f.fundamental_db = f.harmonics.front().level_db;
    // Everything else from 20 Hz up: the lobe around each bin as a component.
    const long low = std::lround(20.0 / bin_hz);
    double others = 0;
    for (long k = low; k < long(power.size()); k++) {
        if (harmonic_bin[size_t(k)]) continue;
        others += power[size_t(k)];
        double lobe = 0;
        for (long j = std::max(low, k - LOBE); j <= std::min(long(power.size()) - 1, k + LOBE); j++)
            if (!harmonic_bin[size_t(j)]) lobe += power[size_t(j)];
        const double level = db(lobe / fundamental);
        if (level > f.worst_other_db) {
            f.worst_other_db = level;
            f.worst_other_hz = double(k) * bin_hz;
        }
    }
    f.others_db = db(others / fundamental);
    return f;
}

}  // namespace tone
