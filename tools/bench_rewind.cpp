// The rewind history's memory and the time costs of rewind and run-ahead, headless.
//
//   bench_rewind [--seconds S] [ROM ...]
//
// Without ROMs it runs every public test ROM of tests/data and every fixture. For each ROM
// it powers on and plays S seconds of frames (default 60) with a controller byte that
// changes every few frames, capturing every frame at the safe point after its callback
// into a history that may keep all of them within the 64 MB a windowed run allows. It
// prints, per ROM:
//
//   held      seconds of frames the history holds at the end (all S when they fit)
//   MB        the memory the history holds then (millions of bytes)
//   capture   a capture's processor time in microseconds: the median, the 99th
//             percentile and the largest; and the median as a share of a frame period
//             (16.64 ms NTSC, 20.00 ms PAL)
//   frame     a frame of emulation without captures, for comparison
//   back      stepping back one frame, median
//   ahead 1/2 a frame with run-ahead 1 and 2 (the frames ahead, the snapshot and the
//             return), per frame
//
// and last the largest memory and capture share over all ROMs. Times are the processor
// time of the benchmark thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

const uint64_t HISTORY_BYTES = 64000000;  // as the host's REWIND_MEMORY_LIMIT
const uint64_t TIMED_FRAMES = 600;                  // frames of the other measurements

struct bench_t {
    uint64_t frames, limit;
    std::function<void()> at_safe_point;  // this run's work after each frame
} B;

void safe_point_work(void*) { B.at_safe_point(); }

// From power-on, `frames` frames with `work` at the safe point after each (none: no safe
// points at all). Returns the run's processor time.
double run(uint64_t frames, std::function<void()> work) {
    nes_options_t o{};
    o.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;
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

struct figures {
    double held_seconds, mb, capture_median, capture_p99, capture_max, share, frame, back, ahead[2];
};

figures bench_rom(double seconds) {
    figures f{};
    const double hz = nes_frame_hz();
    const uint64_t frames = uint64_t(seconds * hz + 0.5);

    f.frame = run(TIMED_FRAMES, nullptr) / TIMED_FRAMES;

    // One frame more than the history reaches back over: `frames` of them.
    std::vector<double> captures;
    captures.reserve(frames + 1);
    nes_rewind_init(frames, HISTORY_BYTES);
    run(frames + 1, [&] {
        const double t = thread_seconds();
        nes_rewind_capture();
        captures.push_back(thread_seconds() - t);
    });
    f.held_seconds = double(nes_rewind_depth()) / hz;
    f.mb = double(nes_rewind_memory()) / 1e6;
    f.capture_median = median(captures);
    std::sort(captures.begin(), captures.end());
    f.capture_p99 = captures[captures.size() * 99 / 100];
    f.capture_max = captures.back();
    f.share = f.capture_median * hz;

    std::vector<double> backs;
    char msg[256];
    for (uint64_t i = 0; i < TIMED_FRAMES && nes_rewind_depth() > 0; i++) {
        const double t = thread_seconds();
        if (!nes_rewind_back(1, msg, sizeof msg)) std::fprintf(stderr, "bench_rewind: %s\n", msg);
        backs.push_back(thread_seconds() - t);
    }
    f.back = backs.empty() ? 0 : median(backs);

    for (int32_t n : {1, 2})
        f.ahead[n - 1] = run(TIMED_FRAMES,
                             [n] {
                                 nes_run_ahead(
                                     n, [](void*) {}, nullptr);
                             }) /
                         TIMED_FRAMES;
    return f;
}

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
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_rewind [--seconds S] [ROM ...]\n");
            return 2;
        } else
            roms.push_back(a);
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "bench_rewind: --seconds must be positive\n");
        return 2;
    }
    if (roms.empty()) {
        for (const char* dir : {TEST_DATA_DIR, TEST_ROM_DIR})
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                if (e.path().extension() == ".nes") roms.push_back(e.path().string());
        std::sort(roms.begin(), roms.end());
    }

    std::printf(
        "%.0f s of frames per ROM, a capture per frame, history limit %.0f MB; times: thread processor "
        "time\n",
        seconds, double(HISTORY_BYTES) / 1e6);
    std::printf("%-34s %6s %5s %20s %6s %8s %7s %7s %7s\n", "ROM", "held", "MB", "capture us 50/99/max",
                "share", "frame us", "back us", "ahead 1", "ahead 2");
    double most_mb = 0, most_share = 0;
    bool ok = true;
    for (const std::string& path : roms) {
        char msg[256] = "";
        const char* slash = std::strrchr(path.c_str(), '/');
        const std::string name = slash ? slash + 1 : path;
        if (!nes_cart_load(path.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
            std::printf("%-34s %s\n", name.c_str(), msg);
            ok = false;
            continue;
        }
        const figures f = bench_rom(seconds);
        std::printf("%-34s %5.1fs %5.1f %6.0f %6.0f %6.0f %5.2f%% %8.0f %7.0f %7.0f %7.0f\n", name.c_str(),
                    f.held_seconds, f.mb, f.capture_median * 1e6, f.capture_p99 * 1e6, f.capture_max * 1e6,
                    f.share * 100, f.frame * 1e6, f.back * 1e6, f.ahead[0] * 1e6, f.ahead[1] * 1e6);
        std::fflush(stdout);
        most_mb = std::max(most_mb, f.mb);
        most_share = std::max(most_share, f.share);
    }
    std::printf("largest history: %.1f MB; largest capture share of a frame period: %.2f%%\n", most_mb,
                most_share * 100);
    return ok ? 0 : 1;
}
