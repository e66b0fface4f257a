// The per-frame work of the host, run by the picture unit at the start of every vertical
// blank, possibly in the middle of a CPU instruction: it never replaces machine state
// itself; saves and loads go through nes_at_safe_point.
//
// Headless, a frame is the script, the triggers of the command line and quick skip.
// Windowed, it also handles events and hot keys, reads the controls, shows the picture
// (an in-between frame first when interpolation is on), holds the game while the menu is
// open, feeds the sound and sleeps to the frame's deadline.
#include "frame.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "controls.h"
#include "display_sync.h"
#include "fast_forward.h"
#include "host.h"
#include "indicators.h"
#include "input.h"
#include "pacing.h"
#include "runtime/apu.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/run_ahead.h"
#include "slots.h"
#include "sound_join.h"
#include "time_controls.h"
#include "ui/controls_page.h"
#include "ui/ui.h"
#include "video.h"
#include "window.h"

// ---- data ---------------------------------------------------------------------------

host_state G;
char state_file[1200];

static const uint64_t SAMPLE_BUFFER = 4096;  // samples per nes_apu_take_samples call
static const uint32_t MENU_TICK_MS = 16;      // between presents while the menu is open
static const uint64_t SKIP_SHOWN_EVERY = 8;   // frames presented while quick skip runs

// nes_frame_callback is running: the machine may be in the middle of an instruction.
static bool in_callback;

// A frame whose end waits at the safe point after the callback while the menu is open,
// and the request it took over from that safe point (run first).
static struct {
    int64_t frame;
    uint64_t period_ns;
    nes_safe_request before;
} held;

// ---- sound --------------------------------------------------------------------------

// The sound stops here (a pause, rewinding, quick skip): the queue ends on a short fade
// to silence rather than a step from its last sample.
static void end_sound() {
    int16_t tail[SOUND_JOIN_SAMPLES];
    const uint32_t n = G.audio_stream ? sound_join_fade_out(&sound_join, tail) : 0;
    if (n > 0) SDL_PutAudioStreamData(G.audio_stream, tail, int(n * sizeof tail[0]));
}

// Takes every sample the audio unit holds and drops it, so its ring never fills.
static void drop_samples() {
    int16_t samples[SAMPLE_BUFFER];
    while (nes_apu_take_samples(samples, SAMPLE_BUFFER) != 0) {
    }
}

void drain_audio() {
    end_sound();
    drop_samples();
}

void drop_frame_sound() {
    drop_samples();
    sound_join_break(&sound_join);
}

// Moves the audio unit's samples into the stream at the chosen volume, after silence when
// the queue has run below its reserve. A queue that has grown past 250 ms is cleared: late
// sound is dropped, not played late.
static void feed_audio() {
    int16_t samples[SAMPLE_BUFFER];
    uint64_t n;
    if (G.audio_stream) {
        static const int16_t SILENCE[RATE_TARGET_BYTES / 2] = {};
        const int reserve = std::min(display_sync_reserve_bytes(), int(sizeof SILENCE));
        int silence = silence_to_add(SDL_GetAudioStreamQueued(G.audio_stream), reserve);
        if (silence > 0) {
            SDL_PutAudioStreamData(G.audio_stream, SILENCE, silence);
            sound_join_silence(&sound_join, uint64_t(silence) / 2);
        }
    }
    while ((n = nes_apu_take_samples(samples, SAMPLE_BUFFER)) != 0) {
        if (!G.audio_stream) continue;
        scale_volume(samples, n, ui_config.volume);
        sound_join_samples(&sound_join, samples, n);
        SDL_PutAudioStreamData(G.audio_stream, samples, int(n * sizeof samples[0]));
        G.audio_samples_fed += n;
    }
    if (G.audio_stream && SDL_GetAudioStreamQueued(G.audio_stream) > AUDIO_QUEUE_LIMIT_BYTES)
        SDL_ClearAudioStream(G.audio_stream);
}

// ---- events and hot keys ------------------------------------------------------------

static void request_quick_skip() {
    if (ui_config.quick_skip && !ui_is_open()) G.skip_requested = true;
}

static void next_slot() {
    ui_config.state_slot = ui_config.state_slot % 4 + 1;
    char text[32];
    std::snprintf(text, sizeof text, "Slot %d", int(ui_config.state_slot));
    ui_toast(text);
}

static void toggle_fullscreen() {
    ui_config.fullscreen = !ui_config.fullscreen;
    SDL_SetWindowFullscreen(G.window, ui_config.fullscreen);
}

// A hot key's action, on the press of one of its bindings (bindings.h).
static void hot_action(int32_t action, int64_t frame) {
    switch (action) {
    case ACTION_MENU: ui_menu_key(); break;
    case ACTION_QUICK_SKIP: request_quick_skip(); break;
    case ACTION_SAVE_SLOT: request_slot_save(); break;
    case ACTION_NEXT_SLOT: next_slot(); break;
    case ACTION_LOAD_SLOT: request_slot_load(); break;
    case ACTION_FULLSCREEN: toggle_fullscreen(); break;
    case ACTION_SCREENSHOT: take_screenshot(frame); break;
    default: break;  // game buttons, and rewind and fast-forward, which count while held
    }
}

static void hot_key(SDL_Scancode key, int64_t frame) {
    hot_action(controls_action_of({BIND_KEY, 0, uint16_t(key)}), frame);
}

// Back and start are also Select and Start of the game: pressed together they open or
// close the menu, and the latch keeps them from the game until both are released.
static void gamepad_button(SDL_GamepadButton button, int64_t frame) {
    auto held = [](SDL_GamepadButton b) { return G.gamepad && SDL_GetGamepadButton(G.gamepad, b); };
    if (button == SDL_GAMEPAD_BUTTON_START || button == SDL_GAMEPAD_BUTTON_BACK) {
        SDL_GamepadButton other = button == SDL_GAMEPAD_BUTTON_START ? SDL_GAMEPAD_BUTTON_BACK
                                                                     : SDL_GAMEPAD_BUTTON_START;
        if (held(other)) {
            ui_toggle();
            G.combo_latch = true;
            return;
        }
    }
    hot_action(controls_action_of({BIND_BUTTON, 0, uint16_t(button)}), frame);
}

// A stick or trigger bound to a hot key acts when it moves past the threshold.
static void gamepad_axis(const SDL_GamepadAxisEvent& e, int64_t frame) {
    static int16_t last[SDL_GAMEPAD_AXIS_COUNT];
    if (e.axis >= SDL_GAMEPAD_AXIS_COUNT) return;
    binding pressed = axis_press(e.axis, last[e.axis], e.value);
    last[e.axis] = e.value;
    if (pressed.kind != BIND_NONE) hot_action(controls_action_of(pressed), frame);
}

// ---- gamepads -----------------------------------------------------------------------

// The first pass over the events has been made: pads reported from now on were plugged in
// while the game runs, and a toast says so. Those reported at start (SDL sends an added
// event for each) get none.
static bool events_seen;

static const char* pad_name(SDL_Gamepad* pad) {
    const char* name = SDL_GetGamepadName(pad);
    return name && *name ? name : "(no name)";
}

static void gamepad_added(SDL_JoystickID id) {
    // The first pad reported is the one in use; others wait until it is removed.
    if (G.gamepad) return;
    G.gamepad = SDL_OpenGamepad(id);
    if (!G.gamepad || !events_seen) return;
    char text[160];
    std::snprintf(text, sizeof text, "Gamepad connected: %s", pad_name(G.gamepad));
    ui_toast(text);
}

// The pad in use was unplugged: another one still plugged in takes over (no added event
// will come for it), and the toast names both.
static void gamepad_removed(SDL_JoystickID id) {
    if (!G.gamepad || SDL_GetGamepadID(G.gamepad) != id) return;
    char text[320];
    int length = std::snprintf(text, sizeof text, "Gamepad disconnected: %s", pad_name(G.gamepad));
    SDL_CloseGamepad(G.gamepad);
    G.gamepad = nullptr;
    int count = 0;
    SDL_JoystickID* pads = SDL_GetGamepads(&count);
    for (int i = 0; pads && i < count && !G.gamepad; i++)
        if (pads[i] != id) G.gamepad = SDL_OpenGamepad(pads[i]);
    SDL_free(pads);
    if (G.gamepad && length > 0 && size_t(length) < sizeof text)
        std::snprintf(text + length, sizeof text - size_t(length), "\nNow using: %s", pad_name(G.gamepad));
    ui_toast(text);
}

// ---- the events of a frame ----------------------------------------------------------

void handle_events(int64_t frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (controls_page_takes_event(&e)) continue;  // a key or button being bound
        ui_process_event(&e);
        window_note_event(&e);
        switch (e.type) {
        case SDL_EVENT_QUIT:
            std::fprintf(stderr, "quit requested by the system (SDL_EVENT_QUIT) at frame %" PRId64 "\n",
                         frame);
            nes_cpu_state.quit = 1;
            break;
        case SDL_EVENT_WINDOW_ENTER_FULLSCREEN: ui_config.fullscreen = true; break;
        case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN: ui_config.fullscreen = false; break;
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            // SDL follows this with SDL_EVENT_QUIT when the last window is asked to close.
            std::fprintf(stderr, "window close requested at frame %" PRId64 "\n", frame);
            break;
        case SDL_EVENT_KEY_DOWN:
            if (!e.key.repeat) hot_key(e.key.scancode, frame);
            break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: gamepad_button(SDL_GamepadButton(e.gbutton.button), frame); break;
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: gamepad_axis(e.gaxis, frame); break;
        case SDL_EVENT_GAMEPAD_ADDED: gamepad_added(e.gdevice.which); break;
        case SDL_EVENT_GAMEPAD_REMOVED: gamepad_removed(e.gdevice.which); break;
        default: break;
        }
    }
    window_after_events();
    if (!events_seen) {
        // A pad connected at start whose event went to the welcome screen's loop instead.
        int count = 0;
        SDL_JoystickID* pads = SDL_GetGamepads(&count);
        if (pads && count > 0) gamepad_added(pads[0]);
        SDL_free(pads);
        events_seen = true;
    }
}

// ---- one windowed frame -------------------------------------------------------------

// The byte the player gives this frame: the script's when one is loaded (the devices then
// only drive hot keys), else the devices', nothing while the menu is open.
static uint8_t controls_byte() {
    if (G.script_count > 0) return G.buttons;
    uint8_t byte = ui_is_open() ? 0 : read_keyboard();
    if (G.combo_latch) byte = apply_combo_latch(byte, read_keyboard(), &G.combo_latch);
    G.buttons = byte;
    return byte;
}

static void sleep_until(uint64_t t) {
    uint64_t now = SDL_GetTicksNS();
    if (now < t) SDL_DelayPrecise(t - now);
}

// The real frame doubled to 512 x 480, the size of an in-between frame, so that the
// texture stays as it is between the two.
static void upload_doubled_frame() {
    const uint8_t* real = nes_ppu_framebuffer();
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 512; x++) G.doubled_frame[y][x] = real[(y / 2) * 256 + x / 2];
    upload(&G.doubled_frame[0][0], 512, 480);
}

// Paced by the display: every present waits for a refresh; the in-between frame takes the
// first of the frame's refreshes, the real frame the others.
static void show_picture_paced(const sync_plan& plan) {
    const uint64_t start = SDL_GetTicksNS();
    int32_t shown = 0;
    if (plan.in_between > 0 && nes_ppu_render_interpolated(&G.interp_frame[0][0], 0.5f)) {
        upload(&G.interp_frame[0][0], 512, 480);
        for (; shown < plan.in_between; shown++) present();
        upload_doubled_frame();
    } else if (plan.presents > 0) {
        upload(nes_ppu_framebuffer(), 256, 240);
    }
    for (; shown < plan.presents; shown++) present();
    display_sync_presented(start, SDL_GetTicksNS(), plan.presents);
}

// With interpolation, the in-between frame is shown first and the real frame half a frame
// later.
void show_picture() {
    const bool interpolate = ui_config.frame_interp && !ui_is_open();
    const sync_plan plan = display_sync_plan(interpolate);
    if (plan.paced) return show_picture_paced(plan);
    if (interpolate && nes_ppu_render_interpolated(&G.interp_frame[0][0], 0.5f)) {
        upload(&G.interp_frame[0][0], 512, 480);
        present();
        sleep_until(halfway_time(G.next_deadline_ns, G.frame_ns));
        upload_doubled_frame();
    } else {
        upload(nes_ppu_framebuffer(), 256, 240);
    }
    present();
}

static void windowed_frame(int64_t frame) {
    handle_events(frame);
    nes_pad[0] = quick_skip_update(frame, controls_byte());
    display_sync_frame_start();
    indicators_frame_start();

    if (G.skip_active) {
        // As fast as the machine allows, one picture in eight, no sound.
        display_sync_release();
        drain_audio();
        if (frame % SKIP_SHOWN_EVERY == 0) {
            upload(nes_ppu_framebuffer(), 256, 240);
            present();
        }
        G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;
        return;
    }

    // Time controls (time_controls.cpp, fast_forward.cpp) may show this frame otherwise.
    if (time_rewinds_frame(frame)) {
        indicators_rewinding();
        return display_sync_release();
    }
    fast_forward_hold(controls_action_held(ACTION_FAST_FORWARD));
    if (fast_forward_frame(frame, time_config.fast_forward_speed)) return;
    display_sync_take_frame();
    if (time_takes_over_frame(frame)) return;

    show_picture();
    end_windowed_frame(frame, G.frame_ns);
}

static void end_held_frame(void*) {
    const nes_safe_request before = held.before;
    held.before = {};
    if (before.fn) before.fn(before.user);
    end_windowed_frame(held.frame, held.period_ns);
}

void end_windowed_frame(int64_t frame, uint64_t period_ns) {
    // The game holds while the menu is open or the window has lost the focus, at a safe
    // point, so that F5 and F9 save and load at once (the menu's slot line and the toast
    // show it); events and hot keys go on.
    if ((ui_is_open() || window_focus_paused()) && in_callback && !nes_cpu_state.quit) {
        end_sound();
        display_sync_pause();
        held = {frame, period_ns, nes_take_safe_point()};
        nes_at_safe_point(end_held_frame, nullptr);
        return;
    }
    while ((ui_is_open() || window_focus_paused()) && !nes_cpu_state.quit) {
        end_sound();
        display_sync_pause();
        SDL_Delay(MENU_TICK_MS);
        handle_events(frame);
        const nes_safe_request asked = nes_take_safe_point();
        if (asked.fn) asked.fn(asked.user);
        present();
    }
    G.next_deadline_ns = deadline_after_present(G.next_deadline_ns, SDL_GetTicksNS());
    FRAME_PROBE(PROBE_PRESENTED, uint64_t(frame));

    switch (ui_take_request()) {
    case UI_REQUEST_SAVE: request_slot_save(); break;
    case UI_REQUEST_LOAD: request_slot_load(); break;
    case UI_REQUEST_CHOOSE_ROM:
        if (G.choose_another_rom) nes_at_safe_point(G.choose_another_rom, nullptr);
        break;
    default: break;
    }

    feed_audio();
    display_sync_frame_end(G.audio_stream ? SDL_GetAudioStreamQueued(G.audio_stream) : -1);
    FRAME_PROBE(PROBE_AUDIO_FED, uint64_t(frame));

    if (display_sync_paced()) {
        // The presents waited for the display; the deadline follows, for when the timer
        // takes over again.
        G.next_deadline_ns = SDL_GetTicksNS() + period_ns;
        return;
    }
    frame_pace p = pace_frame_end(G.next_deadline_ns, SDL_GetTicksNS(), period_ns);
    if (p.sleep) sleep_until(p.until);
    G.next_deadline_ns = p.next_deadline;
}

// ---- the callback -------------------------------------------------------------------

// Appends the 2 KiB of work RAM; a failed write ends the log with a message, and the run
// then ends with status 1.
static void log_ram() {
    if (std::fwrite(nes_bus_state.ram, 1, sizeof nes_bus_state.ram, G.ram_log) == sizeof nes_bus_state.ram)
        return;
    std::fprintf(stderr, "error: cannot write the RAM log %s\n", G.ram_log_path);
    std::fclose(G.ram_log);
    G.ram_log = nullptr;
    G.output_failed = true;
}

void nes_frame_callback() {
    if (nes_running_ahead()) return nes_run_ahead_frame();  // a frame of run-ahead: none of the host's

    // Frame counts are compared unsigned: a count beyond the signed range (from a state
    // file, say) must still reach the frame limit.
    uint64_t count = nes_ppu_frame_count();
    int64_t frame = count > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(count);
    FRAME_PROBE(PROBE_FRAME_START, count);

    nes_ppu_set_overclock(ui_config.remove_slowdown);
    nes_ppu_set_unlimited_sprites(ui_config.no_flicker);

    if (G.save_state_path && count == uint64_t(G.save_state_at)) request_save_state_at();

    if (G.script_count > 0) play_script(frame);

    if (G.ram_log) log_ram();

    if (G.headless) {
        // Nothing is drawn, no events are handled and nothing paces the run.
        if (G.skip_at != 0 && count == uint64_t(G.skip_at)) G.skip_requested = true;
        nes_pad[0] = quick_skip_update(frame, G.buttons);
        drain_audio();
    } else {
        in_callback = true;
        windowed_frame(frame);
        in_callback = false;
    }
    FRAME_PROBE(PROBE_FRAME_END, count);

    time_frame_end(count);
    if (G.max_frames != 0 && count >= uint64_t(G.max_frames)) nes_cpu_state.quit = 1;
}
