// The host record G, shared by start-up, the frame loop, video, input, slots and quick skip.
//
// One instance, all zero at start. Text fields point into argv; nothing is copied.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>

// ---- data ---------------------------------------------------------------------------

struct host_state {
    bool headless;                  // --headless: no SDL at all
    bool no_audio;                  // --no-audio, or the audio subsystem failed
    int64_t max_frames;             // --frames N; 0 = no limit
    const char* screenshot_path;    // --screenshot FILE, written at exit
    const char* input_path;         // --input FILE, the scripted input
    FILE* ram_log;                  // --ram-log FILE, 2 KiB of work RAM per frame
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;           // the picture texture, created on first upload
    int32_t texture_w;
    int32_t texture_h;
    uint8_t interp_frame[480][512];   // in-between frame of colour indices
    uint8_t doubled_frame[480][512];  // the real frame doubled to 512 x 480
    SDL_AudioStream* audio_stream;  // null headless, with --no-audio, or when opening failed
    SDL_Gamepad* gamepad;           // the one gamepad in use
    uint64_t next_deadline_ns;      // SDL_GetTicksNS time at which this frame should end
    uint64_t frame_ns;              // one game frame in nanoseconds
    bool combo_latch;               // Select and Start masked until both are released
    int64_t save_state_at;          // --save-state-at N FILE: the N
    int64_t skip_at;                // --skip-at N; 0 = none
    bool skip_active;               // a quick skip is running
    bool skip_requested;            // a quick skip was asked for and not yet looked at
    int64_t skip_start;             // frame at which the running quick skip started
    uint8_t skip_prev_buttons;      // controller byte quick skip saw in the previous frame
    uint8_t buttons;                // player 1 byte of this frame, before quick skip
    const char* save_state_path;    // --save-state-at N FILE: the FILE
    int64_t* script_frames;         // scripted input: frame of each entry
    uint8_t* script_buttons;        // scripted input: controller byte of each entry
    uint64_t script_count;          // 0 = no script
    uint64_t script_pos;            // next entry to apply
    // The files the command line asks for: a run that could not write one of them says so
    // and ends with status 1.
    const char* ram_log_path;       // --ram-log FILE, opened once the command line is read
    bool state_save_tried;          // the --save-state-at frame came and its save ran
    bool output_failed;             // a file asked for could not be written
    uint64_t audio_samples_fed;     // samples the sound output was given, for the log
    // The menu's "Choose another ROM...", as a safe-point function (set by start-up; null:
    // the request is ignored).
    void (*choose_another_rom)(void*);
};

extern host_state G;

// Path of the save-state file for the next save or load.
extern char state_file[1200];
