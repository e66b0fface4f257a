// Save-state files: magic "NESRTSV1", PRG CRC-32, length-prefixed sections.
#pragma once

#include <cstdint>

bool nes_state_save(const char* path, char* msg, uint64_t msg_size);
bool nes_state_load(const char* path, char* msg, uint64_t msg_size);
