// Code discovery for the static recompiler (see analysis.h).
#include "analysis.h"

#include <array>
#include <cstdio>

#include "generated/game_tables.h"
#include "runtime/cart.h"
#include "runtime/opcodes.h"
#include "runtime/regular_file.h"

namespace {

// ---- the ROM as the CPU sees it ---------------------------------------------------------

int half_of(uint32_t addr) { return (addr >> 14) & 1; }

uint32_t half_base(int half) { return half ? 0xC000 : 0x8000; }

uint8_t rom_byte(const recomp_rom_t& rom, int bank, uint32_t addr) {
    return rom.prg[size_t(bank) * 16384 + (addr & 0x3FFF)];
}

uint32_t rom_word(const recomp_rom_t& rom, int bank, uint32_t addr) {
    return rom_byte(rom, bank, addr) | rom_byte(rom, bank, addr + 1) << 8;
}

// The instruction at addr of bank: an official opcode whose bytes all lie in addr's half.
bool decode(const recomp_rom_t& rom, int bank, uint32_t addr, recomp_insn_t* insn) {
    if (addr < 0x8000 || addr > 0xFFFF || bank < 0 || bank >= rom.banks) return false;
    const nes_opcode_t& op = nes_opcodes[rom_byte(rom, bank, addr)];
    const uint32_t last = addr + op.length - 1;
    if (!op.official || last > 0xFFFF || half_of(last) != half_of(addr)) return false;
    *insn = recomp_insn_t{uint16_t(addr), {0, 0, 0}};
    for (int i = 0; i < op.length && i < 3; i++) insn->bytes[i] = rom_byte(rom, bank, addr + i);
    return true;
}

uint16_t operand_word(const recomp_insn_t& in) { return uint16_t(in.bytes[1] | in.bytes[2] << 8); }

uint16_t branch_target(const recomp_insn_t& in) {
    return uint16_t(in.addr + 2 + int8_t(in.bytes[1]));
}

// Whether the instruction may write to $8000-$FFFF (the mapper) and so switch banks.
bool may_write_mapper(const recomp_insn_t& in) {
    const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
    if (op.access != NES_ACCESS_WRITE && op.access != NES_ACCESS_RMW) return false;
    switch (op.mode) {
    case NES_ABS: return operand_word(in) >= 0x8000;
    case NES_ABS_X: case NES_ABS_Y: return operand_word(in) + 0xFF >= 0x8000;
    case NES_IND_X: case NES_IND_Y: return true;
    default: return false;  // zero page
    }
}

// ---- following the code -------------------------------------------------------------------

struct explorer {
    const recomp_rom_t& rom;
    std::map<int, recomp_function_t> functions;  // by slot bank * 2 + half
    std::vector<std::pair<int, uint16_t>> work;  // (bank, address) still to decode
    // Where a bank is meant to run: guessed entries go only there. That is wherever the
    // board can map it, except on a board that can map every bank in either half (MMC1),
    // where it is $C000 for the last bank and for any bank whose own NMI and reset vectors
    // lead to code in its $C000 half, and $8000 for every other bank.
    std::vector<std::array<bool, 2>> home;

    explicit explorer(const recomp_rom_t& r) : rom(r), home(size_t(r.banks)) {
        bool every_bank_anywhere = true;
        for (int b = 0; b < rom.banks; b++) {
            for (int h = 0; h < 2; h++) home[size_t(b)][size_t(h)] = recomp_can_map(rom, b, h);
            every_bank_anywhere = every_bank_anywhere && home[size_t(b)][0] && home[size_t(b)][1];
        }
        if (!every_bank_anywhere || rom.banks == 1) return;
        for (int b = 0; b < rom.banks; b++) {
            if (b == rom.banks - 1) {
                home[size_t(b)] = {false, true};
                continue;
            }
            const uint32_t nmi = rom_word(rom, b, 0xFFFA), reset = rom_word(rom, b, 0xFFFC);
            const bool high = nmi >= 0xC000 && reset >= 0xC000 && looks_like_code(b, nmi) &&
                              looks_like_code(b, reset);
            home[size_t(b)] = {!high, high};
        }
    }

    bool is_home(int bank, int half) const { return home[size_t(bank)][size_t(half)]; }

    recomp_function_t& function(int bank, int half) {
        recomp_function_t& f = functions[bank * 2 + half];
        f.bank = bank;
        f.half = half;
        return f;
    }

    const recomp_function_t* find(int bank, int half) const {
        auto it = functions.find(bank * 2 + half);
        return it == functions.end() ? nullptr : &it->second;
    }

    // Code continues at addr of bank without a label (straight-line flow).
    void follow(int bank, uint32_t addr) {
        if (addr <= 0xFFFF) work.emplace_back(bank, uint16_t(addr));
    }

    // An entry: control can arrive at addr of bank from elsewhere than the instruction
    // before it (a jump, a return, an interrupt, the run loop).
    void entry(int bank, uint32_t addr) {
        recomp_insn_t insn;
        if (!decode(rom, bank, addr, &insn)) return;
        function(bank, half_of(addr)).labels.insert(uint16_t(addr));
        work.emplace_back(bank, uint16_t(addr));
    }

    // An entry in whatever bank is mapped in addr's half at the time. When more than one
    // bank can be there (or `always_check`: the address itself is only a guess), a bank
    // counts only where the bytes look like code.
    void entry_any_bank(uint32_t addr, bool always_check = false) {
        if (addr < 0x8000 || addr > 0xFFFF) return;
        std::vector<int> banks;
        for (int b = 0; b < rom.banks; b++)
            if (is_home(b, half_of(addr))) banks.push_back(b);
        for (int b : banks)
            if ((banks.size() == 1 && !always_check) || looks_like_code(b, addr)) entry(b, addr);
    }

    // A transfer from code of `bank` at `from` to `to`: inside the half the bank is known.
    void transfer(int bank, uint32_t from, uint32_t to) {
        if (to < 0x8000 || to > 0xFFFF) return;
        if (half_of(to) == half_of(from)) entry(bank, to);
        else entry_any_bank(to);
    }

    bool is_padding(int bank, uint32_t addr) const {
        const uint8_t b = rom_byte(rom, bank, addr);
        int run = 1;
        for (uint32_t a = addr + 1; run < 16 && a <= 0xFFFF && half_of(a) == half_of(addr); a++, run++)
            if (rom_byte(rom, bank, a) != b) break;
        return run >= 16;
    }

    // Whether the first 64 instructions reachable from addr inside its half are official
    // ones, without three zero bytes (BRKs in zeroed data), running off the half's end or
    // a run of 16 identical one-byte instructions (padding). Real code passes; data and
    // padding almost never do (four bytes in ten are not official opcodes). Code already
    // found counts as code.
    bool looks_like_code(int bank, uint32_t start) const {
        // Most guesses fail here, before anything is looked up or allocated (found code
        // always decodes).
        recomp_insn_t first;
        if (!decode(rom, bank, start, &first)) return false;
        const int half = half_of(start);
        const recomp_function_t* known = find(bank, half);
        std::set<uint32_t> seen;
        std::vector<uint32_t> todo{start};
        while (!todo.empty()) {
            const uint32_t addr = todo.back();
            todo.pop_back();
            if (addr > 0xFFFF || half_of(addr) != half) return false;  // ran off the end
            if (!seen.insert(addr).second || (known && known->code.count(uint16_t(addr)))) continue;
            if (seen.size() > 64) return true;
            recomp_insn_t in;
            if (!decode(rom, bank, addr, &in)) return false;
            if (in.bytes[0] == 0x00 && rom_word(rom, bank, addr + 1) == 0) return false;  // zeroed data
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            if (op.length == 1 && is_padding(bank, addr)) return false;
            const uint32_t next = addr + op.length;
            auto inside = [&](uint32_t to) { if (to >= 0x8000 && half_of(to) == half) todo.push_back(to); };
            switch (op.flow) {
            case NES_FLOW_NEXT: todo.push_back(next); break;
            case NES_FLOW_BRANCH: inside(branch_target(in)); todo.push_back(next); break;
            case NES_FLOW_JUMP: inside(operand_word(in)); break;
            case NES_FLOW_CALL: inside(operand_word(in)); todo.push_back(next); break;
            default: break;
            }
        }
        return true;
    }

    void run() {
        while (!work.empty()) {
            auto [bank, addr] = work.back();
            work.pop_back();
            recomp_function_t& f = function(bank, half_of(addr));
            recomp_insn_t in;
            if (f.code.count(addr) || !decode(rom, bank, addr, &in)) continue;
            f.code[addr] = in;
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            const uint32_t next = uint32_t(addr) + op.length;
            switch (op.flow) {
            case NES_FLOW_NEXT:
                if (next <= 0xFFFF && half_of(next) != half_of(addr)) entry_any_bank(next);
                else follow(bank, next);
                // After a write that switches banks the code goes on in the new bank.
                if (may_write_mapper(in)) entry_any_bank(next);
                break;
            case NES_FLOW_BRANCH:
                transfer(bank, addr, branch_target(in));
                transfer(bank, addr, next);
                break;
            case NES_FLOW_JUMP: transfer(bank, addr, operand_word(in)); break;
            case NES_FLOW_CALL:
                transfer(bank, addr, operand_word(in));
                transfer(bank, addr, next);  // where the RTS comes back
                break;
            case NES_FLOW_BREAK: transfer(bank, addr, next + 1); break;  // where RTI returns
            default: break;  // returns and indirect jumps go through the dispatcher
            }
        }
    }

    // Words in the bytes that no instruction covers, in a bank's home half, that point into
    // that half at something that looks like code: jump tables, and entries that only code
    // copied to RAM knows. Returns how many entries that added.
    size_t scan_pointer_tables() {
        size_t added = 0;
        for (int bank = 0; bank < rom.banks; bank++) {
            for (int half = 0; half < 2; half++) {
                if (!is_home(bank, half)) continue;
                const uint32_t base = half_base(half);
                std::vector<uint8_t> covered(0x4001, 0);
                const recomp_function_t* f = find(bank, half);
                if (f)
                    for (const auto& [addr, in] : f->code)
                        for (int i = 0; i < nes_opcodes[in.bytes[0]].length; i++) covered[(addr & 0x3FFF) + i] = 1;
                for (uint32_t off = 0; off + 1 < 0x4000; off++) {
                    if (covered[off] || covered[off + 1]) continue;
                    const uint32_t target = rom_word(rom, bank, base + off);
                    if (target < base || target > base + 0x3FFF) continue;
                    if ((f && f->labels.count(uint16_t(target))) || !looks_like_code(bank, target)) continue;
                    entry(bank, target);
                    f = find(bank, half);  // the entry may have made the function
                    added++;
                }
            }
        }
        return added;
    }
};

// An instruction that a straight-line predecessor falls into must be labelled when the
// predecessor is not printed right before it (two decodings overlap).
void label_overlaps(recomp_function_t& f) {
    for (auto it = f.code.begin(); it != f.code.end(); ++it) {
        const uint32_t next = uint32_t(it->first) + nes_opcodes[it->second.bytes[0]].length;
        auto after = std::next(it);
        if (next <= 0xFFFF && f.code.count(uint16_t(next)) && (after == f.code.end() || after->first != next))
            f.labels.insert(uint16_t(next));
    }
}

}  // namespace

// ---- interface ----------------------------------------------------------------------

bool recomp_load_rom(const char* path, recomp_rom_t* rom, std::string* error) {
    char msg[256] = "";
    if (!nes_cart_load(path, msg, sizeof msg) || !nes_mapper_init(msg, sizeof msg)) {
        *error = msg;
        return false;
    }
    rom->path = path;
    rom->prg.assign(nes_cart_state.prg, nes_cart_state.prg + nes_cart_state.prg_size);
    rom->banks = int(nes_cart_state.prg_size / 16384);
    rom->mapper = nes_cart_state.mapper;
    rom->crc = nes_cart_state.prg_crc32;
    return true;
}

bool recomp_can_map(const recomp_rom_t& rom, int bank, int half) {
    const nes_board_t* board = nes_board(rom.mapper);
    if (!board || bank < 0 || bank >= rom.banks) return false;
    return board->prg_can_map(bank, rom.banks, half);
}

bool recomp_read_trace(const char* path, std::vector<uint32_t>* keys, std::string* error) {
    bool not_regular = false;
    FILE* f = nes_open_regular(path, "r", &not_regular);
    if (!f) {
        *error = not_regular ? std::string(path) + " is not a regular file" : std::string("cannot open ") + path;
        return false;
    }
    // Pieces of at most 63 characters, as the runtime reads its own file.
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        unsigned bank, addr;
        if (std::sscanf(line, "%x:%x", &bank, &addr) == 2) keys->push_back(bank << 16 | (addr & 0xFFFF));
    }
    std::fclose(f);
    return true;
}

std::string recomp_check_hooks(const recomp_rom_t& rom) {
    char msg[200];
    auto fits = [&](const char* what, int bank, uint16_t addr, recomp_insn_t* in) {
        if (bank >= rom.banks || addr < 0x8000 || !recomp_can_map(rom, bank, half_of(addr))) {
            std::snprintf(msg, sizeof msg, "%s at %02X:%04X: this ROM cannot map bank %d there", what,
                          bank, addr, bank);
            return false;
        }
        if (!decode(rom, bank, addr, in)) {
            std::snprintf(msg, sizeof msg, "%s at %02X:%04X: no instruction starts there", what, bank, addr);
            return false;
        }
        return true;
    };
    recomp_insn_t in;
    for (int32_t i = 0; i < nes_marker_count; i++) {
        const nes_marker_def& m = nes_marker_defs[i];
        const std::string what = std::string("marker \"") + m.name + "\"";
        if (!fits(what.c_str(), m.bank, m.address, &in)) return msg;
    }
    for (int32_t i = 0; i < nes_patch_count; i++) {
        const nes_patch_def& p = nes_patch_defs[i];
        const std::string what = "patch " + std::to_string(i);
        if (!fits(what.c_str(), p.bank, p.address, &in)) return msg;
        const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
        if (op.length != p.op_length || op.cycles != p.op_cycles) {
            std::snprintf(msg, sizeof msg,
                          "patch %d at %02X:%04X: the ROM has %s there (length %d, %d cycles), the "
                          "table says length %d, %d cycles",
                          int(i), p.bank, p.address, nes_mnemonic_names[op.mnemonic], op.length,
                          op.cycles, p.op_length, p.op_cycles);
            return msg;
        }
    }
    return "";
}

recomp_program_t recomp_analyse(const recomp_rom_t& rom, const std::vector<uint32_t>& trace) {
    recomp_program_t prog;
    explorer ex(rom);

    // Reset, NMI and IRQ of every bank at home at $C000 (the last bank is there at power-on).
    for (int b = 0; b < rom.banks; b++) {
        if (!ex.is_home(b, 1)) continue;
        for (uint32_t v = 0xFFFA; v < 0x10000; v += 2) ex.transfer(b, 0xFFFA, rom_word(rom, b, v));
    }
    // The first byte of a half is where bank-switched code is often entered.
    ex.entry_any_bank(0x8000, true);
    ex.entry_any_bank(0xC000, true);
    // A trace entry of a bank that can never be mapped where it says (a trace of another
    // ROM) would only make code that never runs.
    for (uint32_t key : trace) {
        const int bank = int(key >> 16);
        const uint32_t addr = key & 0xFFFF;
        if (addr >= 0x8000 && recomp_can_map(rom, bank, half_of(addr))) ex.entry(bank, addr);
    }

    prog.hooks_problem = recomp_check_hooks(rom);
    prog.hooks = prog.hooks_problem.empty();
    if (prog.hooks) {
        for (int32_t i = 0; i < nes_marker_count; i++)
            ex.entry(nes_marker_defs[i].bank, nes_marker_defs[i].address);
        for (int32_t i = 0; i < nes_patch_count; i++) {
            const nes_patch_def& p = nes_patch_defs[i];
            ex.entry(p.bank, p.address);
            if (p.kind == NES_PATCH_SKIP) ex.entry(p.bank, uint32_t(p.address) + p.op_length);
        }
    }
    ex.run();
    for (int pass = 0; pass < 3 && ex.scan_pointer_tables() > 0; pass++) ex.run();

    for (auto& [slot, f] : ex.functions) {
        if (f.code.empty()) continue;
        label_overlaps(f);
        prog.instructions += f.code.size();
        prog.functions.push_back(std::move(f));
    }
    return prog;
}
