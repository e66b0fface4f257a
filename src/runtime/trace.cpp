// Trace of interpreted block entries, the RAM watch, and the trace file written at exit.
//
// The trace feeds the offline recompiler: every bank:address where the interpreter had to
// start a block inside PRG ROM is kept in a fixed open-addressing set and merged at exit
// into a sorted text file, so repeated runs accumulate coverage. The file is replaced
// only once the new one is complete, so a failed write keeps every old entry.
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"
#include "machine.h"
#include "ppu.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

constexpr uint32_t trace_slots = 1u << 20;
constexpr uint32_t trace_mask = trace_slots - 1;
constexpr uint32_t trace_used_bit = 0x80000000u;
// One slot always stays empty so that a probe for a missing key ends. Execution cannot
// get near this (8 banks x 32 KiB of addresses); only a crafted trace file can.
constexpr uint32_t trace_capacity = trace_slots - 1;

// 2^20 slots of key | $80000000 (0 = empty); null while no trace is collected. Kept
// after shutdown; a new power-on replaces it.
static uint32_t* trace_set;
static uint32_t trace_count;
static uint64_t trace_dropped;  // new entries refused because the set was full
static const char* trace_path;

static const char* const trace_header =
    "# Block entry points executed by the interpreter (bank:address).\n";

// ---- the set ------------------------------------------------------------------------

bool trace_begin(const char* path) {
    std::free(trace_set);
    trace_set = nullptr;
    trace_count = 0;
    trace_dropped = 0;
    trace_path = path;
    if (!path) return false;
    trace_set = static_cast<uint32_t*>(std::calloc(trace_slots, sizeof(uint32_t)));
    if (!trace_set)
        std::fprintf(stderr, "zozar: not enough memory for the trace, %s will not be written\n", path);
    return trace_set != nullptr;
}

void trace_insert(uint32_t key) {
    // The marker bit shares the slot with the key, so keys keep 31 bits; a bank that large
    // only comes from a cartridge far beyond the supported sizes.
    key &= ~trace_used_bit;
    uint32_t slot = (key * 489905u) & trace_mask;
    for (;;) {
        uint32_t s = trace_set[slot];
        if (s == (key | trace_used_bit)) return;
        if (s == 0) break;
        slot = (slot + 1) & trace_mask;
    }
    if (trace_count >= trace_capacity) {
        trace_dropped++;
        return;
    }
    trace_set[slot] = key | trace_used_bit;
    trace_count++;
    nes_stats_state.unique_blocks++;
}

int cmp_u32(const void* a, const void* b) {
    uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x > y ? 1 : x < y ? -1 : 0;
}

// ---- the file -------------------------------------------------------------------------

// One hexadecimal number as "%x" reads it (leading blanks, an optional 0x prefix); false
// when there are no digits. Values too large for 64 bits come out as the largest one.
static bool read_hex(const char* text, unsigned long long* value, char** end) {
    *value = std::strtoull(text, end, 16);
    return *end != text;
}

// A piece "bank:address" is an entry when the bank fits a byte and the address lies in
// PRG ROM ($8000-$FFFF), the only places a block entry can be recorded from.
static bool parse_entry(const char* piece, uint32_t* key) {
    unsigned long long bank, addr;
    char* end;
    if (!read_hex(piece, &bank, &end) || *end != ':' || !read_hex(end + 1, &addr, &end)) return false;
    if (bank > 0xFF || addr < 0x8000 || addr > 0xFFFF) return false;
    *key = static_cast<uint32_t>(bank << 16 | addr);
    return true;
}

// Lines are read in pieces of at most 63 characters; each piece that holds an entry
// contributes it, everything else (the header) is skipped.
static void merge_file(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    char line[64];
    uint32_t key;
    while (std::fgets(line, sizeof line, f))
        if (parse_entry(line, &key)) trace_insert(key);
    std::fclose(f);
}

static bool write_entries(FILE* f, const uint32_t* keys, size_t n) {
    bool ok = std::fputs(trace_header, f) >= 0;
    for (size_t i = 0; ok && i < n; i++)
        ok = std::fprintf(f, "%02X:%04X\n", keys[i] >> 16, keys[i] & 0xFFFF) > 0;
    return ok;
}

bool nes_shutdown() {
    if (!trace_path) return true;
    if (!trace_set) return false;  // reported at power-on
    merge_file(trace_path);
    if (trace_dropped != 0) {
        std::fprintf(stderr, "zozar: the trace holds at most %u entries; %llu were left out of %s\n",
                     trace_capacity, static_cast<unsigned long long>(trace_dropped), trace_path);
    }

    uint32_t* keys = static_cast<uint32_t*>(std::malloc(trace_slots * sizeof(uint32_t)));
    if (!keys) {
        // Rewriting would lose the old entries; keep the file as it was.
        std::fprintf(stderr, "zozar: not enough memory to sort the trace, %s left unchanged\n",
                     trace_path);
        return false;
    }
    size_t n = 0;
    for (uint32_t i = 0; i < trace_slots; i++)
        if (trace_set[i]) keys[n++] = trace_set[i] & ~trace_used_bit;
    std::qsort(keys, n, sizeof(uint32_t), cmp_u32);

    nes_file_replace out;
    bool ok = nes_replace_open(&out, trace_path);
    if (ok) ok = nes_replace_commit(&out, trace_path, write_entries(out.file, keys, n));
    std::free(keys);
    if (!ok)
        std::fprintf(stderr, "error: cannot write trace file %s: %s\n", trace_path, std::strerror(out.error));
    return ok;
}

// ---- the watch ----------------------------------------------------------------------

void watch_block(int32_t watch_addr) {
    nes_cpu_t* cpu = &nes_cpu_state;
    const uint8_t* byte = &nes_bus_state.ram[watch_addr & 0x7FF];
    int r;
    do {
        const uint16_t pc = cpu->pc;
        const int32_t bank = nes_bus_state.prg_bank[(pc >> 14) & 1];
        const uint8_t before = *byte;
        nes_stats_state.interpreted_instructions++;
        r = interp_step();
        if (*byte != before) {
            std::fprintf(stderr, "watch $%04X: %02X -> %02X by %02X:%04X (frame %llu)\n",
                         static_cast<unsigned>(watch_addr), before, *byte, static_cast<unsigned>(bank),
                         pc, static_cast<unsigned long long>(nes_ppu_frame_count()));
        }
    } while (r == 0 && cpu->safe_point == 0);
}
