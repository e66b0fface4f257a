// The rewind history's memory and the time costs of rewind and run-ahead, headless, each
// against a frame of the same program on the same path.
//
//   bench_rewind [--seconds S] [--header | --row] [ROM ...]
//
// Built once per ROM with that ROM's generated code (BENCH_ROM names it: the programs
// bench_rewind_<name> in the rewind_bench folder of the build, made with the target
// `benches`), it measures that ROM natively. The plain bench_rewind measures the ROMs it is
// given, interpreted; without any it runs every program of rewind_bench/ beside it for its
// row and then measures, interpreted, every public test ROM and fixture that none of them
// covers. For each ROM it plays S seconds of frames (default 60) with a controller byte
// that changes every few frames, capturing every frame at the safe point after its
// callback into a history that may keep all of them within the 64 MB a windowed run
// allows, and prints:
//
//   path      gen: generated code, int: the interpreter
//   held, MB  seconds of frames the history holds at the end (all S when they fit) and
//             the memory it holds then (millions of bytes)
//   capture   a capture's processor time in microseconds: mean, median, 99th percentile,
//             largest (the mean holds the rare captures that take memory for the history);
//             this and `back` without the cost of reading the clock around them
//   frame     a frame of emulation without any work at its safe point, microseconds
//   cap/fr    the median capture as a share of that frame
//   back      stepping back one frame, median, microseconds
//   ahead 1/2 a frame with run-ahead 1 and 2 (the frames ahead, the snapshot and the
//             return), in frames: N + 1 would be run-ahead for nothing
//
// Frames are timed in interleaved rounds (plain, run-ahead 1, run-ahead 2), median of the
// rounds. Last come the largest memory, the largest capture share and the most each
// run-ahead costs beyond its N + 1 frames. Times are the processor time of the thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/rewind.h"
#include "runtime/run.h"
#include "runtime/run_ahead.h"

namespace {

// ---- data ---------------------------------------------------------------------------

const uint64_t HISTORY_BYTES = 64000000;  // as the host's REWIND_MEMORY_LIMIT
const uint64_t ROUND_FRAMES = 240;         // frames of one timed round
const int ROUNDS = 5;
const uint64_t BACK_STEPS = 600;

struct bench_t {
    uint64_t frames, limit;
    std::function<void()> at_safe_point;  // this run's work after each frame
} B;

struct figures {
    bool native;
    double held_seconds, mb, capture_mean, capture_median, capture_p99, capture_max, frame, back, ahead[2];
};

// ---- measuring ------------------------------------------------------------------------

void safe_point_work(void*) { B.at_safe_point(); }

bool runs_natively() { return nes_cart_state.prg_crc32 == nes_recomp_prg_crc32; }

// From power-on, `frames` frames with `work` at the safe point after each (none: no safe
// points at all). Returns the run's processor time.
double run(uint64_t frames, std::function<void()> work) {
    nes_options_t o{};
    o.interpret = !runs_natively();
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
    B.frames = 0;
    B.limit = frames;
    B.at_safe_point = std::move(work);
    const double start = thread_seconds();
    nes_run();
    return thread_seconds() - start;
}

// What reading the thread's clock twice takes with nothing between (a system call each,
// about half a microsecond here): taken off every capture and step back, which are timed
// one by one and are a few microseconds themselves.
double clock_cost() {
    std::vector<double> empty;
    for (int i = 0; i < 1001; i++) {
        const double t = thread_seconds();
        empty.push_back(thread_seconds() - t);
    }
    return median(empty);
}

void run_ahead_by(int32_t n) {
    nes_run_ahead(n, [](void*) {}, nullptr);
}

figures bench_rom(double seconds) {
    figures f{};
    f.native = runs_natively();
    const double hz = nes_frame_hz();
    const uint64_t frames = uint64_t(seconds * hz + 0.5);

    // A frame: plain, and with run-ahead 1 and 2, in turns.
    std::vector<double> plain, ahead[2];
    for (int r = 0; r < ROUNDS; r++) {
        plain.push_back(run(ROUND_FRAMES, nullptr) / ROUND_FRAMES);
        for (int32_t n : {1, 2}) ahead[n - 1].push_back(run(ROUND_FRAMES, [n] { run_ahead_by(n); }) / ROUND_FRAMES);
    }
    f.frame = median(plain);
    for (int n : {0, 1}) f.ahead[n] = median(ahead[n]) / f.frame;

    // One frame more than the history reaches back over: `frames` of them.
    const double clock = clock_cost();
    std::vector<double> captures;
    captures.reserve(frames + 1);
    char msg[256];
    if (!nes_rewind_init(frames, HISTORY_BYTES, msg, sizeof msg)) std::fprintf(stderr, "bench_rewind: %s\n", msg);
    run(frames + 1, [&] {
        const double t = thread_seconds();
        nes_rewind_capture();
        captures.push_back(std::max(0.0, thread_seconds() - t - clock));
    });
    f.held_seconds = double(nes_rewind_depth()) / hz;
    f.mb = double(nes_rewind_memory()) / 1e6;
    f.capture_median = median(captures);
    for (double t : captures) f.capture_mean += t / double(captures.size());
    std::sort(captures.begin(), captures.end());
    f.capture_p99 = captures[captures.size() * 99 / 100];
    f.capture_max = captures.back();

    std::vector<double> backs;
    for (uint64_t i = 0; i < BACK_STEPS && nes_rewind_depth() > 0; i++) {
        const double t = thread_seconds();
        if (!nes_rewind_back(1, msg, sizeof msg)) std::fprintf(stderr, "bench_rewind: %s\n", msg);
        backs.push_back(std::max(0.0, thread_seconds() - t - clock));
    }
    f.back = backs.empty() ? 0 : median(backs);
    return f;
}

// ---- the table --------------------------------------------------------------------------

void print_header(double seconds) {
    std::printf("%.0f s of frames per ROM, a capture per frame, history limit %.0f MB; times: thread "
                "processor time, frames: median of %d rounds of %llu\n",
                seconds, double(HISTORY_BYTES) / 1e6, ROUNDS, (unsigned long long)ROUND_FRAMES);
    std::printf("%-34s %4s %6s %5s %27s %8s %6s %7s %7s %7s\n", "ROM", "path", "held", "MB",
                "capture us mean/50/99/max", "frame us", "cap/fr", "back us", "ahead 1", "ahead 2");
}

std::string rom_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Measures the ROM; its row (with the line's end), or what kept it from being measured.
std::string measure(const std::string& path, double seconds, bool* ok) {
    char msg[256] = "", row[512];
    const std::string name = rom_name(path);
    if (!nes_cart_load(path.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        *ok = false;
        std::snprintf(row, sizeof row, "%-34s %s\n", name.c_str(), msg);
        return row;
    }
    const figures f = bench_rom(seconds);
    std::snprintf(row, sizeof row, "%-34s %4s %5.1fs %5.1f %6.1f %6.1f %6.0f %6.0f %8.1f %5.1f%% %7.1f %7.2f %7.2f\n",
                  name.c_str(), f.native ? "gen" : "int", f.held_seconds, f.mb, f.capture_mean * 1e6, f.capture_median * 1e6,
                  f.capture_p99 * 1e6, f.capture_max * 1e6, f.frame * 1e6, 100 * f.capture_median / f.frame,
                  f.back * 1e6, f.ahead[0], f.ahead[1]);
    return row;
}

// The figures of a printed row that the summary needs.
struct summary {
    double mb = 0, share = 0, beyond[2] = {0, 0};
    void add(const char* row) {
        char name[256], path[8], held[16];
        double mb_, cmean, c50, c99, cmax, frame, pct, back, a1, a2;
        if (std::sscanf(row, "%255s %7s %15s %lf %lf %lf %lf %lf %lf %lf%% %lf %lf %lf", name, path, held, &mb_, &cmean,
                        &c50, &c99, &cmax, &frame, &pct, &back, &a1, &a2) != 13)
            return;
        mb = std::max(mb, mb_);
        share = std::max(share, pct);
        beyond[0] = std::max(beyond[0], a1 - 2);
        beyond[1] = std::max(beyond[1], a2 - 3);
    }
};

#ifndef BENCH_ROM
// The rows of the programs in rewind_bench/ beside this one; the names of their ROMs go
// into *covered.
void run_native_benches(const char* self, double seconds, std::set<std::string>* covered, summary* sum) {
    const std::filesystem::path dir = std::filesystem::path(self).parent_path() / "rewind_bench";
    std::error_code error;
    std::vector<std::string> programs;
    for (const auto& e : std::filesystem::directory_iterator(dir, error))
        if (e.path().filename().string().rfind("bench_rewind_", 0) == 0) programs.push_back(e.path().string());
    std::sort(programs.begin(), programs.end());
    for (const std::string& program : programs) {
        const std::string command = "'" + program + "' --row --seconds " + std::to_string(seconds);
        FILE* out = popen(command.c_str(), "r");
        if (!out) continue;
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            std::fputs(line, stdout);
            char name[256];
            if (std::sscanf(line, "%255s", name) == 1) covered->insert(name);
            sum->add(line);
        }
        pclose(out);
        std::fflush(stdout);
    }
}
#endif

}  // namespace

// As the host's headless frame: the ring drained, a controller byte changing every few
// frames; a frame of run-ahead does only its own part.
void nes_frame_callback() {
    if (nes_running_ahead()) return nes_run_ahead_frame();
    int16_t drop[4096];
    while (nes_apu_take_samples(drop, 4096) != 0) {
    }
    B.frames++;
    nes_pad[0] = uint8_t((uint32_t(B.frames / 7) * 2654435761u) >> 24);
    if (B.frames >= B.limit) nes_cpu_state.quit = 1;
    if (B.at_safe_point) nes_at_safe_point(safe_point_work, nullptr);
}

int main(int argc, char** argv) {
    double seconds = 60;
    bool header = true, rows = true;
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--header")
            rows = false;
        else if (a == "--row")
            header = false;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_rewind [--seconds S] [--header | --row] [ROM ...]\n");
            return 2;
        } else
            roms.push_back(a);
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "bench_rewind: --seconds must be positive\n");
        return 2;
    }
    if (header) print_header(seconds);
    if (!rows) return 0;

    bool ok = true;
    summary sum;
#ifdef BENCH_ROM
    if (roms.empty()) roms.push_back(BENCH_ROM);
#else
    if (roms.empty()) {
        std::set<std::string> covered;
        run_native_benches(argv[0], seconds, &covered, &sum);
        for (const char* dir : {TEST_DATA_DIR, TEST_ROM_DIR})
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                if (e.path().extension() == ".nes" && !covered.count(e.path().filename().string()))
                    roms.push_back(e.path().string());
        std::sort(roms.begin(), roms.end());
    }
#endif
    for (const std::string& path : roms) {
        const std::string row = measure(path, seconds, &ok);
        std::fputs(row.c_str(), stdout);
        std::fflush(stdout);
        sum.add(row.c_str());
    }
    if (header)
        std::printf("largest history: %.1f MB; largest capture: %.1f%% of a frame; run-ahead 1 costs at most "
                    "2 + %.2f frames, run-ahead 2 at most 3 + %.2f\n",
                    sum.mb, sum.share, sum.beyond[0], sum.beyond[1]);
    return ok ? 0 : 1;
}
