// Sync to display: the rules, then the frame loop's side of them.
#include "display_sync.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host.h"
#include "runtime/apu.h"
#include "runtime/run.h"
#include "pacing.h"
#include "ui/display_settings.h"

// ---- data ---------------------------------------------------------------------------

static struct {
    bool started;             // the first frame has been looked at
    pacing_mode mode;         // the pacing of this frame
    pacing_mode renderer;     // what the renderer showed against vertical sync so far
    bool setting;             // display_config.sync_to_display as last read
    double refresh_hz;        // the display's rate as last read (0: unknown)
    int32_t refreshes;        // per frame, when paced by the display
    bool vsync;               // vertical sync is on
    bool normal;              // this frame plays at normal speed
    bool paced;               // and the display paces it
    int32_t extra;            // the control's extra refresh (+1) or left-out frame (-1)
    rate_control rate;
    present_guard guard;
    int synthesis;            // the sound's synthesis as last set
    double assumed_hz;        // tests: the display's rate to assume (0: its own)
} S;

static const int SAMPLE_RATE_BYTES = 96000;  // 48 kHz of 16-bit mono

// ---- the rules ----------------------------------------------------------------------

int32_t sync_refreshes_per_frame(double refresh_hz, double game_hz) {
    if (!(refresh_hz > 0) || !(game_hz > 0)) return 0;
    for (int32_t k = 1; k <= SYNC_REFRESHES_MAX; k++)
        if (std::fabs(refresh_hz - k * game_hz) <= SYNC_RATE_TOLERANCE * k * game_hz) return k;
    return 0;
}

pacing_mode pacing_mode_for(bool setting, double refresh_hz, double game_hz, pacing_mode renderer) {
    if (!setting) return PACING_TIMER_SETTING;
    if (!(refresh_hz > 0)) return PACING_TIMER_UNKNOWN_RATE;
    if (sync_refreshes_per_frame(refresh_hz, game_hz) == 0) return PACING_TIMER_RATE;
    return renderer;
}

static double clamp_rate(double scale) {
    return std::clamp(scale, 1.0 - RATE_RANGE, 1.0 + RATE_RANGE);
}

double rate_for_display(double refresh_hz, int32_t refreshes, double game_hz) {
    if (!(refresh_hz > 0) || refreshes <= 0) return 1.0;
    // The game runs at refresh_hz / refreshes frames a second and makes game_hz frames'
    // sound a second at the nominal rate: the rate makes up the difference.
    return clamp_rate(game_hz * refreshes / refresh_hz);
}

void rate_control_start(rate_control* r) { *r = {1.0, 0.0, 0.0, false, 0, 0}; }

void rate_control_aim(rate_control* r, double expected) { r->bias = clamp_rate(expected) - 1.0; }

void rate_control_gap(rate_control* r) {
    r->has_level = false;
    r->last_ns = 0;
}

rate_step rate_control_frame(rate_control* r, int queued, uint64_t now_ns, int adjust_bytes) {
    if (queued < 0) return {r->scale, 0};
    // A frame's time counts up to 100 ms: a stall is no reason for a larger step.
    const double dt = r->has_level && now_ns > r->last_ns
                          ? double(std::min<uint64_t>(now_ns - r->last_ns, 100000000)) / 1e9
                          : 0.0;
    r->last_ns = now_ns;
    if (!r->has_level) {
        r->level = queued;
        r->has_level = true;
    } else {
        r->level += (queued - r->level) * std::min(1.0, dt / RATE_LEVEL_SECONDS);
    }
    const double error = (r->level - RATE_TARGET_BYTES) / RATE_FULL_BYTES;  // + : too much sound
    r->bias = std::clamp(r->bias - RATE_LEARN_PER_SECOND * error * dt, -RATE_RANGE, RATE_RANGE);
    const double want = clamp_rate(1.0 + r->bias - RATE_RANGE * error);
    const double step = RATE_SLEW_PER_SECOND * dt;
    r->scale = clamp_rate(r->scale + std::clamp(want - r->scale, -step, step));

    // A frame a refresh longer or shorter only where the rate, at the end of its range, is
    // not enough.
    rate_step s = {r->scale, 0};
    if (adjust_bytes <= 0 || now_ns < r->quiet_until_ns) return s;
    if (r->level > FRAME_REPEAT_ABOVE_BYTES && want <= 1.0 - RATE_RANGE) {
        s.refreshes = 1;
        r->level -= adjust_bytes;
    } else if (r->level < FRAME_DROP_BELOW_BYTES && want >= 1.0 + RATE_RANGE) {
        s.refreshes = -1;
        r->level += adjust_bytes;
    } else {
        return s;
    }
    r->quiet_until_ns = now_ns + FRAME_ADJUST_QUIET_NS;
    return s;
}

void present_guard_reset(present_guard* g) { *g = {0, GUARD_WARMUP_FRAMES, 0, 0, 0, 0}; }

guard_verdict present_guard_frame(present_guard* g, uint64_t start_ns, uint64_t end_ns,
                                  int32_t presents, uint64_t refresh_ns) {
    if (g->last_end_ns == 0 || g->warmup > 0 || end_ns < g->last_end_ns || start_ns > end_ns) {
        if (g->last_end_ns != 0 && g->warmup > 0) g->warmup--;
        g->last_end_ns = end_ns;
        return GUARD_OK;
    }
    g->frames++;
    g->presents += std::max(presents, 0);
    g->total_ns += end_ns - g->last_end_ns;
    g->blocked_ns += end_ns - start_ns;
    g->last_end_ns = end_ns;
    const uint64_t expected = uint64_t(g->presents) * refresh_ns;
    if (g->frames >= GUARD_FAST_FRAMES && 2 * g->total_ns < expected) return GUARD_NO_WAIT;
    const uint64_t own_work = g->total_ns - g->blocked_ns;
    if (g->frames >= GUARD_SLOW_FRAMES && 2 * g->total_ns > 3 * expected && 4 * own_work < 3 * expected)
        return GUARD_SLOW_WAIT;
    if (g->frames >= GUARD_WINDOW_FRAMES) *g = {end_ns, 0, 0, 0, 0, 0};
    return GUARD_OK;
}

sync_plan sync_plan_for(int32_t refreshes, int32_t extra, bool interpolate) {
    sync_plan p = {true, std::max(refreshes + extra, 0), 0};
    // The real frame keeps at least one refresh.
    if (interpolate && p.presents > 1) p.in_between = std::min(refreshes / 2, p.presents - 1);
    return p;
}

void pacing_describe(pacing_mode mode, double refresh_hz, double game_hz, int32_t refreshes,
                     char* buf, uint64_t size) {
    switch (mode) {
    case PACING_DISPLAY:
        std::snprintf(buf, size, "frame pacing: the display's (vertical sync, %.2f Hz, %d refresh%s a frame)",
                      refresh_hz, int(refreshes), refreshes == 1 ? "" : "es");
        break;
    case PACING_TIMER_SETTING:
        std::snprintf(buf, size, "frame pacing: timer (sync to display is off)");
        break;
    case PACING_TIMER_UNKNOWN_RATE:
        std::snprintf(buf, size, "frame pacing: timer (the display does not tell its refresh rate)");
        break;
    case PACING_TIMER_RATE:
        std::snprintf(buf, size, "frame pacing: timer (a %.2f Hz display does not fit the game's %.2f frames a second)",
                      refresh_hz, game_hz);
        break;
    case PACING_TIMER_REFUSED:
        std::snprintf(buf, size, "frame pacing: timer (the renderer refused vertical sync: %s)", SDL_GetError());
        break;
    case PACING_TIMER_NO_WAIT:
        std::snprintf(buf, size, "frame pacing: timer (presents did not wait for the %.2f Hz display)", refresh_hz);
        break;
    case PACING_TIMER_SLOW_WAIT:
        std::snprintf(buf, size, "frame pacing: timer (presents waited longer than the %.2f Hz display's refreshes)",
                      refresh_hz);
        break;
    }
}

// ---- the frame loop -----------------------------------------------------------------

static double display_refresh_hz() {
    if (S.assumed_hz > 0) return S.assumed_hz;
    const SDL_DisplayMode* mode =
        G.window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(G.window)) : nullptr;
    if (!mode) return 0;
    if (mode->refresh_rate_numerator > 0 && mode->refresh_rate_denominator > 0)
        return double(mode->refresh_rate_numerator) / mode->refresh_rate_denominator;
    return mode->refresh_rate;
}

static void set_vsync(bool on) {
    if (S.vsync == on || !G.renderer) return;
    if (!SDL_SetRenderVSync(G.renderer, on ? 1 : 0) && on) {
        S.renderer = PACING_TIMER_REFUSED;
        return;
    }
    S.vsync = on;
    if (on) present_guard_reset(&S.guard);
}

static void log_mode() {
    char line[256];
    pacing_describe(S.mode, S.refresh_hz, nes_frame_hz(), S.refreshes, line, sizeof line);
    std::fprintf(stderr, "%s\n", line);
}

// The pacing from what is known now; a change is logged and aims the rate control anew.
static void decide() {
    const double game_hz = nes_frame_hz();
    const pacing_mode mode = pacing_mode_for(S.setting, S.refresh_hz, game_hz, S.renderer);
    const int32_t refreshes = mode == PACING_DISPLAY ? sync_refreshes_per_frame(S.refresh_hz, game_hz) : 0;
    if (S.started && mode == S.mode && refreshes == S.refreshes) return;
    S.started = true;
    S.mode = mode;
    S.refreshes = refreshes;
    S.extra = 0;
    rate_control_aim(&S.rate, mode == PACING_DISPLAY ? rate_for_display(S.refresh_hz, refreshes, game_hz) : 1.0);
    if (mode != PACING_DISPLAY) set_vsync(false);
    log_mode();
}

void display_sync_frame_start() {
    if (!S.started) {
        rate_control_start(&S.rate);
        S.renderer = PACING_DISPLAY;
        S.synthesis = -1;
    }
    const int synthesis = display_config.clean_sound ? NES_APU_SYNTH_BANDLIMITED : NES_APU_SYNTH_BOX;
    if (synthesis != S.synthesis) nes_apu_set_synthesis(synthesis);
    S.synthesis = synthesis;

    const bool setting = display_config.sync_to_display;
    const double refresh_hz = display_refresh_hz();
    // Another display, or the setting turned on again: vertical sync is worth a new try.
    if (setting != S.setting || refresh_hz != S.refresh_hz) S.renderer = PACING_DISPLAY;
    S.setting = setting;
    S.refresh_hz = refresh_hz;
    decide();
    S.normal = S.paced = false;
}

bool display_sync_take_frame() {
    S.normal = true;
    if (S.mode == PACING_DISPLAY) {
        set_vsync(true);
        decide();  // the renderer may have refused
    }
    S.paced = S.mode == PACING_DISPLAY;
    return S.paced;
}

void display_sync_release() {
    S.normal = S.paced = false;
    S.extra = 0;
    set_vsync(false);
    rate_control_gap(&S.rate);
}

void display_sync_pause() {
    const bool normal = S.normal;
    display_sync_release();
    S.normal = normal;
}

bool display_sync_paced() { return S.paced; }

sync_plan display_sync_plan(bool interpolate) {
    if (!S.paced) return {false, 1, 0};
    return sync_plan_for(S.refreshes, S.extra, interpolate);
}

void display_sync_presented(uint64_t start_ns, uint64_t end_ns, int32_t presents) {
    if (!S.paced) return;
    const uint64_t refresh_ns = uint64_t(1e9 / S.refresh_hz);
    const guard_verdict v = present_guard_frame(&S.guard, start_ns, end_ns, presents, refresh_ns);
    if (v == GUARD_OK) return;
    S.renderer = v == GUARD_NO_WAIT ? PACING_TIMER_NO_WAIT : PACING_TIMER_SLOW_WAIT;
    decide();
    // The rest of this frame is the timer's, from now.
    S.paced = false;
    G.next_deadline_ns = end_ns + G.frame_ns;
}

int display_sync_reserve_bytes() {
    if (!S.normal) return AUDIO_LOW_WATER_BYTES;
    const int frame_bytes = int(SAMPLE_RATE_BYTES / nes_frame_hz()) & ~1;
    return std::max(AUDIO_LOW_WATER_BYTES, RATE_TARGET_BYTES - frame_bytes);
}

void display_sync_frame_end(int queued) {
    if (!S.normal) return;
    // What one refresh plays: about what showing a frame longer, or not at all, changes.
    const int adjust = S.paced ? int(SAMPLE_RATE_BYTES / S.refresh_hz) : 0;
    const rate_step step = rate_control_frame(&S.rate, queued, SDL_GetTicksNS(), adjust);
    S.extra = S.paced ? step.refreshes : 0;
    nes_apu_set_rate_scale(step.scale);
}

pacing_mode display_sync_mode() { return S.mode; }

double display_sync_rate() { return S.rate.scale; }

void display_sync_assume_refresh(double hz) { S.assumed_hz = hz; }
