// Frames per second of the whole machine, headless, and where a frame's time goes.
//
//   bench_frames [--frames N] [--runs R] [--only default|plain] [ROM ...]
//
// Without ROMs it runs the public test ROMs below (tests/data) and the busy-CPU fixture
// ppu_bench_busy. For each ROM it powers on and runs N frames (default 3000), R times
// (default 5) in each of two configurations, alternating between them so that a busy
// machine disturbs both alike, and prints the median frames per second:
//
//   default   as the player's default settings run headless: slowdown removal on (twice
//             the CPU time per frame), the audio ring drained every frame;
//   plain     slowdown removal off.
//
// Times are the processor time of the benchmark thread, so other programs count little.
// --only runs one configuration (for perf or callgrind, say).
//
// Configured with VC_PROFILE=ON (in its own build folder; `make bench` builds one), it
// also samples one more default run every 50 us of real time and reports the share of
// the samples that found the machine in the audio unit's catch-up, the picture unit's
// catch-up, its line renderer, the frame callback or interpretation (the interpreter,
// the run loop and the polls: everything else), with the catch-ups per frame that the
// two units were asked for and had work in.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/profile.h"
#include "runtime/run.h"

namespace {

struct bench_t {
    long frame_limit = 0;
    long frames = 0;
    bool slowdown_removal = true;
};
bench_t B;

// Seconds for the whole machine to run n frames from power-on.
double time_full_run(long n, bool slowdown_removal) {
    nes_options_t o{};
    o.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;  // not the game: no generated code
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
    B.frames = 0;
    B.frame_limit = n;
    B.slowdown_removal = slowdown_removal;
    const double start = thread_seconds();
    nes_run();
    return thread_seconds() - start;
}

// ---- sampling (profiling builds) --------------------------------------------------------

#ifdef VC_PROFILE
volatile sig_atomic_t samples[NES_PROFILE_UNITS];

void take_sample(int) {
    const uint8_t u = nes_profile_unit;
    samples[u] = samples[u] + 1;
}

// One default run of n frames, sampled; prints the shares and the catch-up counts.
void print_shares(long n) {
    uint64_t ppu_calls, ppu_catch_ups, ppu_passes, apu_calls, apu_catch_ups;
    nes_ppu_profile(&ppu_calls, &ppu_catch_ups, &ppu_passes);  // clears the counters
    nes_apu_profile(&apu_calls, &apu_catch_ups);
    for (auto& s : samples) s = 0;

    struct sigaction sa{};
    sa.sa_handler = take_sample;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &sa, nullptr);
    timer_t timer;
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGPROF;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        std::printf("    (no sampling timer)\n");
        return;
    }
    itimerspec every{};
    every.it_interval.tv_nsec = every.it_value.tv_nsec = 50000;
    timer_settime(timer, 0, &every, nullptr);
    time_full_run(n, true);
    timer_delete(timer);
    signal(SIGPROF, SIG_IGN);

    nes_ppu_profile(&ppu_calls, &ppu_catch_ups, &ppu_passes);
    nes_apu_profile(&apu_calls, &apu_catch_ups);
    double total = 0;
    for (auto s : samples) total += s;
    auto share = [&](nes_profile_unit_t u) { return total > 0 ? 100.0 * samples[u] / total : 0.0; };
    std::printf("    shares: audio %4.1f%%  picture %4.1f%% (catch-up %4.1f%%, render %4.1f%%)  "
                "interpretation %4.1f%%  frame callback %4.1f%%  (%.0f samples)\n",
                share(NES_PROFILE_AUDIO), share(NES_PROFILE_PICTURE) + share(NES_PROFILE_RENDER),
                share(NES_PROFILE_PICTURE), share(NES_PROFILE_RENDER), share(NES_PROFILE_CPU),
                share(NES_PROFILE_HOST), total);
    std::printf("    catch-ups per frame: audio %.0f asked, %.0f with work; picture %.0f asked, %.0f with work\n",
                double(apu_calls) / n, double(apu_catch_ups) / n, double(ppu_calls) / n,
                double(ppu_catch_ups) / n);
}
#endif

enum only_t { BOTH, DEFAULT_ONLY, PLAIN_ONLY };

bool bench_rom(const std::string& path, long frames, int runs, only_t only) {
    char msg[256] = "";
    if (!nes_cart_load(path.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        std::printf("%s: %s\n", path.c_str(), msg);
        return false;
    }
    std::vector<double> with, without;
    for (int r = 0; r < runs; r++) {
        if (only != PLAIN_ONLY) with.push_back(time_full_run(frames, true));
        if (only != DEFAULT_ONLY) without.push_back(time_full_run(frames, false));
    }
    auto figure = [&](const std::vector<double>& times, const char* label) {
        if (times.empty()) return std::string();
        char text[80];
        std::snprintf(text, sizeof text, "  %7.0f fps %s (%6.1f us/frame)", frames / median(times), label,
                      median(times) / frames * 1e6);
        return std::string(text);
    };
    const char* slash = std::strrchr(path.c_str(), '/');
    std::printf("%-34s%s%s\n", slash ? slash + 1 : path.c_str(), figure(with, "default").c_str(),
                figure(without, "plain").c_str());
#ifdef VC_PROFILE
    if (only != PLAIN_ONLY) print_shares(frames);
#endif
    return true;
}

}  // namespace

// As the host's headless frame does: the slowdown setting every frame, the ring drained.
void nes_frame_callback() {
    nes_ppu_set_overclock(B.slowdown_removal);
    int16_t drop[4096];
    while (nes_apu_take_samples(drop, 4096) != 0) {
    }
    B.frames++;
    if (B.frame_limit && B.frames >= B.frame_limit) nes_cpu_state.quit = 1;
}

int main(int argc, char** argv) {
    long frames = 3000;
    int runs = 5;
    only_t only = BOTH;
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) frames = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc && std::strcmp(argv[i + 1], "default") == 0) only = DEFAULT_ONLY, i++;
        else if (a == "--only" && i + 1 < argc && std::strcmp(argv[i + 1], "plain") == 0) only = PLAIN_ONLY, i++;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_frames [--frames N] [--runs R] [--only default|plain] [ROM ...]\n");
            return 2;
        } else roms.push_back(a);
    }
    if (frames < 1 || runs < 1) {
        std::fprintf(stderr, "bench_frames: --frames and --runs must be positive\n");
        return 2;
    }
    if (roms.empty()) {
        for (const char* r : {"cpu/instr_test-v5_official_only.nes", "ppu/sprite_hit_01.basics.nes",
                              "mapper/mmc1_scrolltest.nes", "apu/apu_test_1-len_ctr.nes"})
            roms.push_back(std::string(TEST_DATA_DIR) + "/" + r);
        roms.push_back(std::string(TEST_ROM_DIR) + "/ppu_bench_busy.nes");
    }
    std::printf("%ld frames, median of %d runs, thread processor time; default = slowdown removal on%s\n",
                frames, runs, nes_profile_enabled ? "; profiling build (shares sampled)" : "");
    bool ok = true;
    for (const auto& rom : roms) ok = bench_rom(rom, frames, runs, only) && ok;
    return ok ? 0 : 1;
}
