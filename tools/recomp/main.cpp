// The static recompiler: turns an iNES ROM of any board the runtime runs (its table of
// boards, runtime/cart.h) into the C++ source of native bank functions and their table.
//
//   recomp [--trace FILE]... [--parts N] [--max-instructions N] ROM OUTDIR
//   recomp --stage CACHE [--trace FILE]... ROM
//
// OUTDIR (created when missing) receives recomp_table.cpp, recomp_part0.cpp .. recomp_part<N-1>.cpp (default 4)
// and rom.txt, one line naming the ROM and its PRG CRC-32. The code is spread evenly over
// as many parts as its size calls for, so that a multi-core build compiles them side by
// side, and holds at most --max-instructions instructions (default 131072); what is left
// out runs in the interpreter. Trace files are the runtime's --trace output: every
// bank:address where the interpreter had to start a block becomes an entry, so a rebuild
// with a trace runs those blocks natively.
//
// --stage puts the ROM and the trace entries into the build cache (cache.h) and prints the
// key of their folder: the build generates from that copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis.h"
#include "cache.h"
#include "emit.h"

// The core library wants a frame callback; nothing runs here.
void nes_frame_callback() {}

namespace {

int usage() {
    std::fputs("usage: recomp [--trace FILE]... [--parts N] [--max-instructions N] ROM OUTDIR\n"
               "       recomp --stage CACHE [--trace FILE]... ROM\n",
               stderr);
    return 2;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "recomp: error: %s\n", error.c_str());
    return 1;
}

// A whole decimal number in [low, high], else -1.
long number(const char* text, long low, long high) {
    char* end;
    const long v = std::strtol(text, &end, 10);
    return *text && !*end && v >= low && v <= high ? v : -1;
}

int stage(const char* cache, const std::vector<const char*>& traces, const char* rom_path) {
    recomp_stage_result r;
    std::string error;
    if (!recomp_stage(cache, rom_path, traces, &r, &error)) return fail(error);
    for (const std::string& note : r.notes) std::fprintf(stderr, "recomp: %s\n", note.c_str());
    std::printf("%s\n", r.key.c_str());
    return 0;
}

int generate(const std::vector<const char*>& traces, const recomp_emit_options& options, const char* rom_path,
             const std::string& dir) {
    recomp_rom_t rom;
    std::string error;
    if (!recomp_load_rom(rom_path, &rom, &error)) return fail(error);
    std::vector<uint32_t> entries;
    for (const char* t : traces)
        if (!recomp_read_trace(t, &entries, &error)) return fail(error);

    const recomp_program_t prog = recomp_analyse(rom, entries);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir + ": " + ec.message());
    recomp_emit_result written;
    if (!recomp_emit(rom, prog, dir, options, &written, &error)) return fail(error);
    char line[512];
    std::snprintf(line, sizeof line, "%s (PRG CRC32 %08X)", rom_path, unsigned(rom.crc));
    // Like the code, written only when it changes: a run that makes the same files leaves
    // every one as it was, so that the build sees nothing to do after it.
    if (!recomp_write_file_if_changed(dir + "/rom.txt", std::string(line) + "\n", &error)) return fail(error);
    std::printf("recomp: %s: mapper %d, %d PRG banks, %zu functions, %zu instructions in %d parts, "
                "%zu trace entries\n",
                line, rom.mapper, rom.banks, prog.functions.size(), written.instructions, written.parts_used,
                entries.size());
    if (written.left_out)
        std::printf("recomp: the code is limited to %zu instructions, so that it compiles in bounded time "
                    "and memory: %zu more found are left to the interpreter\n",
                    options.max_instructions, written.left_out);
    if (!prog.hooks)
        std::printf("recomp: the game tables do not fit this ROM, so no cheats or markers are compiled in: %s\n",
                    prog.hooks_problem.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> traces;
    std::vector<const char*> args;
    const char* cache = nullptr;
    recomp_emit_options options;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const bool has_value = i + 1 < argc;
        if (options_done || argv[i][0] != '-' || !argv[i][1]) args.push_back(argv[i]);
        else if (!std::strcmp(argv[i], "--")) options_done = true;
        else if (!std::strcmp(argv[i], "--trace") && has_value) traces.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--stage") && has_value) cache = argv[++i];
        else if (!std::strcmp(argv[i], "--parts") && has_value) {
            options.parts = int(number(argv[++i], 1, 64));
            if (options.parts < 0) return usage();
        } else if (!std::strcmp(argv[i], "--max-instructions") && has_value) {
            const long n = number(argv[++i], 0, 1L << 24);
            if (n < 0) return usage();
            options.max_instructions = size_t(n);
        } else {
            return usage();
        }
    }
    if (cache) return args.size() == 1 ? stage(cache, traces, args[0]) : usage();
    return args.size() == 2 ? generate(traces, options, args[0], args[1]) : usage();
}
