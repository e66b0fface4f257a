// Placeholder save states until the real ones land.
#include "state.h"

#include <cstdio>

bool nes_state_save(const char* path, char* msg, uint64_t n) { std::snprintf(msg, n, "can't write %s", path); return false; }
bool nes_state_load(const char*, char* msg, uint64_t n) { std::snprintf(msg, n, "no save state in this slot"); return false; }
