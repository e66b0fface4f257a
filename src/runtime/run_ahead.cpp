// Run-ahead.
//
// The frames ahead run in a nested nes_run, started from inside the safe-point function
// that asked for them and ended by setting `quit` in the last one's frame callback. A
// snapshot taken before brings everything back; what a snapshot does not hold and the
// frames ahead change is kept aside: the run counters (the statistics describe the game's
// own timeline), the markers (quick skip must not see markers of frames not yet played),
// `quit`, the run loop's view of the interrupt line and a pending safe-point request,
// which must not run inside the frames ahead.
#include "run_ahead.h"

#include <cstdio>

#include "apu.h"
#include "ppu.h"
#include "generated/game_tables.h"
#include "machine.h"
#include "run.h"
#include "state.h"

// ---- data ---------------------------------------------------------------------------

static uint8_t before[NES_STATE_SIZE_MAX];  // the machine where the frames ahead started
static uint8_t picture[240][256];           // drawn by the frames ahead
static int32_t frames_left;          // frames ahead still to run; 0 when none run
static bool running;

// ---- interface ----------------------------------------------------------------------

bool nes_running_ahead() { return running; }

const uint8_t* nes_run_ahead_picture() { return &picture[0][0]; }

void nes_run_ahead_frame() {
    int16_t samples[4096];
    while (nes_apu_take_samples(samples, 4096) != 0) {
    }
    if (--frames_left <= 0) nes_cpu_state.quit = 1;
}

void nes_run_ahead(int32_t frames, void (*at_future)(void*), void* user) {
    const uint64_t size = nes_state_size();
    if (frames <= 0 || running || size > sizeof before) {
        at_future(user);
        return;
    }
    // The frames ahead run quiet and draw into a picture of their own: the samples and the
    // frame buffer stay as they are, and the snapshot leaves them out.
    nes_state_snapshot(before, NES_STATE_FOR_RUN_AHEAD);
    nes_ppu_kept ppu_kept;
    nes_ppu_keep(&ppu_kept);
    const uint8_t irq_seen = nes_irq_seen;
    const nes_stats_t stats = nes_stats_state;
    const uint32_t marks = nes_marks;
    const uint8_t quit = nes_cpu_state.quit;
    const nes_safe_request pending = nes_take_safe_point();

    nes_cpu_state.quit = 0;
    frames_left = frames;
    running = true;
    nes_apu_set_quiet(true);  // their sound would be dropped, and the record is put back
    nes_ppu_draw_into(picture);
    nes_run();
    running = false;
    at_future(user);  // the picture unit's frame is the last frame's ahead
    nes_ppu_draw_into(nullptr);

    char msg[256];
    if (!nes_state_put_back(before, size, irq_seen, &ppu_kept, NES_STATE_FOR_RUN_AHEAD, msg, sizeof msg))
        std::fprintf(stderr, "zozar: run-ahead could not put the machine back: %s\n", msg);  // cannot happen
    // Loud again once the machine is back: what the frames ahead left owed was dropped
    // with their record.
    nes_apu_set_quiet(false);
    nes_stats_state = stats;
    nes_marks = marks;
    nes_cpu_state.quit = quit;
    nes_cpu_state.safe_point = 0;
    if (pending.fn) {
        // Asked for again as it was: nes_run looks at the request before the next block,
        // so the poll that nes_at_safe_point forces is not needed.
        const uint64_t deadline = nes_cpu_state.deadline;
        nes_at_safe_point(pending.fn, pending.user);
        nes_cpu_state.deadline = deadline;
    }
}
