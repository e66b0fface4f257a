// Windowed start-up and shutdown: the log file, the version and environment lines, SDL's
// gamepad, audio and video subsystems, the window and renderer with their driver
// fallbacks, the menu and fullscreen; later the audio stream; at the end the menu and SDL.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// A log larger than this is started afresh; up to it, the run appends.
constexpr uint64_t LOG_KEEP_BYTES = 262144;

// ---- interface ----------------------------------------------------------------------

// "%svelvet-comet.log" with the data folder into buf; false when it does not fit (a cut
// path would name another file).
bool log_path(const char* dir, char* buf, size_t size);

// The mode the log is reopened with: "w" for an existing file larger than 262,144 bytes,
// else "a".
const char* log_open_mode(bool exists, uint64_t size);

// Sends standard error to the log file in dir, with a date line, when standard error is
// not a terminal. Any failure leaves standard error as it was.
void log_to_file(const char* dir);

// From here on a hang-up (SIGHUP: the terminal closed, the session ended) does what a
// termination request (SIGTERM) does: once SDL runs, its quit event, so that a save in
// progress finishes and the game ends normally; before that, the end of the process.
void treat_hang_up_as_termination();

// The hang-up rule above, then the log file, version and environment lines, SDL subsystems, the window (scale x 256 by
// scale x 240) and renderer, the menu and fullscreen. False, after the messages and an
// error box, when no video driver gives a window.
bool start_windowed(int scale);

// The 48 kHz mono 16-bit stream on the default device; without it the game runs silently.
void open_audio_stream();

// Writes the settings and ends the menu, then SDL.
void end_windowed();
