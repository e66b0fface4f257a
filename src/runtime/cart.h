// Cartridge: iNES / NES 2.0 loading and the mappers 0 (NROM), 1 (MMC1), 2 (UxROM), 3 (CNROM).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct nes_cart_t {
    uint8_t* prg;
    uint64_t prg_size;     // a multiple of 16 KiB
    uint8_t* chr;          // CHR ROM, or zero-filled CHR RAM
    uint64_t chr_size;     // 8192 for CHR RAM
    uint8_t chr_is_ram;
    int32_t mapper;
    int32_t pal;           // 1 PAL timing; from the header, replaced at power-on
    int32_t mirroring;     // header: NES_MIRROR_HORIZONTAL or NES_MIRROR_VERTICAL
    uint32_t prg_crc32;
};

extern nes_cart_t nes_cart_state;

// MMC1 registers; the byte layout is part of the save-state format.
struct nes_mmc1_t {
    uint8_t shift;         // bit k = bit 0 of write k since the register was emptied
    uint8_t shift_count;   // 0-4
    uint8_t control;       // bits 0-1 mirroring, 2-3 PRG mode, 4 CHR 4 KiB mode
    uint8_t chr0, chr1, prg_reg;
    uint8_t reserved[2];
    uint64_t last_write_cycle;  // cycles of the last $8000-$FFFF write; all ones after init
};
static_assert(sizeof(nes_mmc1_t) == 16 && offsetof(nes_mmc1_t, last_write_cycle) == 8);

// ---- interface ----------------------------------------------------------------------

uint32_t nes_crc32(const uint8_t* data, uint64_t length);
// The mapper number an iNES / NES 2.0 header (16 bytes) names, and whether it is one of
// the mappers above.
int32_t nes_ines_mapper(const uint8_t* header);
bool nes_mapper_supported(int32_t mapper);
bool nes_cart_load(const char* path, char* msg, uint64_t msg_size);
bool nes_mapper_init(char* msg, uint64_t msg_size);
void nes_mapper_write(uint16_t addr, uint8_t value);
nes_mmc1_t* nes_mapper_state(uint64_t* size);

// Whether an MMC1 record loaded from a save state is one the mapper can produce: at most
// four bits received, and no bits beyond the count. The registers are used masked.
bool nes_mapper_state_valid(const nes_mmc1_t& m);
