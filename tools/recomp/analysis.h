// What the static recompiler knows about a ROM before it writes any code: which bank can
// be mapped in which 16 KiB half, where code starts, which instructions follow from there,
// and whether the game tables' hooks fit this ROM.
//
// Code is found by following control flow from known entries: the vectors, the block
// entries of trace files, the marker and patch addresses of the game tables, and
// everything reached from those inside the same half (branches, JMP, JSR and the
// instruction after it, the instruction after a BRK). A transfer into the other half
// cannot know which bank will be mapped there, so its target becomes an entry in every
// bank the mapper could put there, where the bytes look like code; so do the first byte of
// each half, the instruction after a write that may switch banks, and words in data that
// point at code (jump tables). Such a guess costs only code size: generated code at an
// address does exactly what the interpreter would do with the bytes that are there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// ---- data ---------------------------------------------------------------------------

struct recomp_rom_t {
    std::string path;
    std::vector<uint8_t> prg;
    int banks = 0;     // 16 KiB PRG banks
    int mapper = 0;
    uint32_t crc = 0;  // PRG CRC-32
};

struct recomp_insn_t {
    uint16_t addr;
    uint8_t bytes[3];  // opcode and operands (unused bytes 0)
};

// One generated function: the code of one bank in one half.
struct recomp_function_t {
    int bank = 0;
    int half = 0;                                // 0: $8000-$BFFF, 1: $C000-$FFFF
    std::map<uint16_t, recomp_insn_t> code;      // decoded instructions by address
    std::set<uint16_t> labels;                   // where dispatch and jumps can arrive
};

struct recomp_program_t {
    std::vector<recomp_function_t> functions;    // by bank, then half
    bool hooks = false;                          // the game tables' hooks are compiled in
    std::string hooks_problem;                   // why they are not
    size_t instructions = 0;
};

// ---- interface ----------------------------------------------------------------------

// Loads the iNES file with the runtime's loader (so the CRC is the one the host checks). A
// ROM whose board is not in the runtime's table (cart.h) is an error, as it is for the game.
bool recomp_load_rom(const char* path, recomp_rom_t* rom, std::string* error);

// Whether the ROM's board can ever show `bank` in `half`: the rule of its row in the
// runtime's table of boards; never, for a mapper that has no row.
bool recomp_can_map(const recomp_rom_t& rom, int bank, int half);

// Reads trace lines "bank:address" (the runtime's trace file) into keys (bank << 16 | addr).
bool recomp_read_trace(const char* path, std::vector<uint32_t>* keys, std::string* error);

// Checks every marker and patch row of the game tables against the ROM: an official
// instruction starts at the address in a bank the mapper can show there, and for patches
// its length and base cycles are the row's. Returns "" when all fit, else the first misfit.
std::string recomp_check_hooks(const recomp_rom_t& rom);

// Finds the code of every bank half.
recomp_program_t recomp_analyse(const recomp_rom_t& rom, const std::vector<uint32_t>& trace);
