// Cartridge loading (iNES and NES 2.0 headers, failures), the table of boards and each
// board's mapping.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "runtime/machine.h"
#include "test_support.h"

namespace {

// Writes the bytes to a temporary file, loads it, then starts its board, and returns the first
// error message or an empty string for success. The board comes second because nes_mapper_init
// picks it by the mapper number that the load leaves in nes_cart_state. After a success the global
// cartridge and bus state describe this ROM, and the tests read them directly.
std::string load_error(const std::vector<uint8_t>& bytes, const char* name = "rom.nes") {
    std::string path = write_temp_file(name, bytes);
    char err[256] = "";
    if (!nes_cart_load(path.c_str(), err, sizeof err)) return err;
    if (!nes_mapper_init(err, sizeof err)) return err;
    return "";
}

TEST(Crc32, KnownVectors) {
    const char* check = "123456789";
    EXPECT_EQ(nes_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(nes_crc32(reinterpret_cast<const uint8_t*>(fox), std::strlen(fox)), 0x414FA339u);
    // With length 0 the pointer is never needed, so null is allowed and the CRC of nothing is 0.
    EXPECT_EQ(nes_crc32(nullptr, 0), 0u);
}

TEST(CartLoad, ReadsHeaderPrgChrAndCrc) {
    auto rom = make_ines(2, 1, 0x01, 0x00);
    rom[9] = 1;  // iNES PAL bit
    ASSERT_EQ(load_error(rom), "");
    EXPECT_EQ(nes_cart_state.prg_size, 32768u);
    EXPECT_EQ(nes_cart_state.chr_size, 8192u);
    EXPECT_EQ(nes_cart_state.chr_is_ram, 0);
    EXPECT_EQ(nes_cart_state.mapper, 0);
    EXPECT_EQ(nes_cart_state.mirroring, 1);
    EXPECT_EQ(nes_cart_state.pal, 1);
    // make_ines puts each PRG bank's number in the bank's first byte, and does the same for each 4
    // KiB of CHR. Offset 16384 starts PRG bank 1 and CHR offset 4096 starts CHR bank 1, so both
    // read 1. The mapping tests below tell banks apart by these bytes.
    EXPECT_EQ(nes_cart_state.prg[16384], 1);
    EXPECT_EQ(nes_cart_state.chr[4096], 1);
    // The CRC covers the PRG alone: the 16 header bytes are skipped and the CHR after the 32768
    // PRG bytes is left out.
    EXPECT_EQ(nes_cart_state.prg_crc32, nes_crc32(rom.data() + 16, 32768));
}

TEST(CartLoad, MissingChrMeansZeroedChrRam) {
    ASSERT_EQ(load_error(make_ines(1, 0)), "");
    EXPECT_EQ(nes_cart_state.chr_is_ram, 1);
    // An ASSERT, because the loop below reads 8192 bytes and must not run over a smaller block.
    ASSERT_EQ(nes_cart_state.chr_size, 8192u);
    for (int i = 0; i < 8192; i++) ASSERT_EQ(nes_cart_state.chr[i], 0) << i;
}

TEST(CartLoad, TrainerIsSkipped) {
    // Bit 2 of header byte 6 announces a 512-byte trainer between header and PRG. A loader that
    // did not skip it would put the filler 0xCC in prg[0].
    auto rom = make_ines(1, 1, 0x04);
    std::vector<uint8_t> trainer(512, 0xCC);
    rom.insert(rom.begin() + 16, trainer.begin(), trainer.end());
    rom[528] = 0x42;
    ASSERT_EQ(load_error(rom), "");
    EXPECT_EQ(nes_cart_state.prg[0], 0x42);  // PRG starts at file offset 528
}

TEST(CartLoad, Nes2HeaderMapperAndRegion) {
    // The low four bits of byte 8 are mapper bits 8-11, so 0x01 gives 1 * 256 + 0 = 256. Of the
    // region values in byte 12 only 1 counts as PAL. A pal of -1 marks a case whose load fails,
    // where the region is not checked.
    struct Case { uint8_t byte8, byte12; const char* error; int pal; } cases[] = {
        {0x01, 0, "mapper 256 is not supported", -1},
        {0x00, 1, "", 1},
        {0x00, 3, "", 0},
        {0x00, 2, "", 0},
    };
    for (auto c : cases) {
        auto rom = make_ines(1, 1, 0x00, 0x08);
        rom[8] = c.byte8;
        rom[12] = c.byte12;
        EXPECT_EQ(load_error(rom), c.error);
        if (c.pal >= 0) {
            EXPECT_EQ(nes_cart_state.pal, c.pal) << int(c.byte12);
        }
    }
}

// Only byte 7 bits 2-3 = 10 mark an NES 2.0 header. Old dumps often carry junk in bytes
// 7-15 (the tail of a text signature); with bits 2-3 = 11 or 01 bytes 8-15 keep their
// iNES meaning: byte 8 does not widen the mapper and byte 12 does not choose the region.
TEST(CartLoad, OnlyBits2And3Of7Equal10MarkNes2) {
    struct Case { uint8_t byte7; const char* error; } cases[] = {
        {0x00, ""},
        {0x04, ""},
        {0x0C, ""},
        {0x08, "mapper 256 is not supported"},
    };
    for (auto c : cases) {
        auto rom = make_ines(1, 1, 0x00, c.byte7);
        rom[8] = 0x01;   // NES 2.0: mapper bits 8-11
        rom[12] = 0x01;  // NES 2.0: PAL
        EXPECT_EQ(load_error(rom), c.error) << int(c.byte7);
        // The header fields are compared only where the load succeeded, which an empty expected
        // message stands for.
        if (!*c.error) {
            EXPECT_EQ(nes_cart_state.mapper, 0) << int(c.byte7);
            EXPECT_EQ(nes_cart_state.pal, 0) << int(c.byte7);
        }
    }
}

TEST(CartLoad, Failures) {
    std::string dir = temp_dir();
    auto good = make_ines(2, 1);
    auto truncated_prg = good;
    // The header promises 2 * 16384 = 32768 PRG bytes, but only 20000 follow it.
    truncated_prg.resize(16 + 20000);
    auto truncated_chr = good;
    truncated_chr.resize(good.size() - 1);
    // A header with no PRG banks must fail as truncated, not load as an empty cartridge.
    auto header_only = make_ines(0, 0);
    auto huge = make_ines(1, 0, 0x00, 0x08);
    huge[9] = 0xFF;  // NES 2.0: asks for tens of MiB that the file does not have
    const int unsupported = unsupported_mapper();
    // Byte 6 holds the low four mapper bits in its upper half. The cast drops anything higher, so
    // the number from unsupported_mapper() has to be below 16 for the message to match.
    auto no_board = make_ines(2, 1, uint8_t(unsupported << 4));
    struct Case { std::string name; std::vector<uint8_t> bytes; std::string message; } cases[] = {
        {"text.nes", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}, " is not an iNES ROM"},
        {"empty.nes", {}, " is not an iNES ROM"},
        {"badmagic.nes", std::vector<uint8_t>(64, 'N'), " is not an iNES ROM"},
        {"header.nes", header_only, " is truncated"},
        {"prg.nes", truncated_prg, " is truncated"},
        {"chr.nes", truncated_chr, " is truncated"},
        {"huge.nes", huge, " is truncated"},
    };
    for (auto& c : cases) {
        std::string path = write_temp_file(c.name, c.bytes);
        EXPECT_EQ(load_error(c.bytes, c.name.c_str()), path + c.message) << c.name;
    }
    EXPECT_EQ(load_error(no_board), "mapper " + std::to_string(unsupported) + " is not supported");
    char err[256];
    std::string missing = dir + "/missing.nes";
    // Calls the loader directly, since load_error would first create the file that has to be
    // missing.
    EXPECT_FALSE(nes_cart_load(missing.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "cannot open " + missing);
}

TEST(CartLoad, MessagesAreCutToTheCallersBuffer) {
    char err[12];
    std::memset(err, 'x', sizeof err);
    // The loader is told 8 of the 12 bytes: seven characters, "cannot ", and the terminating zero.
    // The 'x' at index 8 shows that nothing was written past the stated size.
    EXPECT_FALSE(nes_cart_load("/nonexistent/folder/rom.nes", err, 8));
    EXPECT_STREQ(err, "cannot ");
    EXPECT_EQ(err[8], 'x');
}

// ---- the table of boards ---------------------------------------------------------------

TEST(Boards, TheLoaderRunsExactlyTheBoardsOfTheTable) {
    // A valid cartridge is loaded first so that each board starts with real PRG and CHR behind it;
    // the loop then replaces only the mapper number.
    ASSERT_EQ(load_error(make_ines(2, 1)), "");
    for (int32_t mapper = 0; mapper < 4096; mapper++) {  // all that an NES 2.0 header can name
        nes_cart_state.mapper = mapper;
        char err[64] = "";
        const bool runs = nes_mapper_init(err, sizeof err);
        // Three answers have to agree for each number: the start of the board, the lookup in the
        // table and nes_mapper_supported.
        ASSERT_EQ(runs, nes_board(mapper) != nullptr) << mapper;
        ASSERT_EQ(nes_mapper_supported(mapper), runs) << mapper;
        if (!runs) {
            ASSERT_EQ(std::string(err), "mapper " + std::to_string(mapper) + " is not supported");
        }
    }
}

TEST(Boards, TheSummaryNamesTheBoardsOfTheTable) {
    char text[128];
    nes_board_summary(nes_boards, nes_board_count, text, sizeof text);
    EXPECT_STREQ(text, "mappers 0-3: NROM, MMC1, UxROM, CNROM");
}

TEST(Boards, TheSummaryWritesRunsOfNumbersAsRanges) {
    static const char* const NAMES[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
    struct summary_case {
        std::vector<int32_t> mappers;
        const char* text;
    } cases[] = {
        {{1}, "mapper 1: B"},
        {{1, 2}, "mappers 1-2: B, C"},
        {{0, 2, 4}, "mappers 0, 2, 4: A, C, E"},
        {{0, 1, 2, 3, 7}, "mappers 0-3, 7: A, B, C, D, H"},
        {{0, 1, 3, 4, 9}, "mappers 0-1, 3-4, 9: A, B, D, E, J"},
    };
    for (const summary_case& c : cases) {
        std::vector<nes_board_t> table;
        // Only the number and the name are filled in, so the summary has to manage without the
        // three null members.
        for (int32_t m : c.mappers) table.push_back({m, NAMES[m], nullptr, nullptr, nullptr});
        char text[128];
        nes_board_summary(table.data(), int32_t(table.size()), text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // Ten bytes hold nine characters and the terminating zero, which cuts the text right after
    // "mappers 0".
    char cut[10];
    nes_board_summary(nes_boards, nes_board_count, cut, sizeof cut);
    EXPECT_STREQ(cut, "mappers 0");
}

// A board's PRG rule, which the static recompiler makes code by, must be what its writes
// do: random writes to $8000-$FFFF put a bank in a half only where the rule allows it, and
// reach every place the rule allows.
TEST(Boards, EachBoardsPrgRuleIsWhereItsWritesPutBanks) {
    // The fixed seed makes a failing sequence of writes come back on the next run.
    std::mt19937 random(37);
    for (int32_t i = 0; i < nes_board_count; i++) {
        const nes_board_t& board = nes_boards[i];
        for (int banks : {1, 2, 8}) {
            SCOPED_TRACE(std::string(board.name) + ", " + std::to_string(banks) + " PRG banks");
            // The mapper number is split over the header: bits 0-3 go to the upper half of byte 6,
            // bits 4-7 to the upper half of byte 7.
            std::vector<uint8_t> rom = make_ines(banks, 2, uint8_t((board.mapper & 0x0F) << 4),
                                                 uint8_t(board.mapper & 0xF0));
            if (board.mapper > 255) {  // NES 2.0 names the high bits
                rom[7] |= 0x08;
                rom[8] = uint8_t(board.mapper >> 8);
            }
            for (size_t b = 17; b < 16 + size_t(banks) * 16384; b++) rom[b] = uint8_t(random());  // bus conflicts
            ASSERT_EQ(load_error(rom), "");
            std::vector<std::vector<bool>> seen(size_t(banks), std::vector<bool>(2, false));
            for (int w = 0; w <= 4000; w++) {
                // The mapping is checked before each write, so the first round tests where the
                // banks stand at power-on.
                for (int h = 0; h < 2; h++) {
                    const int32_t bank = nes_bus_state.prg_bank[h];
                    // The range is tested first, which keeps a wrong bank number from reaching the
                    // rule or the index into seen.
                    ASSERT_TRUE(bank >= 0 && bank < banks && board.prg_can_map(bank, banks, h))
                        << "bank " << bank << " in half " << h << " after " << w << " writes";
                    seen[size_t(bank)][size_t(h)] = true;
                }
                // Distinct cycles, so that MMC1 takes every write; its reset bit now and then.
                nes_cpu_state.cycles += 4;
                // Bit 7 survives in about one write of 64. If it were set in half of them, only
                // one run of five writes in 32 would be free of MMC1 resets, and its registers
                // would seldom be loaded.
                const uint8_t value = uint8_t(random() & (random() % 32 ? 0x7F : 0xFF));
                nes_mapper_write(uint16_t(0x8000 | (random() & 0x7FFF)), value);
            }
            // The other direction: every place the rule allows must have been seen, so a rule that
            // is too generous fails as well.
            for (int b = 0; b < banks; b++)
                for (int h = 0; h < 2; h++)
                    EXPECT_EQ(seen[size_t(b)][size_t(h)], board.prg_can_map(b, banks, h))
                        << "bank " << b << " in half " << h;
        }
    }
}

// ---- each board's mapping ----------------------------------------------------------------

class Mmc1 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(load_error(make_ines(8, 2, 0x10)), "");  // mapper 1, 8 PRG banks, 4 CHR banks
        nes_cpu_state.cycles = 100;
    }
    // One serial write per CPU cycle count, as separate instructions would make.
    void write(uint16_t addr, uint8_t value) {
        nes_cpu_state.cycles += 4;
        nes_mapper_write(addr, value);
    }
    // Sends the value low bit first, one bit per write; the fifth write moves the collected bits
    // into the register that the address selects. For 0x13 the bits go out as 1, 1, 0, 0, 1. The
    // value must stay below 0x80, because a set bit 7 would reset the shift register instead.
    void load_register(uint16_t addr, uint8_t value) {
        for (int i = 0; i < 5; i++) write(addr, static_cast<uint8_t>(value >> i));
    }
    const nes_mapper_regs_t& regs() {
        uint64_t size;
        return *nes_mapper_state(&size);
    }
};

TEST_F(Mmc1, PowerUpMapsLastBankAtC000) {
    uint64_t size = 0;
    nes_mapper_state(&size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(regs().control, 0x0C);
    // No write has this cycle count, so the first write after power-on cannot be mistaken for the
    // second write of one instruction.
    EXPECT_EQ(regs().last_write_cycle, ~0ull);
    EXPECT_EQ(nes_bus_state.prg_bank[0], 0);
    EXPECT_EQ(nes_bus_state.prg_bank[1], 7);
    EXPECT_EQ(nes_read(0xC000), 7);
}

TEST_F(Mmc1, FiveSerialWritesLoadControl) {
    // Low bit first, these are 0 + 2 + 4 + 0 + 16 = 0x16. The low two bits, 10, choose vertical
    // mirroring.
    const uint8_t bits[5] = {0x00, 0x01, 0x01, 0x00, 0x01};
    for (uint8_t b : bits) write(0x8000, b);
    EXPECT_EQ(regs().control, 0x16);
    EXPECT_EQ(nes_bus_state.mirroring, 1);  // vertical
    EXPECT_EQ(regs().shift_count, 0);
}

TEST_F(Mmc1, ResetBitDiscardsBitsAndForcesMode3) {
    load_register(0x8000, 0x13);  // one-page upper mirroring, PRG mode 0, CHR 4 KiB
    // Leaves three bits waiting, so that the reset has something to discard.
    for (int i = 0; i < 3; i++) write(0x8000, 1);
    write(0x8000, 0x80);
    EXPECT_EQ(regs().shift_count, 0);
    EXPECT_EQ(regs().shift, 0);
    EXPECT_EQ(regs().control, 0x1F);  // bits 0, 1 and 4 kept
}

TEST_F(Mmc1, SecondWriteInTheSameCycleIsIgnored) {
    write(0x8000, 1);
    nes_mapper_write(0x8000, 1);  // same cycles value: a read-modify-write's second write
    EXPECT_EQ(regs().shift_count, 1);
    EXPECT_EQ(regs().last_write_cycle, nes_cpu_state.cycles);
}

TEST_F(Mmc1, PrgModes) {
    // The PRG register's low four bits are taken modulo the 8 banks: 0x0A is 10, giving bank 2,
    // and 0x1E becomes 14, giving 6 and, for the upper half, 7. Control bits 2-3 choose the mode,
    // and both 0x00 and 0x04 mean 32 KiB.
    struct Case { uint8_t control, prg; int32_t bank0, bank1; } cases[] = {
        {0x0C, 0x0A, 2, 7},   // last bank fixed at $C000
        {0x08, 0x05, 0, 5},   // first bank fixed at $8000
        {0x00, 0x05, 4, 5},   // 32 KiB, low bit ignored
        {0x04, 0x1E, 6, 7},   // bit 4 of the register is ignored
    };
    for (auto c : cases) {
        load_register(0x8000, c.control);
        load_register(0xE000, c.prg);
        EXPECT_EQ(nes_bus_state.prg_bank[0], c.bank0) << int(c.control);
        EXPECT_EQ(nes_bus_state.prg_bank[1], c.bank1) << int(c.control);
        EXPECT_EQ(nes_bus_state.prg_window[0], nes_cart_state.prg + c.bank0 * 16384);
        // Each window spans 8 KiB, so window 3 is the second half of the bank at $C000.
        EXPECT_EQ(nes_bus_state.prg_window[3], nes_cart_state.prg + c.bank1 * 16384 + 8192);
    }
}

TEST_F(Mmc1, ChrModesAndMirroring) {
    load_register(0x8000, 0x10 | 0x0C | 0x00);  // 4 KiB CHR, single page lower
    EXPECT_EQ(nes_bus_state.mirroring, 2);
    load_register(0xA000, 3);
    load_register(0xC000, 6);  // 6 mod 4 CHR banks = 2
    EXPECT_EQ(nes_bus_state.chr_window[0][0], 3);
    EXPECT_EQ(nes_bus_state.chr_window[4][0], 2);
    // CHR windows span 1 KiB: window 4 starts the second 4 KiB, and window 5 lies 1024 bytes
    // further into bank 2.
    EXPECT_EQ(nes_bus_state.chr_window[5], nes_cart_state.chr + 2 * 4096 + 1024);
    // Only control is written here. The change of mode must remap at once from the CHR registers
    // loaded before, and the second one, 6, no longer counts.
    load_register(0x8000, 0x0C | 0x01);  // 8 KiB CHR, single page upper
    EXPECT_EQ(nes_bus_state.mirroring, 3);
    EXPECT_EQ(nes_bus_state.chr_window[0][0], 2);  // chr0 = 3 with bit 0 cleared
    EXPECT_EQ(nes_bus_state.chr_window[4][0], 3);
    load_register(0x8000, 0x0C | 0x03);
    EXPECT_EQ(nes_bus_state.mirroring, 0);  // horizontal
}

TEST(Mappers, NromHalfSizeMirrorsTheBank) {
    ASSERT_EQ(load_error(make_ines(1, 1)), "");
    EXPECT_EQ(nes_bus_state.prg_bank[1], 0);
    // With a single 16 KiB bank, $C000 shows the same memory as $8000.
    EXPECT_EQ(nes_bus_state.prg_window[2], nes_bus_state.prg_window[0]);
    nes_mapper_write(0x8000, 0xFF);  // NROM ignores writes
    EXPECT_EQ(nes_bus_state.prg_bank[0], 0);
}

TEST(Mappers, UxromSwitchesTheFirstHalfOnly) {
    ASSERT_EQ(load_error(make_ines(8, 0, 0x20)), "");
    // 0x0B is 11, and 11 modulo 8 banks is 3; the last bank, 7, stays at $C000.
    nes_mapper_write(0x8000, 0x0B);
    EXPECT_EQ(nes_bus_state.prg_bank[0], 3);
    EXPECT_EQ(nes_bus_state.prg_bank[1], 7);
    EXPECT_EQ(nes_read(0x8000), 3);
}

TEST(Mappers, CnromAndsTheValueWithTheRomByte) {
    auto rom = make_ines(1, 4, 0x30);
    // PRG offset 0x100 is what the CPU sees at $8100, the address written below. Without the AND,
    // the value 3 would select 4 KiB banks 6 and 7.
    rom[16 + 0x100] = 0x01;
    ASSERT_EQ(load_error(rom), "");
    nes_mapper_write(0x8100, 0x03);  // bus conflict: 3 & 1 = 1
    EXPECT_EQ(nes_bus_state.chr_window[0][0], 2);  // 8 KiB bank 1 = 4 KiB banks 2 and 3
    EXPECT_EQ(nes_bus_state.chr_window[4][0], 3);
    EXPECT_EQ(nes_bus_state.prg_bank[0], 0);
}

}  // namespace
