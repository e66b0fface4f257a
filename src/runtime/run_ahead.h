// Run-ahead: frames played ahead of the game's own timeline and taken back again, so the
// host can show a picture the game has not reached yet.
#pragma once

#include <cstdint>

// ---- interface ----------------------------------------------------------------------

// From a safe point: runs the machine until the frame callback `frames` frames later, with
// the controller bytes as they stand, calls at_future(user) at the safe point after that
// callback (nes_ppu_framebuffer then gives that frame's picture), and puts the machine back
// exactly as it was (nes_state_put_back), with the run counters, the markers reached,
// `quit` and a pending safe-point request as they were. frames <= 0: at_future is called
// at once. While the frames run, the host's nes_frame_callback must call
// nes_run_ahead_frame and do nothing else.
void nes_run_ahead(int32_t frames, void (*at_future)(void*), void* user);

// The picture of the last frame run ahead (240 rows of 256 colour indices), as at_future
// saw it: it stays until the next nes_run_ahead runs its frames. The frame buffer keeps
// the game's own picture all along.
const uint8_t* nes_run_ahead_picture();

// Whether nes_run_ahead is running its frames.
bool nes_running_ahead();

// The frame callback of a frame run ahead: takes and drops the frame's samples (the
// game's own timeline makes them again) and ends the run at the last frame.
void nes_run_ahead_frame();
