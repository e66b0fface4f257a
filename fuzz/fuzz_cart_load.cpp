// Fuzzes nes_cart_load and nes_mapper_init with whole ROM files. A cartridge that loads
// and maps is powered on, read through every window, fed mapper writes taken from the
// input and drawn for a frame, so that any window the mapper sets up is also used.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

static std::string rom_path;

void nes_frame_callback() {}

static std::vector<uint8_t> ines(uint8_t prg_banks, uint8_t chr_banks, uint8_t flags6,
                                 uint8_t flags7 = 0, uint8_t byte9 = 0, size_t trainer = 0) {
    std::vector<uint8_t> rom(16 + trainer + prg_banks * 16384u + chr_banks * 8192u, 0xEA);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, flags7, 0, byte9};
    std::copy(header, header + 16, rom.begin());
    for (size_t i = 0; i < prg_banks; i++) rom[16 + trainer + i * 16384] = static_cast<uint8_t>(i);
    return rom;
}

static void write_seeds() {
    write_seed("nrom", ines(1, 1, 0x01));
    write_seed("nrom_chr_ram", ines(1, 0, 0x00));
    write_seed("mmc1", ines(2, 1, 0x10));
    write_seed("uxrom", ines(2, 0, 0x20));
    write_seed("cnrom", ines(1, 2, 0x30));
    write_seed("trainer", ines(1, 1, 0x04, 0, 0, 512));
    write_seed("nes2_pal", [] {
        std::vector<uint8_t> rom = ines(1, 1, 0x10, 0x08);
        rom[12] = 1;
        return rom;
    }());
    std::vector<uint8_t> truncated = ines(1, 1, 0);
    truncated.resize(300);
    write_seed("truncated", truncated);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rom_path = fuzz_path("input.nes");
    if (seed_dir()) {
        write_seeds();
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_bytes(rom_path, data, size);
    char msg[256];
    if (!nes_cart_load(rom_path.c_str(), msg, sizeof msg)) return 0;
    if (!nes_mapper_init(msg, sizeof msg)) return 0;
    nes_options_t options{};
    options.interpret = 1;  // not the game's cartridge: no generated code
    options.watch_addr = -1;
    options.pal = nes_cart_state.pal;
    nes_power_on(&options);

    // Mapper writes from the input's bytes (distinct cycles, so MMC1 takes every one),
    // each followed by reads through all four PRG windows.
    unsigned sum = 0;
    for (size_t i = 0; i < size && i < 64; i++) {
        nes_cpu_state.cycles += 2;
        nes_io_write(static_cast<uint16_t>(0x8000 | (i * 0x2345)), data[size - 1 - i]);
        for (uint32_t a = 0x8000; a <= 0xFFFF; a += 0x1FFF) sum += nes_read(static_cast<uint16_t>(a));
    }
    (void)sum;

    // A frame with rendering on reads pattern memory through every CHR window.
    nes_io_write(0x2001, 0x1E);
    nes_cpu_state.cycles += 40000;
    nes_ppu_sync();
    return 0;
}
