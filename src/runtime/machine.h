// Machine state shared by everything that runs 6502 code, and the CPU's view of memory.
//
// The records are plain globals because the interpreter, the generated bank functions,
// the host and the save-state code all address them directly. Records whose byte layout
// is part of the save-state format carry explicit reserved fields and are pinned with
// static_asserts, so a copy of the record is a copy of the file section.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct nes_cpu_t {
    uint8_t a, x, y, s;
    uint8_t flag_c, flag_z, flag_i, flag_d, flag_v, flag_n;  // each exactly 0 or 1
    uint16_t pc;
    uint8_t reserved0[4];
    uint64_t cycles;    // CPU cycles since power-on
    uint64_t deadline;  // cycles at or after which nes_poll is due; 0 forces a poll
    uint8_t nmi_pending;
    uint8_t quit;
    uint8_t safe_point;
    uint8_t reserved1[5];
};
static_assert(sizeof(nes_cpu_t) == 40);
static_assert(offsetof(nes_cpu_t, pc) == 10 && offsetof(nes_cpu_t, cycles) == 16);
static_assert(offsetof(nes_cpu_t, deadline) == 24 && offsetof(nes_cpu_t, nmi_pending) == 32);

struct nes_bus_t {
    uint8_t ram[2048];           // $0000-$07FF, mirrored to $1FFF
    uint8_t prg_ram[8192];       // $6000-$7FFF
    uint8_t* prg_window[4];      // 8 KiB of PRG ROM seen at $8000/$A000/$C000/$E000
    int32_t prg_bank[2];         // 16 KiB bank at $8000-$BFFF and $C000-$FFFF
    uint8_t* chr_window[8];      // 1 KiB of pattern memory per PPU $0400 step
    int32_t mirroring;           // an nes_mirroring value
};

// Nametable arrangements, as stored in `mirroring` (and in save states).
enum nes_mirroring : int32_t {
    NES_MIRROR_HORIZONTAL = 0,  // $2000/$2400 page 0, $2800/$2C00 page 1
    NES_MIRROR_VERTICAL = 1,    // $2000/$2800 page 0, $2400/$2C00 page 1
    NES_MIRROR_SINGLE_0 = 2,    // every nametable is page 0
    NES_MIRROR_SINGLE_1 = 3,    // every nametable is page 1
};

// Controller bits, 1 = pressed; the order in which the shift register reports them.
enum : uint8_t {
    NES_BUTTON_A = 0x01, NES_BUTTON_B = 0x02, NES_BUTTON_SELECT = 0x04, NES_BUTTON_START = 0x08,
    NES_BUTTON_UP = 0x10, NES_BUTTON_DOWN = 0x20, NES_BUTTON_LEFT = 0x40, NES_BUTTON_RIGHT = 0x80,
};

// Controller ports ($4016/$4017); private to the bus, saved through nes_pads_state.
struct nes_pads_t {
    uint8_t shift[2];
    uint8_t strobe;
};
static_assert(sizeof(nes_pads_t) == 3);

struct nes_stats_t {
    uint64_t recompiled_entries;
    uint64_t interpreted_blocks;
    uint64_t interpreted_instructions;
    uint64_t unique_blocks;
};

extern nes_cpu_t nes_cpu_state;
extern nes_bus_t nes_bus_state;
extern uint8_t nes_pad[2];
extern nes_stats_t nes_stats_state;

// ---- interface ----------------------------------------------------------------------

uint8_t nes_io_read(uint16_t addr);              // $2000-$7FFF
void nes_io_write(uint16_t addr, uint8_t value); // $2000-$FFFF
nes_pads_t* nes_pads_state(uint64_t* size);

// Whether records loaded from a save state are ones the machine can produce: the flags
// and nmi_pending 0 or 1, cycles far below overflow; the strobe 0 or 1.
bool nes_cpu_state_valid(const nes_cpu_t& cpu);
bool nes_pads_state_valid(const nes_pads_t& pads);

// CPU read rule: work RAM and PRG ROM are single loads, everything else is I/O.
inline uint8_t nes_read(uint16_t addr) {
    if (addr <= 0x1FFF) return nes_bus_state.ram[addr & 0x7FF];
    if (addr >= 0x8000) return nes_bus_state.prg_window[(addr >> 13) & 3][addr & 0x1FFF];
    return nes_io_read(addr);
}

// CPU write rule.
inline void nes_write(uint16_t addr, uint8_t value) {
    if (addr <= 0x1FFF) nes_bus_state.ram[addr & 0x7FF] = value;
    else nes_io_write(addr, value);
}

// The stack: page 1 of work RAM, pushed downwards.
inline void nes_push(nes_cpu_t* cpu, uint8_t value) { nes_bus_state.ram[0x100 + cpu->s--] = value; }
inline uint8_t nes_pull(nes_cpu_t* cpu) { return nes_bus_state.ram[0x100 + ++cpu->s]; }

// An interrupt or reset vector ($FFFA, $FFFC, $FFFE), read from the last PRG window.
inline uint16_t nes_vector(uint16_t addr) {
    const uint8_t* w = nes_bus_state.prg_window[3];
    return static_cast<uint16_t>(w[addr & 0x1FFF] | w[(addr + 1) & 0x1FFF] << 8);
}

// The packed status byte: C Z I D . . V N, bits 4 and 5 clear.
inline uint8_t nes_get_p(const nes_cpu_t* cpu) {
    return static_cast<uint8_t>(cpu->flag_c | cpu->flag_z << 1 | cpu->flag_i << 2 | cpu->flag_d << 3 |
                                cpu->flag_v << 6 | cpu->flag_n << 7);
}

// Binary add with carry into a (no decimal mode); SBC passes the operand xor $FF.
inline void op_adc(nes_cpu_t* cpu, uint8_t m) {
    const unsigned sum = cpu->a + m + cpu->flag_c;
    cpu->flag_v = (((cpu->a ^ sum) & ~(cpu->a ^ m)) >> 7) & 1;
    cpu->flag_c = sum >= 0x100;
    cpu->a = static_cast<uint8_t>(sum);
    cpu->flag_z = cpu->a == 0;
    cpu->flag_n = cpu->a >> 7;
}

// Unpacks a pulled status byte into the six flags (bits 4 and 5 ignored).
inline void nes_set_p(nes_cpu_t* cpu, uint8_t p) {
    cpu->flag_c = p & 1;
    cpu->flag_z = (p >> 1) & 1;
    cpu->flag_i = (p >> 2) & 1;
    cpu->flag_d = (p >> 3) & 1;
    cpu->flag_v = (p >> 6) & 1;
    cpu->flag_n = (p >> 7) & 1;
}
