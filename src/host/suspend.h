// Resuming where the player left off: closing a windowed game (the window's close button,
// "Quit game", Alt+F4, a --frames limit) keeps the machine in "suspend.sav" in the data
// folder, and the next windowed start of the same ROM by the same program goes on from
// there, with the frame after the one it ended on. The four slots are never touched;
// headless runs neither keep nor resume.
#pragma once

#include <cstddef>

#include "suspend_file.h"

// ---- data ---------------------------------------------------------------------------

constexpr char SUSPEND_NAME[] = "suspend.sav";

// ---- interface ----------------------------------------------------------------------

// A windowed start, after power-on: the game goes on from the suspend file when
// display.ini's resume is on and the command line does not say where to start
// (start_given: --load-state or a script, whose frames count from power-on). A toast says
// so and how to start over; a file that does not fit this ROM and program is passed over
// with a line on the log. True when the game was resumed.
bool resume_at_start(bool start_given);

// A windowed end, after nes_run has returned: the machine kept for the next start, or,
// with resume off, an earlier suspend file removed (it would come back stale once resume
// is on again). A failure is said on the log and never holds up the exit.
void suspend_at_exit();

// "%ssuspend.sav" with the data folder into buf; false without a data folder or when it
// does not fit.
bool suspend_path(char* buf, size_t size);

// This program (version, build, generated code) and the loaded cartridge.
suspend_identity suspend_identity_now();

// The machine as it stands (between two instructions: after nes_run has returned) into
// path, whole or not at all: a temporary file renamed over it. Anything but a regular
// file at path is refused. False with the reason in msg (of size bytes).
bool suspend_write(const char* path, char* msg, size_t size);

// The machine put back where the file at path left it, exactly as it stood (the next
// poll and the interrupt line as they were). False when nothing was resumed: msg (of size
// bytes) says why, or is empty when there is no file.
bool suspend_resume(const char* path, char* msg, size_t size);
