// Interpreter benchmark: how many 6502 instructions per second nes_interp_step executes.
//
// A small CPU-bound program is built in a 32 KiB NROM image in memory: an inner loop of
// the instruction mix games spend their time in (zero-page and absolute,X loads and
// stores, ADC, compares, a (zp),Y read, RMW on zero page and RAM, a taken branch) with an
// outer loop through JSR/RTS and JMP. Two figures, each the median of several runs:
//
//   step   nes_interp_step called in a plain loop (no hooks, the deadline never reached);
//   run    nes_run in interpreter-only mode, i.e. with the run loop, the game hooks and
//          the PPU/APU catch-up at every line deadline, for a fixed number of frames
//          (only when the picture unit in this build completes frames).
//
// Times are the processor time of this thread, so other programs on a busy machine count
// little.
//
// usage: bench_interp [millions of instructions per step run, default 200] [runs, default 5]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench_clock.h"
#include "runtime/cart.h"
#include "runtime/interp.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

// ---- data ---------------------------------------------------------------------------

static uint8_t prg[32768];
static uint8_t chr[8192];

// The program at $8000, reset vector $8000.
static const uint8_t program[] = {
    0xA9, 0x00,        // $8000 reset: lda #0
    0x85, 0x10,        //       sta $10        ; (zp),Y pointer $0300
    0xA9, 0x03,        //       lda #3
    0x85, 0x11,        //       sta $11
    0xA0, 0x00,        //       ldy #0
    0x20, 0x20, 0x80,  // $800A outer: jsr inner
    0xE6, 0x30,        //       inc $30
    0x4C, 0x0A, 0x80,  //       jmp outer
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xA2, 0x00,        // $8020 inner: ldx #0
    0xBD, 0x00, 0x02,  // $8022 loop: lda $0200,x
    0x18,              //       clc
    0x69, 0x03,        //       adc #3
    0x9D, 0x00, 0x02,  //       sta $0200,x
    0x51, 0x10,        //       eor ($10),y
    0x85, 0x20,        //       sta $20
    0xE6, 0x21,        //       inc $21
    0xEE, 0x00, 0x04,  //       inc $0400
    0xC9, 0x80,        //       cmp #$80
    0xA5, 0x22,        //       lda $22
    0xC8,              //       iny
    0xCA,              //       dex
    0xD0, 0xE6,        //       bne loop
    0x60,              //       rts
};

static uint64_t frames_wanted;

// The picture unit calls this at every vertical blank; the run stops after enough frames.
void nes_frame_callback() {
    if (nes_ppu_frame_count() >= frames_wanted) nes_cpu_state.quit = 1;
}

// ---- measuring ------------------------------------------------------------------------

static void power_on(uint8_t interpret) {
    nes_options_t o{};
    o.interpret = interpret;
    o.watch_addr = -1;
    nes_power_on(&o);
    nes_stats_state = nes_stats_t{};
}

static double step_run(uint64_t instructions) {
    power_on(1);
    nes_cpu_t* cpu = &nes_cpu_state;
    cpu->deadline = ~0ull;
    double t0 = thread_seconds();
    for (uint64_t i = 0; i < instructions; i++) nes_interp_step(cpu);
    return double(instructions) / (thread_seconds() - t0);
}

// Instructions per second; *speed receives emulated time over processor time.
static double loop_run(uint64_t frames, double* speed) {
    power_on(1);
    frames_wanted = frames;
    double t0 = thread_seconds();
    nes_run();
    double seconds = thread_seconds() - t0;
    *speed = double(nes_cpu_state.cycles) / nes_cpu_hz() / seconds;
    return double(nes_stats_state.interpreted_instructions) / seconds;
}

// True when the picture unit counts frames (so that a run loop measurement can end).
static bool ppu_counts_frames() {
    power_on(1);
    nes_cpu_state.cycles = 100000;
    frames_wanted = ~0ull;
    nes_ppu_sync();
    return nes_ppu_frame_count() > 0;
}

int main(int argc, char** argv) {
    uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (millions == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_interp [millions of instructions] [runs]\n");
        return 2;
    }

    std::fill(prg, prg + sizeof prg, 0xEA);
    std::copy(program, program + sizeof program, prg);
    prg[0x7FFC] = 0x00;
    prg[0x7FFD] = 0x80;
    nes_cart_state.prg = prg;
    nes_cart_state.prg_size = sizeof prg;
    nes_cart_state.chr = chr;
    nes_cart_state.chr_size = sizeof chr;
    nes_cart_state.chr_is_ram = 1;
    nes_cart_state.mapper = 0;
    char err[256];
    if (!nes_mapper_init(err, sizeof err)) {
        std::fprintf(stderr, "error: %s\n", err);
        return 1;
    }

    std::vector<double> step, loop, speed;
    for (int r = 0; r < runs; r++) step.push_back(step_run(millions * 1000000));
    std::printf("step: %.1f million instructions/s (median of %d runs of %llu million)\n",
                median(step) / 1e6, runs, static_cast<unsigned long long>(millions));

    if (!ppu_counts_frames()) {
        std::printf("run:  skipped, the picture unit in this build completes no frames\n");
        return 0;
    }
    const uint64_t frames = 600;
    for (int r = 0; r < runs; r++) {
        double s = 0;
        loop.push_back(loop_run(frames, &s));
        speed.push_back(s);
    }
    std::printf("run:  %.1f million instructions/s, %.0f x the console's speed (median of %d "
                "runs of %llu frames)\n",
                median(loop) / 1e6, median(speed), runs, static_cast<unsigned long long>(frames));
    return 0;
}
