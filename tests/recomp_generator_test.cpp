// The static recompiler's analysis: which banks a mapper can show where, where code is
// found, and the check of the game tables against a ROM (the cheat guard).
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "analysis.h"
#include "emit.h"
#include "loops.h"
#include "returns.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> image(int prg_banks, int mapper, uint8_t fill = 0xFF) {
    return make_ines(prg_banks, 1, uint8_t(mapper << 4), 0, fill);
}

// Puts bytes at a CPU address of a bank in an iNES image.
void put(std::vector<uint8_t>& rom, int bank, uint16_t addr, std::vector<uint8_t> bytes) {
    std::memcpy(&rom[16 + size_t(bank) * 16384 + (addr & 0x3FFF)], bytes.data(), bytes.size());
}

// The last bank's reset vector points at addr.
void reset_to(std::vector<uint8_t>& rom, int banks, uint16_t addr) {
    put(rom, banks - 1, 0xFFFC, {uint8_t(addr), uint8_t(addr >> 8)});
}

recomp_rom_t load(const std::vector<uint8_t>& bytes) {
    recomp_rom_t rom;
    std::string error;
    EXPECT_TRUE(recomp_load_rom(write_temp_file("gen.nes", bytes).c_str(), &rom, &error)) << error;
    return rom;
}

// Instructions written into each part file of dir (each starts with its address and
// disassembly in a comment).
std::vector<size_t> instructions_per_part(const std::string& dir, int parts) {
    static const std::regex instruction(R"(/\* [0-9A-F]{4} [A-Z]{3})");
    std::vector<size_t> counts;
    for (int p = 0; p < parts; p++) {
        const std::vector<uint8_t> bytes = read_file(dir + "/recomp_part" + std::to_string(p) + ".cpp");
        const std::string text(bytes.begin(), bytes.end());
        counts.push_back(size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), instruction),
                                              std::sregex_iterator())));
    }
    return counts;
}

std::string fresh_dir(const std::string& name) {
    const std::string dir = temp_dir() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// NROM-256 whose code all sits in the fixed half: from the reset at $C000, LDA #1 / STA $10
// / INX over and over, then JMP $C000 before the vectors (about 9,800 instructions).
std::vector<uint8_t> one_bank_of_code() {
    std::vector<uint8_t> bytes = image(2, 0, 0xEA);
    std::vector<uint8_t> code;
    while (code.size() + 5 <= 0x3FF7) code.insert(code.end(), {0xA9, 0x01, 0x85, 0x10, 0xE8});
    code.resize(0x3FF7, 0xEA);
    code.insert(code.end(), {0x4C, 0x00, 0xC0});
    put(bytes, 1, 0xC000, code);
    reset_to(bytes, 2, 0xC000);
    return bytes;
}

const recomp_function_t* find(const recomp_program_t& p, int bank, int half) {
    for (const auto& f : p.functions)
        if (f.bank == bank && f.half == half) return &f;
    return nullptr;
}

struct mapping_case {
    int mapper, banks, bank, half;
    bool can_map;
};

TEST(RecompGenerator, EachMapperShowsTheBanksItCanSwitch) {
    const mapping_case cases[] = {
        {0, 1, 0, 0, true},  {0, 1, 0, 1, true},    // NROM-128: one bank in both halves
        {0, 2, 0, 1, false}, {0, 2, 1, 1, true},   {0, 2, 1, 0, false},
        {3, 2, 0, 0, true},  {3, 2, 1, 0, false},  // CNROM switches CHR only
        {2, 8, 5, 0, true},  {2, 8, 5, 1, false},  {2, 8, 7, 1, true},  // UxROM: last bank fixed high
        {1, 8, 3, 1, true},  {1, 8, 7, 0, true},   {1, 8, 8, 0, false},  // MMC1: any bank anywhere
    };
    for (const mapping_case& c : cases) {
        recomp_rom_t rom;
        rom.banks = c.banks;
        rom.mapper = c.mapper;
        EXPECT_EQ(recomp_can_map(rom, c.bank, c.half), c.can_map)
            << "mapper " << c.mapper << ", bank " << c.bank << " of " << c.banks << ", half " << c.half;
    }
}

// A board the machine does not run is an error when the ROM is read, and no other board's
// rule stands in for it: nothing can be mapped anywhere, so not even a trace makes code.
TEST(RecompGenerator, ABoardWithoutARowInTheTableIsAnErrorAndGetsNoCode) {
    const int unsupported = unsupported_mapper();
    recomp_rom_t refused;
    std::string error;
    EXPECT_FALSE(recomp_load_rom(write_temp_file("no_board.nes", image(2, unsupported)).c_str(), &refused, &error));
    EXPECT_EQ(error, "mapper " + std::to_string(unsupported) + " is not supported");

    std::vector<uint8_t> bytes = image(2, 0);
    put(bytes, 1, 0xC000, {0xE8, 0x4C, 0x00, 0xC0});  // C000 inx / jmp C000
    put(bytes, 0, 0x8000, {0xCA, 0x60});              // 8000 dex / rts
    reset_to(bytes, 2, 0xC000);
    recomp_rom_t rom = load(bytes);
    const std::vector<uint32_t> trace = {0x00008000, 0x0001C000};
    ASSERT_EQ(recomp_analyse(rom, trace).functions.size(), 2u);
    rom.mapper = unsupported;
    for (int bank = 0; bank < 2; bank++)
        for (int half = 0; half < 2; half++) EXPECT_FALSE(recomp_can_map(rom, bank, half));
    EXPECT_TRUE(recomp_analyse(rom, trace).functions.empty());
    EXPECT_NE(recomp_check_hooks(rom), "");
}

TEST(RecompGenerator, FollowsCodeFromTheResetVectorAndLabelsEveryPlaceControlArrives) {
    std::vector<uint8_t> bytes = image(2, 0);
    put(bytes, 1, 0xC000, {0x20, 0x10, 0xC0,   // C000 jsr C010
                           0xE8,               // C003 inx
                           0xD0, 0xFA,         // C004 bne C000
                           0xA0, 0x00,         // C006 ldy #0
                           0xC8,               // C008 iny
                           0x4C, 0x00, 0x80,   // C009 jmp 8000 (the other half)
                           0x6C, 0x00, 0x03}); // C00C jmp ($0300): nothing leads here
    put(bytes, 1, 0xC010, {0xE8, 0x60});       // C010 inx / rts
    put(bytes, 0, 0x8000, {0xCA, 0x60});       // 8000 dex / rts
    reset_to(bytes, 2, 0xC000);
    const recomp_program_t p = recomp_analyse(load(bytes), {});
    const recomp_function_t* high = find(p, 1, 1);
    const recomp_function_t* low = find(p, 0, 0);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    // The reset and branch target, the return point of the JSR, the branch's fall-through
    // and the JSR's target.
    EXPECT_EQ(high->labels, (std::set<uint16_t>{0xC000, 0xC003, 0xC006, 0xC010}));
    EXPECT_TRUE(high->code.count(0xC008)) << "reached in straight line";
    EXPECT_FALSE(high->code.count(0xC00C));
    EXPECT_EQ(low->labels, std::set<uint16_t>{0x8000});
    EXPECT_EQ(high->code.size() + low->code.size(), 10u);
}

TEST(RecompGenerator, TraceEntriesAddCodeThatOnlyAnIndirectJumpReaches) {
    std::vector<uint8_t> bytes = image(2, 0);
    put(bytes, 1, 0xC000, {0x6C, 0x00, 0x03});  // jmp ($0300)
    put(bytes, 1, 0xC123, {0xE8, 0x60});        // inx / rts, never named in the code
    reset_to(bytes, 2, 0xC000);
    const recomp_rom_t rom = load(bytes);
    EXPECT_FALSE(find(recomp_analyse(rom, {}), 1, 1)->code.count(0xC123));

    const std::string trace = write_temp_text("gen.trace",
        "# Block entry points executed by the interpreter (bank:address).\n01:C123\nnot a line\n");
    std::vector<uint32_t> keys;
    std::string error;
    ASSERT_TRUE(recomp_read_trace(trace.c_str(), &keys, &error)) << error;
    ASSERT_EQ(keys, std::vector<uint32_t>{0x1C123});
    const recomp_program_t p = recomp_analyse(rom, keys);
    EXPECT_TRUE(find(p, 1, 1)->labels.count(0xC123));
    EXPECT_FALSE(recomp_read_trace("/nonexistent/trace", &keys, &error));
}

// A call from the fixed bank into the switchable half: every bank could be mapped there,
// and only those whose bytes look like code get a function.
TEST(RecompGenerator, GuessesAtSwitchableBanksKeepOnlyWhatLooksLikeCode) {
    std::vector<uint8_t> bytes = image(4, 2, 0xEA);  // UxROM, padding of NOPs everywhere
    put(bytes, 3, 0xC000, {0x20, 0x00, 0x90, 0x4C, 0x00, 0xC0});  // jsr 9000 / jmp C000
    put(bytes, 0, 0x9000, {0xA9, 0x01, 0x85, 0x10, 0x60});        // bank 0: lda #1 / sta $10 / rts
    put(bytes, 1, 0x9000, {0xA9, 0x02, 0x02, 0x60});              // bank 1: an illegal opcode
    put(bytes, 2, 0x9000, {0x00, 0x00, 0x00});                    // bank 2: zeroed data
    reset_to(bytes, 4, 0xC000);
    const recomp_program_t p = recomp_analyse(load(bytes), {});
    ASSERT_NE(find(p, 0, 0), nullptr);
    EXPECT_TRUE(find(p, 0, 0)->labels.count(0x9000));
    EXPECT_EQ(find(p, 1, 0), nullptr);
    EXPECT_EQ(find(p, 2, 0), nullptr);
}

// After an instruction that may write to $8000-$FFFF the code may go on in another bank,
// so the next address is an entry in every bank that could be mapped there. Each store
// sits at $8000 of bank 0 of a UxROM image, called from the fixed bank; banks 1 and 2
// hold code only at the address after it.
struct store_case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool switches;  // the next address becomes an entry in banks 1 and 2
};

TEST(RecompGenerator, StoresThatMayReachTheMapperMakeTheNextAddressAnEntryInOtherBanks) {
    const store_case cases[] = {
        {"sta $8000", {0x8D, 0x00, 0x80}, true},
        {"stx $C000", {0x8E, 0x00, 0xC0}, true},
        {"inc $8000", {0xEE, 0x00, 0x80}, true},
        {"sta $7F01,x: X can reach $8000", {0x9D, 0x01, 0x7F}, true},
        {"sta $7FFF,y", {0x99, 0xFF, 0x7F}, true},
        {"dec $7F80,x", {0xDE, 0x80, 0x7F}, true},
        {"sta ($10),y", {0x91, 0x10}, true},
        {"sta ($10,x)", {0x81, 0x10}, true},
        {"sta $7F00,x: at most $7FFF", {0x9D, 0x00, 0x7F}, false},
        {"sta $7FFF", {0x8D, 0xFF, 0x7F}, false},
        {"sty $2000", {0x8C, 0x00, 0x20}, false},
        {"sta $10,x", {0x95, 0x10}, false},
        {"lda $8000: a read", {0xAD, 0x00, 0x80}, false},
    };
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = image(4, 2);
        const uint16_t next = uint16_t(0x8000 + c.bytes.size());
        put(bytes, 3, 0xC000, {0x20, 0x00, 0x80, 0x4C, 0x00, 0xC0});  // jsr $8000 / jmp $C000
        put(bytes, 0, 0x8000, c.bytes);
        for (int bank = 0; bank < 3; bank++) put(bytes, bank, next, {0xE8, 0x60});  // inx / rts
        reset_to(bytes, 4, 0xC000);
        const recomp_program_t p = recomp_analyse(load(bytes), {});
        for (int bank : {1, 2}) {
            const recomp_function_t* f = find(p, bank, 0);
            EXPECT_EQ(f != nullptr && f->labels.count(next), c.switches) << "bank " << bank;
        }
    }
}

TEST(RecompGenerator, TheGameTablesFitTheFixtureAndHooksBecomeEntries) {
    const recomp_rom_t rom = load(read_file(test_rom_path("recomp_game")));
    EXPECT_EQ(recomp_check_hooks(rom), "");
    const recomp_program_t p = recomp_analyse(rom, {});
    EXPECT_TRUE(p.hooks);
    EXPECT_TRUE(find(p, 4, 0)->labels.count(0x8000));
    EXPECT_TRUE(find(p, 6, 0)->labels.count(0x89A0));
    EXPECT_TRUE(find(p, 2, 0)->labels.count(0xA448));
    EXPECT_TRUE(find(p, 7, 1)->labels.count(0xCB18)) << "the instruction after the skip patch";
}

struct misfit_case {
    int bank;
    uint16_t addr;
    std::vector<uint8_t> bytes;
    const char* problem;
};

TEST(RecompGenerator, AMisfitOfTheGameTablesLeavesTheHooksOut) {
    const std::vector<uint8_t> fixture = read_file(test_rom_path("recomp_game"));
    const misfit_case cases[] = {
        {7, 0xCB15, {0xA5, 0x10}, "patch 2 at 07:CB15: the ROM has LDA there (length 2, 3 cycles), the table says length 3, 6 cycles"},
        {2, 0xA402, {0x02}, "marker \"dialog_wait\" at 02:A402: no instruction starts there"},
        {6, 0x89A0, {0x20, 0x00, 0x80}, "patch 1 at 06:89A0: the ROM has JSR there (length 3, 6 cycles), the table says length 1, 2 cycles"},
    };
    for (const misfit_case& c : cases) {
        std::vector<uint8_t> bytes = fixture;
        put(bytes, c.bank, c.addr, c.bytes);
        const recomp_rom_t rom = load(bytes);
        EXPECT_EQ(recomp_check_hooks(rom), c.problem);
        const recomp_program_t p = recomp_analyse(rom, {});
        EXPECT_FALSE(p.hooks);
        EXPECT_EQ(p.hooks_problem, c.problem);
    }
    // A ROM too small for the game's banks.
    std::vector<uint8_t> small = image(2, 0);
    reset_to(small, 2, 0xC000);
    EXPECT_EQ(recomp_check_hooks(load(small)), "marker \"dialog_wait\" at 02:A402: this ROM cannot map bank 2 there");
}

// A ROM whose code sits in one bank is spread over every part by size, not kept in the
// one part its bank would fill.
TEST(RecompGenerator, CodeInOneBankIsSpreadEvenlyOverTheParts) {
    const recomp_rom_t rom = load(one_bank_of_code());
    const recomp_program_t p = recomp_analyse(rom, {});
    ASSERT_GT(p.instructions, 9000u);
    const std::string dir = fresh_dir("one_bank");
    recomp_emit_result r;
    std::string error;
    ASSERT_TRUE(recomp_emit(rom, p, dir, {6, 131072}, &r, &error)) << error;
    EXPECT_EQ(r.instructions, p.instructions);
    EXPECT_EQ(r.left_out, 0u);
    EXPECT_EQ(r.parts_used, 6);
    const std::vector<size_t> counts = instructions_per_part(dir, 6);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), size_t{0}), p.instructions);
    for (size_t c : counts) EXPECT_LT(c, p.instructions / 3) << "one part holds most of the code";
}

// Small programs use fewer files than allowed; the others hold nothing to compile.
TEST(RecompGenerator, ASmallProgramUsesFewParts) {
    std::vector<uint8_t> bytes = image(2, 0);
    put(bytes, 1, 0xC000, {0xE8, 0x4C, 0x00, 0xC0});  // inx / jmp C000
    reset_to(bytes, 2, 0xC000);
    const recomp_rom_t rom = load(bytes);
    const recomp_program_t p = recomp_analyse(rom, {});
    const std::string dir = fresh_dir("small");
    recomp_emit_result r;
    std::string error;
    ASSERT_TRUE(recomp_emit(rom, p, dir, {16, 131072}, &r, &error)) << error;
    EXPECT_EQ(r.parts_used, 1);
    std::vector<size_t> expected(16, 0);
    expected[0] = p.instructions;
    EXPECT_EQ(instructions_per_part(dir, 16), expected);
    const std::vector<uint8_t> empty = read_file(dir + "/recomp_part15.cpp");
    EXPECT_EQ(std::string(empty.begin(), empty.end()).find("#include"), std::string::npos);
}

// A random 64 KiB MMC1 ROM with a trace naming every address of every bank: tens of
// thousands of instructions found, and only the limit written, spread over the parts; what
// is left out is said, and a function with nothing written has no slot in the table.
TEST(RecompGenerator, TheSizeLimitBoundsWhatAHugeTraceMakesAndLeavesTheRestToTheInterpreter) {
    std::vector<uint8_t> bytes = image(4, 1);
    std::mt19937 random(24);
    for (size_t i = 16; i < 16 + 4 * 16384; i++) bytes[i] = uint8_t(random());
    const recomp_rom_t rom = load(bytes);
    std::vector<uint32_t> trace;
    for (uint32_t bank = 0; bank < 4; bank++)
        for (uint32_t addr = 0x8000; addr <= 0xFFFF; addr++) trace.push_back(bank << 16 | addr);
    const recomp_program_t p = recomp_analyse(rom, trace);
    ASSERT_GT(p.instructions, 50000u);

    struct limit_case {
        size_t limit;
        int most_parts;  // one file per thousand instructions or so
    };
    for (const limit_case c : {limit_case{5000, 5}, limit_case{0, 0}}) {
        const std::string dir = fresh_dir("huge");
        recomp_emit_result r;
        std::string error;
        ASSERT_TRUE(recomp_emit(rom, p, dir, {8, c.limit}, &r, &error)) << error;
        EXPECT_LE(r.instructions, c.limit);
        EXPECT_GT(r.instructions + 2000, c.limit) << "most of the limit is used";
        EXPECT_EQ(r.left_out, p.instructions - r.instructions);
        EXPECT_LE(r.parts_used, c.most_parts);
        EXPECT_EQ(r.parts_used > 0, c.limit > 0);
        const std::vector<size_t> counts = instructions_per_part(dir, 8);
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), size_t{0}), r.instructions);
        const std::vector<uint8_t> table = read_file(dir + "/recomp_table.cpp");
        const std::string text(table.begin(), table.end());
        for (const recomp_function_t& f : p.functions) {
            const std::string name = recomp_function_name(f.bank, f.half);
            if (c.limit == 0) {
                EXPECT_EQ(text.find(name), std::string::npos) << name;
            }
        }
    }
}

// The build compiles what the generator wrote again only when a file's time moves, so a
// run that makes the same text (after an edit of the runtime, say) must leave every file
// as it was; a run that makes other text must rewrite what differs.
TEST(RecompGenerator, ARunThatMakesTheSameFilesRewritesNone) {
    namespace fs = std::filesystem;
    const std::string dir = fresh_dir("rerun");
    const std::string rom = write_temp_file("rerun.nes", one_bank_of_code());
    auto generate = [&](const std::string& path) {
        std::string out, err;
        EXPECT_EQ(run_program({RECOMP_EXE, "--parts", "4", path, dir}, &out, &err), 0) << err;
    };
    auto age_and_list = [&] {
        std::map<std::string, fs::file_time_type> times;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::hours(1));
            times[e.path().filename().string()] = fs::last_write_time(e.path());
        }
        return times;
    };
    generate(rom);
    const auto written = age_and_list();
    EXPECT_EQ(written.size(), 6u) << "the table, four parts and rom.txt";
    generate(rom);
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_EQ(fs::last_write_time(e.path()), written.at(e.path().filename().string()))
            << e.path().filename() << " was rewritten";

    std::vector<uint8_t> other = one_bank_of_code();
    other[16 + 16384] = 0xE8;  // INX for the first LDA: other code, another PRG CRC
    generate(write_temp_file("rerun.nes", other));
    for (const char* name : {"rom.txt", "recomp_table.cpp"})
        EXPECT_NE(fs::last_write_time(dir + "/" + name), written.at(name)) << name;
}

TEST(RecompGenerator, FunctionsAreNamedAfterTheirBankAndHalf) {
    EXPECT_EQ(recomp_function_name(1, 0), "nes_recomp_b01_8000");
    EXPECT_EQ(recomp_function_name(7, 1), "nes_recomp_b07_C000");
}

// ---- loops whose passes are added up ------------------------------------------------------

// A loop at $C000 of an NROM-256 image, its back edge at `back`, followed by a JMP $C000
// (where its exits go).
struct loop_case {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t back;
    int kind;  // recomp_loop_t::kind_t, or -1: no loop whose passes can be added up
    int cost, last_exit, last_io;
    unsigned shadowed;
};

void PrintTo(const loop_case& c, std::ostream* os) { *os << c.what; }

constexpr int NONE = -1, WAIT = recomp_loop_t::WAIT, COUNT = recomp_loop_t::COUNT, DELAY = recomp_loop_t::DELAY,
              FAST = recomp_loop_t::FAST;

const loop_case loop_cases[] = {
    {"RAM flag, an exit, a RAM read, JMP back",
     {0xA5, 0x10, 0xD0, 0x08, 0xAD, 0x00, 0x04, 0xC9, 0x55, 0x4C, 0x00, 0xC0}, 0xC009, WAIT, 14, 5, 0, 0},
    {"CPX zp, BNE out, BIT $2002, BVC back",
     {0xE4, 0x00, 0xD0, 0x05, 0x2C, 0x02, 0x20, 0x50, 0xF7}, 0xC007, WAIT, 12, 5, 9, 0},
    {"the control register written every pass",
     {0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA5, 0x10, 0xF0, 0xF7}, 0xC007, WAIT, 12, 0, 6, 0},
    {"a status mirror read",
     {0xAD, 0x0A, 0x30, 0x29, 0x40, 0xF0, 0xF9}, 0xC005, WAIT, 9, 0, 4, 0},
    {"a store to work RAM", {0xA5, 0x10, 0x85, 0x11, 0xF0, 0xFA}, 0xC004, NONE, 0, 0, 0, 0},
    {"two status reads", {0xAD, 0x02, 0x20, 0xAD, 0x02, 0x20, 0x10, 0xF8}, 0xC006, NONE, 0, 0, 0, 0},
    {"the controller port", {0xAD, 0x16, 0x40, 0xF0, 0xFB}, 0xC003, NONE, 0, 0, 0, 0},
    {"a read-modify-write", {0xE6, 0x10, 0xD0, 0xFC}, 0xC002, NONE, 0, 0, 0, 0},
    {"DEX, BNE back", {0xCA, 0xD0, 0xFD}, 0xC001, COUNT, 5, 0, 0, 0},
    {"INY, BNE back", {0xC8, 0xD0, 0xFD}, 0xC001, COUNT, 5, 0, 0, 0},
    {"SBC #7, CMP #7, BCS back (a delay)", {0xE9, 0x07, 0xC9, 0x07, 0xB0, 0xFA}, 0xC004, DELAY, 7, 0, 0, 0},
    {"SBC #7, CMP #3, BCS back (A may wrap)", {0xE9, 0x07, 0xC9, 0x03, 0xB0, 0xFA}, 0xC004, FAST, 7, 0, 0,
     NES_LOOP_Z | NES_LOOP_N | NES_LOOP_V},
    {"a register read before it is written (no wait)", {0x8A, 0xA6, 0x10, 0xD0, 0xFB}, 0xC003, FAST, 8, 0, 0,
     NES_LOOP_Z | NES_LOOP_N},
    {"V and C written after the exit's poll point",
     {0xCA, 0xF0, 0x05, 0x18, 0x69, 0x11, 0xD0, 0xF8}, 0xC006, FAST, 11, 0, 0, NES_LOOP_Z | NES_LOOP_N},
    {"an indexed read that may cross a page", {0xBD, 0xF0, 0x04, 0xE8, 0xD0, 0xFA}, 0xC004, FAST, 10, 0, 0,
     NES_LOOP_Z | NES_LOOP_N},
    {"a pointer read", {0xB1, 0x10, 0xD0, 0xFC}, 0xC002, NONE, 0, 0, 0, 0},
    {"CLI inside", {0x58, 0xA5, 0x10, 0xF0, 0xFB}, 0xC003, NONE, 0, 0, 0, 0},
    // NOPs and the JMP back: a loop of the most bytes the rule takes, and one byte longer.
    {"a wait as long as a loop can be", std::vector<uint8_t>(NES_LOOP_MAX_BYTES - 3, 0xEA),
     uint16_t(0xC000 + NES_LOOP_MAX_BYTES - 3), WAIT, 2 * (NES_LOOP_MAX_BYTES - 3) + 3, 0, 0, 0},
    {"a loop a byte too long", std::vector<uint8_t>(NES_LOOP_MAX_BYTES - 2, 0xEA),
     uint16_t(0xC000 + NES_LOOP_MAX_BYTES - 2), NONE, 0, 0, 0, 0},
};

class RecompLoops : public ::testing::TestWithParam<loop_case> {};

TEST_P(RecompLoops, AreFoundWithTheirCostsPollPointsAndAccesses) {
    const loop_case& c = GetParam();
    std::vector<uint8_t> bytes = image(2, 0, 0xEA);
    std::vector<uint8_t> code = c.code;
    code.insert(code.end(), {0x4C, 0x00, 0xC0});
    put(bytes, 1, 0xC000, code);
    reset_to(bytes, 2, 0xC000);
    const recomp_program_t p = recomp_analyse(load(bytes), {});
    const recomp_function_t* f = find(p, 1, 1);
    ASSERT_NE(f, nullptr);
    const auto loops = recomp_find_loops(*f, 0xC000, 0xFFFF, f->labels, [](uint16_t) { return false; });
    auto it = loops.find(c.back);
    if (c.kind == NONE) {
        EXPECT_EQ(it, loops.end());
        return;
    }
    ASSERT_NE(it, loops.end());
    const recomp_loop_t& l = it->second;
    EXPECT_EQ(l.head, 0xC000);
    EXPECT_EQ(int(l.kind), c.kind);
    EXPECT_EQ(c.kind == FAST ? l.max_cost : l.cost, c.cost);
    EXPECT_EQ(l.last_exit, c.last_exit);
    EXPECT_EQ(l.last_io, c.last_io);
    EXPECT_EQ(l.shadowed, c.shadowed);
    // The only loop the code holds: the JMP back over it all holds this one.
    EXPECT_EQ(loops.size(), 1u);
    // A game hook anywhere in it keeps it as it is.
    EXPECT_TRUE(recomp_find_loops(*f, 0xC000, 0xFFFF, f->labels, [&](uint16_t a) { return a == c.back; }).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RecompLoops, ::testing::ValuesIn(loop_cases),
                         [](const ::testing::TestParamInfo<loop_case>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(RecompLoops, AWaitEnteredInItsMiddleMustBeSeenToStartAtItsHead) {
    // JMP into the RAM wait of the first case, at its second load.
    std::vector<uint8_t> bytes = image(2, 0, 0xEA);
    put(bytes, 1, 0xC000, {0xA5, 0x10, 0xD0, 0x08, 0xAD, 0x00, 0x04, 0xC9, 0x55, 0x4C, 0x00, 0xC0,
                           0x4C, 0x00, 0xC0, 0x4C, 0x04, 0xC0});
    reset_to(bytes, 2, 0xC00F);
    const recomp_program_t p = recomp_analyse(load(bytes), {});
    const recomp_function_t* f = find(p, 1, 1);
    ASSERT_NE(f, nullptr);
    const auto loops = recomp_find_loops(*f, 0xC000, 0xFFFF, f->labels, [](uint16_t) { return false; });
    ASSERT_EQ(loops.count(0xC009), 1u);
    EXPECT_TRUE(loops.at(0xC009).entered_inside);
}

// ---- where returns go ---------------------------------------------------------------------

TEST(RecompReturns, AnRtsListsTheReturnPointsOfTheCallsThatReachIt) {
    std::vector<uint8_t> bytes = image(2, 0, 0xEA);
    put(bytes, 1, 0xC000, {
        0x20, 0x10, 0xC0,  // C000 JSR sub
        0x20, 0x10, 0xC0,  // C003 JSR sub
        0x20, 0x20, 0xC0,  // C006 JSR other
        0x4C, 0x00, 0xC0,  // C009 JMP C000
    });
    put(bytes, 1, 0xC010, {
        0xA5, 0x10,        // C010 sub: LDA $10
        0xF0, 0x04,        // C012 BEQ C018
        0x20, 0x20, 0xC0,  // C014 JSR other (a call inside: the routine goes on after it)
        0x60,              // C017 RTS
        0x4C, 0x17, 0xC0,  // C018 JMP C017
    });
    put(bytes, 1, 0xC020, {0xE8, 0x60});  // C020 other: INX, RTS
    put(bytes, 1, 0xC030, {0x60});        // C030 an RTS that no JSR reaches
    put(bytes, 1, 0xFFFA, {0x30, 0xC0});  // (the NMI vector makes C030 code)
    reset_to(bytes, 2, 0xC000);
    const recomp_program_t p = recomp_analyse(load(bytes), {});
    const recomp_function_t* f = find(p, 1, 1);
    ASSERT_NE(f, nullptr);
    const auto returns = recomp_find_returns(*f);
    EXPECT_EQ(returns.at(0xC017), (std::set<uint16_t>{0xC003, 0xC006}));
    EXPECT_EQ(returns.at(0xC021), (std::set<uint16_t>{0xC009, 0xC017}));
    EXPECT_EQ(returns.count(0xC030), 0u);
}

}  // namespace
