// Video benchmark: the time per frame to turn a frame of colour indices into the picture
// with each filter, and to present it.
//
//   bench_video [--frames N] [ROM]
//
// Four inputs: the picture of a ROM after 300 frames (by default the shared
// mmc1_scrolltest, a scrolling picture; the busy-CPU fixture when that is absent), the
// in-between frame that frame interpolation makes of it (512 x 480), and for each size a
// pattern of four colours in random order, where nearly every pixel lies on an edge and
// the scalers' branches cannot be predicted: their slowest case.
//
// First the filters alone write each input into a buffer, N times (default 100), timed by
// the thread's processor time so that other programs on a busy machine count little.
// Then, when a display is there (run under xvfb-run on a machine without one), a window
// with SDL's first-choice renderer and vertical sync off, as the game opens it: upload
// (lock, filter, unlock) and present, by wall time, in the default 768 x 720 window and at
// 1920 x 1080. The median of five runs is printed, in milliseconds per frame.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "generated/recomp.h"
#include "host/host.h"
#include "host/video.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "ui/settings.h"

namespace {

struct input {
    const char* name;
    uint64_t w, h;
    std::vector<uint8_t> px;
};

const int RUNS = 5;

double wall_seconds() { return double(SDL_GetTicksNS()) * 1e-9; }

// Runs the ROM headless through the host's own frame callback for 300 frames and takes
// its last picture and the in-between frame before it.
bool game_frames(const std::string& path, input* real, input* between) {
    char msg[256];
    if (!nes_cart_load(path.c_str(), msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        std::fprintf(stderr, "bench_video: %s: %s\n", path.c_str(), msg);
        return false;
    }
    G.headless = true;
    G.max_frames = 300;
    nes_options_t o{};
    o.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
    nes_run();
    G.headless = false;

    real->px.assign(nes_ppu_framebuffer(), nes_ppu_framebuffer() + 256 * 240);
    between->px.resize(512 * 480);
    if (!nes_ppu_render_interpolated(between->px.data(), 0.5f)) {
        // No in-between frame: the doubled real frame, which the frame loop shows then.
        for (uint64_t y = 0; y < 480; y++)
            for (uint64_t x = 0; x < 512; x++) between->px[y * 512 + x] = real->px[y / 2 * 256 + x / 2];
        between->name = "doubled frame";
    }
    return true;
}

std::vector<uint8_t> noise(uint64_t count) {
    static const uint8_t COLOURS[4] = {0x0F, 0x16, 0x21, 0x30};
    std::vector<uint8_t> px(count);
    uint32_t s = 0x9E3779B9u;
    for (uint8_t& p : px) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        p = COLOURS[s >> 30];
    }
    return px;
}

void bench_filters(const std::vector<input>& inputs, int frames) {
    std::printf("filter alone, into a buffer (ms per frame, processor time):\n");
    std::printf("  %-28s", "input");
    for (const picture_choice& f : FILTER_CHOICES) std::printf(" %9s", f.id);
    std::printf("\n");
    std::vector<uint32_t> out(1536 * 1440);
    for (const input& in : inputs) {
        std::printf("  %-18s %4llux%-4llu", in.name, (unsigned long long)in.w,
                    (unsigned long long)in.h);
        for (int32_t f = 0; f < FILTER_COUNT; f++) {
            texture_size size = filter_texture_size(f, in.w, in.h);
            std::vector<double> runs;
            for (int r = 0; r < RUNS; r++) {
                double t0 = thread_seconds();
                for (int i = 0; i < frames; i++)
                    filter_frame(f, in.px.data(), in.w, in.h, out.data(), uint64_t(size.w));
                runs.push_back((thread_seconds() - t0) * 1000 / frames);
            }
            std::printf(" %9.3f", median(runs));
        }
        std::printf("\n");
    }
}

// Upload and present of each input and filter in the window at its current size.
void bench_window(const std::vector<input>& inputs, int frames, int win_w, int win_h) {
    SDL_SetWindowSize(G.window, win_w, win_h);
    SDL_SyncWindow(G.window);
    for (int i = 0; i < 5; i++) {  // let the size arrive at the renderer
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        present();
    }
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(G.renderer, &ow, &oh);
    std::printf("window %dx%d (output %dx%d), upload / present (ms per frame, wall time):\n",
                win_w, win_h, ow, oh);
    std::printf("  %-28s", "input");
    for (const picture_choice& f : FILTER_CHOICES) std::printf(" %15s", f.id);
    std::printf("\n");
    for (const input& in : inputs) {
        std::printf("  %-18s %4llux%-4llu", in.name, (unsigned long long)in.w,
                    (unsigned long long)in.h);
        for (int32_t f = 0; f < FILTER_COUNT; f++) {
            ui_config.filter = f;
            upload(in.px.data(), in.w, in.h);  // the texture is made outside the timing
            present();
            std::vector<double> ups, pres;
            for (int r = 0; r < RUNS; r++) {
                double up = 0, pre = 0;
                for (int i = 0; i < frames; i++) {
                    double t0 = wall_seconds();
                    upload(in.px.data(), in.w, in.h);
                    double t1 = wall_seconds();
                    present();
                    up += t1 - t0;
                    pre += wall_seconds() - t1;
                    SDL_Event e;
                    while (SDL_PollEvent(&e)) {
                    }
                }
                ups.push_back(up * 1000 / frames);
                pres.push_back(pre * 1000 / frames);
            }
            std::printf("   %6.3f /%6.3f", median(ups), median(pres));
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100;
    std::string rom = std::string(TEST_DATA_DIR) + "/mapper/mmc1_scrolltest.nes";
    if (!SDL_GetPathInfo(rom.c_str(), nullptr)) rom = std::string(TEST_ROM_DIR) + "/ppu_bench_busy.nes";
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: bench_video [--frames N] [ROM]\n");
            return 2;
        } else {
            rom = argv[i];
        }
    }

    input real{"game frame", 256, 240, {}}, between{"in-between frame", 512, 480, {}};
    if (!game_frames(rom, &real, &between)) return 1;
    std::vector<input> inputs = {real, {"random edges", 256, 240, noise(256 * 240)}, between,
                                 {"random edges", 512, 480, noise(512 * 480)}};
    const char* slash = std::strrchr(rom.c_str(), '/');
    std::printf("video: game frames from %s; median of %d runs of %d frames\n",
                slash ? slash + 1 : rom.c_str(), RUNS, frames);

    bench_filters(inputs, frames);

    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::printf("no display (%s): upload and present not measured\n", SDL_GetError());
        return 0;
    }
    G.window = SDL_CreateWindow("bench_video", 768, 720, SDL_WINDOW_RESIZABLE);
    G.renderer = G.window ? SDL_CreateRenderer(G.window, nullptr) : nullptr;
    if (!G.renderer) {
        std::printf("no window or renderer (%s): upload and present not measured\n",
                    SDL_GetError());
        SDL_Quit();
        return 0;
    }
    SDL_SetRenderVSync(G.renderer, 0);
    std::printf("video driver %s, renderer %s, background %d\n", SDL_GetCurrentVideoDriver(),
                SDL_GetRendererName(G.renderer), ui_config.bezel);
    bench_window(inputs, frames, 768, 720);
    bench_window(inputs, frames, 1920, 1080);
    SDL_Quit();
    return 0;
}
