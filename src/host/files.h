// File checks of the host: which paths may be read, and which writes would destroy an
// input of the run.
#pragma once

// A regular file (after following links). Folders, devices and FIFOs are refused: reading
// them gives an empty script, never ends, or blocks.
bool is_regular_file(const char* path);

// Both paths exist and name the same file (whatever their spelling).
bool same_file(const char* a, const char* b);
