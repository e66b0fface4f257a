// Time controls in the frame loop.
//
// Every frame that needs it asks for one safe-point function, time_safe_point, which
// runs, in this order: the request the frame made before (taken over, so that a save or a
// load still happens, on the state it was made for), the capture into the history, the
// --rewind-at trigger, and run-ahead with, in a windowed run, the rest of the frame.
#include "time_controls.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "controls.h"
#include "frame.h"
#include "generated/game_tables.h"
#include "host.h"
#include "input.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/rewind.h"
#include "runtime/run.h"
#include "runtime/run_ahead.h"
#include "pacing.h"
#include "slots.h"
#include "ui/ui.h"
#include "video.h"

// ---- data ---------------------------------------------------------------------------

const time_config_t TIME_DEFAULTS = {0, 60, 4, 0, 0, false};
time_config_t time_config = TIME_DEFAULTS;

static struct {
    bool history;                // frames are captured into the history
    uint64_t capture_from;       // from this frame on
    bool rewind_pending;         // --rewind-at has not fired yet
    bool rewind_due;             // it fires at this frame's safe point
    uint8_t quit_before_limit;   // quit as it stood before this frame's frame limit
    nes_safe_request taken;      // the frame's own request, run first
    bool frame_taken;            // a windowed frame ends at the safe point
    int64_t frame;               // its number
    bool has_picture;            // run-ahead has drawn a picture (nes_run_ahead_picture)
    uint64_t picture_count;  // the frame count it stands for
    bool started;            // time_start has run
    bool rewind_frame;       // the rewind key is held: this frame's safe point goes back
    bool rewind_blocked;     // a slot was loaded while rewinding: not again until released
    bool rewind_was_held;    // the key was held at the previous frame
} T;

// ---- the history and --rewind-at ----------------------------------------------------

static uint64_t history_frames() {
    const bool keeps = !G.headless && time_config.rewind_seconds > 0;
    uint64_t frames = keeps ? uint64_t(std::ceil(time_config.rewind_seconds * nes_frame_hz())) : 0;
    if (time_config.rewind_at != 0 && uint64_t(time_config.rewind_frames) > frames)
        frames = time_config.rewind_frames;
    return frames;
}

// --rewind-at F N needs frame F to come in this run, and frame F - N to be one this run
// has been at.
static bool rewind_possible(uint64_t first) {
    const int64_t at = time_config.rewind_at, back = time_config.rewind_frames;
    const uint64_t last = G.max_frames == 0 ? UINT64_MAX : std::max(uint64_t(G.max_frames), first + 1);
    if (uint64_t(at) <= first || uint64_t(at) > last) {
        std::fprintf(stderr, "error: frame %" PRId64 " of --rewind-at is never reached in this run\n", at);
        return false;
    }
    if (uint64_t(back) > uint64_t(at) - first) {
        std::fprintf(stderr,
                     "error: --rewind-at %" PRId64 " %" PRId64 " goes back before frame %" PRIu64
                     ", where this run starts\n",
                     at, back, first);
        return false;
    }
    return true;
}

bool time_start() {
    const uint64_t first = nes_ppu_frame_count();
    T.history = T.rewind_pending = T.rewind_due = T.frame_taken = T.has_picture = false;
    T.taken = {};
    T.capture_from = first;
    if (time_config.rewind_at != 0) {
        if (!rewind_possible(first)) return false;
        T.rewind_pending = true;
        // Headless, only the frames it goes back over are kept.
        if (G.headless) T.capture_from = uint64_t(time_config.rewind_at - time_config.rewind_frames);
    }
    const uint64_t frames = history_frames();
    T.started = true;
    if (frames == 0) return true;
    char msg[256];
    if (!nes_rewind_init(frames, REWIND_MEMORY_LIMIT, msg, sizeof msg)) {
        if (time_config.rewind_at != 0) {
            std::fprintf(stderr, "error: --rewind-at %" PRId64 " %" PRId64 ": %s\n", time_config.rewind_at,
                         time_config.rewind_frames, msg);
            return false;
        }
        std::fprintf(stderr, "warning: no rewind: %s\n", msg);
        return true;
    }
    T.history = true;
    if (T.capture_from == first) nes_rewind_capture();
    return true;
}

// The host's side of the frame gone back to: the script where it stood then (its entries
// are by frame number), and no markers of frames that are no longer played.
static void rewind_host_to(uint64_t count) {
    if (G.script_count > 0) {
        G.script_pos = 0;
        G.buttons = 0;
        play_script(int64_t(count));
        G.skip_prev_buttons = G.buttons;
    }
    nes_marks = 0;
}

static void rewind_now() {
    if (G.headless) T.history = false;  // nothing else goes back
    const uint64_t from = nes_ppu_frame_count();
    char msg[256];
    if (!nes_rewind_back(uint64_t(time_config.rewind_frames), msg, sizeof msg)) {
        std::fprintf(stderr, "error: --rewind-at: %s\n", msg);
        G.output_failed = true;
        return;
    }
    const uint64_t to = nes_ppu_frame_count();
    std::fprintf(stderr, "rewind: %" PRIu64 " -> %" PRIu64 "\n", from, to);
    rewind_host_to(to);
    // The run goes on to the frame limit counted from here.
    nes_cpu_state.quit = T.quit_before_limit || (G.max_frames != 0 && to >= uint64_t(G.max_frames));
}

// ---- run-ahead ----------------------------------------------------------------------

static void at_future(void*) {
    T.has_picture = true;
    if (T.frame_taken) show_picture();
}

static bool runs_ahead() { return time_config.run_ahead > 0 && (G.headless || T.frame_taken); }

// ---- rewinding while the key is held ------------------------------------------------

static bool rewinding() {
    return T.history && !T.rewind_blocked && !nes_cpu_state.quit && !ui_is_open() &&
           controls_action_held(ACTION_REWIND);
}

// Runs what the player asked for at this safe point (F5, F9), on the frame shown; false
// after a load, which ends the rewind.
static bool run_requests() {
    const nes_safe_request r = nes_take_safe_point();
    if (!r.fn) return true;
    r.fn(r.user);
    if (r.fn != do_load_state) return true;
    T.rewind_blocked = true;
    return false;
}

// One step back per frame, each shown, the sound dropped (the stream runs dry: silence),
// for as long as the key is held; then the rest of the windowed frame.
static void rewind_while_held() {
    bool shown = false;
    char msg[256];
    while (rewinding()) {
        if (shown) {
            frame_pace p = pace_frame_end(G.next_deadline_ns, SDL_GetTicksNS(), G.frame_ns);
            const uint64_t now = SDL_GetTicksNS();
            if (p.sleep && now < p.until) SDL_DelayPrecise(p.until - now);
            G.next_deadline_ns = p.next_deadline;
            handle_events(int64_t(nes_ppu_frame_count()));
            if (!run_requests() || !rewinding()) break;
        }
        // The oldest frame of the history stays on the screen while the key is held.
        if (nes_rewind_depth() > 0 && nes_rewind_back(1, msg, sizeof msg))
            rewind_host_to(nes_ppu_frame_count());
        drain_audio();
        upload(nes_ppu_framebuffer(), 256, 240);
        present();
        shown = true;
    }
    if (!shown) show_picture();
    end_windowed_frame(T.frame, G.frame_ns);
}

bool time_rewinds_frame(int64_t frame) {
    const bool held = controls_action_held(ACTION_REWIND) && !ui_is_open();
    const bool pressed = held && !T.rewind_was_held;
    T.rewind_was_held = held;
    if (!held) T.rewind_blocked = false;
    if (pressed && !T.history) ui_toast("Rewind is off: set its length in Options > Controls");
    if (!held || !T.history || T.rewind_blocked) return false;
    T.rewind_frame = true;
    T.frame = frame;
    return true;
}

void time_apply_settings(int32_t rewind_seconds, int32_t run_ahead, int32_t fast_forward_speed,
                         bool from_menu) {
    // The command line's run-ahead stays until the player changes it in the menu.
    static int32_t offered = -1;
    if (!time_config.run_ahead_given || (from_menu && run_ahead != offered)) time_config.run_ahead = run_ahead;
    offered = run_ahead;
    time_config.fast_forward_speed = fast_forward_speed;
    if (time_config.rewind_seconds == rewind_seconds) return;
    time_config.rewind_seconds = rewind_seconds;
    // Before the run starts, time_start sets the history up; a headless run keeps none.
    if (!T.started || G.headless || time_config.rewind_at != 0) return;
    const uint64_t frames = history_frames();
    T.capture_from = nes_ppu_frame_count();
    char msg[256];
    T.history = frames > 0 && nes_rewind_init(frames, REWIND_MEMORY_LIMIT, msg, sizeof msg);
    if (frames > 0 && !T.history) std::fprintf(stderr, "zozar: no rewind: %s\n", msg);
}

// ---- the safe point -----------------------------------------------------------------

static void time_safe_point(void*) {
    const nes_safe_request taken = T.taken;
    T.taken = {};
    if (taken.fn) taken.fn(taken.user);

    if (T.history && nes_ppu_frame_count() >= T.capture_from) nes_rewind_capture();
    if (T.rewind_due) {
        T.rewind_due = false;
        rewind_now();
    }
    if (T.rewind_frame) {
        T.rewind_frame = false;
        rewind_while_held();
        return;
    }
    if (runs_ahead()) {
        T.picture_count = nes_ppu_frame_count();
        nes_run_ahead(time_config.run_ahead, at_future, nullptr);
    }
    if (T.frame_taken) {
        T.frame_taken = false;
        end_windowed_frame(T.frame, G.frame_ns);
    }
}

void time_frame_end(uint64_t count) {
    if (T.rewind_pending && count == uint64_t(time_config.rewind_at)) {
        T.rewind_pending = false;
        T.rewind_due = true;
    }
    const bool capture = T.history && count >= T.capture_from;
    if (!capture && !T.rewind_due && !runs_ahead() && !T.frame_taken && !T.rewind_frame) return;
    T.quit_before_limit = nes_cpu_state.quit;
    T.taken = nes_take_safe_point();
    nes_at_safe_point(time_safe_point, nullptr);
}

bool time_takes_over_frame(int64_t frame) {
    if (time_config.run_ahead <= 0) return false;
    T.frame_taken = true;
    T.frame = frame;
    return true;
}

const uint8_t* time_shown_picture() {
    const uint64_t count = nes_ppu_frame_count();
    if (T.has_picture && (count == T.picture_count || count == T.picture_count + 1))
        return nes_run_ahead_picture();
    return nes_ppu_framebuffer();
}
