// Little-endian fields of the program's own files (the suspend file, slot previews).
#pragma once

#include <cstdint>

// Writes the low `bytes` bytes of value at `at`, lowest first.
inline void le_put(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) at[i] = uint8_t(value >> (8 * i));
}

// Reads `bytes` bytes at `at`, lowest first.
inline uint64_t le_get(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = value << 8 | at[i];
    return value;
}
