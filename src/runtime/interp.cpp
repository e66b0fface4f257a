// The 6502 interpreter: one official instruction per call, on nes_cpu_state.
//
// Every instruction charges its whole cost to `cycles` before it touches data memory, so
// a register access sees the PPU and APU caught up to the end of the instruction. Zero
// page and the stack live in work RAM and are indexed directly; every other data access
// goes through the CPU read and write rules of machine.h. A block ends at each control
// transfer, and only there is the event deadline checked, exactly where the generated
// code checks it. Anything that is not one of the 151 official opcodes is handed to
// nes_illegal_opcode.
#include "interp.h"

#include "opcodes.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

static uint8_t* const ram = nes_bus_state.ram;

// ---- operand addressing -----------------------------------------------------------------
// Each helper reads the operand bytes after the opcode at pc and returns the effective
// address. Zero-page forms return an index into `ram` (wrapping within page 0). The "_rd"
// forms belong to read instructions and charge the page-crossing cycle; stores and
// read-modify-write instructions pay a fixed cost instead.

static inline uint8_t imm(uint16_t pc) { return nes_read(static_cast<uint16_t>(pc + 1)); }

static inline uint8_t zp(uint16_t pc) { return imm(pc); }

static inline uint8_t zp_idx(uint16_t pc, uint8_t index) {
    return static_cast<uint8_t>(imm(pc) + index);
}

static inline uint16_t abs_base(uint16_t pc) {
    return static_cast<uint16_t>(nes_read(static_cast<uint16_t>(pc + 1)) |
                                 nes_read(static_cast<uint16_t>(pc + 2)) << 8);
}

static inline uint16_t abs_idx(uint16_t pc, uint8_t index) {
    return static_cast<uint16_t>(abs_base(pc) + index);
}

static inline uint16_t abs_idx_rd(nes_cpu_t* c, uint16_t pc, uint8_t index) {
    uint16_t base = abs_base(pc);
    c->cycles += ((base & 0xFF) + index) >> 8;
    return static_cast<uint16_t>(base + index);
}

// (zp,X): the pointer's two bytes come from page 0, the second wrapping to $00.
static inline uint16_t ind_x(nes_cpu_t* c, uint16_t pc) {
    uint8_t p = zp_idx(pc, c->x);
    return static_cast<uint16_t>(ram[p] | ram[static_cast<uint8_t>(p + 1)] << 8);
}

static inline uint16_t ind_y_base(uint16_t pc) {
    uint8_t p = zp(pc);
    return static_cast<uint16_t>(ram[p] | ram[static_cast<uint8_t>(p + 1)] << 8);
}

static inline uint16_t ind_y(nes_cpu_t* c, uint16_t pc) {
    return static_cast<uint16_t>(ind_y_base(pc) + c->y);
}

static inline uint16_t ind_y_rd(nes_cpu_t* c, uint16_t pc) {
    uint16_t base = ind_y_base(pc);
    c->cycles += ((base & 0xFF) + c->y) >> 8;
    return static_cast<uint16_t>(base + c->y);
}

// ---- operations ---------------------------------------------------------------------

static inline void set_zn(nes_cpu_t* c, uint8_t v) {
    c->flag_z = v == 0;
    c->flag_n = v >> 7;
}

static inline void ld(nes_cpu_t* c, uint8_t* reg, uint8_t v) {
    *reg = v;
    set_zn(c, v);
}

static inline void ora(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a | v); }
static inline void and_(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a & v); }
static inline void eor(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a ^ v); }
static inline void sbc(nes_cpu_t* c, uint8_t v) { op_adc(c, static_cast<uint8_t>(v ^ 0xFF)); }

static inline void compare(nes_cpu_t* c, uint8_t r, uint8_t v) {
    c->flag_c = r >= v;
    set_zn(c, static_cast<uint8_t>(r - v));
}

static inline void bit(nes_cpu_t* c, uint8_t v) {
    c->flag_z = (c->a & v) == 0;
    c->flag_v = (v >> 6) & 1;
    c->flag_n = v >> 7;
}

// Shifts and increments: return the new value, flags already set.
static inline uint8_t asl(nes_cpu_t* c, uint8_t v) {
    c->flag_c = v >> 7;
    v = static_cast<uint8_t>(v << 1);
    set_zn(c, v);
    return v;
}

static inline uint8_t lsr(nes_cpu_t* c, uint8_t v) {
    c->flag_c = v & 1;
    v >>= 1;
    set_zn(c, v);
    return v;
}

static inline uint8_t rol(nes_cpu_t* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v << 1 | c->flag_c);
    c->flag_c = v >> 7;
    set_zn(c, r);
    return r;
}

static inline uint8_t ror(nes_cpu_t* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v >> 1 | c->flag_c << 7);
    c->flag_c = v & 1;
    set_zn(c, r);
    return r;
}

static inline uint8_t inc(nes_cpu_t* c, uint8_t v) {
    set_zn(c, ++v);
    return v;
}

static inline uint8_t dec(nes_cpu_t* c, uint8_t v) {
    set_zn(c, --v);
    return v;
}

// Read-modify-write in page 0: one write, straight to RAM.
template <uint8_t (*op)(nes_cpu_t*, uint8_t)>
static inline void rmw_zp(nes_cpu_t* c, uint8_t a) {
    ram[a] = op(c, ram[a]);
}

// Read-modify-write at a full address: the CPU writes the old value back before the new
// one, which the mapper can see (the MMC1 ignores the second write of the pair).
template <uint8_t (*op)(nes_cpu_t*, uint8_t)>
static inline void rmw(nes_cpu_t* c, uint16_t a) {
    uint8_t old = nes_read(a);
    uint8_t v = op(c, old);
    if (a <= 0x1FFF) {
        ram[a & 0x7FF] = v;
    } else {
        nes_io_write(a, old);
        nes_io_write(a, v);
    }
}

// ---- control transfers --------------------------------------------------------------

// Every block ends here: the event deadline is checked only at control transfers.
static inline int block_end(nes_cpu_t* c) {
    if (c->cycles >= c->deadline) nes_poll(c, c->pc);
    return 1;
}

// A branch costs 2, 3 when taken, 4 when the target is in another page than the
// instruction that follows it.
static inline int branch(nes_cpu_t* c, uint16_t pc, bool taken) {
    uint16_t next = static_cast<uint16_t>(pc + 2);
    if (taken) {
        uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(imm(pc)));
        c->cycles += 1 + ((target ^ next) > 0xFF);
        c->pc = target;
    } else {
        c->pc = next;
    }
    return block_end(c);
}

// ---- step -----------------------------------------------------------------------------

int nes_interp_step(nes_cpu_t* c) {
    const uint16_t pc = c->pc;
    const uint8_t op = nes_read(pc);
    c->cycles += nes_opcodes[op].cycles;  // 0 for the illegal ones: nes_illegal_opcode charges

    switch (op) {
    // Loads
    case 0xA9: ld(c, &c->a, imm(pc)); c->pc = pc + 2; return 0;
    case 0xA5: ld(c, &c->a, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xB5: ld(c, &c->a, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0xAD: ld(c, &c->a, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0xBD: ld(c, &c->a, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0xB9: ld(c, &c->a, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0xA1: ld(c, &c->a, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0xB1: ld(c, &c->a, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    case 0xA2: ld(c, &c->x, imm(pc)); c->pc = pc + 2; return 0;
    case 0xA6: ld(c, &c->x, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xB6: ld(c, &c->x, ram[zp_idx(pc, c->y)]); c->pc = pc + 2; return 0;
    case 0xAE: ld(c, &c->x, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0xBE: ld(c, &c->x, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;

    case 0xA0: ld(c, &c->y, imm(pc)); c->pc = pc + 2; return 0;
    case 0xA4: ld(c, &c->y, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xB4: ld(c, &c->y, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0xAC: ld(c, &c->y, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0xBC: ld(c, &c->y, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;

    // Stores
    case 0x85: ram[zp(pc)] = c->a; c->pc = pc + 2; return 0;
    case 0x95: ram[zp_idx(pc, c->x)] = c->a; c->pc = pc + 2; return 0;
    case 0x8D: nes_write(abs_base(pc), c->a); c->pc = pc + 3; return 0;
    case 0x9D: nes_write(abs_idx(pc, c->x), c->a); c->pc = pc + 3; return 0;
    case 0x99: nes_write(abs_idx(pc, c->y), c->a); c->pc = pc + 3; return 0;
    case 0x81: nes_write(ind_x(c, pc), c->a); c->pc = pc + 2; return 0;
    case 0x91: nes_write(ind_y(c, pc), c->a); c->pc = pc + 2; return 0;

    case 0x86: ram[zp(pc)] = c->x; c->pc = pc + 2; return 0;
    case 0x96: ram[zp_idx(pc, c->y)] = c->x; c->pc = pc + 2; return 0;
    case 0x8E: nes_write(abs_base(pc), c->x); c->pc = pc + 3; return 0;

    case 0x84: ram[zp(pc)] = c->y; c->pc = pc + 2; return 0;
    case 0x94: ram[zp_idx(pc, c->x)] = c->y; c->pc = pc + 2; return 0;
    case 0x8C: nes_write(abs_base(pc), c->y); c->pc = pc + 3; return 0;

    // ADC, SBC
    case 0x69: op_adc(c, imm(pc)); c->pc = pc + 2; return 0;
    case 0x65: op_adc(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0x75: op_adc(c, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0x6D: op_adc(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0x7D: op_adc(c, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0x79: op_adc(c, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0x61: op_adc(c, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0x71: op_adc(c, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    case 0xE9: sbc(c, imm(pc)); c->pc = pc + 2; return 0;
    case 0xE5: sbc(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xF5: sbc(c, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0xED: sbc(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0xFD: sbc(c, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0xF9: sbc(c, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0xE1: sbc(c, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0xF1: sbc(c, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    // AND, ORA, EOR
    case 0x29: and_(c, imm(pc)); c->pc = pc + 2; return 0;
    case 0x25: and_(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0x35: and_(c, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0x2D: and_(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0x3D: and_(c, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0x39: and_(c, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0x21: and_(c, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0x31: and_(c, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    case 0x09: ora(c, imm(pc)); c->pc = pc + 2; return 0;
    case 0x05: ora(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0x15: ora(c, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0x0D: ora(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0x1D: ora(c, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0x19: ora(c, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0x01: ora(c, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0x11: ora(c, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    case 0x49: eor(c, imm(pc)); c->pc = pc + 2; return 0;
    case 0x45: eor(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0x55: eor(c, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0x4D: eor(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0x5D: eor(c, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0x59: eor(c, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0x41: eor(c, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0x51: eor(c, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    // Compares, BIT
    case 0xC9: compare(c, c->a, imm(pc)); c->pc = pc + 2; return 0;
    case 0xC5: compare(c, c->a, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xD5: compare(c, c->a, ram[zp_idx(pc, c->x)]); c->pc = pc + 2; return 0;
    case 0xCD: compare(c, c->a, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;
    case 0xDD: compare(c, c->a, nes_read(abs_idx_rd(c, pc, c->x))); c->pc = pc + 3; return 0;
    case 0xD9: compare(c, c->a, nes_read(abs_idx_rd(c, pc, c->y))); c->pc = pc + 3; return 0;
    case 0xC1: compare(c, c->a, nes_read(ind_x(c, pc))); c->pc = pc + 2; return 0;
    case 0xD1: compare(c, c->a, nes_read(ind_y_rd(c, pc))); c->pc = pc + 2; return 0;

    case 0xE0: compare(c, c->x, imm(pc)); c->pc = pc + 2; return 0;
    case 0xE4: compare(c, c->x, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xEC: compare(c, c->x, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;

    case 0xC0: compare(c, c->y, imm(pc)); c->pc = pc + 2; return 0;
    case 0xC4: compare(c, c->y, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0xCC: compare(c, c->y, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;

    case 0x24: bit(c, ram[zp(pc)]); c->pc = pc + 2; return 0;
    case 0x2C: bit(c, nes_read(abs_base(pc))); c->pc = pc + 3; return 0;

    // Shifts and rotates
    case 0x0A: c->a = asl(c, c->a); c->pc = pc + 1; return 0;
    case 0x06: rmw_zp<asl>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0x16: rmw_zp<asl>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0x0E: rmw<asl>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0x1E: rmw<asl>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    case 0x4A: c->a = lsr(c, c->a); c->pc = pc + 1; return 0;
    case 0x46: rmw_zp<lsr>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0x56: rmw_zp<lsr>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0x4E: rmw<lsr>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0x5E: rmw<lsr>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    case 0x2A: c->a = rol(c, c->a); c->pc = pc + 1; return 0;
    case 0x26: rmw_zp<rol>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0x36: rmw_zp<rol>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0x2E: rmw<rol>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0x3E: rmw<rol>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    case 0x6A: c->a = ror(c, c->a); c->pc = pc + 1; return 0;
    case 0x66: rmw_zp<ror>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0x76: rmw_zp<ror>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0x6E: rmw<ror>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0x7E: rmw<ror>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    // Increments and decrements
    case 0xE6: rmw_zp<inc>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0xF6: rmw_zp<inc>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0xEE: rmw<inc>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0xFE: rmw<inc>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    case 0xC6: rmw_zp<dec>(c, zp(pc)); c->pc = pc + 2; return 0;
    case 0xD6: rmw_zp<dec>(c, zp_idx(pc, c->x)); c->pc = pc + 2; return 0;
    case 0xCE: rmw<dec>(c, abs_base(pc)); c->pc = pc + 3; return 0;
    case 0xDE: rmw<dec>(c, abs_idx(pc, c->x)); c->pc = pc + 3; return 0;

    case 0xE8: ld(c, &c->x, static_cast<uint8_t>(c->x + 1)); c->pc = pc + 1; return 0;
    case 0xC8: ld(c, &c->y, static_cast<uint8_t>(c->y + 1)); c->pc = pc + 1; return 0;
    case 0xCA: ld(c, &c->x, static_cast<uint8_t>(c->x - 1)); c->pc = pc + 1; return 0;
    case 0x88: ld(c, &c->y, static_cast<uint8_t>(c->y - 1)); c->pc = pc + 1; return 0;

    // Transfers
    case 0xAA: ld(c, &c->x, c->a); c->pc = pc + 1; return 0;
    case 0xA8: ld(c, &c->y, c->a); c->pc = pc + 1; return 0;
    case 0x8A: ld(c, &c->a, c->x); c->pc = pc + 1; return 0;
    case 0x98: ld(c, &c->a, c->y); c->pc = pc + 1; return 0;
    case 0xBA: ld(c, &c->x, c->s); c->pc = pc + 1; return 0;
    case 0x9A: c->s = c->x; c->pc = pc + 1; return 0;  // TXS sets no flags

    // Flags; CLI, SEI and PLP take effect at once and do not end the block
    case 0x18: c->flag_c = 0; c->pc = pc + 1; return 0;
    case 0x38: c->flag_c = 1; c->pc = pc + 1; return 0;
    case 0x58: c->flag_i = 0; nes_i_flag_written(c); c->pc = pc + 1; return 0;
    case 0x78: c->flag_i = 1; c->pc = pc + 1; return 0;
    case 0xB8: c->flag_v = 0; c->pc = pc + 1; return 0;
    case 0xD8: c->flag_d = 0; c->pc = pc + 1; return 0;
    case 0xF8: c->flag_d = 1; c->pc = pc + 1; return 0;
    case 0xEA: c->pc = pc + 1; return 0;

    // Stack
    case 0x48: nes_push(c, c->a); c->pc = pc + 1; return 0;
    case 0x08: nes_push(c, nes_get_p(c) | 0x30); c->pc = pc + 1; return 0;
    case 0x68: ld(c, &c->a, nes_pull(c)); c->pc = pc + 1; return 0;
    case 0x28: nes_set_p(c, nes_pull(c)); nes_i_flag_written(c); c->pc = pc + 1; return 0;

    // Branches
    case 0x10: return branch(c, pc, !c->flag_n);
    case 0x30: return branch(c, pc, c->flag_n);
    case 0x50: return branch(c, pc, !c->flag_v);
    case 0x70: return branch(c, pc, c->flag_v);
    case 0x90: return branch(c, pc, !c->flag_c);
    case 0xB0: return branch(c, pc, c->flag_c);
    case 0xD0: return branch(c, pc, !c->flag_z);
    case 0xF0: return branch(c, pc, c->flag_z);

    // Jumps, calls, returns
    case 0x4C:
        c->pc = abs_base(pc);
        return block_end(c);
    case 0x6C: {
        // The pointer's high byte is fetched without a carry into its page.
        uint16_t p = abs_base(pc);
        uint16_t p_hi = static_cast<uint16_t>((p & 0xFF00) | ((p + 1) & 0xFF));
        c->pc = static_cast<uint16_t>(nes_read(p) | nes_read(p_hi) << 8);
        return block_end(c);
    }
    case 0x20: {
        uint16_t ret = static_cast<uint16_t>(pc + 2);
        uint16_t target = abs_base(pc);
        nes_push(c, static_cast<uint8_t>(ret >> 8));
        nes_push(c, static_cast<uint8_t>(ret));
        c->pc = target;
        return block_end(c);
    }
    case 0x60: {
        uint8_t lo = nes_pull(c);
        uint8_t hi = nes_pull(c);
        c->pc = static_cast<uint16_t>((lo | hi << 8) + 1);
        return block_end(c);
    }
    case 0x40: {
        nes_set_p(c, nes_pull(c));
        nes_i_flag_written(c);
        uint8_t lo = nes_pull(c);
        uint8_t hi = nes_pull(c);
        c->pc = static_cast<uint16_t>(lo | hi << 8);
        return block_end(c);
    }
    case 0x00: {
        uint16_t ret = static_cast<uint16_t>(pc + 2);
        nes_push(c, static_cast<uint8_t>(ret >> 8));
        nes_push(c, static_cast<uint8_t>(ret));
        nes_push(c, nes_get_p(c) | 0x30);
        c->flag_i = 1;
        c->pc = nes_vector(0xFFFE);
        return block_end(c);
    }

    default:
        return nes_illegal_opcode(c);
    }
}
