// File checks of the host: which paths may be read, and which writes would destroy an
// input of the run.
#pragma once

// A regular file (after following links). Folders, devices and FIFOs are refused: reading
// them gives an empty script, never ends, or blocks.
bool is_regular_file(const char* path);

// Nothing is at path yet, or a regular file (after following links): what a file that is
// written whole may replace. A FIFO would block the write, a device would take it.
bool regular_or_absent(const char* path);

// Both paths exist and name the same file (whatever their spelling).
bool same_file(const char* a, const char* b);
