// Trace of interpreted block entries, the RAM watch, and the trace file written at exit.
//
// The trace feeds the offline recompiler: every bank:address where the interpreter had to
// start a block inside PRG ROM is kept in a fixed open-addressing set and merged at exit
// into a sorted text file, so repeated runs accumulate coverage.
#include "trace.h"

#include <cstdio>
#include <cstdlib>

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

uint32_t* trace_set;  // kept after shutdown; a new power-on replaces it

static uint32_t trace_count;
static const char* trace_path;

static const char* const trace_header =
    "# Block entry points executed by the interpreter (bank:address).\n";

// ---- the set ------------------------------------------------------------------------

void trace_begin(const char* path) {
    std::free(trace_set);
    trace_set = nullptr;
    trace_count = 0;
    trace_path = path;
    if (!path) return;
    trace_set = static_cast<uint32_t*>(std::calloc(trace_slots, sizeof(uint32_t)));
    if (!trace_set)
        std::fprintf(stderr, "zozar: not enough memory for the trace, %s will not be written\n", path);
}

void trace_insert(uint32_t key) {
    // The marker bit shares the slot with the key, so keys keep 31 bits; a bank that large
    // only comes from a hand-written file.
    key &= ~trace_used_bit;
    if (trace_count >= trace_capacity) return;
    uint32_t slot = (key * 489905u) & trace_mask;
    for (;;) {
        uint32_t s = trace_set[slot];
        if (s == (key | trace_used_bit)) return;
        if (s == 0) break;
        slot = (slot + 1) & trace_mask;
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

// Lines are read in pieces of at most 63 characters; each piece that holds
// "hex:hex" contributes one entry, everything else (the header) is skipped.
static void merge_file(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        unsigned bank, addr;
        if (std::sscanf(line, "%x:%x", &bank, &addr) == 2) trace_insert(bank << 16 | addr);
    }
    std::fclose(f);
}

void nes_shutdown() {
    if (!trace_set || !trace_path) return;
    merge_file(trace_path);

    uint32_t* keys = static_cast<uint32_t*>(std::malloc(trace_slots * sizeof(uint32_t)));
    if (!keys) {
        // Rewriting would lose the old entries; keep the file as it was.
        std::fprintf(stderr, "zozar: not enough memory to sort the trace, %s left unchanged\n",
                     trace_path);
        return;
    }
    size_t n = 0;
    for (uint32_t i = 0; i < trace_slots; i++)
        if (trace_set[i]) keys[n++] = trace_set[i] & ~trace_used_bit;
    std::qsort(keys, n, sizeof(uint32_t), cmp_u32);

    if (FILE* f = std::fopen(trace_path, "w")) {
        std::fputs(trace_header, f);
        for (size_t i = 0; i < n; i++) std::fprintf(f, "%02X:%04X\n", keys[i] >> 16, keys[i] & 0xFFFF);
        std::fclose(f);
    }
    std::free(keys);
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
