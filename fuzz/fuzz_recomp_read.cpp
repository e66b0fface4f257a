// Fuzzes the static recompiler's reading of a ROM: the input is an iNES file, and any bytes
// after the image (which the loader never reads) are trace entries, three bytes each (bank,
// address low, high). A file the loader refuses must give a message; one it takes must be
// analysed and written within bounds: code only for banks the board can map where the
// code is, every instruction the ROM's own bytes, at most the instruction limit written
// and output in proportion to it. Its copy in the build cache (what `make run` builds
// from) must read back as the same cartridge.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis.h"
#include "cache.h"
#include "emit.h"
#include "fuzz_support.h"
#include "runtime/cart.h"
#include "runtime/opcodes.h"

static std::string rom_path, out_dir, cache_dir;

// Small enough that a large ROM is written in a few milliseconds, large enough that the
// limit is reached now and then.
static constexpr size_t MAX_INSTRUCTIONS = 2048;
static constexpr int PARTS = 4;
// What one written instruction may cost in text at most, and each file besides.
static constexpr uintmax_t BYTES_PER_INSTRUCTION = 1024, BYTES_PER_FILE = 16384;

void nes_frame_callback() {}

// ---- seeds ------------------------------------------------------------------------------

static std::vector<uint8_t> ines(uint8_t prg_banks, uint8_t chr_banks, uint8_t flags6, uint8_t flags7 = 0) {
    std::vector<uint8_t> rom(16 + prg_banks * 16384u + chr_banks * 8192u, 0xFF);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, flags7};
    std::copy(header, header + 16, rom.begin());
    return rom;
}

// Bytes at a CPU address of a 16 KiB bank.
static void put(std::vector<uint8_t>& rom, int bank, uint16_t addr, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), rom.begin() + 16 + bank * 16384 + (addr & 0x3FFF));
}

static void vectors(std::vector<uint8_t>& rom, int bank, uint16_t nmi, uint16_t reset) {
    put(rom, bank, 0xFFFA, {uint8_t(nmi), uint8_t(nmi >> 8), uint8_t(reset), uint8_t(reset >> 8),
                            uint8_t(nmi), uint8_t(nmi >> 8)});
}

static void write_seeds() {
    // NROM-128: a loop at $C000 that counts, an NMI handler, a jump table read indirectly.
    std::vector<uint8_t> nrom = ines(1, 1, 0x00);
    put(nrom, 0, 0xC000, {0x78, 0xA2, 0xFF, 0x9A, 0xE6, 0x10, 0xA5, 0x10, 0x29, 0x01, 0x0A, 0xAA,
                          0xBD, 0x20, 0xC0, 0x85, 0x00, 0xBD, 0x21, 0xC0, 0x85, 0x01, 0x6C, 0x00,
                          0x00});
    put(nrom, 0, 0xC020, {0x30, 0xC0, 0x38, 0xC0});
    put(nrom, 0, 0xC030, {0xE8, 0xD0, 0xFD, 0x4C, 0x04, 0xC0});
    put(nrom, 0, 0xC038, {0xC8, 0x4C, 0x04, 0xC0});
    put(nrom, 0, 0xC040, {0x40});
    vectors(nrom, 0, 0xC040, 0xC000);
    write_seed("nrom", nrom);

    // MMC1, four banks: the fixed bank loads the PRG register serially and calls $8000 of
    // whatever bank is there, which returns.
    std::vector<uint8_t> mmc1 = ines(4, 1, 0x10);
    put(mmc1, 3, 0xC000, {0xA9, 0x02, 0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00,
                          0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x20, 0x00, 0x80,
                          0x4C, 0x00, 0xC0});
    for (int b = 0; b < 3; b++) put(mmc1, b, 0x8000, {0xA9, uint8_t(b), 0x85, 0x20, 0x60});
    vectors(mmc1, 3, 0xC100, 0xC000);
    put(mmc1, 3, 0xC100, {0x40});
    write_seed("mmc1", mmc1);

    // UxROM, four banks, switched by a store into a table of the bank numbers.
    std::vector<uint8_t> uxrom = ines(4, 0, 0x20);
    put(uxrom, 3, 0xC000, {0xA2, 0x01, 0xBD, 0x80, 0xC0, 0x9D, 0x80, 0xC0, 0x20, 0x00, 0x80, 0x4C,
                           0x00, 0xC0});
    put(uxrom, 3, 0xC080, {0x00, 0x01, 0x02});
    for (int b = 0; b < 3; b++) put(uxrom, b, 0x8000, {0xE6, uint8_t(0x30 + b), 0x60});
    vectors(uxrom, 3, 0xC000, 0xC000);
    write_seed("uxrom", uxrom);

    // CNROM with a trainer, and trace entries after the image.
    std::vector<uint8_t> cnrom = ines(2, 2, 0x34);
    put(cnrom, 1, 0xC000, {0xE8, 0x4C, 0x00, 0xC0});  // inx / jmp $C000
    vectors(cnrom, 1, 0xC000, 0xC000);
    cnrom.insert(cnrom.begin() + 16, 512, 0x00);
    cnrom.insert(cnrom.end(), {0x01, 0x00, 0xC0, 0x00, 0x00, 0x80, 0x07, 0x34, 0x12});
    write_seed("cnrom_trainer_trace", cnrom);

    // More code than the instruction limit: NROM-256 full of LDA #1 / STA $10 / INX.
    std::vector<uint8_t> dense = ines(2, 1, 0x00);
    static const uint8_t STEP[5] = {0xA9, 0x01, 0x85, 0x10, 0xE8};
    for (size_t at = 16; at + 5 <= 16 + 0x7FF0; at += 5) std::copy(STEP, STEP + 5, dense.begin() + long(at));
    vectors(dense, 1, 0x8000, 0x8000);
    write_seed("dense", dense);

    // NES 2.0 header naming mapper 257; and one shorter than its header says.
    std::vector<uint8_t> nes2 = ines(1, 1, 0x10, 0x08);
    nes2[8] = 0x01;
    write_seed("nes2_unsupported", nes2);
    std::vector<uint8_t> truncated = ines(2, 1, 0x00);
    truncated.resize(20000);
    write_seed("truncated", truncated);
}

// ---- checks -----------------------------------------------------------------------------

static void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The size of the image the loader reads: header, trainer, PRG and CHR ROM.
static size_t image_size(const recomp_rom_t& rom, const uint8_t* header) {
    const size_t trainer = (header[6] & 4) ? 512 : 0;
    return 16 + trainer + rom.prg.size() + (nes_cart_state.chr_is_ram ? 0 : nes_cart_state.chr_size);
}

static void check_program(const recomp_rom_t& rom, const recomp_program_t& prog) {
    size_t instructions = 0;
    for (const recomp_function_t& f : prog.functions) {
        if (!recomp_can_map(rom, f.bank, f.half)) fail("code for a bank the board never maps there");
        const uint32_t base = f.half ? 0xC000 : 0x8000;
        for (const auto& [addr, in] : f.code) {
            const nes_opcode_t& op = nes_opcodes[in.bytes[0]];
            if (in.addr != addr || !op.official) fail("an instruction that is not the ROM's");
            if (addr < base || uint32_t(addr) + op.length - 1 > base + 0x3FFF) fail("code outside its half");
            for (int i = 0; i < op.length; i++)
                if (in.bytes[i] != rom.prg[size_t(f.bank) * 16384 + ((addr + i) & 0x3FFF)])
                    fail("instruction bytes that differ from the ROM's");
        }
        for (uint16_t label : f.labels)
            if (!f.code.count(label)) fail("a label without an instruction");
        instructions += f.code.size();
    }
    if (instructions != prog.instructions) fail("the instruction count is not the functions' sum");
}

static void check_output(const recomp_emit_result& written, const recomp_program_t& prog) {
    if (written.instructions > MAX_INSTRUCTIONS) fail("more instructions written than the limit");
    if (written.instructions + written.left_out != prog.instructions) fail("instructions lost");
    if (written.parts_used > PARTS) fail("more parts than asked for");
    uintmax_t bytes = 0, files = 0;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(out_dir)) {
        bytes += e.file_size();
        files++;
    }
    if (files != PARTS + 1) fail("not the table and one file per part");
    if (bytes > files * BYTES_PER_FILE + written.instructions * BYTES_PER_INSTRUCTION) fail("output out of bounds");
}

// The staged copy loads as the cartridge the input loaded as.
static void check_staged_copy(const recomp_rom_t& rom) {
    const std::vector<uint8_t> chr(nes_cart_state.chr, nes_cart_state.chr + nes_cart_state.chr_size);
    const int32_t mirroring = nes_cart_state.mirroring, pal = nes_cart_state.pal;
    recomp_stage_result staged;
    std::string error;
    if (!recomp_stage(cache_dir, rom_path.c_str(), {}, &staged, &error)) fail(error.c_str());
    recomp_rom_t copy;
    if (!recomp_load_rom((cache_dir + "/" + staged.key + "/rom.nes").c_str(), &copy, &error)) fail(error.c_str());
    if (copy.prg != rom.prg || copy.crc != rom.crc || copy.mapper != rom.mapper) fail("the staged copy has another PRG");
    if (std::vector<uint8_t>(nes_cart_state.chr, nes_cart_state.chr + nes_cart_state.chr_size) != chr ||
        nes_cart_state.mirroring != mirroring || nes_cart_state.pal != pal)
        fail("the staged copy has another CHR or header");
}

// ---- the target -------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rom_path = fuzz_path("input.nes");
    out_dir = fuzz_path("out");
    cache_dir = fuzz_path("cache");
    if (seed_dir()) {
        write_seeds();
        std::exit(0);
    }
    std::filesystem::create_directories(out_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_bytes(rom_path, data, size);
    recomp_rom_t rom;
    std::string error;
    if (!recomp_load_rom(rom_path.c_str(), &rom, &error)) {
        if (error.empty()) fail("a refused ROM without a message");
        return 0;
    }
    if (rom.banks < 1 || rom.prg.size() != size_t(rom.banks) * 16384) fail("PRG not in whole banks");
    if (rom.crc != nes_crc32(rom.prg.data(), rom.prg.size())) fail("a CRC that is not the PRG's");

    std::vector<uint32_t> trace;
    for (size_t at = image_size(rom, data); at + 3 <= size; at += 3)
        trace.push_back(uint32_t(data[at]) << 16 | data[at + 1] | data[at + 2] << 8);
    const recomp_program_t prog = recomp_analyse(rom, trace);
    check_program(rom, prog);

    recomp_emit_options options;
    options.parts = PARTS;
    options.max_instructions = MAX_INSTRUCTIONS;
    recomp_emit_result written;
    if (!recomp_emit(rom, prog, out_dir, options, &written, &error)) fail(error.c_str());
    check_output(written, prog);
    check_staged_copy(rom);
    return 0;
}
