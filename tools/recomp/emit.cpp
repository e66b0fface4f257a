// C++ emission for the static recompiler (see emit.h).
//
// A half's function runs chunks of its code. A chunk is one switch over its labels
// followed by the translated instructions in address order, joined by gotos. Every
// instruction charges its cycles first; work RAM, the stack, PRG-RAM and ROM are reached
// directly (the half's own ROM bytes are constants), and I/O and mapper writes go through
// the runtime after the registers have been written back. The macros below, printed at
// the top of every part file, keep the generated text short enough to compile quickly.
#include "emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "generated/game_tables.h"
#include "loops.h"
#include "returns.h"
#include "runtime/opcodes.h"

namespace {

// ---- the generated files' prelude ---------------------------------------------------

const char* const prelude = R"(// Locals of a bank function: registers, flags, the cycle counter and the deadline, written
// back before every call into the runtime. Z, N and V are kept the way the instructions
// make them, so that setting them costs nothing: Z is set while zr is 0, N and V are bit 7
// of nr and vr; they become the record's 0/1 bytes only when it is written. I and D stay
// in the record itself, which is where everything that reads them looks. An I/O access
// can change only the clock (a sprite DMA's cycles, a deadline moved by the picture or
// audio unit), so only that is read again after it; a poll can also take an interrupt,
// so everything is.
#define VC_LOAD() (a = cpu->a, x = cpu->x, y = cpu->y, s = cpu->s, fc = cpu->flag_c, \
    zr = (uint8_t)!cpu->flag_z, nr = (uint8_t)(cpu->flag_n << 7), vr = (uint8_t)(cpu->flag_v << 7), \
    cyc = cpu->cycles, dl = cpu->deadline)
#define VC_LOAD_CLOCK() (cyc = cpu->cycles, dl = cpu->deadline)
#define VC_SAVE() vc_save(cpu, a, x, y, s, fc, zr, vr, nr, cyc)
// One store a field: the compiler would otherwise build the bytes into wider words first.
static inline void vc_save(nes_cpu_t* cpu, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t fc, uint8_t zr,
                           uint8_t vr, uint8_t nr, uint64_t cyc) {
#define VC_APART() __asm__ volatile("" ::: "memory")
    cpu->a = a; VC_APART(); cpu->x = x; VC_APART(); cpu->y = y; VC_APART(); cpu->s = s; VC_APART();
    cpu->flag_c = fc; VC_APART(); cpu->flag_z = zr == 0; VC_APART(); cpu->flag_v = vr >> 7; VC_APART();
    cpu->flag_n = nr >> 7; cpu->cycles = cyc;
#undef VC_APART
}

// Flags and the stack.
#define VC_ZN(v) (zr = nr = (v))
#define VC_GETP() ((uint8_t)(fc | ((zr == 0) << 1) | (cpu->flag_i << 2) | (cpu->flag_d << 3) | \
    ((vr >> 7) << 6) | (nr & 0x80)))
#define VC_SETP(p) (fc = (p) & 1, zr = (uint8_t)(~(p) & 2), cpu->flag_i = ((p) >> 2) & 1, \
    cpu->flag_d = ((p) >> 3) & 1, vr = (uint8_t)((p) << 1), nr = (p))
#define VC_PUSH(v) (ram[0x100 + s] = (v), s = (uint8_t)(s - 1))
#define VC_PULL() (s = (uint8_t)(s + 1), ram[0x100 + s])

// Operations (the operand is evaluated once).
#define VC_ADC(m) do { unsigned am_ = (m), as_ = a + am_ + fc; \
    vr = (uint8_t)((a ^ as_) & ~(a ^ am_)); fc = as_ >> 8; a = (uint8_t)as_; VC_ZN(a); } while (0)
#define VC_CMP(r, m) do { uint8_t cm_ = (m); fc = (r) >= cm_; VC_ZN((uint8_t)((r) - cm_)); } while (0)
#define VC_BIT(m) do { uint8_t bm_ = (m); zr = a & bm_; vr = (uint8_t)(bm_ << 1); nr = bm_; } while (0)
#define VC_ASL(t) (fc = (t) >> 7, t = (uint8_t)((t) << 1), VC_ZN(t))
#define VC_LSR(t) (fc = (t) & 1, t = (uint8_t)((t) >> 1), VC_ZN(t))
#define VC_ROL(t) do { uint8_t rc_ = fc; fc = (t) >> 7; t = (uint8_t)(((t) << 1) | rc_); VC_ZN(t); } while (0)
#define VC_ROR(t) do { uint8_t rc_ = fc; fc = (t) & 1; t = (uint8_t)(((t) >> 1) | (rc_ << 7)); VC_ZN(t); } while (0)
#define VC_INC(t) (t = (uint8_t)((t) + 1), VC_ZN(t))
#define VC_DEC(t) (t = (uint8_t)((t) - 1), VC_ZN(t))

// Memory. Work RAM and ROM are plain loads; the I/O range is a call.
#define VC_ROM(e) (nes_bus_state.prg_window[((e) >> 13) & 3][(e) & 0x1FFF])
#define VC_PRG_RAM nes_bus_state.prg_ram
#define VC_PTR(p) ((uint16_t)(ram[(uint8_t)(p)] | (ram[(uint8_t)((p) + 1)] << 8)))
#define VC_IO_READ(t, e) (VC_SAVE(), t = nes_io_read(e), VC_LOAD_CLOCK())
#define VC_IO_WRITE(e, v) do { uint8_t iv_ = (v); VC_SAVE(); nes_io_write(e, iv_); VC_LOAD_CLOCK(); } while (0)
#define VC_BANK(next) do { if (nes_bus_state.prg_bank[half] != bank) { pc = (next); goto leave; } } while (0)
#define VC_READ(t, ea) do { uint16_t re_ = (ea); if (re_ < 0x2000) t = ram[re_ & 0x7FF]; \
    else if (re_ >= 0x8000) t = VC_ROM(re_); else VC_IO_READ(t, re_); } while (0)
#define VC_WRITE(ea, v, next) do { uint16_t we_ = (ea); uint8_t wv_ = (v); \
    if (we_ < 0x2000) ram[we_ & 0x7FF] = wv_; \
    else { VC_SAVE(); nes_io_write(we_, wv_); VC_LOAD_CLOCK(); VC_BANK(next); } } while (0)
// Read-modify-write: above work RAM the old value is written back before the new one.
#define VC_RMW(ea, OP, next) do { uint16_t me_ = (ea); uint8_t mt_; VC_READ(mt_, me_); \
    if (me_ < 0x2000) { OP(mt_); ram[me_ & 0x7FF] = mt_; } \
    else { uint8_t mo_ = mt_; OP(mt_); VC_SAVE(); nes_io_write(me_, mo_); nes_io_write(me_, mt_); \
        VC_LOAD_CLOCK(); VC_BANK(next); } } while (0)

// Control. A poll point with r the address where execution continues: once the deadline
// is reached, the function's poll block calls nes_poll, which may take an interrupt or
// stop for a safe point, and then dispatches on pc (r, or where nes_poll left it). Every
// poll point sharing one block keeps the function quick to compile. Without a poll,
// returns and indirect jumps go straight to the switch over the labels (`route`): only a
// poll can take an interrupt or see a safe point (a request sets the deadline to 0), and
// a mapper write is checked where it happens.
#define VC_POLL(r) do { if (cyc >= dl) { pc = (r); goto poll; } } while (0)
// The poll point of an idle loop's jump or branch back (run.h), written in place: a poll
// without an interrupt, once per line while the loop waits, goes straight back into the
// loop instead of through the dispatcher. (A poll that returns 0 has seen no safe point,
// and nothing in it switches banks.)
#define VC_IDLE_POLL(r) do { if (cyc >= dl) { VC_SAVE(); if (nes_poll(cpu, (r))) { VC_LOAD(); pc = cpu->pc; \
    goto dispatch; } dl = cpu->deadline; } } while (0)
#define VC_RTS() do { uint8_t lo_ = VC_PULL(); uint8_t hi_ = VC_PULL(); \
    pc = (uint16_t)((lo_ | (hi_ << 8)) + 1); } while (0)
// After CLI, PLP and RTI: the I flag is in the record already; the deadline may move.
#define VC_I_FLAG() (nes_i_flag_written(cpu), dl = cpu->deadline)
)";

// ---- text helpers ---------------------------------------------------------------------

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string hex16(uint32_t v) { return fmt("0x%04X", v & 0xFFFF); }
std::string hex8(uint32_t v) { return fmt("0x%02X", v & 0xFF); }

const char* reg_name(nes_mode mode) {
    return mode == NES_ABS_Y || mode == NES_ZP_Y || mode == NES_IND_Y ? "y" : "x";
}

// ---- one function -----------------------------------------------------------------------

// A function is written as chunks of about this many instructions, each a C++ function of
// its own: the compiler's time grows faster than the size of a function, and a jump into
// another chunk costs only a return and a call through the half's function.
constexpr size_t chunk_instructions = 1000;

// One chunk of a function: its address range, how many instructions it holds, and whether
// it is written (the size limit may leave it to the interpreter).
struct chunk_plan {
    uint32_t first, last;
    size_t instructions;
    bool kept;
};

// A new chunk after enough instructions, where a label already starts one, or after twice
// as many anyway. The first chunk starts at the half's base, the last ends at its end.
std::vector<chunk_plan> plan_chunks(const recomp_function_t& f) {
    const uint32_t base = f.half ? 0xC000 : 0x8000;
    std::vector<chunk_plan> chunks;
    for (const auto& [addr, in] : f.code) {
        const size_t count = chunks.empty() ? 0 : chunks.back().instructions;
        if (chunks.empty() || (count >= chunk_instructions && f.labels.count(addr)) ||
            count >= 2 * chunk_instructions) {
            if (!chunks.empty()) chunks.back().last = addr - 1u;
            chunks.push_back({addr, base + 0x3FFF, 0, true});
        }
        chunks.back().instructions++;
    }
    if (!chunks.empty()) chunks.front().first = base;
    return chunks;
}

// The size limit: the functions take chunks in turns, each its next one in address order
// while it fits in what is left, so that each gets an equal share and a small function is
// written whole. In each round the larger functions choose first. Marks the chunks left
// out and returns the number of instructions kept.
size_t apply_limit(std::vector<std::vector<chunk_plan>>& plans, size_t limit) {
    std::vector<size_t> order(plans.size()), size(plans.size(), 0);
    for (size_t i = 0; i < plans.size(); i++) {
        order[i] = i;
        for (const chunk_plan& c : plans[i]) size[i] += c.instructions;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    std::vector<size_t> taken(plans.size(), 0);  // chunks kept, from the first
    size_t left = limit;
    for (bool more = true; more;) {
        more = false;
        for (size_t i : order) {
            if (taken[i] == plans[i].size() || plans[i][taken[i]].instructions > left) continue;
            left -= plans[i][taken[i]++].instructions;
            more = true;
        }
    }
    for (size_t i = 0; i < plans.size(); i++)
        for (size_t c = 0; c < plans[i].size(); c++) plans[i][c].kept = c < taken[i];
    return limit - left;
}

struct function_writer {
    const recomp_rom_t& rom;
    const recomp_function_t& f;
    bool hooks;
    std::string out;
    // The chunk being written: its address range and the addresses it can be entered at.
    uint32_t lo = 0, hi = 0;
    std::set<uint16_t> labels;
    // The loops of the chunk whose passes are added up at once, by their back edges, and
    // whether one of them needs `idle_head`: 1 while a pass runs that started at the
    // loop's head, cleared wherever control leaves a loop (exits, polls, dispatch).
    std::map<uint16_t, recomp_loop_t> loops;
    bool uses_idle_head = false, uses_idle_status = false;
    // For the instruction being written: when it is the jump or branch back of a loop, the
    // skip of its passes, put before its poll point; text for the start of its taken path
    // (an exit of a loop) and before its untaken poll point (a back edge); whether it
    // reads the status for a wait loop.
    std::string idle, taken_note, untaken_note;
    bool capture_status = false;

    // Where the function's RTSs return to, when a JSR of its own called them.
    std::map<uint16_t, std::set<uint16_t>> returns;

    function_writer(const recomp_rom_t& r, const recomp_function_t& fn, bool with_hooks)
        : rom(r), f(fn), hooks(with_hooks), returns(recomp_find_returns(fn)) {}

    uint32_t base() const { return f.half ? 0xC000 : 0x8000; }
    bool own(uint32_t addr) const { return addr >= base() && addr <= base() + 0x3FFF; }
    uint8_t own_byte(uint32_t addr) const { return rom.prg[size_t(f.bank) * 16384 + (addr & 0x3FFF)]; }

    // Continue at addr: straight to its label in this chunk, or through the dispatcher.
    std::string go(uint32_t addr) const {
        addr &= 0xFFFF;
        if (labels.count(uint16_t(addr))) return fmt("goto L_%04X;", addr);
        return "pc = " + hex16(addr) + "; goto route;";
    }

    // A value read from a fixed address: an expression, with statements before it in *pre
    // when the read is a call (the value is then in t).
    std::string read_fixed(uint32_t addr, std::string* pre) const {
        if (addr < 0x2000) return fmt("ram[0x%03X]", addr & 0x7FF);
        if (addr < 0x6000) {
            *pre += "uint8_t t; VC_IO_READ(t, " + hex16(addr) + "); ";
            if (capture_status) *pre += "idle_status = t; ";
            return "t";
        }
        if (addr < 0x8000) return fmt("VC_PRG_RAM[0x%04X]", addr & 0x1FFF);
        if (own(addr)) return hex8(own_byte(addr));
        return "VC_ROM(" + hex16(addr) + ")";
    }

    // A value read from base + index, where the sum is known only at run time.
    std::string read_indexed(uint32_t b, const char* r, std::string* pre) const {
        const uint32_t last = b + 0xFF;
        const std::string ea = fmt("0x%04Xu + %s", b, r);
        if (last < 0x800) return "ram[" + ea + "]";
        if (last < 0x2000) return "ram[(" + ea + ") & 0x7FF]";
        if (b >= 0x6000 && last < 0x8000) return "VC_PRG_RAM[(" + ea + ") & 0x1FFF]";
        if (b >= 0x8000 && last <= 0xFFFF) return "VC_ROM(" + ea + ")";
        *pre += "uint8_t t; VC_READ(t, (uint16_t)(" + ea + ")); ";
        return "t";
    }

    // The data operand of a read instruction (immediate included), cycles penalty charged.
    std::string operand(const recomp_insn_t& in, std::string* pre) const {
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const uint32_t zp = in.bytes[1], word = in.bytes[1] | in.bytes[2] << 8;
        const char* r = reg_name(op.mode);
        switch (op.mode) {
        case NES_IMMEDIATE: return hex8(zp);
        case NES_ZP: return fmt("ram[0x%02X]", zp);
        case NES_ZP_X: case NES_ZP_Y: return fmt("ram[(uint8_t)(0x%02X + %s)]", zp, r);
        case NES_ABS: return read_fixed(word, pre);
        case NES_ABS_X: case NES_ABS_Y:
            if (op.page_penalty && (word & 0xFF)) *pre += fmt("cyc += (0x%02Xu + %s) >> 8; ", word & 0xFF, r);
            return read_indexed(word, r, pre);
        case NES_IND_X:
            *pre += fmt("uint8_t t; VC_READ(t, VC_PTR(0x%02X + x)); ", zp);
            return "t";
        case NES_IND_Y:
            *pre += fmt("uint16_t p = VC_PTR(0x%02X); cyc += ((p & 0xFFu) + y) >> 8; "
                        "uint8_t t; VC_READ(t, (uint16_t)(p + y)); ", zp);
            return "t";
        default: return "0";
        }
    }

    // Stores value (an expression over registers) to the instruction's address.
    std::string store(const recomp_insn_t& in, const char* value) const {
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const uint32_t zp = in.bytes[1], word = in.bytes[1] | in.bytes[2] << 8;
        const std::string next = hex16(in.addr + op.length);
        const char* r = reg_name(op.mode);
        switch (op.mode) {
        case NES_ZP: return fmt("ram[0x%02X] = %s;", zp, value);
        case NES_ZP_X: case NES_ZP_Y: return fmt("ram[(uint8_t)(0x%02X + %s)] = %s;", zp, r, value);
        case NES_ABS:
            if (word < 0x2000) return fmt("ram[0x%03X] = %s;", word & 0x7FF, value);
            if (word < 0x6000) return "VC_IO_WRITE(" + hex16(word) + ", " + value + ");";
            if (word < 0x8000) return fmt("VC_PRG_RAM[0x%04X] = %s;", word & 0x1FFF, value);
            return "VC_IO_WRITE(" + hex16(word) + ", " + value + "); VC_BANK(" + next + ");";
        case NES_ABS_X: case NES_ABS_Y: {
            const uint32_t last = word + 0xFF;
            const std::string ea = fmt("0x%04Xu + %s", word, r);
            if (last < 0x800) return "ram[" + ea + "] = " + value + ";";
            if (last < 0x2000) return "ram[(" + ea + ") & 0x7FF] = " + std::string(value) + ";";
            if (word >= 0x6000 && last < 0x8000)
                return "VC_PRG_RAM[(" + ea + ") & 0x1FFF] = " + std::string(value) + ";";
            if (word >= 0x2000 && last < 0x6000)
                return "VC_IO_WRITE((uint16_t)(" + ea + "), " + value + ");";
            return "VC_WRITE((uint16_t)(" + ea + "), " + value + ", " + next + ");";
        }
        case NES_IND_X: return fmt("VC_WRITE(VC_PTR(0x%02X + x), %s, %s);", zp, value, next.c_str());
        case NES_IND_Y: return fmt("VC_WRITE((uint16_t)(VC_PTR(0x%02X) + y), %s, %s);", zp, value, next.c_str());
        default: return "";
        }
    }

    // ASL, LSR, ROL, ROR, INC, DEC on memory.
    std::string read_modify_write(const recomp_insn_t& in, const char* OP) const {
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const uint32_t zp = in.bytes[1], word = in.bytes[1] | in.bytes[2] << 8;
        const std::string next = hex16(in.addr + op.length);
        std::string cell;
        switch (op.mode) {
        case NES_ZP: cell = fmt("ram[0x%02X]", zp); break;
        case NES_ZP_X: cell = fmt("ram[(uint8_t)(0x%02X + x)]", zp); break;
        case NES_ABS:
            if (word < 0x2000) cell = fmt("ram[0x%03X]", word & 0x7FF);
            else if (word >= 0x6000 && word < 0x8000) cell = fmt("VC_PRG_RAM[0x%04X]", word & 0x1FFF);
            else return fmt("VC_RMW(%s, %s, %s);", hex16(word).c_str(), OP, next.c_str());
            break;
        default:  // NES_ABS_X
            if (word + 0xFF < 0x2000) cell = fmt("ram[(0x%04Xu + x) & 0x7FF]", word);
            else return fmt("VC_RMW((uint16_t)(0x%04X + x), %s, %s);", word, OP, next.c_str());
        }
        return "{ uint8_t t = " + cell + "; " + OP + "(t); " + cell + " = t; }";
    }

    // Everything an instruction does, ending in a transfer when it leaves straight-line flow.
    std::string body(const recomp_insn_t& in) const {
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const uint32_t next = in.addr + op.length;
        const uint32_t word = in.bytes[1] | in.bytes[2] << 8;
        std::string s = fmt("cyc += %d; ", op.cycles);
        std::string pre, m;
        auto load = [&](const char* reg) {
            if (op.mode == NES_IMMEDIATE) {
                const uint8_t v = in.bytes[1];
                return fmt("%s = 0x%02X; VC_ZN(%s);", reg, v, reg);
            }
            m = operand(in, &pre);
            return wrap(pre + reg + " = " + m + "; VC_ZN(" + reg + ");", pre);
        };
        auto poll_and_go = [&](uint32_t target) {
            if (!idle.empty()) return idle + "VC_IDLE_POLL(" + hex16(target) + "); " + go(target);
            return poll(target) + " " + go(target);
        };
        switch (op.mnemonic) {
        case NES_LDA: return s + load("a");
        case NES_LDX: return s + load("x");
        case NES_LDY: return s + load("y");
        case NES_STA: return s + store(in, "a");
        case NES_STX: return s + store(in, "x");
        case NES_STY: return s + store(in, "y");
        case NES_ADC: m = operand(in, &pre); return s + wrap(pre + "VC_ADC(" + m + ");", pre);
        case NES_SBC: m = operand(in, &pre); return s + wrap(pre + "VC_ADC(" + m + " ^ 0xFF);", pre);
        case NES_AND: m = operand(in, &pre); return s + wrap(pre + "a &= " + m + "; VC_ZN(a);", pre);
        case NES_ORA: m = operand(in, &pre); return s + wrap(pre + "a |= " + m + "; VC_ZN(a);", pre);
        case NES_EOR: m = operand(in, &pre); return s + wrap(pre + "a ^= " + m + "; VC_ZN(a);", pre);
        case NES_CMP: m = operand(in, &pre); return s + wrap(pre + "VC_CMP(a, " + m + ");", pre);
        case NES_CPX: m = operand(in, &pre); return s + wrap(pre + "VC_CMP(x, " + m + ");", pre);
        case NES_CPY: m = operand(in, &pre); return s + wrap(pre + "VC_CMP(y, " + m + ");", pre);
        case NES_BIT: m = operand(in, &pre); return s + wrap(pre + "VC_BIT(" + m + ");", pre);
        case NES_ASL: return s + (op.mode == NES_ACCUMULATOR ? "VC_ASL(a);" : read_modify_write(in, "VC_ASL"));
        case NES_LSR: return s + (op.mode == NES_ACCUMULATOR ? "VC_LSR(a);" : read_modify_write(in, "VC_LSR"));
        case NES_ROL: return s + (op.mode == NES_ACCUMULATOR ? "VC_ROL(a);" : read_modify_write(in, "VC_ROL"));
        case NES_ROR: return s + (op.mode == NES_ACCUMULATOR ? "VC_ROR(a);" : read_modify_write(in, "VC_ROR"));
        case NES_INC: return s + read_modify_write(in, "VC_INC");
        case NES_DEC: return s + read_modify_write(in, "VC_DEC");
        case NES_INX: return s + "VC_INC(x);";
        case NES_INY: return s + "VC_INC(y);";
        case NES_DEX: return s + "VC_DEC(x);";
        case NES_DEY: return s + "VC_DEC(y);";
        case NES_TAX: return s + "x = a; VC_ZN(x);";
        case NES_TAY: return s + "y = a; VC_ZN(y);";
        case NES_TXA: return s + "a = x; VC_ZN(a);";
        case NES_TYA: return s + "a = y; VC_ZN(a);";
        case NES_TSX: return s + "x = s; VC_ZN(x);";
        case NES_TXS: return s + "s = x;";
        case NES_CLC: return s + "fc = 0;";
        case NES_SEC: return s + "fc = 1;";
        case NES_CLD: return s + "cpu->flag_d = 0;";
        case NES_SED: return s + "cpu->flag_d = 1;";
        case NES_CLV: return s + "vr = 0;";
        case NES_SEI: return s + "cpu->flag_i = 1;";
        case NES_CLI: return s + "cpu->flag_i = 0; VC_I_FLAG();";
        case NES_NOP: return s;
        case NES_PHA: return s + "VC_PUSH(a);";
        case NES_PHP: return s + "VC_PUSH(VC_GETP() | 0x30);";
        case NES_PLA: return s + "a = VC_PULL(); VC_ZN(a);";
        case NES_PLP: return s + "{ uint8_t p = VC_PULL(); VC_SETP(p); } VC_I_FLAG();";

        case NES_BPL: case NES_BMI: case NES_BVC: case NES_BVS:
        case NES_BCC: case NES_BCS: case NES_BNE: case NES_BEQ: {
            const uint32_t target = (next + int8_t(in.bytes[1])) & 0xFFFF;
            const int extra = 1 + (((target ^ next) & 0xFF00) != 0);
            return s + fmt("if (%s) { %scyc += %d; ", branch_condition(op.mnemonic), taken_note.c_str(), extra) +
                   poll_and_go(target) + " } " + untaken_note + poll(next);
        }
        case NES_JMP:
            if (op.mode == NES_ABS) return s + poll_and_go(word);
            return s + jump_indirect(word);
        case NES_JSR:
            return s + fmt("VC_PUSH(0x%02X); VC_PUSH(0x%02X); ", ((in.addr + 2) >> 8) & 0xFF,
                           (in.addr + 2) & 0xFF) + poll_and_go(word);
        case NES_RTS: return s + "VC_RTS(); VC_POLL(pc); " + return_to(in.addr) + "goto route;";
        case NES_RTI:
            return s + "{ uint8_t p = VC_PULL(); VC_SETP(p); } VC_I_FLAG(); "
                       "{ uint8_t lo = VC_PULL(); uint8_t hi = VC_PULL(); pc = (uint16_t)(lo | (hi << 8)); } "
                       "VC_POLL(pc); goto route;";
        case NES_BRK: {
            const std::string vec = f.half == 1
                ? hex16(own_byte(0xFFFE) | own_byte(0xFFFF) << 8)
                : std::string("(uint16_t)(VC_ROM(0xFFFE) | (VC_ROM(0xFFFF) << 8))");
            return s + fmt("VC_PUSH(0x%02X); VC_PUSH(0x%02X); VC_PUSH(VC_GETP() | 0x30); cpu->flag_i = 1; ",
                           ((in.addr + 2) >> 8) & 0xFF, (in.addr + 2) & 0xFF) +
                   "pc = " + vec + "; VC_POLL(pc); goto route;";
        }
        default: return s;
        }
    }

    // The comparisons that send an RTS straight to the return points its callers in this
    // chunk expect, when they are few (more would cost what the switch costs).
    std::string return_to(uint16_t rts) const {
        constexpr size_t most = 4;
        auto it = returns.find(rts);
        if (it == returns.end() || it->second.size() > most) return "";
        std::string text;
        for (uint16_t r : it->second)
            if (labels.count(r)) text += fmt("if (pc == 0x%04X) goto L_%04X; ", r, r);
        return text;
    }

    // A poll point after which execution continues at addr: at its label, else through
    // the dispatcher.
    std::string poll(uint32_t addr) const {
        addr &= 0xFFFF;
        return "VC_POLL(" + hex16(addr) + ");";
    }

    static std::string wrap(const std::string& text, const std::string& pre) {
        return pre.empty() ? text : "{ " + text + " }";
    }

    static const char* branch_condition(nes_mnemonic m) {
        switch (m) {
        case NES_BPL: return "!(nr & 0x80)";
        case NES_BMI: return "nr & 0x80";
        case NES_BVC: return "!(vr & 0x80)";
        case NES_BVS: return "vr & 0x80";
        case NES_BCC: return "!fc";
        case NES_BCS: return "fc";
        case NES_BNE: return "zr";
        default: return "!zr";  // BEQ
        }
    }

    // JMP (pointer): the high byte comes from the pointer's own page (the 6502's wrap).
    std::string jump_indirect(uint32_t ptr) const {
        const uint32_t ptr_hi = (ptr & 0xFF00) | ((ptr + 1) & 0xFF);
        std::string pre_lo, pre_hi;
        std::string lo = read_fixed(ptr, &pre_lo), hi = read_fixed(ptr_hi, &pre_hi);
        std::string text = "{ ";
        if (!pre_lo.empty()) { text += pre_lo + "uint8_t lo = t; "; lo = "lo"; }
        if (!pre_hi.empty()) {  // a second I/O read: its own block for its own t
            text += "uint8_t hi; { " + pre_hi + "hi = t; } ";
            hi = "hi";
        }
        return text + "pc = (uint16_t)(" + lo + " | (" + hi + " << 8)); } VC_POLL(pc); goto route;";
    }

    bool has_hooks(uint16_t addr) const {
        if (!hooks) return false;
        for (int32_t i = 0; i < nes_marker_count; i++)
            if (nes_marker_defs[i].bank == f.bank && nes_marker_defs[i].address == addr) return true;
        for (int32_t i = 0; i < nes_patch_count; i++)
            if (nes_patch_defs[i].bank == f.bank && nes_patch_defs[i].address == addr) return true;
        return false;
    }

    // The skip of an idle loop's passes (the rule of run.h and opcodes.h, as the
    // interpreter applies it) when `in` jumps or branches back to the start of one: to
    // itself, or to the read just before it (`before`, null when none lies there). The
    // read must have run in the same pass, so the jump or branch must be no entry of its
    // own; and neither instruction may carry a game hook.
    std::string idle_skip(const recomp_insn_t& in, const recomp_insn_t* before) const {
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        const bool branch = op.flow == NES_FLOW_BRANCH;
        if (!branch && !(op.flow == NES_FLOW_JUMP && op.mode == NES_ABS)) return "";
        const uint32_t next = in.addr + op.length;
        const uint32_t target = branch ? (next + int8_t(in.bytes[1])) & 0xFFFF : uint32_t(in.bytes[1] | in.bytes[2] << 8);
        const int back = branch ? 3 + (((target ^ next) & 0xFF00) != 0) : 3;  // taken
        if (has_hooks(in.addr)) return "";
        nes_idle_kind kind;
        int cost;
        if (target == in.addr) {
            kind = nes_idle_loop(in.bytes, nullptr);
            cost = back;
        } else if (before != nullptr && target == before->addr && !labels.count(in.addr) && !has_hooks(before->addr)) {
            kind = nes_idle_loop(before->bytes, in.bytes);
            cost = nes_opcodes[before->bytes[0]].cycles + back;
        } else {
            return "";
        }
        if (kind == NES_IDLE_PLAIN) return fmt("cyc += nes_idle_cycles(cyc, dl, %d); ", cost);
        if (kind == NES_IDLE_STATUS) return fmt("cyc += nes_idle_status_cycles(cyc, dl, %d, nr >> 7); ", cost);
        return "";
    }

    // What the loops of the chunk add to the instruction being written (see `loops`): the
    // skip at a back edge, the notes of idle_head, the capture of a wait loop's status
    // read. Returns the text that goes before the instruction (at a loop's head).
    std::string loop_notes(const recomp_insn_t& in) {
        taken_note = untaken_note = "";
        capture_status = false;
        std::string before;
        for (const auto& [back, loop] : loops) {
            if (in.addr < loop.head || in.addr > back) continue;
            const bool tracked = loop.kind == recomp_loop_t::WAIT && loop.entered_inside;
            if (tracked && in.addr == loop.head) before = "idle_head = 1; ";
            if (tracked && in.addr != back && nes_opcodes[in.bytes[0]].flow == NES_FLOW_BRANCH)
                taken_note = "idle_head = 0; ";
            if (in.addr == loop.status_read) capture_status = true;
            if (in.addr != back || !idle.empty()) continue;
            if (tracked) untaken_note = "idle_head = 0; ";
            if (loop.kind == recomp_loop_t::FAST) {
                idle = fast_passes(loop);
            } else if (loop.kind == recomp_loop_t::DELAY) {
                idle = fmt("{ const uint64_t n_ = a < %du ? 0 : nes_loop_delay_passes(cyc, dl, %d, (a - %du) / %du); "
                           "a = (uint8_t)(a - n_ * %du); cyc += n_ * %d; } ",
                           loop.floor, loop.cost, loop.floor, -loop.step, -loop.step, loop.cost);
            } else if (loop.kind == recomp_loop_t::COUNT) {
                const char r = loop.reg;
                const std::string left = loop.step > 0 ? fmt("255u - %c", r) : fmt("(uint8_t)(%c - 1u)", r);
                idle = fmt("{ const uint64_t n_ = nes_loop_count_passes(cyc, dl, %d, %s); "
                           "%c = (uint8_t)(%c %c n_); cyc += n_ * %d; VC_ZN(%c); } ",
                           loop.cost, left.c_str(), r, r, loop.step > 0 ? '+' : '-', loop.cost, r);
            } else {
                std::string when;
                if (tracked) when += "idle_head";
                if (loop.status_read) when += std::string(when.empty() ? "" : " && ") + "!(idle_status & 0x80)";
                idle = (when.empty() ? "" : "if (" + when + ") ") +
                       fmt("cyc += nes_loop_wait_cycles(cyc, dl, %d, %d, %d); ", loop.cost, loop.last_exit,
                           loop.last_io);
            }
        }
        return before;
    }

    // The passes of a fast loop run ahead (loops.h), at its back edge once it went round:
    // each only while the next cannot reach a poll point at the deadline, each undone when
    // it would leave the loop, the flags it need not compute written to locals of its own.
    std::string fast_passes(const recomp_loop_t& loop) const {
        static const struct { unsigned bit; const char* name; } regs[] = {
            {NES_LOOP_A, "a"}, {NES_LOOP_X, "x"}, {NES_LOOP_Y, "y"}, {NES_LOOP_S, "s"},
            {NES_LOOP_C, "fc"}, {NES_LOOP_Z, "zr"}, {NES_LOOP_N, "nr"}, {NES_LOOP_V, "vr"}};
        const std::string undo = fmt("undo_%04X", loop.back);
        std::string keep = "const uint64_t cyc_ = cyc; ", restore = "cyc = cyc_; ", shadows;
        for (const auto& r : regs) {
            if (loop.writes & r.bit) {
                keep += fmt("const uint8_t %s_ = %s; ", r.name, r.name);
                restore += fmt("%s = %s_; ", r.name, r.name);
            }
            if (loop.shadowed & r.bit) shadows += fmt("[[maybe_unused]] uint8_t %s; ", r.name);
        }
        std::string pass;
        for (auto it = f.code.find(loop.head); it->first != loop.back; ++it) {
            const recomp_insn_t& in = it->second;
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            if (op.flow == NES_FLOW_BRANCH)
                pass += fmt("cyc += 2; if (%s) goto %s; ", branch_condition(op.mnemonic), undo.c_str());
            else
                pass += body(in) + " ";
        }
        const recomp_insn_t& back = f.code.at(loop.back);
        const nes_opcode_t& back_op = nes_opcodes[back.bytes[0]];
        if (back_op.flow == NES_FLOW_BRANCH) {
            const uint32_t after = uint32_t(back.addr) + 2;
            pass += fmt("cyc += %d; if (!(%s)) goto %s; ", 3 + ((loop.head ^ after) & 0xFF00 ? 1 : 0),
                        branch_condition(back_op.mnemonic), undo.c_str());
            // What the branch taken says of its flag, said again for the compiler: the next
            // pass may fold it (a carry into a subtraction, say).
            if (back_op.mnemonic == NES_BCS) pass += "fc = 1; ";
            if (back_op.mnemonic == NES_BCC) pass += "fc = 0; ";
            if (back_op.mnemonic == NES_BEQ) pass += "zr = 0; ";
        } else {
            pass += "cyc += 3; ";
        }
        return fmt("while (cyc + %d < dl) { ", loop.max_cost) + keep + "{ " + shadows + pass + "} continue; " +
               undo + ": " + restore + "break; } ";
    }

    // Markers, then the first patch whose cheat is on (table order), as the interpreter
    // checks them before the instruction.
    std::string hooks_at(const recomp_insn_t& in) const {
        if (!hooks) return "";
        std::string s;
        for (int32_t i = 0; i < nes_marker_count; i++) {
            const nes_marker_def& m = nes_marker_defs[i];
            if (m.bank == f.bank && m.address == in.addr) s += fmt("nes_marks |= 1u << %d; ", int(i));
        }
        std::string chain;
        for (int32_t i = 0; i < nes_patch_count; i++) {
            const nes_patch_def& p = nes_patch_defs[i];
            if (p.bank != f.bank || p.address != in.addr) continue;
            chain += chain.empty() ? "" : "else ";
            chain += fmt("if (nes_cheats[%d]) { ", p.cheat);
            if (p.kind == NES_PATCH_SKIP) {
                chain += fmt("cyc += %d; ", p.op_cycles) + go(uint32_t(in.addr) + p.op_length) + " } ";
            } else if (p.kind == NES_PATCH_WRITE_RAM) {
                std::string writes = fmt("uint8_t v = nes_cheat_defs[%d].values[nes_cheats[%d] - 1]; ",
                                         p.cheat, p.cheat);
                for (int k = 0; k < p.write_count && k < 4; k++) writes += fmt("ram[0x%03X] = v; ", p.write_addr[k] & 0x7FF);
                if (p.skip_if >= 0)
                    chain += fmt("if (ram[0x%03X] != %d) { ", p.write_addr[0] & 0x7FF, p.skip_if) + writes + "} } ";
                else
                    chain += "{ " + writes + "} } ";
            } else {
                chain += "cyc += 6; VC_RTS(); VC_POLL(pc); goto route; } ";
            }
        }
        return s + chain;
    }

    // "pc within [first, last]", without a comparison a 16-bit pc always passes.
    static std::string pc_within(uint32_t first, uint32_t last) {
        std::string test = fmt("pc >= 0x%04X", first);
        if (last < 0xFFFF) test += fmt(" && pc <= 0x%04X", last);
        return test;
    }

    // The function for the half: it runs the chunk that holds pc until one returns 0 or 1;
    // 2 means pc went to another chunk. A chunk left out by the size limit is the
    // interpreter's: 1 for every pc in it.
    std::string write_dispatcher(const std::vector<chunk_plan>& chunks) const {
        const std::string name = recomp_function_name(f.bank, f.half);
        std::string text;
        for (size_t c = 0; c < chunks.size(); c++)
            if (chunks[c].kept) text += fmt("int %s_%zu(nes_cpu_t* cpu);\n", name.c_str(), c);
        text += "int " + name + "(nes_cpu_t* cpu) {\n"
                "    for (;;) {\n"
                "        const uint16_t pc = cpu->pc;\n"
                "        int r;\n";
        text += "        if (!(" + pc_within(base(), base() + 0x3FFF) + ")) return 0;\n";
        for (size_t c = 0; c < chunks.size(); c++) {
            text += c + 1 < chunks.size() ? fmt("        %sif (pc <= 0x%04X) ", c ? "else " : "", chunks[c].last)
                                          : std::string(c ? "        else " : "        ");
            text += chunks[c].kept ? fmt("r = %s_%zu(cpu);\n", name.c_str(), c) : std::string("return 1;\n");
        }
        text += "        if (r != 2) return r;\n"
                "    }\n"
                "}\n\n";
        return text;
    }

    void write_chunk(const std::string& name, std::pair<uint32_t, uint32_t> range) {
        lo = range.first;
        hi = range.second;
        labels.clear();
        for (uint16_t l : f.labels)
            if (l >= lo && l <= hi) labels.insert(l);
        labels.insert(uint16_t(f.code.lower_bound(uint16_t(lo))->first));  // fallen into from before

        loops = recomp_find_loops(f, lo, hi, labels, [this](uint16_t addr) { return has_hooks(addr); });
        for (auto it = loops.begin(); it != loops.end();) {  // the waits the interpreter skips too
            const recomp_insn_t& back = f.code.at(it->first);
            const recomp_insn_t& head = f.code.at(it->second.head);
            const bool one = head.addr == back.addr;
            const bool two = head.addr + nes_opcodes[head.bytes[0]].length == back.addr;
            const bool shared = (one || two) && !idle_skip(back, one ? nullptr : &head).empty();
            it = shared ? loops.erase(it) : std::next(it);
        }
        uses_idle_head = uses_idle_status = false;
        for (const auto& [back, loop] : loops) {
            uses_idle_head = uses_idle_head || (loop.kind == recomp_loop_t::WAIT && loop.entered_inside);
            uses_idle_status = uses_idle_status || loop.status_read != 0;
        }
        const std::string leave_loop = uses_idle_head ? "    idle_head = 0;\n" : "";

        std::string text = fmt("// $%04X-$%04X\n", lo, hi) + "int " + name + "(nes_cpu_t* cpu) {\n";
        text += fmt("    constexpr int half = %d, bank = %d;\n", f.half, f.bank);
        text += "    [[maybe_unused]] uint8_t* const ram = nes_bus_state.ram;\n"
                "    uint8_t a, x, y, s, fc, zr, nr, vr;\n"
                "    uint64_t cyc, dl;\n";
        if (uses_idle_head) text += "    uint8_t idle_head = 0;\n";
        if (uses_idle_status) text += "    uint8_t idle_status = 0;\n";
        text += "    VC_LOAD();\n"
                "    uint16_t pc = cpu->pc;\n"
                "dispatch:\n" + leave_loop +
                "    if (cpu->safe_point || nes_bus_state.prg_bank[half] != bank) goto leave;\n"
                "route:\n"
                "    switch (pc) {\n";
        for (uint16_t l : labels) text += fmt("    case 0x%04X: goto L_%04X;\n", l, l);
        text += "    default: goto unknown;\n    }\n";

        char asm_text[64];
        auto end = f.code.upper_bound(uint16_t(hi));
        const recomp_insn_t* previous = nullptr;
        for (auto it = f.code.lower_bound(uint16_t(lo)); it != end; ++it) {
            const recomp_insn_t& in = it->second;
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            const bool adjacent = previous != nullptr && previous->addr + nes_opcodes[previous->bytes[0]].length == in.addr;
            idle = idle_skip(in, adjacent ? previous : nullptr);
            const std::string before = loop_notes(in);
            previous = &in;
            nes_disassemble(in.bytes, in.addr, asm_text, sizeof asm_text);
            text += labels.count(in.addr) ? fmt("L_%04X: ", in.addr) : "    ";
            text += fmt("/* %04X %s */ ", in.addr, asm_text) + before + hooks_at(in) + body(in);
            // Straight-line flow falls into the next printed instruction or goes to its own.
            const uint32_t next = in.addr + op.length;
            auto after = std::next(it);
            if ((op.flow == NES_FLOW_NEXT || op.flow == NES_FLOW_BRANCH) && (after == end || after->first != next)) {
                text += ' ';
                text += go(next);
            }
            text += '\n';
        }
        if (text.find("VC_POLL(") != std::string::npos)
            text += "poll:  // nes_poll at the deadline; without an interrupt only the deadline moves\n" + leave_loop +
                    "    VC_SAVE();\n"
                    "    if (nes_poll(cpu, pc)) {\n"
                    "        VC_LOAD();\n"
                    "        pc = cpu->pc;\n"
                    "        goto dispatch;\n"
                    "    }\n"
                    "    dl = cpu->deadline;\n"
                    "    goto route;\n";
        text += "unknown:  // no code at pc here: 1 when pc is in this chunk, 2 when in another\n"
                "    VC_SAVE();\n"
                "    cpu->pc = pc;\n";
        text += "    return " + pc_within(lo, hi) + " ? 1 : 2;\n";
        text += "leave:\n"
                "    VC_SAVE();\n"
                "    cpu->pc = pc;\n"
                "    return 0;\n"
                "}\n\n";
        out += text;
    }
};

// A piece of a part file: one chunk, or the function of one half that calls its chunks,
// weighed in instructions.
struct piece {
    std::string text;
    size_t instructions;
};

// A file is worth compiling on its own from about this many instructions on: below that
// the fixed cost of a compiler run outweighs compiling side by side.
constexpr size_t min_part_instructions = 1000;

// The pieces of each file: as many files as the code's size calls for, at most `parts`;
// each piece, largest first, goes to the lightest file so far; within a file the pieces
// keep their order.
std::vector<std::vector<size_t>> spread(const std::vector<piece>& pieces, size_t instructions, int parts) {
    const size_t files = std::clamp<size_t>((instructions + min_part_instructions - 1) / min_part_instructions, 1,
                                            size_t(std::max(parts, 1)));
    std::vector<size_t> by_size(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) by_size[i] = i;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](size_t a, size_t b) { return pieces[a].instructions > pieces[b].instructions; });
    std::vector<size_t> load(files, 0);
    std::vector<std::vector<size_t>> members(files);
    for (size_t i : by_size) {
        const size_t f = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[f] += pieces[i].instructions;
        members[f].push_back(i);
    }
    for (std::vector<size_t>& m : members) std::sort(m.begin(), m.end());
    return members;
}

std::string file_header(const recomp_rom_t& rom) {
    return fmt("// Generated by the static recompiler (tools/recomp) from a ROM with PRG CRC32 %08X.\n"
               "// Do not edit: regenerate instead.\n",
               unsigned(rom.crc));
}

}  // namespace

// ---- interface ----------------------------------------------------------------------

std::string recomp_function_name(int bank, int half) {
    return fmt("nes_recomp_b%02d_%04X", bank, half ? 0xC000 : 0x8000);
}

bool recomp_write_file_if_changed(const std::string& path, const std::string& text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.good()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool recomp_emit(const recomp_rom_t& rom, const recomp_program_t& prog, const std::string& dir,
                 const recomp_emit_options& options, recomp_emit_result* result, std::string* error) {
    *result = recomp_emit_result{};
    std::vector<std::vector<chunk_plan>> plans;
    for (const auto& f : prog.functions) plans.push_back(plan_chunks(f));
    result->instructions = apply_limit(plans, options.max_instructions);
    result->left_out = prog.instructions - result->instructions;

    // The pieces of code: every chunk kept, and the function of each half with any.
    std::vector<piece> pieces;
    std::vector<bool> written(prog.functions.size(), false);
    for (size_t i = 0; i < prog.functions.size(); i++) {
        const recomp_function_t& f = prog.functions[i];
        const std::string name = recomp_function_name(f.bank, f.half);
        function_writer w(rom, f, prog.hooks);
        for (size_t c = 0; c < plans[i].size(); c++) {
            const chunk_plan& chunk = plans[i][c];
            if (!chunk.kept) continue;
            w.out.clear();
            w.write_chunk(fmt("%s_%zu", name.c_str(), c), {chunk.first, chunk.last});
            pieces.push_back({std::move(w.out), chunk.instructions});
            written[i] = true;
        }
        if (written[i]) pieces.push_back({w.write_dispatcher(plans[i]), 1});
    }

    const std::vector<std::vector<size_t>> members = spread(pieces, result->instructions, options.parts);
    for (int p = 0; p < std::max(options.parts, 1); p++) {
        std::string text = file_header(rom);
        if (size_t(p) < members.size() && !members[size_t(p)].empty()) {
            text += "#include \"generated/recomp.h\"\n\n" + std::string(prelude) + "\n";
            for (size_t i : members[size_t(p)]) text += pieces[i].text;
            result->parts_used++;
        }
        if (!recomp_write_file_if_changed(dir + fmt("/recomp_part%d.cpp", p), text, error)) return false;
    }

    // The table: one slot per bank and half.
    std::string t = file_header(rom) + "#include \"generated/recomp.h\"\n\n";
    for (size_t i = 0; i < prog.functions.size(); i++) {
        const recomp_function_t& f = prog.functions[i];
        if (written[i]) t += "int " + recomp_function_name(f.bank, f.half) + "(nes_cpu_t* cpu);\n";
    }
    t += fmt("\nnes_recomp_fn nes_recomp_table[%d] = {\n", rom.banks * 2);
    for (int slot = 0; slot < rom.banks * 2; slot++) {
        std::string name = "nullptr";
        for (size_t i = 0; i < prog.functions.size(); i++) {
            const recomp_function_t& f = prog.functions[i];
            if (written[i] && f.bank * 2 + f.half == slot) name = recomp_function_name(f.bank, f.half);
        }
        t += "    " + name + ",\n";
    }
    t += "};\n";
    t += fmt("const int32_t nes_recomp_bank_count = %d;\n", rom.banks);
    t += fmt("const uint32_t nes_recomp_prg_crc32 = 0x%08X;\n", unsigned(rom.crc));
    if (prog.hooks) {
        t += "const bool nes_recomp_hooks = true;\n";
    } else {
        t += "// The game tables' hooks do not fit this ROM (" + prog.hooks_problem + ").\n";
        t += "const bool nes_recomp_hooks = false;\n";
    }
    return recomp_write_file_if_changed(dir + "/recomp_table.cpp", t, error);
}
