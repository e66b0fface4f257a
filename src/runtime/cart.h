// Cartridge: iNES / NES 2.0 loading, CRC-32, and the boards (mappers) the machine runs,
// which one table lists, nes_boards: the loader, the ROM check's message and the static
// recompiler all read it.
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

// Where each board's state lives. What the CPU and the picture unit see through any board
// is the bus's windows, `prg_window` / `prg_bank`, `chr_window` and `mirroring` of
// nes_bus_state, which the save state's bus section holds. A board whose registers are
// nothing but the banks they select (NROM, UxROM and CNROM among them) has no other state. A board with
// registers of its own keeps them here, in the record that nes_mapper_state returns and
// the save state's mapper section copies byte for byte (so its layout is part of the
// format): today only MMC1's serial shift register and four registers. For every other
// board the record stays zero.
struct nes_mapper_regs_t {
    uint8_t shift;         // MMC1: bit k = bit 0 of write k since the register was emptied
    uint8_t shift_count;   // MMC1: 0-4
    uint8_t control;       // MMC1: bits 0-1 mirroring, 2-3 PRG mode, 4 CHR 4 KiB mode
    uint8_t chr0, chr1, prg_reg;
    uint8_t reserved[2];
    uint64_t last_write_cycle;  // MMC1: cycles of the last $8000-$FFFF write; all ones after init
};
static_assert(sizeof(nes_mapper_regs_t) == 16 && offsetof(nes_mapper_regs_t, last_write_cycle) == 8);

// One cartridge board the machine runs. nes_mapper_init gives every board the same
// power-on windows (PRG bank 0 at $8000 and the last bank at $C000, the first 8 KiB of
// CHR, the header's mirroring) and then calls its `init`; nes_mapper_write hands it every
// CPU write to $8000-$FFFF. A board that never changes mirroring keeps the header's.
struct nes_board_t {
    int32_t mapper;                               // iNES mapper number
    const char* name;                             // the board's common name: "NROM", "MMC1", ...
    void (*init)();                               // its own start; null: the power-on windows stay
    void (*write)(uint16_t addr, uint8_t value);  // null: writes are ignored
    // Whether 16 KiB PRG bank `bank` (of `banks`) can ever be mapped in `half` (0: $8000,
    // 1: $C000). The static recompiler makes code only where this says a bank can be.
    bool (*prg_can_map)(int bank, int banks, int half);
};

// In ascending mapper order.
extern const nes_board_t* const nes_boards;
extern const int32_t nes_board_count;

// ---- interface ----------------------------------------------------------------------

uint32_t nes_crc32(const uint8_t* data, uint64_t length);
// The mapper number an iNES / NES 2.0 header (16 bytes) names.
int32_t nes_ines_mapper(const uint8_t* header);
// The table's row for a mapper number, or null when no board of the table has it.
const nes_board_t* nes_board(int32_t mapper);
bool nes_mapper_supported(int32_t mapper);
// The boards of a table for people: "mappers 0-3: NROM, MMC1, UxROM, CNROM" (the numbers,
// consecutive ones as a range, then the names, in table order; "mapper 1: MMC1" for one
// board). Cut to the buffer's size.
void nes_board_summary(const nes_board_t* boards, int32_t count, char* out, uint64_t size);
bool nes_cart_load(const char* path, char* msg, uint64_t msg_size);
bool nes_mapper_init(char* msg, uint64_t msg_size);
void nes_mapper_write(uint16_t addr, uint8_t value);
nes_mapper_regs_t* nes_mapper_state(uint64_t* size);

// Whether a register record loaded from a save state is one the board can produce: at
// most four MMC1 bits received, and no bits beyond the count. The registers are used masked.
bool nes_mapper_state_valid(const nes_mapper_regs_t& m);
