// The log file of windowed runs: standard error goes to "velvet-comet.log" in the data
// folder when it is not a terminal, appended to up to 262,144 bytes and started afresh
// beyond, both when it is opened and while the run writes it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// A log larger than this is started afresh when a run opens it; a run that has written
// this much into it starts it afresh there.
constexpr uint64_t LOG_KEEP_BYTES = 262144;

// ---- interface ----------------------------------------------------------------------

// "%svelvet-comet.log" with the data folder into buf; false when it does not fit (a cut
// path would name another file).
bool log_path(const char* dir, char* buf, size_t size);

// The mode the log is reopened with: "w" for an existing file larger than 262,144 bytes,
// else "a".
const char* log_open_mode(bool exists, uint64_t size);

// Sends standard error to the log file in dir, with a date line, when standard error is
// not a terminal. Any failure leaves standard error as it was. (On Windows the size is
// looked at only when the log is opened.)
void log_to_file(const char* dir);
