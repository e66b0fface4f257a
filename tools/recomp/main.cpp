// The static recompiler: turns an iNES ROM (mappers 0-3) into the C++ source of native
// bank functions and their table.
//
//   recomp [--trace FILE]... [--parts N] ROM OUTDIR
//
// OUTDIR receives recomp_table.cpp, recomp_part0.cpp .. recomp_part<N-1>.cpp (default 4
// parts, so that a multi-core build compiles them side by side) and rom.txt, one line
// naming the ROM and its PRG CRC-32. Trace files are the runtime's --trace output: every
// bank:address where the interpreter had to start a block becomes an entry, so a rebuild
// with a trace runs those blocks natively.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis.h"
#include "emit.h"

// The core library wants a frame callback; nothing runs here.
void nes_frame_callback() {}

static int usage() {
    std::fputs("usage: recomp [--trace FILE]... [--parts N] ROM OUTDIR\n", stderr);
    return 2;
}

int main(int argc, char** argv) {
    std::vector<const char*> traces;
    std::vector<const char*> args;
    int parts = 4;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--trace") && i + 1 < argc) traces.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--parts") && i + 1 < argc) parts = std::atoi(argv[++i]);
        else if (argv[i][0] == '-' && argv[i][1]) return usage();
        else args.push_back(argv[i]);
    }
    if (args.size() != 2 || parts < 1 || parts > 64) return usage();
    const char* rom_path = args[0];
    const std::string dir = args[1];

    recomp_rom_t rom;
    std::string error;
    if (!recomp_load_rom(rom_path, &rom, &error)) {
        std::fprintf(stderr, "recomp: error: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint32_t> entries;
    for (const char* t : traces) {
        if (!recomp_read_trace(t, &entries, &error)) {
            std::fprintf(stderr, "recomp: error: %s\n", error.c_str());
            return 1;
        }
    }

    const recomp_program_t prog = recomp_analyse(rom, entries);
    if (!recomp_emit(rom, prog, dir, parts, &error)) {
        std::fprintf(stderr, "recomp: error: %s\n", error.c_str());
        return 1;
    }
    char line[512];
    std::snprintf(line, sizeof line, "%s (PRG CRC32 %08X)", rom_path, unsigned(rom.crc));
    FILE* f = std::fopen((dir + "/rom.txt").c_str(), "w");
    if (f) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
    std::printf("recomp: %s: mapper %d, %d PRG banks, %zu functions, %zu instructions, %zu trace entries\n",
                line, rom.mapper, rom.banks, prog.functions.size(), prog.instructions, entries.size());
    if (!prog.hooks)
        std::printf("recomp: the game tables do not fit this ROM, so no cheats or markers are compiled in: %s\n",
                    prog.hooks_problem.c_str());
    return 0;
}
