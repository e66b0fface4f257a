// The 6502 interpreter: the official instructions, on nes_cpu_state.
//
// Every instruction charges its whole cost to `cycles` before it touches data memory, so
// a register access sees the PPU and APU caught up to the end of the instruction. Zero
// page and the stack live in work RAM and are indexed directly; every other data access
// goes through the CPU read and write rules of machine.h. A block ends at each control
// transfer, and only there is the event deadline checked, exactly where the generated
// code checks it. Anything that is not one of the 151 official opcodes is handed to
// nes_illegal_opcode.
//
// The interpreter works on nes_cpu_state by name rather than through a pointer, so that
// the compiler knows a store to work RAM cannot change a register and need not load it
// again. The instruction's own bytes are read straight from the memory they lie in when
// that is work RAM, PRG RAM or PRG ROM (no side effects); elsewhere through the read rule.
#include "interp.h"

#include "generated/recomp.h"
#include "opcodes.h"
#include "ppu.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

static uint8_t* const ram = nes_bus_state.ram;

static nes_cpu_t* const cpu = &nes_cpu_state;

// The instruction being run: its address, and where its bytes lie when that is plain
// memory (`plain`); otherwise they are read through the CPU read rule, only as far as
// the instruction reads them. Every instruction is compiled for both.
template <bool plain>
struct exec_t {
    uint16_t pc;
    const uint8_t* code;
    // Operand byte k (1 or 2).
    [[gnu::always_inline]] uint8_t operand(int k) const {
        if constexpr (plain) return code[k];
        else return nes_read(static_cast<uint16_t>(pc + k));
    }
};

// ---- memory -------------------------------------------------------------------------

// Where the three bytes from pc lie in plain memory, or null: the last two bytes of a
// PRG window or RAM mirror (the next ones lie elsewhere) and the I/O range go through
// the read rule, byte by byte as the instruction needs them.
[[gnu::always_inline]] static inline const uint8_t* code_at(uint16_t pc) {
    const unsigned offset = pc & 0x1FFF;
    if (pc >= 0x8000) return offset <= 0x1FFD ? nes_bus_state.prg_window[(pc >> 13) & 3] + offset : nullptr;
    if (pc <= 0x1FFF) return (pc & 0x7FF) <= 0x7FD ? ram + (pc & 0x7FF) : nullptr;
    if (pc >= 0x6000) return offset <= 0x1FFD ? nes_bus_state.prg_ram + offset : nullptr;
    return nullptr;
}

// ---- operand addressing -----------------------------------------------------------------
// Each helper reads the operand bytes after the opcode and returns the effective address.
// Zero-page forms return an index into `ram` (wrapping within page 0). The "_rd" forms
// belong to read instructions and charge the page-crossing cycle; stores and
// read-modify-write instructions pay a fixed cost instead.

template <class E>
[[gnu::always_inline]] static inline uint8_t imm(const E& e) { return e.operand(1); }

template <class E>
[[gnu::always_inline]] static inline uint8_t zp(const E& e) { return e.operand(1); }

template <class E>
[[gnu::always_inline]] static inline uint8_t zp_idx(const E& e, uint8_t index) { return static_cast<uint8_t>(e.operand(1) + index); }

template <class E>
[[gnu::always_inline]] static inline uint16_t abs_base(const E& e) {
    const uint8_t lo = e.operand(1);
    return static_cast<uint16_t>(lo | e.operand(2) << 8);
}

template <class E>
[[gnu::always_inline]] static inline uint16_t abs_idx(const E& e, uint8_t index) { return static_cast<uint16_t>(abs_base(e) + index); }

template <class E>
[[gnu::always_inline]] static inline uint16_t abs_idx_rd(const E& e, uint8_t index) {
    const uint16_t base = abs_base(e);
    cpu->cycles += ((base & 0xFF) + index) >> 8;
    return static_cast<uint16_t>(base + index);
}

// (zp,X): the pointer's two bytes come from page 0, the second wrapping to $00.
template <class E>
[[gnu::always_inline]] static inline uint16_t ind_x(const E& e) {
    const uint8_t p = zp_idx(e, cpu->x);
    return static_cast<uint16_t>(ram[p] | ram[static_cast<uint8_t>(p + 1)] << 8);
}

template <class E>
[[gnu::always_inline]] static inline uint16_t ind_y_base(const E& e) {
    const uint8_t p = zp(e);
    return static_cast<uint16_t>(ram[p] | ram[static_cast<uint8_t>(p + 1)] << 8);
}

template <class E>
[[gnu::always_inline]] static inline uint16_t ind_y(const E& e) { return static_cast<uint16_t>(ind_y_base(e) + cpu->y); }

template <class E>
[[gnu::always_inline]] static inline uint16_t ind_y_rd(const E& e) {
    const uint16_t base = ind_y_base(e);
    cpu->cycles += ((base & 0xFF) + cpu->y) >> 8;
    return static_cast<uint16_t>(base + cpu->y);
}

// ---- operations ---------------------------------------------------------------------

[[gnu::always_inline]] static inline void set_zn(nes_cpu_t* c, uint8_t v) {
    c->flag_z = v == 0;
    c->flag_n = v >> 7;
}

[[gnu::always_inline]] static inline void ld(nes_cpu_t* c, uint8_t* reg, uint8_t v) {
    *reg = v;
    set_zn(c, v);
}

[[gnu::always_inline]] static inline void ora(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a | v); }
[[gnu::always_inline]] static inline void and_(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a & v); }
[[gnu::always_inline]] static inline void eor(nes_cpu_t* c, uint8_t v) { ld(c, &c->a, c->a ^ v); }
[[gnu::always_inline]] static inline void sbc(nes_cpu_t* c, uint8_t v) { op_adc(c, static_cast<uint8_t>(v ^ 0xFF)); }

[[gnu::always_inline]] static inline void compare(nes_cpu_t* c, uint8_t r, uint8_t v) {
    c->flag_c = r >= v;
    set_zn(c, static_cast<uint8_t>(r - v));
}

[[gnu::always_inline]] static inline void bit(nes_cpu_t* c, uint8_t v) {
    c->flag_z = (c->a & v) == 0;
    c->flag_v = (v >> 6) & 1;
    c->flag_n = v >> 7;
}

// Shifts and increments: return the new value, flags already set.
[[gnu::always_inline]] static inline uint8_t asl(nes_cpu_t* c, uint8_t v) {
    c->flag_c = v >> 7;
    v = static_cast<uint8_t>(v << 1);
    set_zn(c, v);
    return v;
}

[[gnu::always_inline]] static inline uint8_t lsr(nes_cpu_t* c, uint8_t v) {
    c->flag_c = v & 1;
    v >>= 1;
    set_zn(c, v);
    return v;
}

[[gnu::always_inline]] static inline uint8_t rol(nes_cpu_t* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v << 1 | c->flag_c);
    c->flag_c = v >> 7;
    set_zn(c, r);
    return r;
}

[[gnu::always_inline]] static inline uint8_t ror(nes_cpu_t* c, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v >> 1 | c->flag_c << 7);
    c->flag_c = v & 1;
    set_zn(c, r);
    return r;
}

[[gnu::always_inline]] static inline uint8_t inc(nes_cpu_t* c, uint8_t v) {
    set_zn(c, ++v);
    return v;
}

[[gnu::always_inline]] static inline uint8_t dec(nes_cpu_t* c, uint8_t v) {
    set_zn(c, --v);
    return v;
}

// Read-modify-write in page 0: one write, straight to RAM.
template <uint8_t (*op)(nes_cpu_t*, uint8_t)>
[[gnu::always_inline]] static inline void rmw_zp(uint8_t a) {
    ram[a] = op(cpu, ram[a]);
}

// Read-modify-write at a full address: the CPU writes the old value back before the new
// one, which the mapper can see (the MMC1 ignores the second write of the pair).
template <uint8_t (*op)(nes_cpu_t*, uint8_t)>
[[gnu::always_inline]] static inline void rmw(uint16_t a) {
    const uint8_t old = nes_read(a);
    const uint8_t v = op(cpu, old);
    if (a <= 0x1FFF) {
        ram[a & 0x7FF] = v;
    } else {
        nes_io_write(a, old);
        nes_io_write(a, v);
    }
}

// ---- control transfers --------------------------------------------------------------

// Every block ends here: the event deadline is checked only at control transfers.
[[gnu::always_inline]] static inline int block_end() {
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
    return 1;
}

// A branch costs 2, 3 when taken, 4 when the target is in another page than the
// instruction that follows it.
template <class E>
[[gnu::always_inline]] static inline int branch(const E& e, bool taken) {
    const uint16_t next = static_cast<uint16_t>(e.pc + 2);
    if (taken) {
        const uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(imm(e)));
        cpu->cycles += 1 + ((target ^ next) > 0xFF);
        cpu->pc = target;
    } else {
        cpu->pc = next;
    }
    return block_end();
}

// ---- step -----------------------------------------------------------------------------

// One instruction at pc.
template <bool plain>
[[gnu::always_inline]] static inline int step(const exec_t<plain> e) {
    nes_cpu_t* const c = cpu;
    const uint16_t pc = e.pc;
    uint8_t op;
    if constexpr (plain) op = e.code[0];
    else op = nes_read(pc);
    c->cycles += nes_opcodes[op].cycles;  // 0 for the illegal ones: nes_illegal_opcode charges

    switch (op) {
    // Loads
    case 0xA9: ld(c, &c->a, imm(e)); c->pc = pc + 2; return 0;
    case 0xA5: ld(c, &c->a, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xB5: ld(c, &c->a, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0xAD: ld(c, &c->a, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0xBD: ld(c, &c->a, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0xB9: ld(c, &c->a, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0xA1: ld(c, &c->a, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0xB1: ld(c, &c->a, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    case 0xA2: ld(c, &c->x, imm(e)); c->pc = pc + 2; return 0;
    case 0xA6: ld(c, &c->x, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xB6: ld(c, &c->x, ram[zp_idx(e, c->y)]); c->pc = pc + 2; return 0;
    case 0xAE: ld(c, &c->x, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0xBE: ld(c, &c->x, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;

    case 0xA0: ld(c, &c->y, imm(e)); c->pc = pc + 2; return 0;
    case 0xA4: ld(c, &c->y, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xB4: ld(c, &c->y, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0xAC: ld(c, &c->y, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0xBC: ld(c, &c->y, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;

    // Stores
    case 0x85: ram[zp(e)] = c->a; c->pc = pc + 2; return 0;
    case 0x95: ram[zp_idx(e, c->x)] = c->a; c->pc = pc + 2; return 0;
    case 0x8D: nes_write(abs_base(e), c->a); c->pc = pc + 3; return 0;
    case 0x9D: nes_write(abs_idx(e, c->x), c->a); c->pc = pc + 3; return 0;
    case 0x99: nes_write(abs_idx(e, c->y), c->a); c->pc = pc + 3; return 0;
    case 0x81: nes_write(ind_x(e), c->a); c->pc = pc + 2; return 0;
    case 0x91: nes_write(ind_y(e), c->a); c->pc = pc + 2; return 0;

    case 0x86: ram[zp(e)] = c->x; c->pc = pc + 2; return 0;
    case 0x96: ram[zp_idx(e, c->y)] = c->x; c->pc = pc + 2; return 0;
    case 0x8E: nes_write(abs_base(e), c->x); c->pc = pc + 3; return 0;

    case 0x84: ram[zp(e)] = c->y; c->pc = pc + 2; return 0;
    case 0x94: ram[zp_idx(e, c->x)] = c->y; c->pc = pc + 2; return 0;
    case 0x8C: nes_write(abs_base(e), c->y); c->pc = pc + 3; return 0;

    // ADC, SBC
    case 0x69: op_adc(c, imm(e)); c->pc = pc + 2; return 0;
    case 0x65: op_adc(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0x75: op_adc(c, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0x6D: op_adc(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0x7D: op_adc(c, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0x79: op_adc(c, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0x61: op_adc(c, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0x71: op_adc(c, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    case 0xE9: sbc(c, imm(e)); c->pc = pc + 2; return 0;
    case 0xE5: sbc(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xF5: sbc(c, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0xED: sbc(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0xFD: sbc(c, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0xF9: sbc(c, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0xE1: sbc(c, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0xF1: sbc(c, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    // AND, ORA, EOR
    case 0x29: and_(c, imm(e)); c->pc = pc + 2; return 0;
    case 0x25: and_(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0x35: and_(c, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0x2D: and_(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0x3D: and_(c, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0x39: and_(c, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0x21: and_(c, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0x31: and_(c, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    case 0x09: ora(c, imm(e)); c->pc = pc + 2; return 0;
    case 0x05: ora(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0x15: ora(c, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0x0D: ora(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0x1D: ora(c, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0x19: ora(c, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0x01: ora(c, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0x11: ora(c, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    case 0x49: eor(c, imm(e)); c->pc = pc + 2; return 0;
    case 0x45: eor(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0x55: eor(c, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0x4D: eor(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0x5D: eor(c, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0x59: eor(c, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0x41: eor(c, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0x51: eor(c, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    // Compares, BIT
    case 0xC9: compare(c, c->a, imm(e)); c->pc = pc + 2; return 0;
    case 0xC5: compare(c, c->a, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xD5: compare(c, c->a, ram[zp_idx(e, c->x)]); c->pc = pc + 2; return 0;
    case 0xCD: compare(c, c->a, nes_read(abs_base(e))); c->pc = pc + 3; return 0;
    case 0xDD: compare(c, c->a, nes_read(abs_idx_rd(e, c->x))); c->pc = pc + 3; return 0;
    case 0xD9: compare(c, c->a, nes_read(abs_idx_rd(e, c->y))); c->pc = pc + 3; return 0;
    case 0xC1: compare(c, c->a, nes_read(ind_x(e))); c->pc = pc + 2; return 0;
    case 0xD1: compare(c, c->a, nes_read(ind_y_rd(e))); c->pc = pc + 2; return 0;

    case 0xE0: compare(c, c->x, imm(e)); c->pc = pc + 2; return 0;
    case 0xE4: compare(c, c->x, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xEC: compare(c, c->x, nes_read(abs_base(e))); c->pc = pc + 3; return 0;

    case 0xC0: compare(c, c->y, imm(e)); c->pc = pc + 2; return 0;
    case 0xC4: compare(c, c->y, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0xCC: compare(c, c->y, nes_read(abs_base(e))); c->pc = pc + 3; return 0;

    case 0x24: bit(c, ram[zp(e)]); c->pc = pc + 2; return 0;
    case 0x2C: bit(c, nes_read(abs_base(e))); c->pc = pc + 3; return 0;

    // Shifts and rotates
    case 0x0A: c->a = asl(c, c->a); c->pc = pc + 1; return 0;
    case 0x06: rmw_zp<asl>(zp(e)); c->pc = pc + 2; return 0;
    case 0x16: rmw_zp<asl>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0x0E: rmw<asl>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0x1E: rmw<asl>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

    case 0x4A: c->a = lsr(c, c->a); c->pc = pc + 1; return 0;
    case 0x46: rmw_zp<lsr>(zp(e)); c->pc = pc + 2; return 0;
    case 0x56: rmw_zp<lsr>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0x4E: rmw<lsr>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0x5E: rmw<lsr>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

    case 0x2A: c->a = rol(c, c->a); c->pc = pc + 1; return 0;
    case 0x26: rmw_zp<rol>(zp(e)); c->pc = pc + 2; return 0;
    case 0x36: rmw_zp<rol>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0x2E: rmw<rol>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0x3E: rmw<rol>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

    case 0x6A: c->a = ror(c, c->a); c->pc = pc + 1; return 0;
    case 0x66: rmw_zp<ror>(zp(e)); c->pc = pc + 2; return 0;
    case 0x76: rmw_zp<ror>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0x6E: rmw<ror>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0x7E: rmw<ror>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

    // Increments and decrements
    case 0xE6: rmw_zp<inc>(zp(e)); c->pc = pc + 2; return 0;
    case 0xF6: rmw_zp<inc>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0xEE: rmw<inc>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0xFE: rmw<inc>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

    case 0xC6: rmw_zp<dec>(zp(e)); c->pc = pc + 2; return 0;
    case 0xD6: rmw_zp<dec>(zp_idx(e, c->x)); c->pc = pc + 2; return 0;
    case 0xCE: rmw<dec>(abs_base(e)); c->pc = pc + 3; return 0;
    case 0xDE: rmw<dec>(abs_idx(e, c->x)); c->pc = pc + 3; return 0;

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
    case 0x10: return branch(e, !c->flag_n);
    case 0x30: return branch(e, c->flag_n);
    case 0x50: return branch(e, !c->flag_v);
    case 0x70: return branch(e, c->flag_v);
    case 0x90: return branch(e, !c->flag_c);
    case 0xB0: return branch(e, c->flag_c);
    case 0xD0: return branch(e, !c->flag_z);
    case 0xF0: return branch(e, c->flag_z);

    // Jumps, calls, returns
    case 0x4C:
        c->pc = abs_base(e);
        return block_end();
    case 0x6C: {
        // The pointer's high byte is fetched without a carry into its page.
        const uint16_t p = abs_base(e);
        const uint16_t p_hi = static_cast<uint16_t>((p & 0xFF00) | ((p + 1) & 0xFF));
        const uint8_t lo = nes_read(p);
        c->pc = static_cast<uint16_t>(lo | nes_read(p_hi) << 8);
        return block_end();
    }
    case 0x20: {
        const uint16_t ret = static_cast<uint16_t>(pc + 2);
        const uint16_t target = abs_base(e);
        nes_push(c, static_cast<uint8_t>(ret >> 8));
        nes_push(c, static_cast<uint8_t>(ret));
        c->pc = target;
        return block_end();
    }
    case 0x60: {
        const uint8_t lo = nes_pull(c);
        const uint8_t hi = nes_pull(c);
        c->pc = static_cast<uint16_t>((lo | hi << 8) + 1);
        return block_end();
    }
    case 0x40: {
        nes_set_p(c, nes_pull(c));
        nes_i_flag_written(c);
        const uint8_t lo = nes_pull(c);
        const uint8_t hi = nes_pull(c);
        c->pc = static_cast<uint16_t>(lo | hi << 8);
        return block_end();
    }
    case 0x00: {
        const uint16_t ret = static_cast<uint16_t>(pc + 2);
        nes_push(c, static_cast<uint8_t>(ret >> 8));
        nes_push(c, static_cast<uint8_t>(ret));
        nes_push(c, nes_get_p(c) | 0x30);
        c->flag_i = 1;
        c->pc = nes_vector(0xFFFE);
        return block_end();
    }

    default:
        return nes_illegal_opcode(c);
    }
}

// An instruction whose bytes are not all in plain memory: rare, so kept out of the loop.
[[gnu::noinline]] static int step_through_read_rule(uint16_t pc) { return step(exec_t<false>{pc, nullptr}); }

// The next instruction; inlined into the entry points below, so that blocks run as one
// loop.
[[gnu::always_inline]] static inline int next_instruction() {
    const uint16_t pc = cpu->pc;
    const uint8_t* code = code_at(pc);
    if (code != nullptr) [[likely]]
        return step(exec_t<true>{pc, code});
    return step_through_read_rule(pc);
}

// ---- idle loops ---------------------------------------------------------------------
//
// Idle passes are skipped by the rule of run.h, which generated code follows too.

// The start of the last loop found busy; loops such as a counted delay come back to it
// over and over. Taking a loop for busy is never wrong, only slower.
static uint32_t busy_loop = 0x10000;

// What the loop of one or two instructions at start is.
static nes_idle_kind idle_loop_at(uint16_t start, int instructions, const uint8_t* hook_pages) {
    const uint8_t* code = code_at(start);
    if (code == nullptr || hook_pages[start >> 8]) return NES_IDLE_NONE;
    if (instructions == 1) return nes_idle_loop(code, nullptr);
    const uint16_t next = static_cast<uint16_t>(start + nes_opcodes[code[0]].length);
    const uint8_t* back = code_at(next);
    if (back == nullptr || hook_pages[next >> 8]) return NES_IDLE_NONE;
    return nes_idle_loop(code, back);
}

// The block at start just ran `instructions` instructions in `cost` cycles and came
// back to start.
[[gnu::noinline]] static void skip_idle_passes(uint16_t start, int instructions, uint64_t cost,
                                               const uint8_t* hook_pages) {
    const uint64_t now = cpu->cycles, due = cpu->deadline;
    if (cost == 0 || nes_idle_cycles(now, due, cost) == 0) return;
    const nes_idle_kind kind = idle_loop_at(start, instructions, hook_pages);
    if (kind == NES_IDLE_NONE) {
        busy_loop = start;
        return;
    }
    const uint64_t skip =
        kind == NES_IDLE_STATUS ? nes_idle_status_cycles(now, due, cost, cpu->flag_n) : nes_idle_cycles(now, due, cost);
    const uint64_t passes = skip / cost;
    cpu->cycles += skip;
    nes_stats_state.interpreted_instructions += passes * uint64_t(instructions);
    nes_stats_state.interpreted_blocks += passes;
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
}

// A block: the game's hooks at pc where hook_pages marks its page, else the instruction,
// until one ends the block or a safe point is requested; an idle loop's passes up to the
// deadline are then added at once.
[[gnu::always_inline]] static inline void block(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    nes_stats_state.interpreted_blocks++;
    const uint16_t start = cpu->pc;
    const uint64_t start_cycles = cpu->cycles, start_deadline = cpu->deadline;
    int instructions = 0, r;
    do {
        instructions++;
        nes_stats_state.interpreted_instructions++;
        r = hook_pages[cpu->pc >> 8] ? hook(cpu) : -1;
        if (r < 0) r = next_instruction();
    } while (r == 0 && cpu->safe_point == 0);
    // A poll, or anything else that moves the deadline, changes it.
    if (cpu->pc == start && instructions <= 2 && r == 1 && cpu->deadline == start_deadline && start != busy_loop)
        skip_idle_passes(start, instructions, cpu->cycles - start_cycles, hook_pages);
}

// Whether the run loop would call generated code at pc: a function in the table for the
// bank mapped in pc's half.
[[gnu::always_inline]] static inline bool generated_at(uint16_t pc) {
    if (pc < 0x8000) return false;
    const int h = (pc >> 14) & 1;
    const int32_t bank = nes_bus_state.prg_bank[h];
    return bank >= 0 && bank < nes_recomp_bank_count && nes_recomp_table[bank * 2 + h] != nullptr;
}

// ---- entry points ---------------------------------------------------------------------

int nes_interp_step(nes_cpu_t*) { return next_instruction(); }

// An idle loop's passes are skipped here too: the run loop would hand the same block back
// for each of them, since a loop that comes back to its start without a poll changed
// nothing that decides where it runs (it writes nothing, and no poll took an interrupt).
void nes_interp_block(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) { block(hook_pages, hook); }

void nes_interp_run(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    while (((cpu->quit | cpu->safe_point) & 1) == 0) block(hook_pages, hook);
}

void nes_interp_run_outside_generated(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    do block(hook_pages, hook);
    while (((cpu->quit | cpu->safe_point) & 1) == 0 && !generated_at(cpu->pc));
}
