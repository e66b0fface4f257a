// Windowed start-up and shutdown: the log file, the version and environment lines, SDL's
// gamepad, audio and video subsystems, the window and renderer with their driver
// fallbacks, the menu and fullscreen; later the audio stream; at the end the menu and SDL.
#pragma once

#include <SDL3/SDL_events.h>

#include <cstddef>
#include <cstdint>

#include "ui/display_settings.h"

// ---- data ---------------------------------------------------------------------------

// The window's size without --scale and without a remembered window: 3 x 256 by 3 x 240.
constexpr int DEFAULT_SCALE = 3;

// The smallest window: the picture at 1x.
constexpr int32_t WINDOW_MIN_W = 256, WINDOW_MIN_H = 240;

// Over fullscreen play the mouse cursor hides after this long without movement.
constexpr uint64_t CURSOR_IDLE_MS = 2000;

// Where the window icon is cut from the built-in night city: the moon over the stepped
// tower, the square the desktop icons show too.
constexpr int ICON_LEFT = 410, ICON_TOP = 38, ICON_SIDE = 128;

// ---- interface ----------------------------------------------------------------------

// From here on a hang-up (SIGHUP: the terminal closed, the session ended) does what a
// termination request (SIGTERM) does: once SDL runs, its quit event, so that a save in
// progress finishes and the game ends normally; before that, the end of the process.
void treat_hang_up_as_termination();

// The hang-up rule above, the data folder's lock (instance_lock.h: false, after the
// message and a message box, when another instance holds it), then the log file
// (log_file.h), version and environment lines, SDL subsystems, display.ini, the window
// and renderer, the window icon, the menu and fullscreen. The
// window is scale x 256 by scale x 240 (shrunk to fit the display) when a scale is given;
// with scale 0 it is the one remembered in display.ini (at least the picture at 1x),
// else of DEFAULT_SCALE; it never becomes smaller than the picture at 1x. False, after
// the messages and an error box, when no video driver gives a window.
bool start_windowed(int scale);

// Every event of the frame loop: the windowed place and size are remembered as they
// change, the focus and the mouse's last movement noted.
void window_note_event(const SDL_Event* event);
// After each pass over the events: hides or shows the cursor.
void window_after_events();
// Whether the game holds because the window lost the focus it had (display.ini's
// pause_on_focus_loss; never while a script plays the input). A window that never had
// the focus (started behind another program's) does not hold on losing it.
bool window_focus_paused();
// A new window: it has not had the focus yet.
void window_focus_reset();

// A window's box grown to at least WINDOW_MIN_W x WINDOW_MIN_H where the area has room,
// moved back inside the area when it grew past its far edge.
window_box window_at_least_picture(window_box box, const SDL_Rect& area);

// Whether the cursor is hidden: over fullscreen play, menu closed, CURSOR_IDLE_MS after
// the mouse last moved.
bool cursor_hidden(bool fullscreen, bool menu_open, uint64_t now_ms, uint64_t last_motion_ms);

// The window icon: the ICON_SIDE square at (ICON_LEFT, ICON_TOP) of an RGBA picture of
// width w into out (ICON_SIDE x ICON_SIDE RGBA); false when the picture is too small.
bool cut_icon(const uint8_t* rgba, int w, int h, uint8_t* out);

// The 48 kHz mono 16-bit stream on the default device; without it the game runs silently.
void open_audio_stream();

// Writes display.ini and the settings and ends the menu, then SDL.
void end_windowed();
