// Save-state files.
//
// A file is the magic "NESRTSV1", the CRC-32 of the loaded PRG ROM and length-prefixed
// sections that are byte images of the machine's records: CPU, bus (with the bank windows
// stored as offsets into the cartridge data), picture unit, audio unit, MMC1, controller
// ports, nes_pad and, for CHR RAM cartridges, the pattern memory. There is no version
// field: a file belongs to this build when every section has exactly the length this
// build expects, and to this game when the CRC matches.
//
// A snapshot is the same bytes in memory, taken without changing anything in the machine,
// so that saving never alters the run that goes on. Saving writes a temporary file beside
// the target and renames it over the target only once it is complete, so a failed save
// never destroys the previous one. Restoring copies every section into a staging buffer
// and checks it before the first record is touched.
#include "state.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "apu.h"
#include "cart.h"
#include "file_replace.h"
#include "machine.h"
#include "ppu.h"
#include "run.h"
#include "utf8_path.h"

// The file is little-endian and its sections are the records' own bytes.
static_assert(std::endian::native == std::endian::little, "save states copy records verbatim");

// ---- data ---------------------------------------------------------------------------

static const uint8_t MAGIC[8] = {'N', 'E', 'S', 'R', 'T', 'S', 'V', '1'};

// Section 2: the bus record with its window pointers turned into offsets. Its memory
// comes first, as in the record, so that it is copied to and from the record in one piece.
struct bus_windows {
    uint32_t prg_window[4];  // byte offset into the PRG ROM
    int32_t prg_bank[2];
    uint32_t chr_window[8];  // byte offset into the CHR data
    int32_t mirroring;
};
struct bus_section {
    uint8_t ram[2048];
    uint8_t prg_ram[8192];
    bus_windows windows;
};
static_assert(sizeof(bus_section) == 10300 && offsetof(bus_section, windows) == 10240);
static_assert(offsetof(bus_section, windows.chr_window) == 10264 && offsetof(bus_section, windows.mirroring) == 10296);
static_assert(offsetof(nes_bus_t, prg_ram) == sizeof(bus_section::ram), "the bus memory is one piece");
constexpr uint64_t BUS_MEMORY = offsetof(bus_section, windows);

// A section: where its bytes live in the machine and how many there are.
struct section {
    uint8_t* data;
    uint64_t size;
};

enum {
    SECTIONS_MAX = NES_STATE_SECTIONS_MAX, BUS_SECTION = NES_STATE_BUS, MAPPER_SECTION = NES_STATE_MAPPER,
    SCRATCH_SIZE = 1 << 20, SECTION_ALIGN = 16,
};

// Restoring stages the sections here, each at a 16-byte boundary so that the checks can
// read them as records. The contents do not matter after a failed restore.
alignas(SECTION_ALIGN) static uint8_t scratch[SCRATCH_SIZE];

// The bus section being written, or the stand-in for its size while restoring (its
// windows only for pieces, which read the memory in the record).
static bus_section bus_image;

uint64_t nes_machine_replaced;

// A state on its way to or from a file.
static uint8_t file_image[NES_STATE_SIZE_MAX];
static_assert(12 + 8 * 4 + sizeof(nes_cpu_t) + sizeof(bus_section) + sizeof(nes_ppu_t) + sizeof(nes_apu_t) +
                      sizeof(nes_mapper_regs_t) + sizeof(nes_pads_t) + 2 + 8192 <=
                  NES_STATE_SIZE_MAX,
              "a state no longer fits NES_STATE_SIZE_MAX");

// The staged sections of a restore, seen as the records they will replace.
struct staged_state {
    nes_cpu_t* cpu;
    bus_section* bus;
    nes_ppu_t* ppu;
    nes_apu_t* apu;
    nes_mapper_regs_t* mapper_regs;
    nes_pads_t* pads;
};

// ---- interface ----------------------------------------------------------------------

// The sections in file order, pointing at the live records (the bus at bus_image); the
// CHR data comes last and only for CHR RAM. Returns the count.
// replacing: the records are about to be overwritten by a snapshot of this run, so the
// audio unit need not bring its record up to date first (nes_apu_state_replaced).
static int machine_sections(section* out, bool replacing = false) {
    int n = 0;
    uint64_t size = 0;
    out[n++] = {reinterpret_cast<uint8_t*>(&nes_cpu_state), sizeof nes_cpu_state};
    out[n++] = {reinterpret_cast<uint8_t*>(&bus_image), sizeof bus_image};
    uint8_t* record = reinterpret_cast<uint8_t*>(nes_ppu_state(&size));
    out[n++] = {record, size};
    record = reinterpret_cast<uint8_t*>(replacing ? nes_apu_state_replaced(&size) : nes_apu_state(&size));
    out[n++] = {record, size};
    record = reinterpret_cast<uint8_t*>(nes_mapper_state(&size));
    out[n++] = {record, size};
    record = reinterpret_cast<uint8_t*>(nes_pads_state(&size));
    out[n++] = {record, size};
    out[n++] = {nes_pad, sizeof nes_pad};
    if (nes_cart_state.chr_is_ram == 1) out[n++] = {nes_cart_state.chr, nes_cart_state.chr_size};
    return n;
}

static uint32_t offset_from(const uint8_t* base, const uint8_t* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

static void pack_windows(bus_windows* out) {
    const nes_bus_t& bus = nes_bus_state;
    for (int i = 0; i < 4; i++) out->prg_window[i] = offset_from(nes_cart_state.prg, bus.prg_window[i]);
    for (int i = 0; i < 2; i++) out->prg_bank[i] = bus.prg_bank[i];
    for (int i = 0; i < 8; i++) out->chr_window[i] = offset_from(nes_cart_state.chr, bus.chr_window[i]);
    out->mirroring = bus.mirroring;
}

static void pack_bus(bus_section* out) {
    std::memcpy(out, nes_bus_state.ram, BUS_MEMORY);
    pack_windows(&out->windows);
}

static void unpack_windows(const bus_windows& in) {
    nes_bus_t& bus = nes_bus_state;
    for (int i = 0; i < 4; i++) bus.prg_window[i] = nes_cart_state.prg + in.prg_window[i];
    for (int i = 0; i < 2; i++) bus.prg_bank[i] = in.prg_bank[i];
    for (int i = 0; i < 8; i++) bus.chr_window[i] = nes_cart_state.chr + in.chr_window[i];
    bus.mirroring = in.mirroring;
}

static void unpack_bus(const bus_section* in) {
    std::memcpy(nes_bus_state.ram, in, BUS_MEMORY);
    unpack_windows(in->windows);
}

static uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

static uint8_t* put_bytes(uint8_t* at, const void* data, uint64_t size) {
    std::memcpy(at, data, size);
    return at + size;
}

// ---- checks -------------------------------------------------------------------------
//
// A loaded file is refused unless every record is one the machine can produce; each unit
// judges its own record (nes_cpu_state_valid, nes_ppu_state_valid, nes_apu_state_valid,
// nes_mapper_state_valid, nes_pads_state_valid) and this file judges the bus section, whose
// layout is its own. The checks run on the staged copy, so a refused file leaves the
// machine as it was.
//
// Bus: each PRG half is a whole bank of this cartridge, prg_bank in 0..n-1 with its two
//   8 KiB windows at prg_bank x 16384 and + 8192 (the run loop trusts prg_bank, the reads
//   trust the windows, so they must agree); CHR windows are whole 1 KiB pieces inside the
//   CHR data; mirroring is one of the four arrangements. Work RAM, PRG RAM, nes_pad and
//   CHR RAM are free.
// Reserved bytes are not interpreted; they are cleared when applied so that the next save
// writes them as 0 again.

static bool bus_is_sound(const bus_windows& b) {
    const int64_t banks = static_cast<int64_t>(nes_cart_state.prg_size / 16384);
    for (int h = 0; h < 2; h++) {
        const int64_t bank = b.prg_bank[h];
        if (bank < 0 || bank >= banks) return false;
        if (b.prg_window[2 * h] != uint64_t(bank) * 16384) return false;
        if (b.prg_window[2 * h + 1] != uint64_t(bank) * 16384 + 8192) return false;
    }
    for (uint32_t offset : b.chr_window)
        if (offset % 1024 != 0 || uint64_t(offset) + 1024 > nes_cart_state.chr_size) return false;
    return b.mirroring >= NES_MIRROR_HORIZONTAL && b.mirroring <= NES_MIRROR_SINGLE_1;
}

static bool staged_is_sound(const staged_state& s) {
    const uint64_t cycles = s.cpu->cycles;
    return nes_cpu_state_valid(*s.cpu) && bus_is_sound(s.bus->windows) && nes_ppu_state_valid(*s.ppu, cycles) &&
           nes_apu_state_valid(*s.apu, cycles, nes_ppu_paused_cycles_of(*s.ppu)) &&
           nes_mapper_state_valid(*s.mapper_regs) && nes_pads_state_valid(*s.pads);
}

template <typename T>
static void clear(T& field) {
    std::memset(&field, 0, sizeof field);
}

static void clear_reserved(const staged_state& s) {
    clear(s.cpu->reserved0);
    clear(s.cpu->reserved1);
    nes_ppu_t& p = *s.ppu;
    clear(p.reserved0);
    clear(p.reserved1);
    clear(p.reserved2);
    clear(p.reserved3);
    for (ppu_line& line : p.line_regs) line.reserved = 0;
    for (ppu_snapshot& snap : p.snapshots)
        for (ppu_line& line : snap.lines) line.reserved = 0;
    nes_apu_t& a = *s.apu;
    for (apu_pulse* c : {&a.pulse1, &a.pulse2}) {
        c->reserved0 = 0;
        clear(c->reserved1);
    }
    a.triangle.reserved = 0;
    clear(a.reserved0);
    clear(a.reserved1);
    clear(a.reserved2);
    clear(a.reserved3);
    clear(s.mapper_regs->reserved);
}

// ---- algorithm ----------------------------------------------------------------------
//
// A state is the magic, the CRC and the sections, each after its u32 length: the same
// bytes in memory (snapshots) and in a file.

enum { HEADER_SIZE = sizeof MAGIC + 4 };

// The records' sizes are their types' (the accessors say so too, but the audio unit's
// brings its record up to date first, which a size does not need).
uint64_t nes_state_size() {
    uint64_t size = HEADER_SIZE + 7 * 4 + sizeof(nes_cpu_t) + sizeof(bus_section) + sizeof(nes_ppu_t) +
                    sizeof(nes_apu_t) + sizeof(nes_mapper_regs_t) + sizeof(nes_pads_t) + sizeof nes_pad;
    if (nes_cart_state.chr_is_ram == 1) size += 4 + nes_cart_state.chr_size;
    return size;
}

// The records as they stand. The picture and audio units are not caught up first: a
// catch-up could run the frame callback from inside the snapshot, and one owed now is
// made after a restore exactly as it would have been without the snapshot.

// The pieces of the image in order, each one run of bytes in the machine: the sections,
// with the bus section as its memory (read in the bus record itself) and its windows
// (packed into bus_image). Returns their count.
static int machine_pieces(nes_state_piece* out, bool replacing = false) {
    pack_windows(&bus_image.windows);
    section sections[SECTIONS_MAX];
    const int count = machine_sections(sections, replacing);
    int n = 0;
    uint64_t at = HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        const auto id = static_cast<nes_state_section_id>(i);
        if (i == BUS_SECTION) {
            out[n++] = {at + 4, nes_bus_state.ram, BUS_MEMORY, id};
            out[n++] = {at + 4 + BUS_MEMORY, reinterpret_cast<uint8_t*>(&bus_image.windows),
                        sizeof bus_image.windows, id};
        } else {
            out[n++] = {at + 4, sections[i].data, sections[i].size, id};
        }
        at += 4 + sections[i].size;
    }
    return n;
}

// The part of a piece that `parts` leaves out, as [from, to) of the piece (empty: none).
struct left_out {
    uint64_t from, to;
};
static left_out left_out_of(const nes_state_piece& p, nes_state_parts parts) {
    if (p.section == NES_STATE_APU && (parts & NES_STATE_BUT_SAMPLES))
        return {offsetof(nes_apu_t, ring), offsetof(nes_apu_t, ring) + sizeof(nes_apu_t::ring)};
    if (p.section == NES_STATE_PPU && (parts & NES_STATE_BUT_PICTURE))
        return {offsetof(nes_ppu_t, framebuffer), offsetof(nes_ppu_t, framebuffer) + sizeof(nes_ppu_t::framebuffer)};
    return {0, 0};
}

// Copies a piece's bytes from `from` to `to`, but for what `parts` leaves out.
static void copy_piece(uint8_t* to, const uint8_t* from, const nes_state_piece& p, nes_state_parts parts) {
    const left_out out = left_out_of(p, parts);
    if (out.from == out.to) {
        std::memcpy(to, from, p.size);
        return;
    }
    std::memcpy(to, from, out.from);
    std::memcpy(to + out.to, from + out.to, p.size - out.to);
}

void nes_state_snapshot(uint8_t* out, nes_state_parts parts) {
    nes_state_piece pieces[NES_STATE_PIECES_MAX];
    const int count = machine_pieces(pieces);
    put_bytes(out, MAGIC, sizeof MAGIC);
    put_bytes(out + sizeof MAGIC, &nes_cart_state.prg_crc32, 4);
    for (int i = 0; i < count; i++) {
        const nes_state_piece& p = pieces[i];
        if (i == 0 || p.section != pieces[i - 1].section) {
            const uint32_t length = static_cast<uint32_t>(p.section == NES_STATE_BUS ? sizeof(bus_section) : p.size);
            put_bytes(out + p.offset - 4, &length, 4);
        }
        copy_piece(out + p.offset, p.live, p, parts);
    }
}

int nes_state_pieces(nes_state_piece* out) { return machine_pieces(out); }

int nes_state_sections(nes_state_section* out) {
    pack_bus(&bus_image);
    section sections[SECTIONS_MAX];
    const int count = machine_sections(sections);
    uint64_t at = HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        out[i] = {at + 4, sections[i].data, sections[i].size};
        at += 4 + sections[i].size;
    }
    return count;
}

bool nes_state_restore(const uint8_t* image, uint64_t size, char* msg, uint64_t msg_size) {
    if (size < HEADER_SIZE || std::memcmp(image, MAGIC, sizeof MAGIC) != 0 ||
        u32_at(image + sizeof MAGIC) != nes_cart_state.prg_crc32) {
        std::snprintf(msg, msg_size, "save state is for a different game or ROM");
        return false;
    }

    // Each section into the staging buffer, at a 16-byte boundary.
    section sections[SECTIONS_MAX];
    const int count = machine_sections(sections);
    uint64_t at[SECTIONS_MAX] = {};
    uint64_t used = 0, read = HEADER_SIZE;
    bool ok = true;
    for (int i = 0; ok && i < count; i++) {
        at[i] = (used + SECTION_ALIGN - 1) & ~uint64_t(SECTION_ALIGN - 1);
        const uint64_t length = size - read >= 4 ? u32_at(image + read) : ~uint64_t(0);
        ok = length == sections[i].size && at[i] + length <= SCRATCH_SIZE && size - read - 4 >= length;
        if (ok) std::memcpy(scratch + at[i], image + read + 4, length);
        read += 4 + length;
        used = at[i] + length;
    }
    // Anything after the last section is ignored.

    staged_state staged{};
    if (ok) {
        staged.cpu = reinterpret_cast<nes_cpu_t*>(scratch + at[0]);
        staged.bus = reinterpret_cast<bus_section*>(scratch + at[1]);
        staged.ppu = reinterpret_cast<nes_ppu_t*>(scratch + at[2]);
        staged.apu = reinterpret_cast<nes_apu_t*>(scratch + at[3]);
        staged.mapper_regs = reinterpret_cast<nes_mapper_regs_t*>(scratch + at[4]);
        staged.pads = reinterpret_cast<nes_pads_t*>(scratch + at[5]);
        ok = staged_is_sound(staged);
    }
    if (!ok) {
        std::snprintf(msg, msg_size, "save state was made by a different version of the game");
        return false;
    }

    clear_reserved(staged);
    for (int i = 0; i < count; i++)
        if (i != BUS_SECTION) std::memcpy(sections[i].data, scratch + at[i], sections[i].size);
    unpack_bus(staged.bus);

    nes_cpu_state.quit = 0;
    nes_cpu_state.safe_point = 0;
    nes_cpu_state.deadline = 0;
    nes_machine_replaced++;
    return true;
}

// nes_state_put_back: the image comes from a snapshot of this run, so its sections have
// this build's lengths and records the machine produced: they are copied straight into
// place, without the staging and the units' checks that a file needs. The bus and the
// mapper, whose values become pointers and indexes, are still checked, so that a damaged
// image can never make the machine read outside its memory.
bool nes_state_return(const uint8_t* image, uint64_t size, uint8_t irq_seen, char* msg, uint64_t msg_size) {
    const uint8_t quit = nes_cpu_state.quit, safe_point = nes_cpu_state.safe_point;
    if (!nes_state_restore(image, size, msg, msg_size)) return false;
    // The CPU section comes first, after its length.
    std::memcpy(&nes_cpu_state.deadline, image + HEADER_SIZE + 4 + offsetof(nes_cpu_t, deadline),
                sizeof nes_cpu_state.deadline);
    nes_cpu_state.quit = quit;
    nes_cpu_state.safe_point = safe_point;
    nes_irq_seen = irq_seen;
    return true;
}

bool nes_state_put_back(const uint8_t* image, uint64_t size, uint8_t irq_seen, const nes_ppu_kept* ppu_kept,
                        nes_state_parts parts, char* msg, uint64_t msg_size) {
    // Checked first against the records' own sizes, so that a refused image leaves every
    // unit as it was.
    const uint64_t lengths[] = {sizeof(nes_cpu_t), sizeof(bus_section), sizeof(nes_ppu_t), sizeof(nes_apu_t),
                                sizeof(nes_mapper_regs_t), sizeof(nes_pads_t), sizeof nes_pad, nes_cart_state.chr_size};
    const int count = nes_cart_state.chr_is_ram == 1 ? SECTIONS_MAX : SECTIONS_MAX - 1;
    uint64_t at[SECTIONS_MAX] = {};
    bool ok = size == nes_state_size() && std::memcmp(image, MAGIC, sizeof MAGIC) == 0 &&
              u32_at(image + sizeof MAGIC) == nes_cart_state.prg_crc32;
    uint64_t read = HEADER_SIZE;
    for (int i = 0; ok && i < count; i++) {
        ok = u32_at(image + read) == lengths[i];
        at[i] = read + 4;
        read = at[i] + lengths[i];
    }
    bus_windows windows;
    nes_mapper_regs_t mapper;
    if (ok) {
        std::memcpy(&windows, image + at[BUS_SECTION] + BUS_MEMORY, sizeof windows);
        std::memcpy(&mapper, image + at[MAPPER_SECTION], sizeof mapper);
        ok = bus_is_sound(windows) && nes_mapper_state_valid(mapper);
    }
    if (!ok) {
        std::snprintf(msg, msg_size, "the snapshot does not belong to this run");
        return false;
    }
    const uint8_t quit = nes_cpu_state.quit, safe_point = nes_cpu_state.safe_point;
    // A frame buffer put back is not the one whose rows the renderer knows.
    nes_ppu_put_back((parts & NES_STATE_BUT_PICTURE) ? ppu_kept : nullptr);
    if (!(parts & NES_STATE_BUT_SAMPLES)) nes_machine_replaced++;
    nes_state_piece pieces[NES_STATE_PIECES_MAX];
    const int n = machine_pieces(pieces, true);
    for (int i = 0; i < n; i++) {
        const nes_state_piece& p = pieces[i];
        if (p.live == reinterpret_cast<const uint8_t*>(&bus_image.windows)) continue;  // unpacked below
        copy_piece(p.live, image + p.offset, p, parts);
    }
    unpack_windows(windows);
    // The deadline stays the snapshot's: the next poll comes where it came in the run
    // that left there.
    nes_cpu_state.quit = quit;
    nes_cpu_state.safe_point = safe_point;
    nes_irq_seen = irq_seen;
    return true;
}

bool nes_state_save(const char* path, char* msg, uint64_t msg_size) {
    const uint64_t size = nes_state_size();
    if (size > sizeof file_image) {  // no cartridge the loader takes has such a state
        std::snprintf(msg, msg_size, "can't write %s", path);
        return false;
    }
    nes_state_snapshot(file_image);

    nes_file_replace out;
    if (!nes_replace_open(&out, path)) {
        std::snprintf(msg, msg_size, "can't write %s", path);
        return false;
    }
    const bool ok = std::fwrite(file_image, 1, size, out.file) == size;
    if (!nes_replace_commit(&out, path, ok)) {
        std::snprintf(msg, msg_size, "error writing %s", path);
        return false;
    }
    return true;
}

bool nes_state_load(const char* path, char* msg, uint64_t msg_size) {
    FILE* f = nes_fopen(path, "rb");
    if (!f) {
        std::snprintf(msg, msg_size, "no save state in this slot");
        return false;
    }
    // A state of this cartridge is never longer; what follows it is ignored.
    const size_t size = std::fread(file_image, 1, std::min<uint64_t>(nes_state_size(), sizeof file_image), f);
    std::fclose(f);
    return nes_state_restore(file_image, size, msg, msg_size);
}
