// The per-cycle rule, written out as its steps.
#include "apu_reference.h"

#include "apu_rules.h"

// ---- algorithm ----------------------------------------------------------------------

static void emit(nes_apu_t& a, double avg) {
    // High-pass filter: changes in the average pass through while a steady level fades by 0.5% per
    // sample. It reads the previous average, so prev_avg must be updated afterwards.
    a.hp = (a.hp + avg - a.prev_avg) * 0.995;
    a.prev_avg = avg;
    const uint64_t next = (a.ring_write + 1) & (APU_RING_SIZE - 1);
    // One slot stays unused so that equal indices mean empty; with 16383 samples unread the new
    // one is dropped, though the filter has already advanced.
    if (next == a.ring_read) return;
    a.ring[a.ring_write] = apu_sample_value(a.hp);
    a.ring_write = next;
}

// ---- interface ----------------------------------------------------------------------

void apu_reference_run(nes_apu_t& a, uint64_t target) {
    while (a.cycle < target) {
        apu_frame_step(a);                     // 1
        apu_clock_triangle_timer(a.triangle);  // 2
        if (a.cycle & 1) {                     // 3: the pulses run at half the CPU clock
            apu_clock_pulse_timer(a.pulse1);
            apu_clock_pulse_timer(a.pulse2);
        }
        apu_clock_noise_timer(a.noise);  // 4
        apu_clock_dmc(a.dmc);            // 5, 6
        const float out = apu_mix(a);    // 7
        a.sum_count += 1;                // 8
        a.phase += a.ratio;
        a.sum += out;
        if (a.phase >= 1.0) {
            // Keeping the remainder preserves the average rate: from phase 0 at ratio 0.3, the
            // first sample averages 4 cycles and the next 3.
            a.phase -= 1.0;
            emit(a, a.sum / a.sum_count);
            a.sum = 0;
            a.sum_count = 0;
        }
        a.cycle++;  // 9
    }
}
