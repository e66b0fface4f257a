// iNES / NES 2.0 loading, CRC-32, and the table of the boards the machine runs with each
// board's mapping rules.
#include "cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine.h"
#include "regular_file.h"

// Loads a cartridge image into heap buffers and maps banks of it into the CPU and PPU windows held
// in nes_bus_state. nes_cart_load fills nes_cart_state; nes_mapper_init must follow a successful
// load, since it divides by the bank counts and points the windows into the new buffers. After
// that, mapper writes move only window pointers, bank numbers and mirroring, and copy no ROM data.
// Another load frees the buffers those windows point into, so they must be set again before use.
nes_cart_t nes_cart_state;

// The registers of the board in use (MMC1's; zero for the others).
static nes_mapper_regs_t regs;

// The board nes_mapper_init set up; null before, after a failed one and after a new load.
static const nes_board_t* active;

nes_mapper_regs_t* nes_mapper_state(uint64_t* size) {
    *size = sizeof(regs);
    return &regs;
}

bool nes_mapper_state_valid(const nes_mapper_regs_t& m) {
    return m.shift_count <= 4 && (m.shift >> m.shift_count) == 0;
}

// ---- CRC-32 (IEEE 802.3 / zlib) -------------------------------------------------------

struct crc_table {
    uint32_t entry[256];
};
static constexpr crc_table make_crc_table() {
    crc_table t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}
static constexpr crc_table CRC = make_crc_table();

uint32_t nes_crc32(const uint8_t* data, uint64_t length) {
    uint32_t c = 0xFFFFFFFFu;
    // The table folds in one byte per step, low bit first. With length 0 the two inversions cancel
    // and the result is 0.
    for (uint64_t i = 0; i < length; i++) c = CRC.entry[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- loading ----------------------------------------------------------------------------

int32_t nes_ines_mapper(const uint8_t* h) {
    int32_t mapper = (h[7] & 0xF0) | (h[6] >> 4);
    if ((h[7] & 0x0C) == 0x08) mapper |= (h[8] & 0x0F) << 8;  // NES 2.0: 12 bits
    return mapper;
}

bool nes_cart_load(const char* path, char* msg, uint64_t msg_size) {
    nes_cart_t& c = nes_cart_state;
    active = nullptr;
    std::free(c.prg);
    std::free(c.chr);
    c.prg = nullptr;
    c.chr = nullptr;
    c.prg_size = c.chr_size = 0;

    // Only a regular file: a FIFO would block the reads, /dev/zero would never end.
    bool not_regular = false;
    FILE* f = nes_open_regular(path, "rb", &not_regular);
    if (!f) {
        std::snprintf(msg, msg_size, not_regular ? "%s is not a regular file" : "cannot open %s", path);
        return false;
    }
    uint8_t h[16];
    if (std::fread(h, 1, 16, f) != 16 || std::memcmp(h, "NES\x1A", 4) != 0) {
        std::fclose(f);
        std::snprintf(msg, msg_size, "%s is not an iNES ROM", path);
        return false;
    }

    uint64_t prg_size = uint64_t{h[4]} * 16384;
    uint64_t chr_size = uint64_t{h[5]} * 8192;
    c.mapper = nes_ines_mapper(h);
    if ((h[7] & 0x0C) == 0x08) {  // NES 2.0: high nibbles of byte 9 extend the bank counts
        c.pal = (h[12] & 3) == 1;
        chr_size |= uint64_t{static_cast<uint8_t>(h[9] >> 4)} << 21;
        prg_size |= uint64_t{h[9] & 0x0Fu} << 22;
    } else {
        c.pal = h[9] & 1;
    }
    c.mirroring = (h[6] & 1) ? NES_MIRROR_VERTICAL : NES_MIRROR_HORIZONTAL;
    bool trainer = h[6] & 4;

    c.prg_size = prg_size;
    c.chr_is_ram = chr_size == 0;
    c.chr_size = chr_size ? chr_size : 8192;
    if (prg_size == 0) {
        std::fclose(f);
        std::snprintf(msg, msg_size, "%s is truncated", path);
        return false;
    }
    c.prg = static_cast<uint8_t*>(std::malloc(c.prg_size));
    c.chr = static_cast<uint8_t*>(std::calloc(1, c.chr_size));
    if (!c.prg || !c.chr) {  // a header can ask for more than the machine has
        std::fclose(f);
        std::snprintf(msg, msg_size, "%s is truncated", path);
        return false;
    }

    bool complete = !trainer || std::fseek(f, 512, SEEK_CUR) == 0;
    complete = complete && std::fread(c.prg, 1, c.prg_size, f) == c.prg_size;
    if (complete && !c.chr_is_ram) complete = std::fread(c.chr, 1, c.chr_size, f) == c.chr_size;
    std::fclose(f);
    if (!complete) {
        std::snprintf(msg, msg_size, "%s is truncated", path);
        return false;
    }
    c.prg_crc32 = nes_crc32(c.prg, c.prg_size);
    return true;
}

// ---- mapping --------------------------------------------------------------------------

static uint64_t prg_banks() { return nes_cart_state.prg_size / 16384; }  // n
static uint64_t chr_banks() { return nes_cart_state.chr_size / 4096; }   // m, 4 KiB banks

// The caller reduces bank modulo the bank count; nothing is checked here. For h = 1 and bank 3,
// windows 2 and 3 start at offsets 49152 and 57344.
static void set_prg_half(int h, uint64_t bank) {
    nes_bus_state.prg_bank[h] = static_cast<int32_t>(bank);
    nes_bus_state.prg_window[2 * h] = nes_cart_state.prg + bank * 16384;
    nes_bus_state.prg_window[2 * h + 1] = nes_bus_state.prg_window[2 * h] + 8192;
}

static void set_chr_half(int h, uint64_t bank) {
    for (int k = 0; k < 4; k++)
        nes_bus_state.chr_window[4 * h + k] = nes_cart_state.chr + bank * 4096 + k * 1024;
}

// ---- the boards -----------------------------------------------------------------------
// Each board's rules: what a CPU write to $8000-$FFFF does to the windows, and where its
// PRG banks can ever be (which the static recompiler reads). Rows of the table below.

// PRG that never moves: bank 0 at $8000, the last bank at $C000 (one bank of 16 KiB in both).
static bool prg_fixed(int bank, int banks, int half) { return bank == (half == 0 ? 0 : banks - 1); }

// NROM (0): no registers; writes are ignored.

// MMC1 (1): a serial shift register fills one of four registers; any bank in either half.
static void mmc1_apply() {
    // Control bits 0-1: one-screen lower, one-screen upper, vertical, horizontal.
    static const int32_t mirroring[4] = {NES_MIRROR_SINGLE_0, NES_MIRROR_SINGLE_1, NES_MIRROR_VERTICAL,
                                         NES_MIRROR_HORIZONTAL};
    uint64_t n = prg_banks(), m = chr_banks();
    nes_bus_state.mirroring = mirroring[regs.control & 3];
    uint64_t p = regs.prg_reg & 0x0F;  // bit 4 (PRG-RAM enable on some boards) is ignored
    switch ((regs.control >> 2) & 3) {
    case 0:
    case 1:  // 32 KiB
        set_prg_half(0, (p & ~1ull) % n);
        set_prg_half(1, (p | 1) % n);
        break;
    case 2:  // first bank fixed at $8000
        set_prg_half(0, 0);
        set_prg_half(1, p % n);
        break;
    default:  // last bank fixed at $C000
        set_prg_half(0, p % n);
        set_prg_half(1, (n - 1) % n);
        break;
    }
    if (regs.control & 0x10) {
        set_chr_half(0, regs.chr0 % m);
        set_chr_half(1, regs.chr1 % m);
    } else {
        uint64_t b = regs.chr0 & ~1u;
        set_chr_half(0, b % m);
        set_chr_half(1, (b + 1) % m);
    }
}

static void mmc1_init() {
    regs.control = 0x0C;
    regs.last_write_cycle = ~0ull;
    mmc1_apply();
}

static void mmc1_write(uint16_t addr, uint8_t value) {
    uint64_t now = nes_cpu_state.cycles;
    bool same_cycle = now == regs.last_write_cycle;  // second write of a read-modify-write
    regs.last_write_cycle = now;
    if (same_cycle) return;
    if (value & 0x80) {
        regs.shift = 0;
        regs.shift_count = 0;
        regs.control |= 0x0C;
        mmc1_apply();
        return;
    }
    regs.shift |= static_cast<uint8_t>((value & 1) << regs.shift_count);
    if (++regs.shift_count < 5) return;
    switch ((addr >> 13) & 3) {
    case 0: regs.control = regs.shift; break;
    case 1: regs.chr0 = regs.shift; break;
    case 2: regs.chr1 = regs.shift; break;
    default: regs.prg_reg = regs.shift; break;
    }
    regs.shift = 0;
    regs.shift_count = 0;
    mmc1_apply();
}

static bool prg_anywhere(int, int, int) { return true; }

// UxROM (2): the value (all 8 bits, no bus conflict) picks the bank at $8000; the last
// bank stays at $C000.
static void uxrom_write(uint16_t, uint8_t value) { set_prg_half(0, value % prg_banks()); }

static bool uxrom_prg(int bank, int banks, int half) { return half == 0 || bank == banks - 1; }

// CNROM (3): the value picks the 8 KiB of CHR; PRG never moves.
static void cnrom_write(uint16_t addr, uint8_t value) {
    // Bus conflict: the ROM drives the bus too, so the written value is ANDed with it.
    uint8_t v = value & nes_bus_state.prg_window[(addr >> 13) & 3][addr & 0x1FFF];
    uint64_t m = chr_banks();
    set_chr_half(0, (2u * v) % m);
    set_chr_half(1, (2u * v + 1) % m);
}

static constexpr nes_board_t BOARDS[] = {
    {0, "NROM", nullptr, nullptr, prg_fixed},
    {1, "MMC1", mmc1_init, mmc1_write, prg_anywhere},
    {2, "UxROM", nullptr, uxrom_write, uxrom_prg},
    {3, "CNROM", nullptr, cnrom_write, prg_fixed},
};

// Every row names its board and its PRG rule, in ascending mapper order (the summary's
// ranges rely on it).
static constexpr bool rows_complete() {
    for (size_t i = 0; i < sizeof BOARDS / sizeof BOARDS[0]; i++) {
        if (!BOARDS[i].name || !BOARDS[i].prg_can_map) return false;
        if (i > 0 && BOARDS[i].mapper <= BOARDS[i - 1].mapper) return false;
    }
    return true;
}
static_assert(rows_complete());

const nes_board_t* const nes_boards = BOARDS;
const int32_t nes_board_count = sizeof BOARDS / sizeof BOARDS[0];

// ---- the board in use ------------------------------------------------------------------

const nes_board_t* nes_board(int32_t mapper) {
    for (const nes_board_t& b : BOARDS)
        if (b.mapper == mapper) return &b;
    return nullptr;
}

bool nes_mapper_supported(int32_t mapper) { return nes_board(mapper) != nullptr; }

void nes_board_summary(const nes_board_t* boards, int32_t count, char* out, uint64_t size) {
    std::string numbers, names;
    for (int32_t i = 0; i < count; i++) {
        if (i) names += ", ";
        names += boards[i].name;
    }
    for (int32_t first = 0; first < count;) {
        int32_t last = first;  // the end of a run of consecutive numbers
        while (last + 1 < count && boards[last + 1].mapper == boards[last].mapper + 1) last++;
        if (!numbers.empty()) numbers += ", ";
        numbers += std::to_string(boards[first].mapper);
        if (last > first) {
            numbers += '-';
            numbers += std::to_string(boards[last].mapper);
        }
        first = last + 1;
    }
    std::snprintf(out, size, "%s %s: %s", count == 1 ? "mapper" : "mappers", numbers.c_str(), names.c_str());
}

bool nes_mapper_init(char* msg, uint64_t msg_size) {
    uint64_t n = prg_banks(), m = chr_banks();
    nes_bus_state.mirroring = nes_cart_state.mirroring;
    set_prg_half(0, 0);
    set_prg_half(1, (n - 1) % n);
    set_chr_half(0, 0);
    set_chr_half(1, 1 % m);
    active = nes_board(nes_cart_state.mapper);
    if (!active) {
        std::snprintf(msg, msg_size, "mapper %d is not supported", nes_cart_state.mapper);
        return false;
    }
    regs = nes_mapper_regs_t{};
    if (active->init) active->init();
    return true;
}

void nes_mapper_write(uint16_t addr, uint8_t value) {
    if (active && active->write) active->write(addr, value);
}
