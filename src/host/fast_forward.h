// Fast-forward: the game at up to K times its speed while the player holds it, pictures as
// often as the display shows them, and sound dropped rather than played late. Its
// arithmetic is plain functions of numbers, so tests drive it with a made-up clock.
#pragma once

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// While fast-forwarding, a frame's sound goes into the stream only when the stream then
// holds no more than this (8,000 bytes, 83 ms: what normal play keeps queued): the rest is
// dropped, so the sound never falls behind. The device takes its requests whole (1,024
// samples, 2,048 bytes, from SDL at 48 kHz): one request after a frame that did not fit
// leaves more than the frame loop's reserve of silence (3,200 bytes), so fast-forwarding
// never puts silence into the sound either.
constexpr int FF_SOUND_CEILING_BYTES = 8000;

// Refresh rate taken when the display does not tell its own.
constexpr double FF_DEFAULT_REFRESH_HZ = 60.0;

// ---- interface ----------------------------------------------------------------------

// Held by the player (a key binds it; nothing does yet): windowed frames run fast.
void fast_forward_hold(bool held);

// Windowed, after the controls are read: one frame of fast-forward at up to `speed` times
// normal speed while it is held and the menu is closed (true), else nothing (false). The
// picture is shown when the display is due for one, the sound is kept only when it fits,
// and the next deadline comes a speed-th of a frame period after the last.
bool fast_forward_frame(int64_t frame, int32_t speed);

// The pacing period of a frame at `speed` times normal speed (speed below 1 counts as 1).
uint64_t ff_period_ns(uint64_t frame_ns, int32_t speed);

// One refresh of a display of refresh_hz (not positive: FF_DEFAULT_REFRESH_HZ).
uint64_t ff_display_period_ns(double refresh_hz);

// Whether the frame finished at `now` is shown, the last shown one having been shown at
// last_shown: once a display refresh has passed, give or take half a frame period, so
// that of the frames around each refresh the nearest one is shown.
bool ff_picture_due(uint64_t now, uint64_t last_shown, uint64_t display_ns, uint64_t period_ns);

// Whether a frame's sound of frame_bytes goes into a stream holding queued bytes (queued
// negative: the stream cannot tell, and the sound is dropped).
bool ff_sound_fits(int queued, uint64_t frame_bytes);
