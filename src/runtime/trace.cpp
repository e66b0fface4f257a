// Trace of interpreted block entries, the RAM watch, and the trace file written at exit.
//
// The trace feeds the offline recompiler: every bank:address where the interpreter had to
// start a block inside PRG ROM is kept in a fixed open-addressing set, and at exit merged
// with the entries the file already holds into a sorted text file, so repeated runs
// accumulate coverage. The file is replaced only once the new one is complete, and never
// loses an entry it held: a file that cannot be read is left as it was.
#include "trace.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"
#include "machine.h"
#include "ppu.h"
#include "regular_file.h"
#include "run.h"

// ---- data ---------------------------------------------------------------------------

constexpr uint32_t trace_slots = 1u << 20;
constexpr uint32_t trace_mask = trace_slots - 1;
constexpr uint32_t trace_used_bit = 0x80000000u;
// A run records at most three quarters of the slots, so that probing for a key that is
// not there stays short. Execution of this game reaches at most 262,144 keys (8 banks x
// 32 KiB of addresses); only a large ROM run for long could fill the set.
constexpr uint32_t trace_capacity = trace_slots / 4 * 3;

// 2^20 slots of key | $80000000 (0 = empty); null while no trace is collected. Kept
// after shutdown; a new power-on replaces it.
static uint32_t* trace_set;
static uint32_t trace_count;
static uint64_t trace_dropped;  // new entries refused because the set was full
static const char* trace_path;

static const char* const trace_header =
    "# Block entry points executed by the interpreter (bank:address).\n";

// Every key the file can hold (bank $00-$FF, address $8000-$FFFF) has one bit in the
// merge at exit, 1 MiB in all: however large the old file, merging it takes one pass and
// keeps each of its entries.
constexpr uint32_t file_keys = 256u << 15;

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

// ---- the merge ----------------------------------------------------------------------

// This run's entries and the file's: keys the file can hold as bits in key order, others
// (a bank beyond $FF, from a cartridge that large) in a sorted list after them.
struct trace_merge {
    uint64_t* bits;  // file_keys bits
    uint32_t* wide;
    size_t wide_count;
};

static bool in_file_range(uint32_t key) { return (key >> 16) <= 0xFF && (key & 0xFFFF) >= 0x8000; }
static uint32_t bit_of(uint32_t key) { return (key >> 16) << 15 | (key & 0x7FFF); }
static uint32_t key_of(uint32_t bit) { return (bit >> 15) << 16 | 0x8000 | (bit & 0x7FFF); }

// Sets the key's bit; true when it was clear.
static bool add_bit(trace_merge* m, uint32_t key) {
    uint64_t& word = m->bits[bit_of(key) / 64];
    const uint64_t mask = uint64_t{1} << (bit_of(key) % 64);
    const bool added = (word & mask) == 0;
    word |= mask;
    return added;
}

// False when there is no memory for it.
static bool collect_run(trace_merge* m) {
    m->bits = static_cast<uint64_t*>(std::calloc(file_keys / 64, sizeof(uint64_t)));
    m->wide = nullptr;
    m->wide_count = 0;
    size_t wide = 0;
    for (uint32_t i = 0; i < trace_slots; i++)
        wide += trace_set[i] && !in_file_range(trace_set[i] & ~trace_used_bit);
    if (wide) m->wide = static_cast<uint32_t*>(std::malloc(wide * sizeof(uint32_t)));
    if (!m->bits || (wide && !m->wide)) return false;
    for (uint32_t i = 0; i < trace_slots; i++) {
        if (!trace_set[i]) continue;
        const uint32_t key = trace_set[i] & ~trace_used_bit;
        if (in_file_range(key))
            add_bit(m, key);
        else
            m->wide[m->wide_count++] = key;
    }
    if (m->wide_count) std::qsort(m->wide, m->wide_count, sizeof(uint32_t), cmp_u32);
    return true;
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

// Adds the file's entries (new ones count in unique_blocks). Lines are read in pieces of
// at most 63 characters; each piece that holds an entry contributes it, everything else
// (the header) is skipped. A missing file, or one that is no regular file (a FIFO would
// block, /dev/zero never end), adds nothing. False, with errno set, when the file is there
// but cannot be read whole: rewriting it then would lose entries.
static bool merge_file(trace_merge* m, const char* path) {
    bool not_regular;
    FILE* f = nes_open_regular(path, "r", &not_regular);
    if (!f) return not_regular || errno == ENOENT;
    char line[64];
    uint32_t key;
    while (std::fgets(line, sizeof line, f))
        if (parse_entry(line, &key) && add_bit(m, key)) nes_stats_state.unique_blocks++;
    const bool read_whole = !std::ferror(f);
    const int error = errno;
    std::fclose(f);
    errno = error;
    return read_whole;
}

static bool write_entries(FILE* f, const trace_merge& m) {
    bool ok = std::fputs(trace_header, f) >= 0;
    for (uint32_t w = 0; ok && w < file_keys / 64; w++) {
        for (uint64_t bits = m.bits[w]; ok && bits; bits &= bits - 1) {
            const uint32_t key = key_of(w * 64 + uint32_t(std::countr_zero(bits)));
            ok = std::fprintf(f, "%02X:%04X\n", key >> 16, key & 0xFFFF) > 0;
        }
    }
    for (size_t i = 0; ok && i < m.wide_count; i++)
        ok = std::fprintf(f, "%02X:%04X\n", m.wide[i] >> 16, m.wide[i] & 0xFFFF) > 0;
    return ok;
}

static bool write_file(const trace_merge& m) {
    nes_file_replace out;
    bool ok = nes_replace_open(&out, trace_path);
    if (ok) ok = nes_replace_commit(&out, trace_path, write_entries(out.file, m));
    if (!ok)
        std::fprintf(stderr, "error: cannot write trace file %s: %s\n", trace_path, std::strerror(out.error));
    return ok;
}

bool nes_shutdown() {
    if (!trace_path) return true;
    if (!trace_set) return false;  // reported at power-on
    if (trace_dropped != 0) {
        std::fprintf(stderr, "zozar: the trace records at most %u entries in a run; %llu more were left out of %s\n",
                     trace_capacity, static_cast<unsigned long long>(trace_dropped), trace_path);
    }
    trace_merge m;
    bool ok = collect_run(&m);
    if (!ok) {
        // Rewriting would lose the old entries; keep the file as it was.
        std::fprintf(stderr, "zozar: not enough memory to merge the trace, %s left unchanged\n", trace_path);
    } else if (!(ok = merge_file(&m, trace_path))) {
        std::fprintf(stderr, "error: cannot read trace file %s: %s; it is left unchanged\n", trace_path,
                     std::strerror(errno));
    } else {
        ok = write_file(m);
    }
    std::free(m.bits);
    std::free(m.wide);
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
