// Register writes that set the audio unit playing, shared by the audio benchmarks so that
// their figures speak of the same sound.
#pragma once

#include <cstdint>

struct reg_write {
    uint16_t addr;
    uint8_t value;
};

// Pulse 1 sweeping, pulse 2 with a decaying envelope, triangle, noise, looping DMC.
inline constexpr reg_write APU_ALL_PLAYING[] = {
    {0x4015, 0x1F}, {0x4000, 0xBF}, {0x4001, 0xB9}, {0x4002, 0x40}, {0x4003, 0x0A},
    {0x4004, 0x4A}, {0x4006, 0xA0}, {0x4007, 0x08}, {0x4008, 0xFF}, {0x400A, 0x60},
    {0x400B, 0x08}, {0x400C, 0x3A}, {0x400E, 0x05}, {0x400F, 0x08}, {0x4010, 0x4C},
    {0x4012, 0x10}, {0x4013, 0x20}, {0x4015, 0x1F}, {0x4017, 0x00},
};
inline constexpr int APU_ALL_PLAYING_COUNT = int(sizeof APU_ALL_PLAYING / sizeof APU_ALL_PLAYING[0]);
