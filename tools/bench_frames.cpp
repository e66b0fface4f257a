// Frames per second of the whole machine, headless, and the part of a frame that the
// picture unit's catch-up and its line renderer and the audio unit's catch-up take.
//
//   bench_frames [--frames N] [--runs R] [ROM ...]
//
// Without ROMs it runs a few of the public test ROMs (tests/data) and the busy-CPU fixture
// ppu_bench_busy. For each ROM it powers on, runs N frames (default 3000) R times
// (default 5) and prints the median frames per second. Times are the processor time of
// the benchmark thread, so other programs on a busy machine do not count.
//
// The shares are found by comparing runs, so the core carries no timers: from the ROM's
// final state the picture unit runs alone, caught up at every line event as the run
// loop's deadline does (catch-up plus rendering), then the renderer alone draws the same
// captured lines; catch-up = alone - renderer. A third run catches up every 8 CPU cycles,
// as a game polling $2002 makes it, which gives the cost of each further catch-up.
// The audio unit is measured the same way: from the final state it runs alone (the
// picture unit held still) for the same number of frames, caught up about once per line
// and then every 8 CPU cycles.
//
// Configured with VC_PROFILE=ON (in a separate build folder: cmake -DVC_PROFILE=ON) the
// picture unit counts its catch-ups and loop passes in the real run, and the catch-up
// share is estimated from those counts; the audio unit counts its catch-ups with work the
// same way, and its share is estimated likewise (a game that leaves the frame interrupt
// raised with interrupts masked polls at every block end, so the real run can ask far
// more often than once per line).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/profile.h"
#include "runtime/run.h"

namespace {

struct bench_t {
    long frame_limit = 0;  // 0: never set quit (the picture unit runs alone)
    long frames = 0;
};
bench_t B;

// Processor time of this thread: other programs on a busy machine do not count.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void power_on() {
    nes_options_t o{};
    o.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;  // not the game: no generated code
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
}

// Seconds for the whole machine to run n frames from power-on.
double time_full_run(long n) {
    power_on();
    B.frames = 0;
    B.frame_limit = n;
    double start = now_seconds();
    nes_run();
    return now_seconds() - start;
}

// Seconds for the picture unit alone to run n frames from the saved record, catching up
// every step CPU cycles (0: at each line event, as the run loop's deadline does). The
// number of catch-ups goes to calls.
double time_ppu_alone(const std::vector<uint8_t>& saved, long n, uint64_t step, uint64_t* calls) {
    uint64_t size = 0;
    nes_ppu_t* p = nes_ppu_state(&size);
    std::memcpy(p, saved.data(), size);
    nes_cpu_state.quit = 0;
    nes_cpu_state.cycles = p->pal == 1 ? p->dots * 5 / 16 : p->dots / 3;
    B.frames = 0;
    B.frame_limit = 0;
    *calls = 0;
    double start = now_seconds();
    while (B.frames < n) {
        nes_cpu_state.cycles = step ? nes_cpu_state.cycles + step : nes_ppu_next_event();
        nes_ppu_sync();
        ++*calls;
    }
    return now_seconds() - start;
}

// Seconds for the renderer alone to draw n frames of the saved record's captured lines.
double time_renderer(const std::vector<uint8_t>& saved, long n) {
    uint64_t size = 0;
    nes_ppu_t* p = nes_ppu_state(&size);
    std::memcpy(p, saved.data(), size);
    static uint8_t row[256];
    uint8_t overflow = 0;
    double start = now_seconds();
    for (long f = 0; f < n; f++)
        for (int line = 0; line < 240; line++) render_line_ex(line, &p->line_regs[line], row, &overflow);
    return now_seconds() - start;
}

// Seconds for the audio unit alone to run n frames from the saved records, catching up
// every step CPU cycles. The picture unit is moved far ahead so that the catch-up it
// asks for first returns at once, as it does in the real run, where the run loop has
// just caught it up. The number of catch-ups goes to calls.
double time_apu_alone(const std::vector<uint8_t>& saved_ppu, const std::vector<uint8_t>& saved_apu, long n,
                      uint64_t step, uint64_t* calls) {
    uint64_t size = 0;
    nes_ppu_t* p = nes_ppu_state(&size);
    std::memcpy(p, saved_ppu.data(), size);
    p->dots = UINT64_MAX / 2;
    nes_apu_t* a = nes_apu_state(&size);
    std::memcpy(a, saved_apu.data(), size);
    const uint64_t paused = nes_ppu_paused_cycles();
    const uint64_t start_cycle = a->cycle + paused;
    const uint64_t end_cycle = start_cycle + uint64_t(double(n) * nes_cpu_hz() / nes_frame_hz());
    nes_cpu_state.cycles = start_cycle;
    *calls = 0;
    double start = now_seconds();
    while (nes_cpu_state.cycles < end_cycle) {
        nes_cpu_state.cycles += step;
        nes_apu_sync();
        ++*calls;
    }
    return now_seconds() - start;
}

bool bench_rom(const std::string& path, long frames, int runs) {
    char msg[256] = "";
    if (!nes_cart_load(path.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        std::printf("%s: %s\n", path.c_str(), msg);
        return false;
    }
    std::vector<double> times;
    for (int r = 0; r < runs; r++) times.push_back(time_full_run(frames));
    const double full = median(times);

    uint64_t size = 0;
    const nes_ppu_t* p = nes_ppu_state(&size);
    std::vector<uint8_t> saved(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + size);
    const uint8_t mask = p->mask;

    uint64_t line_calls = 0, fine_calls = 0;
    times.clear();
    for (int r = 0; r < runs; r++) times.push_back(time_ppu_alone(saved, frames, 0, &line_calls));
    const double alone = median(times);
    times.clear();
    for (int r = 0; r < runs; r++) times.push_back(time_renderer(saved, frames));
    const double render = median(times);
    times.clear();
    for (int r = 0; r < runs; r++) times.push_back(time_ppu_alone(saved, frames, 8, &fine_calls));
    const double fine = median(times);
    // What one more catch-up of a few dots costs, as a game polling $2002 causes.
    const double per_call = (fine - alone) / double(fine_calls - line_calls);

    const nes_apu_t* a = nes_apu_state(&size);
    std::vector<uint8_t> saved_apu(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(a) + size);
    uint64_t apu_line_calls = 0, apu_fine_calls = 0;
    times.clear();
    for (int r = 0; r < runs; r++) times.push_back(time_apu_alone(saved, saved_apu, frames, 114, &apu_line_calls));
    const double apu_alone = median(times);
    times.clear();
    for (int r = 0; r < runs; r++) times.push_back(time_apu_alone(saved, saved_apu, frames, 8, &apu_fine_calls));
    const double apu_fine = median(times);
    const double apu_per_call = (apu_fine - apu_alone) / double(apu_fine_calls - apu_line_calls);

    const char* slash = std::strrchr(path.c_str(), '/');
    const char* name = slash ? slash + 1 : path.c_str();
    std::printf("%-34s %7.0f fps  %7.1f us/frame  (mask $%02X)\n", name, frames / full, full / frames * 1e6, mask);
    std::printf("    render %5.1f%%   catch-up at line events %5.1f%%   each further catch-up %.1f ns\n",
                100 * render / full, 100 * (alone - render) / full, per_call * 1e9);
    std::printf("    audio catch-up at line events %5.1f%%   each further catch-up %.1f ns\n",
                100 * apu_alone / full, apu_per_call * 1e9);
    if (!nes_profile_enabled) return true;
    uint64_t calls, catch_ups, passes;
    nes_ppu_profile(&calls, &catch_ups, &passes);  // clears the counters
    time_full_run(frames);
    nes_ppu_profile(&calls, &catch_ups, &passes);
    // Calls that find the picture unit already current return after one comparison and
    // are left out; every further call with work costs what the 8-cycle run measured.
    const double estimate = (alone - render) + (double(catch_ups) - double(line_calls)) * per_call;
    std::printf("    profiled: %.0f catch-up calls/frame (%.0f with work), %.0f loop passes/frame"
                " -> catch-up about %.1f%%\n",
                double(calls) / frames, double(catch_ups) / frames, double(passes) / frames,
                100 * estimate / full);
    uint64_t apu_calls, apu_catch_ups;
    nes_apu_profile(&apu_calls, &apu_catch_ups);  // clears the counters
    time_full_run(frames);
    nes_apu_profile(&apu_calls, &apu_catch_ups);
    const double apu_estimate = apu_alone + (double(apu_catch_ups) - double(apu_line_calls)) * apu_per_call;
    std::printf("    profiled: %.0f audio catch-up calls/frame (%.0f with work) -> audio about %.1f%%\n",
                double(apu_calls) / frames, double(apu_catch_ups) / frames, 100 * apu_estimate / full);
    return true;
}

}  // namespace

void nes_frame_callback() {
    B.frames++;
    if (B.frame_limit && B.frames >= B.frame_limit) nes_cpu_state.quit = 1;
}

int main(int argc, char** argv) {
    long frames = 3000;
    int runs = 5;
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) frames = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_frames [--frames N] [--runs R] [ROM ...]\n");
            return 2;
        } else roms.push_back(a);
    }
    if (frames < 1 || runs < 1) {
        std::fprintf(stderr, "bench_frames: --frames and --runs must be positive\n");
        return 2;
    }
    if (roms.empty()) {
        for (const char* r : {"cpu/instr_test-v5_official_only.nes", "ppu/sprite_hit_01.basics.nes",
                              "mapper/mmc1_scrolltest.nes"})
            roms.push_back(std::string(TEST_DATA_DIR) + "/" + r);
        roms.push_back(std::string(TEST_ROM_DIR) + "/ppu_bench_busy.nes");
    }
    std::printf("%ld frames, median of %d runs, thread processor time\n", frames, runs);
    bool ok = true;
    for (const auto& rom : roms) ok = bench_rom(rom, frames, runs) && ok;
    return ok ? 0 : 1;
}
