// Audio unit: five channels, frame sequencer, mixer, resampler to the output rate, ring.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct apu_pulse {
    uint8_t enabled, length, env_start, halt, const_volume, env_period, env_divider, env_decay;
    uint8_t volume, duty, step, reserved0;
    uint16_t period, timer;
    uint8_t sweep_enabled, sweep_negate, sweep_reload, sweep_period, sweep_shift, sweep_divider;
    uint8_t reserved1[2];
    int32_t negate_adjust;  // 1 for pulse 1 (ones' complement sweep), 0 for pulse 2
};
static_assert(sizeof(apu_pulse) == 28 && offsetof(apu_pulse, period) == 12);
static_assert(offsetof(apu_pulse, sweep_enabled) == 16 && offsetof(apu_pulse, negate_adjust) == 24);

struct apu_triangle {
    uint8_t enabled, control, linear_reload, length, linear, linear_reload_value, step, reserved;
    uint16_t period, timer;
};
static_assert(sizeof(apu_triangle) == 12);

struct apu_noise {
    uint8_t enabled, mode, length, env_start, halt, const_volume, env_period, env_divider;
    uint8_t env_decay, volume;
    uint16_t period, timer, shift;
};
static_assert(sizeof(apu_noise) == 16 && offsetof(apu_noise, shift) == 14);

struct apu_dmc {
    uint8_t enabled, irq_enabled, loop, irq, silence, level, buffer, shift, bits, buffer_full;
    uint16_t rate, timer, sample_addr, addr, sample_len, remaining;
};
static_assert(sizeof(apu_dmc) == 22 && offsetof(apu_dmc, remaining) == 20);

enum { APU_RING_SIZE = 16384 };

// The whole audio-unit record; saved to and loaded from state files byte for byte.
struct nes_apu_t {
    apu_pulse pulse1, pulse2;
    apu_triangle triangle;
    apu_noise noise;
    apu_dmc dmc;
    uint8_t five_step, irq_inhibit, frame_irq;
    uint8_t reserved0[3];
    int32_t frame_cycle;
    uint8_t reserved1[4];
    uint64_t cycle;          // APU cycles run, in CPU cycles without the extra lines
    uint8_t pal;
    uint8_t reserved2[7];
    double ratio, phase, sum, prev_avg, hp;
    uint32_t sum_count;
    int16_t ring[APU_RING_SIZE];
    uint8_t reserved3[4];
    uint64_t ring_write, ring_read;
};
static_assert(sizeof(nes_apu_t) == 32968);
static_assert(offsetof(nes_apu_t, triangle) == 56 && offsetof(nes_apu_t, noise) == 68);
static_assert(offsetof(nes_apu_t, dmc) == 84 && offsetof(nes_apu_t, five_step) == 106);
static_assert(offsetof(nes_apu_t, frame_cycle) == 112 && offsetof(nes_apu_t, cycle) == 120);
static_assert(offsetof(nes_apu_t, ratio) == 136 && offsetof(nes_apu_t, sum_count) == 176);
static_assert(offsetof(nes_apu_t, ring) == 180 && offsetof(nes_apu_t, ring_write) == 32952);

// ---- interface ----------------------------------------------------------------------

void nes_apu_reset(int32_t sample_rate);

// How the mixer's level becomes 48 kHz samples.
enum nes_apu_synthesis_t : int { NES_APU_SYNTH_BOX = 0, NES_APU_SYNTH_BANDLIMITED = 1 };
void nes_apu_set_synthesis(int mode);       // NES_APU_SYNTH_BOX until set: headless runs and every golden value
void nes_apu_set_rate_scale(double scale);  // samples per emulated second = nominal rate * scale, clamped to [0.995, 1.005]; 1.0 until set
// While quiet, the unit makes no samples and its ring and resampler stand still; all else
// it does, and all the game reads of it, as ever. Run-ahead's frames, whose sound is
// dropped and whose record is put back after them, run quiet.
void nes_apu_set_quiet(bool on);
void nes_apu_sync();
void nes_apu_poll();  // nes_poll's catch-up: may be left for later (see apu.cpp)
void nes_apu_write(uint16_t addr, uint8_t value);  // $4000-$4017
uint8_t nes_apu_read_status();                     // $4015
uint8_t nes_apu_irq();                             // 1 while the frame or DMC interrupt is raised
// The CPU cycle count before which no catch-up can raise the interrupt line, as the
// registers stand and with the picture unit caught up, whose extra lines the unit does
// not hear (UINT64_MAX when it is raised already or nothing would raise it): the
// run loop polls by then, so that an interrupt is seen at the first poll point after it
// rises, however many other polls come before.
uint64_t nes_apu_next_irq();
// Whether a DMC sample is playing: then a catch-up reads memory (its fetches see the PRG
// banks as they stand at the catch-up), so when it comes matters.
bool nes_apu_dmc_playing();
uint64_t nes_apu_take_samples(int16_t* dst, uint64_t capacity);
nes_apu_t* nes_apu_state(uint64_t* size);
// The record, to be overwritten at once with one that nes_apu_state handed out before (a
// machine put back, state.h): what is owed or scheduled for the record going away is
// dropped rather than brought up to date.
nes_apu_t* nes_apu_state_replaced(uint64_t* size);

// Whether a record loaded from a save state is one this unit can produce on the loaded
// cartridge's region, with the CPU at `cycles` of which `paused_cycles` went to the
// picture unit's extra lines (which the audio does not hear).
bool nes_apu_state_valid(const nes_apu_t& a, uint64_t cycles, uint64_t paused_cycles);

// Profiling builds (see profile.h): catch-ups asked for and catch-ups with work since the
// last call, which clears them. Always 0 in other builds.
void nes_apu_profile(uint64_t* calls, uint64_t* catch_ups);
