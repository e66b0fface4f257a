// Save states: the machine as the bytes of a state file (magic "NESRTSV1", PRG CRC-32,
// length-prefixed sections), in memory or in a file.
#pragma once

#include <cstdint>

// Bytes of a state of the loaded cartridge.
uint64_t nes_state_size();

// The machine into nes_state_size() bytes at out. Changes nothing in the machine, so a
// run that takes snapshots is the run that does not; call it between instructions (from
// a safe point).
void nes_state_snapshot(uint8_t* out);

// Replaces the machine with a state's bytes; on failure writes a message and leaves the
// machine as it was.
bool nes_state_restore(const uint8_t* image, uint64_t size, char* msg, uint64_t msg_size);

// A snapshot written to a file, and a file restored.
bool nes_state_save(const char* path, char* msg, uint64_t msg_size);
bool nes_state_load(const char* path, char* msg, uint64_t msg_size);
