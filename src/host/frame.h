// The per-frame work of the host (nes_frame_callback, declared by the picture unit).
#pragma once

#include <cstdint>

// Drains SDL's event queue: the menu sees every event first, then quit, fullscreen,
// window-close, hot keys, gamepad buttons and gamepads coming and going. frame is used in
// log lines and screenshot names. Once per windowed frame and per menu pause tick.
void handle_events(int64_t frame);

// Takes every sample the audio unit holds and drops it: the sound stops here (rewinding,
// quick skip, headless), and what is queued ends on a short fade to silence.
void drain_audio();
// Drops this frame's sound only (fast-forward's frames that do not fit): the next frame's
// sound joins the last one kept without a click.
void drop_frame_sound();

// The picture unit's frame on the screen (with interpolation, the in-between frame first
// and the real one half a frame later).
void show_picture();

// The rest of a windowed frame once its picture is shown: the menu's pause, its save and
// load requests, the sound, and the sleep to a deadline period_ns after the last.
void end_windowed_frame(int64_t frame, uint64_t period_ns);

// Points of a windowed frame where a profiling build observes the loop (a benchmark
// defines frame_probe and builds this file with VC_FRAME_PROBE); nothing otherwise.
enum frame_probe_point { PROBE_FRAME_START, PROBE_PRESENTED, PROBE_AUDIO_FED, PROBE_FRAME_END };
#ifdef VC_FRAME_PROBE
void frame_probe(frame_probe_point point, uint64_t frame);
#define FRAME_PROBE(point, frame) frame_probe(point, frame)
#else
#define FRAME_PROBE(point, frame) ((void)0)
#endif
