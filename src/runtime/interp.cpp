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

#include <array>
#include <cstring>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "loop_rule.h"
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

// The jump or branch back that ended the last block ending in one (see block_end_to).
static uint16_t back_edge;

// Every block ends here: the event deadline is checked only at control transfers.
[[gnu::always_inline]] static inline int block_end() {
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
    return 1;
}

// A jump or branch at pc to target: a block that ends in one back (to its own address or
// before) returns 2, with back_edge = pc, so that the block loop looks for a loop there
// (see "loops" below).
[[gnu::always_inline]] static inline int block_end_to(uint16_t target, uint16_t pc) {
    block_end();
    if (target > pc) return 1;
    back_edge = pc;
    return 2;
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
        return block_end_to(target, e.pc);
    }
    cpu->pc = next;
    return block_end();
}

// ---- step -----------------------------------------------------------------------------

// One instruction at pc: 0 while the block goes on, 1 or 2 when it ended (block_end).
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
    case 0x4C: {
        const uint16_t target = abs_base(e);
        c->pc = target;
        return block_end_to(target, pc);
    }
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

// ---- loops --------------------------------------------------------------------------
//
// A block that ends in a jump or branch back may close a loop whose passes can be added
// up at once, by the rules the generated code follows too: the waits of one or two
// instructions by the idle-loop rule (opcodes.h, run.h), every other loop by the loop rule
// (loop_rule.h). What the bytes from a head to its back edge are is decided once and kept
// by the back edge's address; a decision holds only for the bytes it was made on, so each
// use compares them (code in RAM changes, banks are switched).

struct loop_decision {
    uint16_t head, back;
    uint8_t length;        // bytes from the head to the end of the back edge
    bool busy;             // nothing to add up here; else:
    nes_idle_kind idle;    // an idle loop, or
    nes_loop_t loop;       // a loop of the loop rule other than a fast loop
    uint8_t bytes[NES_LOOP_MAX_BYTES];
};

static loop_decision loop_decisions[64];

static loop_decision& decision_slot(uint16_t back) { return loop_decisions[(back ^ back >> 6) & 63]; }

// The last loop found busy, as its back edge | its head << 16: a busy loop comes back to
// it on every pass. Taking a loop for busy is never wrong, only slower, so this is not
// checked against the bytes (the next loop found busy takes its place).
static uint32_t busy_loop = 0xFFFFFFFF;

// The `length` bytes from head, when they lie in one piece of plain memory; else null.
static const uint8_t* loop_code(uint16_t head, unsigned length) {
    const unsigned offset = head & 0x1FFF;
    if (head >= 0x8000) return offset + length <= 0x2000 ? nes_bus_state.prg_window[(head >> 13) & 3] + offset : nullptr;
    if (head <= 0x1FFF) return (head & 0x7FF) + length <= 0x800 ? ram + (head & 0x7FF) : nullptr;
    if (head >= 0x6000) return offset + length <= 0x2000 ? nes_bus_state.prg_ram + offset : nullptr;
    return nullptr;
}

// What the loop from pc (its head) back to the jump or branch at `back` is, or null when it
// cannot be one or carries a game hook.
static const loop_decision* loop_at(uint16_t back, const uint8_t* hook_pages) {
    const uint16_t head = cpu->pc;
    const unsigned span = static_cast<uint16_t>(back - head);
    if (span > NES_LOOP_MAX_BYTES - 2) return nullptr;
    const uint8_t* code = loop_code(head, span + 1);
    if (code == nullptr) return nullptr;
    const unsigned length = span + (code[span] == 0x4C ? 3 : 2);
    if (length > NES_LOOP_MAX_BYTES || (code = loop_code(head, length)) == nullptr) return nullptr;
    loop_decision& d = decision_slot(back);
    if (d.head != head || d.back != back || d.length != length || std::memcmp(d.bytes, code, length) != 0) {
        d.head = head;
        d.back = back;
        d.length = static_cast<uint8_t>(length);
        std::memcpy(d.bytes, code, length);
        // One instruction, or two: the idle-loop rule's; else the loop rule's.
        if (span == 0) d.idle = nes_idle_loop(code, nullptr);
        else if (nes_opcodes[code[0]].length == span) d.idle = nes_idle_loop(code, code + span);
        else d.idle = NES_IDLE_NONE;
        const bool found = d.idle == NES_IDLE_NONE && nes_loop_find(code, head, back, &d.loop);
        // Fast loops gain nothing here: their passes would run as they run anyway. A game
        // hook in the loop leaves it to run too.
        d.busy = (d.idle == NES_IDLE_NONE && (!found || d.loop.kind == nes_loop_t::FAST)) ||
                 hook_pages[head >> 8] || hook_pages[(head + length - 1) >> 8];
    }
    if (!d.busy) return &d;
    busy_loop = back | uint32_t(head) << 16;
    return nullptr;
}

uint64_t nes_interp_passes_added[5];

// Adds `passes` passes of `loop` to the counts, as if each of its blocks had run.
static void count_passes(const nes_loop_t& loop, uint64_t passes) {
    nes_interp_passes_added[loop.kind] += passes;
    nes_stats_state.interpreted_instructions += passes * uint64_t(loop.instructions);
    nes_stats_state.interpreted_blocks += passes * uint64_t(loop.blocks);
}

// One block as the block loop runs it, on code without game hooks.
[[gnu::always_inline]] static inline int plain_block() {
    nes_stats_state.interpreted_blocks++;
    int r;
    do {
        nes_stats_state.interpreted_instructions++;
        r = next_instruction();
    } while (r == 0 && cpu->safe_point == 0);
    return r;
}

// Runs one pass of a wait loop from its head, block by block: whether it came round to the
// head along the loop's own instructions with no poll (and no safe point) on the way.
static bool wait_pass(const nes_loop_t& loop) {
    const uint64_t deadline = cpu->deadline;
    for (int b = 0; b < loop.blocks; b++) {
        if (plain_block() == 0 || cpu->deadline != deadline) return false;
        if (static_cast<uint16_t>(cpu->pc - loop.head) > loop.back - loop.head) return false;  // left it
    }
    return cpu->pc == loop.head;
}

// The passes of a wait loop whose pass has just come round, up to the next poll point
// that can see the deadline, then that poll; false when nothing was added.
static bool skip_wait_passes(const nes_loop_t& loop) {
    // A status read must have found the vertical-blank flag clear, which only N can tell
    // here (generated code keeps the value read).
    if (loop.status_read != 0 && (!loop.status_in_n || cpu->flag_n != 0)) return false;
    const uint64_t skip = nes_loop_wait_cycles(cpu->cycles, cpu->deadline, uint64_t(loop.cost),
                                               uint64_t(loop.last_exit), uint64_t(loop.last_io));
    if (skip == 0) return false;
    cpu->cycles += skip;
    count_passes(loop, skip / uint64_t(loop.cost));
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
    return true;
}

// The block that started at `start` ran `instructions` instructions, from `start_cycles`
// with no poll, and ended in a jump or branch back from `back` to pc. `watch`: a wait loop
// whose pass was not that block alone may run passes of its own to see one come round
// (not while every block entry is traced).
[[gnu::noinline]] static void loop_back(uint16_t back, uint16_t start, int instructions, uint64_t start_cycles,
                                        const uint8_t* hook_pages, bool watch) {
    const uint64_t now = cpu->cycles, due = cpu->deadline;
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return;
    const loop_decision* d = loop_at(back, hook_pages);
    if (d == nullptr) return;
    const uint64_t cost = now - start_cycles;
    if (d->idle != NES_IDLE_NONE) {
        // The idle-loop rule: the block was the whole pass.
        if (start != cpu->pc || instructions > 2) return;
        const uint64_t skip = d->idle == NES_IDLE_STATUS ? nes_idle_status_cycles(now, due, cost, cpu->flag_n)
                                                         : nes_idle_cycles(now, due, cost);
        if (skip == 0) return;
        const uint64_t passes = skip / cost;
        cpu->cycles += skip;
        nes_stats_state.interpreted_instructions += passes * uint64_t(instructions);
        nes_stats_state.interpreted_blocks += passes;
        nes_interp_passes_added[4] += passes;
        if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
        return;
    }
    const nes_loop_t& loop = d->loop;
    switch (loop.kind) {
    case nes_loop_t::COUNT: {
        // Counted in bytes: a register of 0 at a branch come to from elsewhere has 255 to go.
        uint8_t* const reg = loop.reg == 'x' ? &cpu->x : &cpu->y;
        const uint64_t left = static_cast<uint8_t>(loop.step > 0 ? 255u - *reg : *reg - 1u);
        const uint64_t n = nes_loop_count_passes(now, due, uint64_t(loop.cost), left);
        *reg = static_cast<uint8_t>(loop.step > 0 ? *reg + n : *reg - n);
        set_zn(cpu, *reg);
        cpu->cycles += n * uint64_t(loop.cost);
        count_passes(loop, n);
        break;
    }
    case nes_loop_t::DELAY: {
        // Below the floor (a branch come to from elsewhere) the passes are not A's steps.
        const uint64_t k = uint64_t(-loop.step);
        if (cpu->a < loop.floor) return;
        const uint64_t n = nes_loop_delay_passes(now, due, uint64_t(loop.cost), (cpu->a - uint64_t(loop.floor)) / k);
        cpu->a = static_cast<uint8_t>(cpu->a - n * k);
        cpu->cycles += n * uint64_t(loop.cost);
        count_passes(loop, n);
        break;
    }
    case nes_loop_t::WAIT: {
        // The pass that came round: this block, when it was the whole pass from the head,
        // else one run here.
        const bool whole = start == loop.head && instructions == loop.instructions && cost == uint64_t(loop.cost);
        if (!whole && !(watch && wait_pass(loop))) return;
        while (skip_wait_passes(loop) && watch && cpu->pc == loop.head && cpu->safe_point == 0 && wait_pass(loop)) {
        }
        return;
    }
    case nes_loop_t::FAST: return;  // left busy (loop_at)
    }
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
}

// The addresses of the game tables' markers and patches, a bit each: the game's hooks act
// nowhere else, so that only there need they be asked (a finer sieve than hook_pages).
static const std::array<uint64_t, 1024> hook_addresses = [] {
    std::array<uint64_t, 1024> bits{};
    for (int32_t i = 0; i < nes_marker_count; i++) bits[nes_marker_defs[i].address >> 6] |= 1ull << (nes_marker_defs[i].address & 63);
    for (int32_t i = 0; i < nes_patch_count; i++) bits[nes_patch_defs[i].address >> 6] |= 1ull << (nes_patch_defs[i].address & 63);
    return bits;
}();

[[gnu::always_inline]] static inline bool hooked(const uint8_t* hook_pages, uint16_t pc) {
    return hook_pages[pc >> 8] && (hook_addresses[pc >> 6] >> (pc & 63) & 1);
}

// A block: the game's hooks at pc where hook_pages marks its page, else the instruction,
// until one ends the block or a safe point is requested; a loop's passes are then added up
// where the rules allow.
template <bool watch>
[[gnu::always_inline]] static inline void block(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    nes_stats_state.interpreted_blocks++;
    const uint16_t start = cpu->pc;
    const uint64_t start_cycles = cpu->cycles, start_deadline = cpu->deadline;
    int instructions = 0, r;
    do {
        instructions++;
        nes_stats_state.interpreted_instructions++;
        r = hooked(hook_pages, cpu->pc) ? hook(cpu) : -1;
        if (r < 0) r = next_instruction();
    } while (r == 0 && cpu->safe_point == 0);
    // A poll, or anything else that moves the deadline, changes it.
    if (r == 2 && (back_edge | uint32_t(cpu->pc) << 16) != busy_loop && cpu->deadline == start_deadline &&
        cpu->safe_point == 0) [[unlikely]]
        loop_back(back_edge, start, instructions, start_cycles, hook_pages, watch);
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

int nes_interp_step(nes_cpu_t*) { return next_instruction() != 0; }

// An idle loop's passes are skipped here too: the run loop would hand the same block back
// for each of them, since a loop that comes back to its start without a poll changed
// nothing that decides where it runs (it writes nothing, and no poll took an interrupt).
void nes_interp_block(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) { block<false>(hook_pages, hook); }

void nes_interp_run(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    while (((cpu->quit | cpu->safe_point) & 1) == 0) block<true>(hook_pages, hook);
}

void nes_interp_run_outside_generated(const uint8_t* hook_pages, int (*hook)(nes_cpu_t*)) {
    do block<true>(hook_pages, hook);
    while (((cpu->quit | cpu->safe_point) & 1) == 0 && !generated_at(cpu->pc));
}
