// Pacing of the windowed frame loop, measured in a real window with a real audio stream.
//
//   bench_pacing [--seconds S] [--slow-frame N] [--slow-ms M] [--run-ahead N] [--display-hz HZ] [ROM]
//
// Runs the windowed program's own start-up and frame loop (frame.cpp, built here with
// VC_FRAME_PROBE so that it reports each frame) for S seconds (default 10) on a ROM
// (default the host_window fixture: a still picture and a steady tone), and prints:
//   - the frame rate after the first second (goal: 60.1 per second within 1 %), and the
//     spread of the frame intervals;
//   - the audio queue after each frame's feed, over time (goal: between 0 and 250 ms) and
//     the device's underruns (requests the queue could not fill) after the first second;
//   - the frames after a deliberately slow frame N (default 300: M ms, default 50, of extra
//     work before the picture is shown), which must not come faster than the frame period;
//   - the processor time of the whole windowed play as a share of one core, this process
//     (emulation, upload and present, the renderer's threads, the audio thread) and the X
//     server when the benchmark started its own.
// The pacing is the program's: sync to display where the display's rate fits (--display-hz
// takes the display for one of HZ, as a virtual display tells none), else the timer; the
// log's line says which, and the output rate of the sound is shown as it went.
// The time controls run as in the program: the rewind history of a windowed run, and
// run-ahead with --run-ahead N (default 0). With run-ahead a frame's picture, sound and
// sleep come at the safe point after its callback, so the per-frame emulation figure then
// holds the sleep too; the processor time is the figure to read.
//
// Without DISPLAY it starts its own X server (Xvfb). Unless SDL_AUDIO_DRIVER is set, sound
// goes to SDL's disk driver (a file in the temporary data folder), which consumes it in
// real time as a sound card does. The data folder is a temporary one, so the player's settings and log are left
// alone; the window is not fullscreen.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "generated/recomp.h"
#include "host/display_sync.h"
#include "host/frame.h"
#include "host/host.h"
#include "host/pacing.h"
#include "host/time_controls.h"
#include "host/window.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "ui/ui.h"

namespace {

// ---- data ---------------------------------------------------------------------------

struct frame_record {
    uint64_t start, presented, fed, end;  // SDL_GetTicksNS at the probe points
    int queued;                           // audio bytes queued after the feed
    double rate;                          // the sound's output rate after it
};

struct bench_t {
    std::vector<frame_record> frames;
    uint64_t slow_frame = 300;
    uint64_t slow_ns = 50000000;
    uint64_t first_second_ends = 0;       // SDL_GetTicksNS one second into the run
    std::atomic<int> underruns{0};        // device requests the queue could not fill
    uint64_t underrun_at[4096];           // ... and when (the first 4096)
};
bench_t B;

// ---- the probe ----------------------------------------------------------------------

}  // namespace

void frame_probe(frame_probe_point point, uint64_t frame) {
    uint64_t now = SDL_GetTicksNS();
    switch (point) {
    case PROBE_FRAME_START:
        B.frames.push_back({now, 0, 0, 0, 0, 1.0});
        // Extra work where the emulation or the picture would take it.
        if (frame == B.slow_frame) SDL_DelayPrecise(B.slow_ns);
        break;
    case PROBE_PRESENTED: B.frames.back().presented = now; break;
    case PROBE_AUDIO_FED:
        B.frames.back().fed = now;
        B.frames.back().queued = G.audio_stream ? SDL_GetAudioStreamQueued(G.audio_stream) : -1;
        B.frames.back().rate = display_sync_rate();
        break;
    case PROBE_FRAME_END: B.frames.back().end = now; break;
    }
}

namespace {

// Called on the audio thread whenever the device takes data; additional > 0 means the
// queue held less than the device asked for.
void SDLCALL on_device_request(void*, SDL_AudioStream*, int additional, int) {
    if (additional <= 0) return;
    int n = B.underruns++;
    if (n < 4096) B.underrun_at[n] = SDL_GetTicksNS();
}

// ---- an X server when there is no display -------------------------------------------

// One line from fd, without its line feed; empty when the writer ended first.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

pid_t start_x_server() {
    for (int number = 150; number < 250; number++) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        std::string name(":"), fd = std::to_string(fds[1]);
        name += std::to_string(number);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the benchmark
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   "1280x1024x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The pipe stays open while the server runs: a server that cannot write its whole
        // line (or writes again later) stops with a fatal error.
        std::string written = read_line(fds[0]);
        if (!written.empty() && std::atoi(written.c_str()) == number) {
            setenv("DISPLAY", name.c_str(), 1);
            return pid;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(fds[0]);
    }
    return -1;
}

// Processor seconds of another process (user + system), from /proc.
double process_cpu_seconds(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char text[1024] = "";
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* after_name = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!after_name ||
        std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double self_cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// ---- figures ------------------------------------------------------------------------

struct spread {
    double mean = 0, min = 0, max = 0, sd = 0;
};

spread spread_of(const std::vector<double>& v) {
    spread s;
    if (v.empty()) return s;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    for (double x : v) s.mean += x;
    s.mean /= double(v.size());
    for (double x : v) s.sd += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(s.sd / double(v.size()));
    return s;
}

double ms(uint64_t ns) { return double(ns) / 1e6; }

void report(double seconds, double cpu_self, double cpu_x) {
    const std::vector<frame_record>& f = B.frames;
    std::printf("renderer: %s, audio: %s\n", SDL_GetRendererName(G.renderer),
                G.audio_stream ? SDL_GetCurrentAudioDriver() : "none");
    std::printf("frames: %zu in %.2f s\n", f.size(), seconds);

    // Frames after the first second, away from the slow frame.
    size_t first = 0;
    while (first < f.size() && f[first].start < B.first_second_ends) first++;
    // Interval i is from frame i to frame i + 1; the slow frame's own is left out.
    std::vector<double> intervals;
    for (size_t i = first + 1; i < f.size(); i++)
        if (i != B.slow_frame) intervals.push_back(ms(f[i].start - f[i - 1].start));
    spread s = spread_of(intervals);
    double rate = s.mean > 0 ? 1000 / s.mean : 0, hz = nes_frame_hz();
    std::printf("frame rate after the first second (the slow frame left out): %.3f per second"
                " (goal %.3f, %+.2f %%)\n", rate, hz, (rate / hz - 1) * 100);
    std::printf("frame interval: mean %.3f ms, min %.3f, max %.3f, sd %.3f (period %.3f)\n", s.mean,
                s.min, s.max, s.sd, ms(G.frame_ns));

    std::vector<double> queue;
    int empty = 0;
    for (size_t i = first; i < f.size(); i++) {
        if (f[i].queued < 0) continue;
        queue.push_back(f[i].queued / 96.0);  // 96 bytes = 1 ms of 48 kHz 16-bit mono
        if (f[i].queued == 0) empty++;
    }
    spread q = spread_of(queue);
    std::printf("audio queue after the feed, after the first second: mean %.1f ms, min %.1f, max %.1f"
                " (goal 0-250 ms); empty after %d frames\n", q.mean, q.min, q.max, empty);
    std::printf("audio queue over time (ms, every second):");
    for (size_t i = 0; i < f.size(); i += 60) std::printf(" %.0f", f[i].queued / 96.0);
    std::printf("\n");
    std::printf("sound output rate over time (%% from nominal, every second):");
    for (size_t i = 0; i < f.size(); i += 60) std::printf(" %+.3f", (f[i].rate - 1) * 100);
    std::printf("\n");
    // Underruns after the first second, apart from those within 100 ms after the slow frame.
    uint64_t slow_end = B.slow_frame < f.size() ? f[B.slow_frame].start + 100000000 : 0;
    uint64_t slow_start = B.slow_frame < f.size() ? f[B.slow_frame - 1].start : 0;
    int late = 0, after_slow = 0;
    for (int i = 0; i < std::min(B.underruns.load(), 4096); i++) {
        if (B.underrun_at[i] < B.first_second_ends) continue;
        if (B.underrun_at[i] >= slow_start && B.underrun_at[i] < slow_end) after_slow++;
        else late++;
    }
    std::printf("device underruns: %d in all; after the first second %d, and %d right after the slow frame\n",
                B.underruns.load(), late, after_slow);

    if (B.slow_frame >= 3 && B.slow_frame + 7 <= f.size()) {
        size_t k = B.slow_frame - 1;  // index of the slow frame
        std::printf("slow frame %llu (+%.0f ms): frame lengths around it:", (unsigned long long)B.slow_frame,
                    ms(B.slow_ns));
        for (size_t i = k - 2; i < k + 6; i++) std::printf(" %.2f", ms(f[i + 1].start - f[i].start));
        std::printf(" ms\n");
        // Hurrying would make up the lost time: the frames after it would together take
        // less than their periods. Single frames vary a little either way (sleep jitter).
        double after = ms(f[k + 6].start - f[k + 1].start), periods = 5 * ms(G.frame_ns);
        std::printf("  the 5 frames after it took %.2f ms (5 periods: %.2f ms): %s\n", after, periods,
                    after < periods - 2 ? "HURRIED" : "not hurried");
    }

    std::vector<double> emulation, picture;
    for (size_t i = first + 1; i < f.size(); i++) {
        if (i + 1 == B.slow_frame) continue;
        emulation.push_back(ms(f[i].start - f[i - 1].end));
        picture.push_back(ms(f[i].presented - f[i].start));
    }
    spread e = spread_of(emulation), p = spread_of(picture);
    std::printf("per frame (the slow one left out): emulation %.2f ms (max %.2f), events + upload + present"
                " %.2f ms (max %.2f)\n",
                e.mean, e.max, p.mean, p.max);
    std::printf("processor time: this process %.1f %% of one core", 100 * cpu_self / seconds);
    if (cpu_x >= 0) std::printf(", X server %.1f %%", 100 * cpu_x / seconds);
    std::printf("\n");
}

// Start-up went to the log in the temporary data folder: its warnings matter here.
void show_log_warnings(const char* data) {
    std::string log = std::string(data) + "/velvet-comet-recomp/velvet-comet/velvet-comet.log";
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (!std::strncmp(line, "warning", 7) || !std::strncmp(line, "error", 5) || !std::strncmp(line, "video", 5) ||
                !std::strncmp(line, "frame pacing", 12))
                std::printf("log: %s", line);
        std::fclose(f);
    }
}

// The windowed start-up, the ROM, and the run with its report; the exit status.
int bench(const std::string& rom, double seconds, pid_t x_server) {
    if (!start_windowed(2)) return 1;
    ui_config.fullscreen = false;
    SDL_SetWindowFullscreen(G.window, false);

    char err[256] = "";
    if (!nes_cart_load(rom.c_str(), err, sizeof err) || !nes_mapper_init(err, sizeof err)) {
        std::printf("bench_pacing: %s\n", err);  // standard error is the log now
        return 1;
    }
    open_audio_stream();
    if (G.audio_stream) SDL_SetAudioStreamGetCallback(G.audio_stream, on_device_request, nullptr);
    nes_options_t options{};
    options.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;  // not the game: no generated code
    options.watch_addr = -1;
    options.pal = nes_cart_state.pal;
    nes_power_on(&options);
    if (!time_start()) return 1;

    G.frame_ns = frame_period_ns(nes_frame_hz());
    G.max_frames = int64_t(seconds * nes_frame_hz());
    B.frames.reserve(size_t(G.max_frames) + 16);
    double cpu_self0 = self_cpu_seconds();
    double cpu_x0 = x_server > 0 ? process_cpu_seconds(x_server) : 0;
    uint64_t start = SDL_GetTicksNS();
    B.first_second_ends = start + 1000000000;
    G.next_deadline_ns = start + G.frame_ns;

    nes_run();

    double wall = double(SDL_GetTicksNS() - start) / 1e9;
    double cpu_self = self_cpu_seconds() - cpu_self0;
    double cpu_x = x_server > 0 ? process_cpu_seconds(x_server) - cpu_x0 : -1;
    report(wall, cpu_self, cpu_x);
    end_windowed();
    return 0;
}

}  // namespace

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    double seconds = 10;
    std::string rom = std::string(TEST_ROM_DIR) + "/host_window.nes";
    for (int i = 1; i < argc; i++) {
        std::string w = argv[i];
        if (w == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (w == "--slow-frame" && i + 1 < argc) B.slow_frame = std::strtoull(argv[++i], nullptr, 10);
        else if (w == "--slow-ms" && i + 1 < argc) B.slow_ns = uint64_t(std::atof(argv[++i]) * 1e6);
        else if (w == "--run-ahead" && i + 1 < argc) time_config.run_ahead = std::atoi(argv[++i]);
        else if (w == "--display-hz" && i + 1 < argc) display_sync_assume_refresh(std::atof(argv[++i]));
        else if (w[0] != '-') rom = w;
        else {
            std::fprintf(stderr,
                         "usage: bench_pacing [--seconds S] [--slow-frame N] [--slow-ms M] [--run-ahead N]"
                         " [--display-hz HZ] [ROM]\n");
            return 2;
        }
    }

    pid_t x_server = -1;
    if (!std::getenv("DISPLAY") && (x_server = start_x_server()) < 0) {
        std::fprintf(stderr, "bench_pacing: no DISPLAY and no Xvfb to start\n");
        return 1;
    }
    char data[] = "/tmp/bench-pacing-XXXXXX";
    int status = 1;
    if (mkdtemp(data)) {
        if (!std::getenv("SDL_AUDIO_DRIVER")) {
            setenv("SDL_AUDIO_DRIVER", "disk", 1);
            setenv("SDL_AUDIO_DISK_OUTPUT_FILE", (std::string(data) + "/sound.raw").c_str(), 1);
        }
        setenv("XDG_DATA_HOME", data, 1);
        setenv("XDG_RUNTIME_DIR", data, 1);
        status = bench(rom, seconds, x_server);
        show_log_warnings(data);
        std::error_code error;
        std::filesystem::remove_all(data, error);
    }
    if (x_server > 0) {
        kill(x_server, SIGTERM);
        waitpid(x_server, nullptr, 0);
    }
    return status;
}
