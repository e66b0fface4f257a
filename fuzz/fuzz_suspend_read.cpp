// Fuzzes the suspend file reader. A file it takes must be exactly what writing its
// contents gives back (format, parse, format again: the same bytes); a state in it that the
// machine takes must run a frame and be kept and taken again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/suspend_file.h"
#include "runtime/cart.h"
#include "runtime/le_bytes.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"

static suspend_identity identity;
static uint64_t stop_frame;

void nes_frame_callback() {
    if (nes_ppu_frame_count() >= stop_frame) nes_cpu_state.quit = 1;
}

// Two 16 KiB banks of NROM with CHR ROM: a loop that turns rendering and NMI on, counts
// in RAM and writes the sound registers.
static std::vector<uint8_t> fuzz_rom() {
    std::vector<uint8_t> rom(16 + 2 * 16384 + 8192, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0};
    std::copy(header, header + 16, rom.begin());
    const uint8_t code[] = {
        0xA9, 0x1E, 0x8D, 0x01, 0x20,  // LDA #$1E, STA $2001
        0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80, STA $2000
        0xE6, 0x10,                    // loop: INC $10
        0xA5, 0x10, 0x8D, 0x00, 0x40,  // LDA $10, STA $4000
        0x8D, 0x15, 0x40,              // STA $4015
        0x4C, 0x0A, 0xC0,              // JMP loop
    };
    const size_t bank1 = 16 + 16384;
    std::copy(code, code + sizeof code, rom.begin() + long(bank1));
    rom[bank1 + 0x20] = 0x40;  // RTI at $C020
    const uint8_t vectors[6] = {0x20, 0xC0, 0x00, 0xC0, 0x20, 0xC0};
    std::copy(vectors, vectors + 6, rom.begin() + long(bank1 + 0x3FFA));
    return rom;
}

static void power_on() {
    char msg[256];
    if (!nes_mapper_init(msg, sizeof msg)) std::abort();
    nes_options_t options{};
    options.interpret = 1;
    options.watch_addr = -1;
    nes_power_on(&options);
}

static void run_frames(uint64_t frames) {
    stop_frame = nes_ppu_frame_count() + frames;
    nes_cpu_state.quit = 0;
    nes_run();
}

// The machine as a suspend file.
static std::vector<uint8_t> suspended() {
    std::vector<uint8_t> state(nes_state_size());
    nes_state_snapshot(state.data());
    return suspend_encode(identity, {state.data(), state.size(), nes_irq_seen, nes_ppu_frame_count()});
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::vector<uint8_t> rom = fuzz_rom();
    const std::string rom_path = fuzz_path("suspend.nes");
    write_bytes(rom_path, rom.data(), rom.size());
    char msg[256];
    if (!nes_cart_load(rom_path.c_str(), msg, sizeof msg)) std::abort();
    std::snprintf(identity.version, sizeof identity.version, "0.2.0");
    identity.build_id_size = 20;
    for (uint8_t i = 0; i < 20; i++) identity.build_id[i] = uint8_t(i * 13);
    identity.prg_crc32 = nes_cart_state.prg_crc32;
    identity.chr_crc32 = nes_crc32(nes_cart_state.chr, nes_cart_state.chr_size);
    if (seed_dir()) {
        for (uint64_t frames : {0, 5, 12}) {
            power_on();
            if (frames) run_frames(frames);
            write_seed(("frame_" + std::to_string(frames)).c_str(), suspended());
        }
        std::exit(0);
    }
    return 0;
}

static void check(const uint8_t* data, size_t size) {
    suspend_image image = {};
    if (suspend_decode(data, size, identity, &image) != SUSPEND_OK) return;
    if (image.state < data || image.state + image.state_size > data + size) std::abort();
    // Another build of the same version is taken: its build identity and code stay as
    // the file has them.
    suspend_identity as_found = identity;
    as_found.build_id_size = uint32_t(le_get(data + 24, 4));
    std::memcpy(as_found.build_id, data + 28, sizeof as_found.build_id);
    as_found.code_crc32 = uint32_t(le_get(data + 60, 4));
    const std::vector<uint8_t> again = suspend_encode(as_found, image);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();

    power_on();
    char msg[256];
    if (!nes_state_return(image.state, image.state_size, image.irq_seen, msg, sizeof msg)) return;
    run_frames(1);
    const std::vector<uint8_t> kept = suspended();
    suspend_image back = {};
    if (suspend_decode(kept.data(), kept.size(), identity, &back) != SUSPEND_OK) std::abort();
    power_on();
    if (!nes_state_return(back.state, back.state_size, back.irq_seen, msg, sizeof msg)) {
        std::fprintf(stderr, "a machine that ran did not come back from its suspend file: %s\n", msg);
        std::abort();
    }
}

// The bytes as they are, and with their check made right, so that changed states and
// headers get past it to the identity and the machine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    if (size < SUSPEND_HEADER_SIZE + 4) return 0;
    std::vector<uint8_t> fixed(data, data + size);
    const uint32_t crc = nes_crc32(fixed.data(), size - 4);
    for (int i = 0; i < 4; i++) fixed[size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    check(fixed.data(), size);
    return 0;
}
