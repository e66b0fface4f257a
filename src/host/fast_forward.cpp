// Fast-forward.
#include "fast_forward.h"

#include <SDL3/SDL.h>

#include "display_sync.h"
#include "frame.h"
#include "host.h"
#include "indicators.h"
#include "runtime/ppu.h"
#include "ui/ui.h"
#include "video.h"

// ---- data ---------------------------------------------------------------------------

static bool held;
// Kept when fast-forward is released, so the first frame of a later hold is normally due at once.
static uint64_t last_shown_ns;  // SDL_GetTicksNS when the last picture was shown

static const uint64_t SAMPLE_RATE = 48000;

// ---- arithmetic ---------------------------------------------------------------------

uint64_t ff_period_ns(uint64_t frame_ns, int32_t speed) {
    // At speed 4, 16,666,666 ns becomes 4,166,666; the test also keeps a speed of 0 from dividing.
    return speed > 1 ? frame_ns / uint64_t(speed) : frame_ns;
}

uint64_t ff_display_period_ns(double refresh_hz) {
    return uint64_t(1e9 / (refresh_hz > 0 ? refresh_hz : FF_DEFAULT_REFRESH_HZ));
}

bool ff_picture_due(uint64_t now, uint64_t last_shown, uint64_t display_ns, uint64_t period_ns) {
    // Written as sums because unsigned subtraction could wrap. With a 16,666,666 ns refresh and a
    // 4,166,666 ns period, a picture is due from 14,583,333 ns after the last.
    return now + period_ns / 2 >= last_shown + display_ns;
}

bool ff_sound_fits(int queued, uint64_t frame_bytes) {
    // The sign is tested before the cast: -1 plus 1600 would wrap to 1599 and seem to fit.
    return queued >= 0 && uint64_t(queued) + frame_bytes <= uint64_t(FF_SOUND_CEILING_BYTES);
}

// ---- the frame ----------------------------------------------------------------------

void fast_forward_hold(bool on) { held = on; }

static uint64_t display_period_ns() {
    const SDL_DisplayMode* mode =
        G.window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(G.window)) : nullptr;
    return ff_display_period_ns(mode ? mode->refresh_rate : 0.0);
}

bool fast_forward_frame(int64_t frame, int32_t speed) {
    if (!held || ui_is_open()) return false;
    display_sync_release();  // the timer paces fast-forward, and pictures skip refreshes
    indicators_fast_forward(speed);
    const uint64_t now = SDL_GetTicksNS();
    const uint64_t period = ff_period_ns(G.frame_ns, speed);
    if (ff_picture_due(now, last_shown_ns, display_period_ns(), period)) {
        upload(nes_ppu_framebuffer(), 256, 240);
        present();
        last_shown_ns = now;
    }
    // A frame's sound that does not fit is taken out here; the rest of the frame feeds
    // whatever is left, as in any frame.
    const uint64_t frame_bytes = uint64_t(2.0 * SAMPLE_RATE * double(G.frame_ns) / 1e9);
    if (!G.audio_stream || !ff_sound_fits(SDL_GetAudioStreamQueued(G.audio_stream), frame_bytes)) {
        drop_frame_sound();
    }
    end_windowed_frame(frame, period);
    return true;
}
