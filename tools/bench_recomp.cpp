// Generated code against the interpreter on one ROM, side by side on the same workload:
// emulated 6502 instructions per second and frames per second.
//
//   bench_recomp_<name> [--frames N] [--runs R]
//
// Built once per ROM and linked with that ROM's generated code (BENCH_ROM names it). The
// whole machine runs N frames (default 1200) from power-on, R times (default 5) in each
// mode, and the median time counts. Both modes execute the same instructions (that is
// what the equivalence tests prove), so the interpreted run's instruction count serves
// for both. With BENCH_CPU_ENTRY (the CPU-bound fixture) the CPU is also timed alone: the
// routine at that address runs to its RTS with no poll due, interpreted step by step and
// then natively, which is the translation's own speed-up; from it the bench estimates how
// much of a generated frame the CPU still takes. Times are the processor time of this
// thread, so other programs on a busy machine count little.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_clock.h"
#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/interp.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

namespace {

// ---- data ---------------------------------------------------------------------------

long frames_wanted = 1200;

// ---- measuring ------------------------------------------------------------------------

void power_on(bool interpret) {
    char err[256];
    if (!nes_cart_load(BENCH_ROM, err, sizeof err) || !nes_mapper_init(err, sizeof err)) {
        std::fprintf(stderr, "bench_recomp: %s\n", err);
        std::exit(1);
    }
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);
    nes_options_t o{};
    o.interpret = interpret;
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
    nes_stats_state = nes_stats_t{};
}

struct whole_run {
    double seconds;
    uint64_t interpreted_instructions;
    uint64_t cycles;
};

whole_run run_frames(bool interpret) {
    power_on(interpret);
    const double t0 = thread_seconds();
    nes_run();
    return {thread_seconds() - t0, nes_stats_state.interpreted_instructions, nes_cpu_state.cycles};
}

#ifdef BENCH_CPU_ENTRY
// The CPU alone: the routine at BENCH_CPU_ENTRY runs until its RTS leaves for $0001.
// Returns the seconds; *instructions receives how many the interpreter stepped, *cycles
// the cycle count at the end.
double run_routine(bool interpret, uint64_t* instructions, uint64_t* cycles) {
    power_on(interpret);
    nes_cpu_t* cpu = &nes_cpu_state;
    nes_push(cpu, 0x00);
    nes_push(cpu, 0x00);
    cpu->pc = BENCH_CPU_ENTRY;
    cpu->deadline = ~0ull;
    const double t0 = thread_seconds();
    uint64_t n = 0;
    if (interpret) {
        while (cpu->pc != 0x0001) {
            nes_interp_step(cpu);
            n++;
        }
    } else {
        const int h = (BENCH_CPU_ENTRY >> 14) & 1;
        nes_recomp_fn fn = nes_recomp_table[nes_bus_state.prg_bank[h] * 2 + h];
        while (cpu->pc != 0x0001) fn(cpu);
    }
    const double seconds = thread_seconds() - t0;
    *instructions = n;
    *cycles = cpu->cycles;
    return seconds;
}
#endif

}  // namespace

void nes_frame_callback() {
    if (long(nes_ppu_frame_count()) >= frames_wanted) nes_cpu_state.quit = 1;
}

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames_wanted = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else {
            std::fputs("usage: bench_recomp_<rom> [--frames N] [--runs R]\n", stderr);
            return 2;
        }
    }
    if (frames_wanted <= 0 || runs <= 0) return 2;
    std::printf("%s\n", BENCH_ROM);

#ifdef BENCH_CPU_ENTRY
    std::vector<double> alone[2];
    uint64_t routine_instructions = 0;
    for (int r = 0; r < runs; r++) {
        uint64_t cycles[2] = {};
        for (int mode = 0; mode < 2; mode++) {
            uint64_t n = 0;
            alone[mode].push_back(run_routine(mode == 0, &n, &cycles[mode]));
            if (mode == 0) routine_instructions = n;
        }
        if (cycles[0] != cycles[1]) std::printf("  warning: the two modes ran different cycle counts\n");
    }
    const double cpu_ips[2] = {double(routine_instructions) / median(alone[0]),
                               double(routine_instructions) / median(alone[1])};
    std::printf("  CPU alone      interpreter %7.1f M instructions/s   generated %7.1f M instructions/s   %.1fx\n",
                cpu_ips[0] / 1e6, cpu_ips[1] / 1e6, cpu_ips[1] / cpu_ips[0]);
#endif

    std::vector<double> times[2];
    whole_run reference{};
    for (int r = 0; r < runs; r++) {
        for (int mode = 0; mode < 2; mode++) {
            const whole_run w = run_frames(mode == 0);
            times[mode].push_back(w.seconds);
            if (mode == 0) reference = w;
            else if (w.cycles != reference.cycles)
                std::printf("  warning: the two modes ran different cycle counts\n");
        }
    }
    const double n = double(reference.interpreted_instructions);
    const double t[2] = {median(times[0]), median(times[1])};
    std::printf("  whole machine  interpreter %7.0f frames/s (%5.1f M instructions/s)   generated %7.0f frames/s "
                "(%5.1f M instructions/s)   %.2fx\n",
                double(frames_wanted) / t[0], n / t[0] / 1e6, double(frames_wanted) / t[1], n / t[1] / 1e6,
                t[0] / t[1]);
#ifdef BENCH_CPU_ENTRY
    std::printf("  CPU share of a frame: interpreted about %.0f%%, generated about %.0f%%; the rest is the "
                "picture and audio units' catch-up and the run loop\n",
                100.0 * n / cpu_ips[0] / t[0], 100.0 * n / cpu_ips[1] / t[1]);
#endif
    std::printf("  (median of %d runs of %ld frames; %.0f instructions per frame)\n", runs, frames_wanted,
                n / double(frames_wanted));
    return 0;
}
