// Runs one ROM headless and reports what it says about itself.
//
//   rom_runner [--frames N] [--screenshot FILE] [--pal] ROM
//
// Test ROMs report in one of two ways. The newer ones write the signature $DE $B0 $61 to
// $6001-$6003 and then a status byte at $6000 ($80 while running, $00 passed, anything else
// a failure code) with a zero-terminated message at $6004. The older ones only draw their
// result on screen; for those the runner prints the text of the visible nametable (their
// fonts put each character at its ASCII code) so the caller can look for "PASSED" or a
// result code. The output is one line: "status: ..." then "text: ..." when there is text.
//
// Linked with the default table the runner interprets everything. A runner linked with a
// ROM's generated code (see add_recomp_rom) runs that ROM natively and adds a line
// "native: N generated-code calls, M instructions interpreted".
#ifdef VC_HAVE_SDL
#include <SDL3/SDL.h>

#include "host/palette.h"
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

namespace {

struct runner_t {
    long max_frames = 1200;
    long frames = 0;
    bool finished = false;  // the ROM reported a final status through $6000
};
runner_t R;

bool has_signature() {
    const uint8_t* r = nes_bus_state.prg_ram;
    return r[1] == 0xDE && r[2] == 0xB0 && r[3] == 0x61;
}

std::string prg_ram_text() {
    std::string s;
    for (int i = 4; i < 8192 && nes_bus_state.prg_ram[i]; i++) s += char(nes_bus_state.prg_ram[i]);
    return s;
}

// The first nametable as text: printable bytes kept, rows joined with " | ".
std::string screen_text() {
    uint64_t size;
    const nes_ppu_t* p = nes_ppu_state(&size);
    std::string out;
    for (int row = 0; row < 30; row++) {
        std::string line;
        for (int col = 0; col < 32; col++) {
            uint8_t c = p->vram[row * 32 + col];
            line += (c >= 0x20 && c < 0x7F) ? char(c) : ' ';
        }
        size_t end = line.find_last_not_of(' ');
        if (end == std::string::npos) continue;
        size_t begin = line.find_first_not_of(' ');
        if (!out.empty()) out += " | ";
        out += line.substr(begin, end - begin + 1);
    }
    return out;
}

#ifdef VC_HAVE_SDL
bool save_bmp(const char* path) {
    static uint32_t px[240 * 256];
    const uint8_t* fb = nes_ppu_framebuffer();
    for (int i = 0; i < 240 * 256; i++) px[i] = PALETTE[fb[i] & 0x3F] | 0xFF000000u;
    SDL_Surface* s = SDL_CreateSurfaceFrom(256, 240, SDL_PIXELFORMAT_XRGB8888, px, 1024);
    if (!s) return false;
    bool ok = SDL_SaveBMP(s, path);
    SDL_DestroySurface(s);
    if (!ok) std::fprintf(stderr, "screenshot failed: %s\n", SDL_GetError());
    return ok;
}
#else
bool save_bmp(const char*) {
    std::fputs("screenshot failed: this build has no SDL\n", stderr);
    return false;
}
#endif

}  // namespace

void nes_frame_callback() {
    R.frames++;
    if (has_signature() && nes_bus_state.prg_ram[0] < 0x80) R.finished = true;
    if (R.finished || R.frames >= R.max_frames) nes_cpu_state.quit = 1;
}

int main(int argc, char** argv) {
    const char* rom = nullptr;
    const char* screenshot = nullptr;
    nes_options_t options{};
    options.watch_addr = -1;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) R.max_frames = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) screenshot = argv[++i];
        else if (!std::strcmp(argv[i], "--pal")) options.pal = 1;
        else rom = argv[i];
    }
    if (!rom) {
        std::fputs("usage: rom_runner [--frames N] [--screenshot FILE] [--pal] ROM\n", stderr);
        return 2;
    }
    char err[256];
    if (!nes_cart_load(rom, err, sizeof err) || !nes_mapper_init(err, sizeof err)) {
        std::printf("status: error: %s\n", err);
        return 1;
    }
    if (!options.pal) options.pal = nes_cart_state.pal;
    options.interpret = nes_cart_state.prg_crc32 != nes_recomp_prg_crc32;  // not this ROM's code
    nes_power_on(&options);
    nes_run();

    if (has_signature()) {
        uint8_t status = nes_bus_state.prg_ram[0];
        std::string text = prg_ram_text();
        for (char& c : text) if (c == '\n') c = ' ';
        if (status == 0) std::printf("status: passed (frame %ld)\n", R.frames);
        else if (status >= 0x80) std::printf("status: unfinished $%02X after %ld frames\n", status, R.frames);
        else std::printf("status: failed $%02X (frame %ld)\n", status, R.frames);
        std::printf("text: %s\n", text.c_str());
    } else {
        std::printf("status: screen after %ld frames\n", R.frames);
        std::printf("text: %s\n", screen_text().c_str());
    }
    if (!options.interpret)
        std::printf("native: %llu generated-code calls, %llu instructions interpreted\n",
                    static_cast<unsigned long long>(nes_stats_state.recompiled_entries),
                    static_cast<unsigned long long>(nes_stats_state.interpreted_instructions));
    if (screenshot) save_bmp(screenshot);
    return 0;
}
