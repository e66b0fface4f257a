// Fuzzes nes_state_load with whole state files for an MMC1 cartridge with CHR RAM (all
// eight sections). A file that loads must leave a machine whose frame count belongs to
// its time, that runs a frame (stopped by the picture unit's own frame count, as the
// host's frame limit is), draws an in-between picture, gives its samples, and saves and
// loads again: the checks on loaded values are all that stands between a file and the
// units' table lookups.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"

static std::string state_path, resave_path;
static uint64_t stop_frame;    // the run stops at the callback of this frame number
static int overclock;          // passed to the picture unit every frame while writing seeds

// A frame takes at least 262 x 341 dots, 29,780 CPU cycles (PAL: more); a loaded picture
// unit may stand up to two such frames from the CPU. More frames than that cannot belong
// to the machine's time.
constexpr uint64_t FRAME_CYCLES_MIN = 29780;

void nes_frame_callback() {
    if (overclock >= 0) nes_ppu_set_overclock(overclock);
    if (nes_ppu_frame_count() >= stop_frame) nes_cpu_state.quit = 1;
}

// Eight 16 KiB banks, CHR RAM. Bank 7 holds a loop that turns rendering and NMI on and
// keeps writing pattern memory, the mapper and the sound enable.
static std::vector<uint8_t> fuzz_rom() {
    std::vector<uint8_t> rom(16 + 8 * 16384, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 8, 0, 0x10, 0};
    std::copy(header, header + 16, rom.begin());
    const uint8_t code[] = {
        0xA9, 0x1E, 0x8D, 0x01, 0x20,  // LDA #$1E, STA $2001
        0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80, STA $2000
        0xE6, 0x10,                    // loop: INC $10
        0xA5, 0x10, 0x8D, 0x07, 0x20,  // LDA $10, STA $2007
        0x8D, 0x00, 0x80,              // STA $8000
        0x8D, 0x15, 0x40,              // STA $4015
        0x4C, 0x0A, 0xC0,              // JMP loop
    };
    const size_t bank7 = 16 + 7 * 16384;
    std::copy(code, code + sizeof code, rom.begin() + long(bank7));
    rom[bank7 + 0x20] = 0x40;  // RTI at $C020
    const uint8_t vectors[6] = {0x20, 0xC0, 0x00, 0xC0, 0x20, 0xC0};
    std::copy(vectors, vectors + 6, rom.begin() + long(bank7 + 0x3FFA));
    return rom;
}

static void fresh_machine() {
    char msg[256];
    if (!nes_mapper_init(msg, sizeof msg)) std::abort();
    nes_options_t options{};
    options.interpret = 1;  // not the game's cartridge: no generated code
    options.watch_addr = -1;
    nes_power_on(&options);
}

// Runs until the picture unit's frame count reaches the current one plus frames, the way
// the host's --frames limit compares it.
static void run_frames(int frames) {
    stop_frame = nes_ppu_frame_count() + uint64_t(frames);
    nes_run();
}

static void write_seeds() {
    struct seed {
        const char* name;
        int frames, overclock;
    };
    const seed seeds[] = {{"power_on", 0, -1}, {"frame_10", 10, 0}, {"frame_7_extra_lines", 7, 1}};
    for (const seed& s : seeds) {
        fresh_machine();
        overclock = s.overclock;
        if (s.frames) run_frames(s.frames);
        char msg[256];
        std::string path = std::string(seed_dir()) + "/" + s.name;
        if (!nes_state_save(path.c_str(), msg, sizeof msg) ||
            !nes_state_load(path.c_str(), msg, sizeof msg)) {
            std::fprintf(stderr, "seed %s: %s\n", s.name, msg);
            std::exit(1);
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::vector<uint8_t> rom = fuzz_rom();
    const std::string rom_path = fuzz_path("state.nes");
    write_bytes(rom_path, rom.data(), rom.size());
    char msg[256];
    if (!nes_cart_load(rom_path.c_str(), msg, sizeof msg)) std::abort();
    state_path = fuzz_path("input.sav");
    resave_path = fuzz_path("again.sav");
    if (seed_dir()) {
        write_seeds();
        std::exit(0);
    }
    overclock = -1;  // fuzzing: the file's own extra-line setting stays
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fresh_machine();
    write_bytes(state_path, data, size);
    char msg[256];
    if (!nes_state_load(state_path.c_str(), msg, sizeof msg)) return 0;

    if (nes_ppu_frame_count() > nes_cpu_state.cycles / FRAME_CYCLES_MIN + 4) {
        std::fprintf(stderr, "a loaded frame count of %llu cannot belong to %llu CPU cycles\n",
                     static_cast<unsigned long long>(nes_ppu_frame_count()),
                     static_cast<unsigned long long>(nes_cpu_state.cycles));
        std::abort();
    }
    run_frames(1);
    static uint8_t between[480 * 512];
    nes_ppu_render_interpolated(between, 0.5f);
    int16_t samples[2048];
    while (nes_apu_take_samples(samples, 2048) != 0) {
    }
    unsigned sum = 0;
    for (uint32_t a = 0x6000; a <= 0xFFFF; a += 0x1FF) sum += nes_read(static_cast<uint16_t>(a));
    (void)sum;

    // Whatever the checks let through and then ran must save and load again.
    if (!nes_state_save(resave_path.c_str(), msg, sizeof msg) ||
        !nes_state_load(resave_path.c_str(), msg, sizeof msg)) {
        std::fprintf(stderr, "a loaded state did not survive a save and load: %s\n", msg);
        std::abort();
    }
    return 0;
}
