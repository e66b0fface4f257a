// Generated code against the interpreter on one ROM, side by side on the same workload,
// as one row of the table that `make bench` prints: frames per second of the whole
// machine, interpreted and generated, each plain and with the player's default setting
// (slowdown removal on: twice the CPU time per frame), and the ratios that matter: how
// much faster generated code runs than the interpreter, and what a default frame of
// generated code costs against a plain one.
//
//   bench_recomp_<name> [--frames N] [--runs R] [--header | --row] [--only generated|interpreted]
//                       [--setting plain|default]
//
// Built once per ROM and linked with that ROM's generated code (BENCH_ROM names it). The
// whole machine runs N frames (default 1200) from power-on, R times (default 5) in each
// of the four configurations, the rounds interleaved so that a busy machine disturbs all
// alike, and the median time counts. Times are the processor time of this thread, so
// other programs on a busy machine count little. --header prints only the table's head,
// --row only the ROM's row; without either, both. --only runs one path and --setting one
// setting (for perf or callgrind, say); the columns of what did not run mean nothing.
//
// With BENCH_CPU_ENTRY (the CPU-bound fixture) the CPU is also timed alone: the routine at
// that address runs to its RTS with no poll due, interpreted step by step and then
// natively, which is the translation's own speed-up (a line under the row).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_clock.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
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
    uint64_t cycles;
};

bool slowdown_removal = false;

whole_run run_frames(bool interpret, bool slowdown) {
    power_on(interpret);
    slowdown_removal = slowdown;
    const double t0 = thread_seconds();
    nes_run();
    return {thread_seconds() - t0, nes_cpu_state.cycles};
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

// As the host's headless frame does: the slowdown setting every frame, the ring drained.
void nes_frame_callback() {
    nes_ppu_set_overclock(slowdown_removal);
    int16_t drop[4096];
    while (nes_apu_take_samples(drop, 4096) != 0) {
    }
    if (long(nes_ppu_frame_count()) >= frames_wanted) nes_cpu_state.quit = 1;
}

int main(int argc, char** argv) {
    int runs = 5;
    bool header = true, row = true;
    int only = -1;     // 0 interpreted, 1 generated, -1 both
    int setting = -1;  // 0 plain, 1 default, -1 both
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames_wanted = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--header")) row = false;
        else if (!std::strcmp(argv[i], "--row")) header = false;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc && !std::strcmp(argv[i + 1], "generated")) only = 1, i++;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc && !std::strcmp(argv[i + 1], "interpreted")) only = 0, i++;
        else if (!std::strcmp(argv[i], "--setting") && i + 1 < argc && !std::strcmp(argv[i + 1], "plain")) setting = 0, i++;
        else if (!std::strcmp(argv[i], "--setting") && i + 1 < argc && !std::strcmp(argv[i + 1], "default")) setting = 1, i++;
        else {
            std::fputs("usage: bench_recomp_<rom> [--frames N] [--runs R] [--header | --row] "
                       "[--only generated|interpreted] [--setting plain|default]\n", stderr);
            return 2;
        }
    }
    if (frames_wanted <= 0 || runs <= 0 || (!header && !row)) return 2;
    if (header) {
        std::printf("%ld frames, median of %d runs, thread processor time; default = slowdown removal on\n",
                    frames_wanted, runs);
        std::printf("%-34s %17s %17s %17s %14s\n", "", "interpreter fps", "generated fps", "generated /",
                    "generated");
        std::printf("%-34s %17s %17s %17s %14s\n", "ROM", "plain  default", "plain  default",
                    "interpreter", "default/plain");
    }
    if (!row) return 0;

#ifdef BENCH_CPU_ENTRY
    std::vector<double> alone[2];
    uint64_t routine_instructions = 0;
    bool alone_differ = false;
    for (int r = 0; r < runs; r++) {
        uint64_t cycles[2] = {};
        for (int mode = 0; mode < 2; mode++) {
            uint64_t n = 0;
            alone[mode].push_back(run_routine(mode == 0, &n, &cycles[mode]));
            if (mode == 0) routine_instructions = n;
        }
        alone_differ |= cycles[0] != cycles[1];
    }
#endif

    // Configurations: 0 interpreted plain, 1 interpreted default, 2 generated plain,
    // 3 generated default.
    std::vector<double> times[4];
    uint64_t cycles[4] = {};
    bool differ = false;
    for (int r = 0; r < runs; r++) {
        for (int c = 0; c < 4; c++) {
            if ((only >= 0 && only != (c >= 2)) || (setting >= 0 && setting != (c & 1))) {
                times[c].push_back(1);
                continue;
            }
            const whole_run w = run_frames(c < 2, c & 1);
            times[c].push_back(w.seconds);
            if (r > 0 && w.cycles != cycles[c]) differ = true;
            cycles[c] = w.cycles;
        }
    }
    if (only < 0) differ |= cycles[0] != cycles[2] || cycles[1] != cycles[3];
    double fps[4];
    for (int c = 0; c < 4; c++) fps[c] = double(frames_wanted) / median(times[c]);
    const char* slash = std::strrchr(BENCH_ROM, '/');
    char col[4][24];
    std::snprintf(col[0], sizeof col[0], "%7.0f %8.0f", fps[0], fps[1]);
    std::snprintf(col[1], sizeof col[1], "%7.0f %8.0f", fps[2], fps[3]);
    std::snprintf(col[2], sizeof col[2], "%6.2fx %7.2fx", fps[2] / fps[0], fps[3] / fps[1]);
    std::snprintf(col[3], sizeof col[3], "%.2fx", fps[2] / fps[3]);
    std::printf("%-34s %17s %17s %17s %14s\n", slash ? slash + 1 : BENCH_ROM, col[0], col[1], col[2], col[3]);
    if (differ) std::printf("  warning: the two paths or the rounds ran different cycle counts\n");
#ifdef BENCH_CPU_ENTRY
    const double cpu_ips[2] = {double(routine_instructions) / median(alone[0]),
                               double(routine_instructions) / median(alone[1])};
    std::printf("  CPU alone: interpreter %.1f M instructions/s, generated %.1f M instructions/s, %.1fx\n",
                cpu_ips[0] / 1e6, cpu_ips[1] / 1e6, cpu_ips[1] / cpu_ips[0]);
    if (alone_differ) std::printf("  warning: the two modes ran the routine in different cycle counts\n");
#endif
    return 0;
}
