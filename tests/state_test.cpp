// Save-state files: the byte layout, round trips, every refusal with its message and the
// machine left untouched, the checks on loaded values, saving that never destroys the
// previous file, and a state loaded in a fresh process going on exactly like the run that
// saved it.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Where the sections' bytes start in a file.
constexpr size_t CPU_AT = 16, BUS_AT = 60, PPU_AT = 10364, APU_AT = 79320, MMC1_AT = 112292,
                 PADS_AT = 112312, PAD_AT = 112319, CHR_AT = 112325;
// The header takes 12 bytes, and each section is a 4-byte length followed by its data. The CPU
// data therefore starts at 12 + 4 = 16 and runs 40 bytes to 56, which puts the bus data at 56 + 4
// = 60. A CHR RAM cartridge adds one more section, 4 + 8192 = 8196 bytes, which is the difference
// between the two sizes.
constexpr size_t FILE_SIZE = 112321, FILE_SIZE_WITH_CHR = 120517;
// In the bus section 2048 bytes of work RAM and 8192 of PRG RAM come first, hence 10240. Four
// 4-byte PRG windows, two 4-byte bank numbers, eight 4-byte CHR windows and the 4-byte mirroring
// follow, ending at 10300, the section's length. The windows are stored as 32-bit offsets into the
// cartridge data, where the running machine has pointers.
constexpr size_t PRG_WINDOW_AT = BUS_AT + 10240, PRG_BANK_AT = BUS_AT + 10256,
                 CHR_WINDOW_AT = BUS_AT + 10264, MIRRORING_AT = BUS_AT + 10296;

// Expected when the first 12 bytes are short, carry another magic or hold another PRG CRC.
// Whatever is wrong after those bytes gives the other message.
const char* const DIFFERENT_GAME = "save state is for a different game or ROM";
const char* const DIFFERENT_VERSION = "save state was made by a different version of the game";

// The pointer leads to the live record, so a test that writes through it changes the running
// machine. The size is asked for only because the call takes it; the tests use sizeof instead.
nes_ppu_t* ppu() {
    uint64_t size = 0;
    return nes_ppu_state(&size);
}
nes_apu_t* apu() {
    uint64_t size = 0;
    return nes_apu_state(&size);
}
nes_mapper_regs_t* mmc1() {
    uint64_t size = 0;
    return nes_mapper_state(&size);
}
nes_pads_t* pads() {
    uint64_t size = 0;
    return nes_pads_state(&size);
}

// Copies the object's raw bytes, padding and pointers included, so T has to be a plain record that
// can be copied that way.
template <typename T>
void append(std::vector<uint8_t>& out, const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), p, p + sizeof record);
}

// Every byte a load may replace (the bus record with its pointers as they are).
std::vector<uint8_t> machine_image() {
    // The bus record goes in with raw pointers, so two images can be compared only within one
    // process and while the same cartridge stays loaded. CHR is added for ROM as well as RAM,
    // which also shows a load that wrote into CHR ROM.
    std::vector<uint8_t> image;
    append(image, nes_cpu_state);
    append(image, nes_bus_state);
    append(image, *ppu());
    append(image, *apu());
    append(image, *mmc1());
    append(image, *pads());
    append(image, nes_pad);
    image.insert(image.end(), nes_cart_state.chr, nes_cart_state.chr + nes_cart_state.chr_size);
    return image;
}

// Changes something in every record, so that a load that touched anything shows.
void disturb_machine() {
    // The changes are small enough to keep the values plausible: 0x21 flips bits below 64, so a
    // pixel stays a valid colour number. Calling this twice undoes the flips but not the additions
    // to cycles, frame_count and the sample ring, so the machine still differs from where it
    // began.
    nes_cpu_state.a ^= 0x5A;
    nes_cpu_state.cycles += 1234;
    nes_bus_state.ram[0x123] ^= 0xFF;
    nes_bus_state.prg_ram[0x456] ^= 0xFF;
    ppu()->frame_count += 3;
    ppu()->framebuffer[100][100] ^= 0x21;
    apu()->ring[7] += 1;
    mmc1()->chr1 ^= 1;
    pads()->shift[1] ^= 0x80;
    nes_pad[1] ^= 0x44;
    if (nes_cart_state.chr_is_ram) nes_cart_state.chr[77] ^= 0xFF;
}

// The cartridge has to be loaded before power-on, because power-on sets up windows into its data.
void start_cartridge(const std::vector<uint8_t>& rom, const std::string& name) {
    load_rom_or_fail(write_temp_file(name, rom));
    power_on_default();
}

std::string state_path(const std::string& name) { return temp_dir() + "/" + name; }

// Saves to a file in the test folder; fails the test on a refusal.
std::string save_state(const std::string& name) {
    // The path comes back even after a refused save, since an ASSERT cannot be used in a function
    // that returns a value. The test is marked as failed but goes on.
    std::string path = state_path(name);
    char msg[256] = "";
    EXPECT_TRUE(nes_state_save(path.c_str(), msg, sizeof msg)) << msg;
    return path;
}

// "" after a successful load, else the message.
std::string load_state(const std::string& path) {
    char msg[256] = "";
    return nes_state_load(path.c_str(), msg, sizeof msg) ? "" : msg;
}

// The number of bytes written is the size of T, so callers name T: a bare 2 would be an int and
// overwrite three neighbouring bytes as well. An offset past the end is a fatal failure, but that
// leaves only this function, so a caller that must stop has to look for it. The copy goes through
// memcpy because an offset need not be aligned for T.
template <typename T>
void put(std::vector<uint8_t>& file, size_t at, T value) {
    ASSERT_LE(at + sizeof value, file.size());
    std::memcpy(&file[at], &value, sizeof value);
}

// There is no bounds check here: the caller must know that sizeof(T) bytes lie at this offset.
template <typename T>
T get(const std::vector<uint8_t>& file, size_t at) {
    T value{};
    std::memcpy(&value, &file[at], sizeof value);
    return value;
}

// The eight-bank MMC1 cartridge of the game, with CHR ROM or CHR RAM.
std::vector<uint8_t> mmc1_rom(int chr_banks, uint8_t fill = 0xEA) {
    // Zero CHR banks gives the cartridge 8 KiB of CHR RAM. Another fill byte changes the PRG data
    // and with it the CRC in the save state's header, which is how a test gets a second game.
    return make_ines(8, chr_banks, 0x10, 0x00, fill);
}

// Offset in the file of a record's field. This works because these three records are written byte
// for byte as they lie in memory. The bus record is not, as its pointers become offsets, so its
// fields have the constants above instead.
#define PPU_FIELD(f) (PPU_AT + offsetof(nes_ppu_t, f))
#define APU_FIELD(f) (APU_AT + offsetof(nes_apu_t, f))
#define CPU_FIELD(f) (CPU_AT + offsetof(nes_cpu_t, f))

// ---- layout and round trips -----------------------------------------------------------

TEST(StateFile, RoundTripRightAfterPowerOnRestoresCyclesFrameCountAndPicture) {
    // Paints a diagonal whose colours stay in 0 to 63, as row 70 gets 70 & 63 = 6. A pixel of 64
    // would be refused on loading.
    start_cartridge(mmc1_rom(1), "rt.nes");
    for (int y = 0; y < 240; y++) ppu()->framebuffer[y][y] = static_cast<uint8_t>(y & 63);
    std::string path = save_state("rt.sav");
    const std::vector<uint8_t> saved = machine_image();
    const uint64_t cycles = nes_cpu_state.cycles, frames = nes_ppu_frame_count();
    std::vector<uint8_t> picture(nes_ppu_framebuffer(), nes_ppu_framebuffer() + 240 * 256);

    disturb_machine();
    // Without this check a load that did nothing at all could pass the comparisons below.
    ASSERT_TRUE(machine_image() != saved);
    ASSERT_EQ(load_state(path), "");
    EXPECT_EQ(nes_cpu_state.cycles, cycles);
    EXPECT_EQ(nes_ppu_frame_count(), frames);
    EXPECT_EQ(std::vector<uint8_t>(nes_ppu_framebuffer(), nes_ppu_framebuffer() + 240 * 256), picture);
    // The whole image can match only if quit, safe_point and deadline were 0 when the state was
    // saved, because a load sets these three to 0 whatever the file holds.
    EXPECT_TRUE(machine_image() == saved);
}

// One cartridge kind and the exact file size it must give; chr_banks 0 stands for CHR RAM.
struct layout_case {
    int chr_banks;
    size_t size;
};

TEST(StateFile, LayoutHoldsTheRecordsAtTheirOffsets) {
    for (layout_case c : {layout_case{1, FILE_SIZE}, layout_case{0, FILE_SIZE_WITH_CHR}}) {
        SCOPED_TRACE(c.chr_banks ? "CHR ROM" : "CHR RAM");
        start_cartridge(mmc1_rom(c.chr_banks), "layout.nes");
        // Marks the last byte of CHR RAM. It must turn up at 112325 + 8191 = 120516, the last byte
        // of the longer file, which shows that the section is stored to its end.
        if (nes_cart_state.chr_is_ram) nes_cart_state.chr[8191] = 0x77;
        const std::vector<uint8_t> file = read_file(save_state("layout.sav"));
        // Fatal on a mismatch, because the reads below index the file without checking its length.
        ASSERT_EQ(file.size(), c.size);

        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "NESRTSV1");
        EXPECT_EQ(get<uint32_t>(file, 8), nes_cart_state.prg_crc32);
        // Pairs of a length word's offset and the length it must hold. Each pair leads to the
        // next: 12 + 4 + 40 = 56, then 56 + 4 + 10300 = 10360. If a record grows, the later
        // offsets move, and so must the constants at the top.
        const std::pair<size_t, uint32_t> lengths[] = {
            {12, 40}, {56, 10300}, {10360, 68952}, {79316, 32968}, {112288, 16}, {112308, 3}, {112315, 2}};
        for (auto [at, length] : lengths) EXPECT_EQ(get<uint32_t>(file, at), length) << "at " << at;

        auto bytes_at = [&](size_t at, size_t n) { return std::vector<uint8_t>(&file[at], &file[at] + n); };
        auto bytes_of = [](const void* p, size_t n) {
            return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        EXPECT_EQ(bytes_at(CPU_AT, 40), bytes_of(&nes_cpu_state, 40));
        // Only the work RAM is compared with memory directly. The windows further on in the
        // section are offsets in the file but pointers in the machine, so they are checked by
        // value below.
        EXPECT_EQ(bytes_at(BUS_AT, 2048), bytes_of(nes_bus_state.ram, 2048));
        EXPECT_EQ(bytes_at(PPU_AT, sizeof(nes_ppu_t)), bytes_of(ppu(), sizeof(nes_ppu_t)));
        EXPECT_EQ(bytes_at(APU_AT, sizeof(nes_apu_t)), bytes_of(apu(), sizeof(nes_apu_t)));
        EXPECT_EQ(bytes_at(MMC1_AT, 16), bytes_of(mmc1(), 16));
        EXPECT_EQ(bytes_at(PADS_AT, 3), bytes_of(pads(), 3));
        EXPECT_EQ(bytes_at(PAD_AT, 2), bytes_of(nes_pad, 2));

        // Power-on maps bank 0 at $8000 and bank 7 at $C000; CHR is the first 8 KiB.
        const uint32_t prg[4] = {0, 8192, 7 * 16384, 7 * 16384 + 8192};
        // Each window covers 8 KiB, so a 16 KiB bank fills two of them: bank 7 starts at 7 * 16384
        // = 114688 and its second half at 122880.
        for (int i = 0; i < 4; i++) EXPECT_EQ(get<uint32_t>(file, PRG_WINDOW_AT + 4 * i), prg[i]);
        EXPECT_EQ(get<int32_t>(file, PRG_BANK_AT), 0);
        EXPECT_EQ(get<int32_t>(file, PRG_BANK_AT + 4), 7);
        // The CHR windows cover 1 KiB each, so the eighth one starts at 7 * 1024 = 7168.
        for (int i = 0; i < 8; i++) EXPECT_EQ(get<uint32_t>(file, CHR_WINDOW_AT + 4 * i), uint32_t(i * 1024));
        EXPECT_EQ(get<int32_t>(file, MIRRORING_AT), nes_bus_state.mirroring);
        if (c.chr_banks == 0) {
            // FILE_SIZE serves as an offset here: where a CHR ROM file ends, a CHR RAM file goes
            // on with the length of its eighth section.
            EXPECT_EQ(get<uint32_t>(file, FILE_SIZE), 8192u);
            EXPECT_EQ(file[CHR_AT + 8191], 0x77);
        }
    }
}

TEST(StateFile, WindowsAreRebuiltAgainstTheCartridgeAndChrRamIsRestored) {
    start_cartridge(mmc1_rom(0), "windows.nes");
    // A mapping other than power-on's: bank 3 at $8000, CHR halves swapped.
    nes_bus_state.prg_bank[0] = 3;
    // Bank 3 starts at 49152 and its second half at 57344. Both windows and prg_bank[0] have to
    // name the same bank, since a load refuses a file in which they disagree.
    nes_bus_state.prg_window[0] = nes_cart_state.prg + 3 * 16384;
    nes_bus_state.prg_window[1] = nes_cart_state.prg + 3 * 16384 + 8192;
    // Window 0 shows offset 4096 and window 4 shows offset 0, so a load that merely put back the
    // straight order would be noticed.
    for (int i = 0; i < 8; i++) nes_bus_state.chr_window[i] = nes_cart_state.chr + ((i + 4) % 8) * 1024;
    nes_bus_state.mirroring = 3;
    for (int i = 0; i < 8192; i++) nes_cart_state.chr[i] = static_cast<uint8_t>(i * 7);
    std::string path = save_state("windows.sav");
    const std::vector<uint8_t> saved = machine_image();

    // Puts the machine back to its start and, with CHR RAM zeroed, leaves the file as the only
    // source of bank 3 and the pattern.
    power_on_default();
    char msg[256];
    ASSERT_TRUE(nes_mapper_init(msg, sizeof msg)) << msg;
    std::memset(nes_cart_state.chr, 0, 8192);
    ASSERT_EQ(load_state(path), "");
    EXPECT_EQ(nes_read(0x8000), 3);  // make_ines marks each bank's first byte
    // The raw window pointers are part of this comparison. They can be equal because the cartridge
    // was not loaded again in between, so its data is still at the same address.
    EXPECT_TRUE(machine_image() == saved);
}

TEST(StateFile, BytesAfterTheLastSectionAreIgnored) {
    start_cartridge(mmc1_rom(1), "trailing.nes");
    std::vector<uint8_t> file = read_file(save_state("trailing.sav"));
    const std::vector<uint8_t> saved = machine_image();
    // With CHR ROM the file ends after seven sections, so these bytes lie just where a CHR RAM
    // file would have its eighth length. The load must not take them for one.
    file.insert(file.end(), 100, 0xCC);
    std::string path = write_temp_file("trailing_more.sav", file);
    disturb_machine();
    ASSERT_EQ(load_state(path), "");
    EXPECT_TRUE(machine_image() == saved);
}

TEST(StateFile, LoadClearsQuitAndSafePointAndForcesAPoll) {
    start_cartridge(mmc1_rom(1), "quit.nes");
    nes_cpu_state.quit = 1;
    nes_cpu_state.safe_point = 1;
    std::string path = save_state("quit.sav");
    // The flag really is in the file, so it is the load that clears it and not the save that
    // leaves it out.
    EXPECT_EQ(get<uint8_t>(read_file(path), CPU_FIELD(quit)), 1);
    // A deadline that is neither 0 nor the saved value, so the 0 expected below can come only from
    // the load.
    nes_cpu_state.deadline = 999;
    ASSERT_EQ(load_state(path), "");
    EXPECT_EQ(nes_cpu_state.quit, 0);
    EXPECT_EQ(nes_cpu_state.safe_point, 0);
    EXPECT_EQ(nes_cpu_state.deadline, 0u);
}

// Stray values in reserved bytes do not make a file unacceptable, but they must not travel on into
// the next one. The test fixes this outcome and leaves open whether the load or the save does the
// clearing. A line record has 6 bytes, so line_regs + 5 is the last byte of the first one.
TEST(StateFile, ReservedBytesOfALoadedFileAreSavedAsZero) {
    start_cartridge(mmc1_rom(1), "reserved.nes");
    std::vector<uint8_t> file = read_file(save_state("reserved.sav"));
    put<uint8_t>(file, CPU_FIELD(reserved0), 0xAB);
    put<uint8_t>(file, PPU_FIELD(reserved3), 0xAB);
    put<uint8_t>(file, PPU_FIELD(line_regs) + 5, 0xAB);
    put<uint8_t>(file, APU_FIELD(reserved2), 0xAB);
    put<uint8_t>(file, MMC1_AT + 6, 0xAB);
    ASSERT_EQ(load_state(write_temp_file("reserved_set.sav", file)), "");
    const std::vector<uint8_t> again = read_file(save_state("reserved_again.sav"));
    for (size_t at : {CPU_FIELD(reserved0), PPU_FIELD(reserved3), PPU_FIELD(line_regs) + 5,
                      APU_FIELD(reserved2), MMC1_AT + 6})
        EXPECT_EQ(again[at], 0) << "at " << at;
}

// ---- refusals ---------------------------------------------------------------------------

struct refusal_case {
    const char* what;
    // Gets a fresh copy of a good file and may change bytes in it or cut it short.
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
};

// Every damaged file is refused with its message, and the running machine keeps every
// byte it had.
void expect_refusals(const std::vector<refusal_case>& cases) {
    // The undamaged file has to load first; otherwise a refusal below could be due to the file
    // itself and not to the damage.
    const std::vector<uint8_t> good = read_file(save_state("good.sav"));
    ASSERT_EQ(load_state(state_path("good.sav")), "");
    // Moves the machine away from what the file holds. A load that copied a few sections before it
    // refused would then show as a change, where equal contents would hide it.
    disturb_machine();
    const std::vector<uint8_t> before = machine_image();
    const uint8_t quit = nes_cpu_state.quit;
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = good;
        c.damage(file);
        // A put beyond the end of the file returns only from put itself, so the failure is looked
        // for here, before a file without the intended damage is tried.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::string path = write_temp_file("damaged.sav", file);
        EXPECT_EQ(load_state(path), c.message);
        EXPECT_TRUE(machine_image() == before) << "the machine was changed";
        EXPECT_EQ(nes_cpu_state.quit, quit);
    }
}

TEST(StateLoad, DamagedOrForeignFilesAreRefusedWithTheirMessage) {
    start_cartridge(mmc1_rom(1), "refuse.nes");
    // The message changes at byte 12. A file cut at 10 bytes has no complete CRC and counts as
    // another game; one cut at exactly 12 passes magic and CRC and then lacks its first section.
    // PADS_AT - 2 = 112310 falls inside the length word at 112308, and PAD_AT - 4 = 112315 is just
    // after the pads' data, so the next length is missing altogether.
    expect_refusals({
        {"wrong magic", [](auto& f) { f[3] = 'X'; }, DIFFERENT_GAME},
        {"header cut short", [](auto& f) { f.resize(10); }, DIFFERENT_GAME},
        {"empty file", [](auto& f) { f.clear(); }, DIFFERENT_GAME},
        {"another PRG CRC", [](auto& f) { f[8] ^= 1; }, DIFFERENT_GAME},
        {"section 3 length 68951", [](auto& f) { put<uint32_t>(f, 10360, 68951); }, DIFFERENT_VERSION},
        {"section 1 length 41", [](auto& f) { put<uint32_t>(f, 12, 41); }, DIFFERENT_VERSION},
        {"section 4 length beyond 1 MiB", [](auto& f) { put<uint32_t>(f, 79316, 0xFFFFFFFF); }, DIFFERENT_VERSION},
        {"nothing after the header", [](auto& f) { f.resize(12); }, DIFFERENT_VERSION},
        {"cut inside section 4", [](auto& f) { f.resize(APU_AT + 1000); }, DIFFERENT_VERSION},
        {"cut inside a length", [](auto& f) { f.resize(PADS_AT - 2); }, DIFFERENT_VERSION},
        {"last section missing", [](auto& f) { f.resize(PAD_AT - 4); }, DIFFERENT_VERSION},
        {"last byte missing", [](auto& f) { f.resize(FILE_SIZE - 1); }, DIFFERENT_VERSION},
    });
}

TEST(StateLoad, MissingFileIsNoSaveState) {
    start_cartridge(mmc1_rom(1), "missing.nes");
    disturb_machine();
    const std::vector<uint8_t> before = machine_image();
    // A file that isn't there has its own message, apart from the two for files that can be read
    // but not used.
    EXPECT_EQ(load_state(state_path("no-such-state.sav")), "no save state in this slot");
    EXPECT_TRUE(machine_image() == before);
}

// A CHR RAM cartridge's file (eight sections) is refused by another game's cartridge on
// its CRC before its sections are looked at.
TEST(StateLoad, AnotherRomsStateFailsOnTheCrcFirst) {
    // The fill byte 0x60 in place of the default 0xEA gives this cartridge another PRG CRC.
    start_cartridge(mmc1_rom(0, 0x60), "other.nes");
    std::string path = save_state("other.sav");
    ASSERT_EQ(read_file(path).size(), FILE_SIZE_WITH_CHR);
    start_cartridge(mmc1_rom(1), "this.nes");
    disturb_machine();
    const std::vector<uint8_t> before = machine_image();
    EXPECT_EQ(load_state(path), DIFFERENT_GAME);
    EXPECT_TRUE(machine_image() == before);
}

// Values the machine would use as indices, offsets, shifts or loop bounds.
TEST(StateLoad, ImpossibleValuesAreRefusedAsAnotherVersion) {
    start_cartridge(mmc1_rom(1), "values.nes");
    const char* V = DIFFERENT_VERSION;
    // Offsets of the channels' records in the file; the cases add the offset of a field within the
    // channel. Lambdas that use these locals, nan or inf need a capture, which is why some below
    // start with [=].
    const size_t pulse1 = APU_FIELD(pulse1), pulse2 = APU_FIELD(pulse2), dmc = APU_FIELD(dmc);
    // A NaN makes every ordered comparison false, so a check that asks whether a value is below
    // the minimum or above the maximum would let it pass. The infinities are the opposite trial,
    // for fields where a check for NaN alone would not do.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Many cases sit one step outside a range: dot 341 when the last is 340, or a PRG window at 8
    // * 16384 = 131072, the first byte after the data. Others hold values that are fine alone but
    // contradict another field. For the audio unit's lag, 200000 cycles go with 600000 dots, three
    // per cycle on NTSC, so that the picture unit is on time and only the audio unit is behind. In
    // line_regs, 6 * 17 + 2 is fine_x of record 17.
    expect_refusals({
        {"flag_c 2", [](auto& f) { put<uint8_t>(f, CPU_FIELD(flag_c), 2); }, V},
        {"flag_n 255", [](auto& f) { put<uint8_t>(f, CPU_FIELD(flag_n), 255); }, V},
        {"nmi_pending 2", [](auto& f) { put<uint8_t>(f, CPU_FIELD(nmi_pending), 2); }, V},
        {"cycles 2^62", [](auto& f) { put<uint64_t>(f, CPU_FIELD(cycles), 1ull << 62); }, V},
        {"PRG window beyond the data", [](auto& f) { put<uint32_t>(f, PRG_WINDOW_AT, 8 * 16384); }, V},
        {"PRG window off its boundary", [](auto& f) { put<uint32_t>(f, PRG_WINDOW_AT + 4, 8192 + 100); }, V},
        {"PRG windows not one bank", [](auto& f) { put<uint32_t>(f, PRG_WINDOW_AT + 4, 3 * 16384); }, V},
        {"prg_bank disagrees with the windows", [](auto& f) { put<int32_t>(f, PRG_BANK_AT, 3); }, V},
        {"prg_bank beyond the cartridge",
         [](auto& f) {
             // The windows are moved along with the bank number, to 131072 and 139264, so the
             // three agree with each other. What is left to refuse is that the cartridge has banks
             // 0 to 7 only.
             put<int32_t>(f, PRG_BANK_AT, 8);
             put<uint32_t>(f, PRG_WINDOW_AT, 8 * 16384);
             put<uint32_t>(f, PRG_WINDOW_AT + 4, 8 * 16384 + 8192);
         },
         V},
        {"prg_bank negative", [](auto& f) { put<int32_t>(f, PRG_BANK_AT + 4, -1); }, V},
        {"CHR window off its boundary", [](auto& f) { put<uint32_t>(f, CHR_WINDOW_AT + 8, 2048 + 513); }, V},
        {"CHR window beyond the data", [](auto& f) { put<uint32_t>(f, CHR_WINDOW_AT + 28, 8192); }, V},
        {"mirroring 9", [](auto& f) { put<int32_t>(f, MIRRORING_AT, 9); }, V},
        {"mirroring -1", [](auto& f) { put<int32_t>(f, MIRRORING_AT, -1); }, V},
        {"scanline -5", [](auto& f) { put<int32_t>(f, PPU_FIELD(scanline), -5); }, V},
        {"scanline 262 without extra lines", [](auto& f) { put<int32_t>(f, PPU_FIELD(scanline), 262); }, V},
        {"dot 341", [](auto& f) { put<int32_t>(f, PPU_FIELD(dot), 341); }, V},
        {"PAL lines on an NTSC machine", [](auto& f) { put<int32_t>(f, PPU_FIELD(lines_per_frame), 312); }, V},
        {"PPU pal 1 on an NTSC machine", [](auto& f) { put<uint8_t>(f, PPU_FIELD(pal), 1); }, V},
        {"sprite0_dot 257", [](auto& f) { put<int32_t>(f, PPU_FIELD(sprite0_dot), 257); }, V},
        {"sprite0_dot -2", [](auto& f) { put<int32_t>(f, PPU_FIELD(sprite0_dot), -2); }, V},
        {"snap_index 7", [](auto& f) { put<int32_t>(f, PPU_FIELD(snap_index), 7); }, V},
        {"overclock_lines 5", [](auto& f) { put<int32_t>(f, PPU_FIELD(overclock_lines), 5); }, V},
        {"overclock_active 312", [](auto& f) { put<int32_t>(f, PPU_FIELD(overclock_active), 312); }, V},
        {"fine_x 8", [](auto& f) { put<uint8_t>(f, PPU_FIELD(fine_x), 8); }, V},
        {"write_toggle 2", [](auto& f) { put<uint8_t>(f, PPU_FIELD(write_toggle), 2); }, V},
        {"palette entry 64", [](auto& f) { put<uint8_t>(f, PPU_FIELD(palette) + 31, 64); }, V},
        {"pixel 64", [](auto& f) { put<uint8_t>(f, PPU_FIELD(framebuffer) + 61439, 64); }, V},
        {"line record fine_x 8", [](auto& f) { put<uint8_t>(f, PPU_FIELD(line_regs) + 6 * 17 + 2, 8); }, V},
        {"snapshot fine_x 9",
         [](auto& f) { put<uint8_t>(f, PPU_FIELD(snapshots) + 1696 + 6 * 239 + 2, 9); }, V},
        {"paused_dots beyond dots",
         [](auto& f) { put<uint64_t>(f, PPU_FIELD(paused_dots), get<uint64_t>(f, PPU_FIELD(dots)) + 1); }, V},
        {"picture unit far ahead of the CPU", [](auto& f) { put<uint64_t>(f, PPU_FIELD(dots), 1ull << 40); }, V},
        {"frame count with the top bit set", [](auto& f) { put<uint64_t>(f, PPU_FIELD(frame_count), 1ull << 63); }, V},
        {"frame count 2 before the first frame", [](auto& f) { put<uint64_t>(f, PPU_FIELD(frame_count), 2); }, V},
        {"both units far behind the CPU",
         [](auto& f) { put<uint64_t>(f, CPU_FIELD(cycles), get<uint64_t>(f, CPU_FIELD(cycles)) + 10000000); }, V},
        {"audio unit far behind the CPU", [](auto& f) { put<uint64_t>(f, APU_FIELD(cycle), 0); put<uint64_t>(f, CPU_FIELD(cycles), 200000); put<uint64_t>(f, PPU_FIELD(dots), 600000); }, V},
        {"APU pal 1 on an NTSC machine", [](auto& f) { put<uint8_t>(f, APU_FIELD(pal), 1); }, V},
        {"ring_write 16384", [](auto& f) { put<uint64_t>(f, APU_FIELD(ring_write), 16384); }, V},
        {"ring_read 2^40", [](auto& f) { put<uint64_t>(f, APU_FIELD(ring_read), 1ull << 40); }, V},
        {"pulse 1 duty 4", [=](auto& f) { put<uint8_t>(f, pulse1 + offsetof(apu_pulse, duty), 4); }, V},
        {"pulse 2 step 8", [=](auto& f) { put<uint8_t>(f, pulse2 + offsetof(apu_pulse, step), 8); }, V},
        {"pulse 1 sweep_shift 8", [=](auto& f) { put<uint8_t>(f, pulse1 + offsetof(apu_pulse, sweep_shift), 8); }, V},
        {"pulse 1 volume 16", [=](auto& f) { put<uint8_t>(f, pulse1 + offsetof(apu_pulse, volume), 16); }, V},
        {"pulse 2 env_decay 16", [=](auto& f) { put<uint8_t>(f, pulse2 + offsetof(apu_pulse, env_decay), 16); }, V},
        {"noise volume 16", [](auto& f) { put<uint8_t>(f, APU_FIELD(noise) + offsetof(apu_noise, volume), 16); }, V},
        {"noise env_decay 255",
         [](auto& f) { put<uint8_t>(f, APU_FIELD(noise) + offsetof(apu_noise, env_decay), 255); }, V},
        {"DMC level 128", [=](auto& f) { put<uint8_t>(f, dmc + offsetof(apu_dmc, level), 128); }, V},
        {"pulse 2 negate_adjust 1", [=](auto& f) { put<int32_t>(f, pulse2 + offsetof(apu_pulse, negate_adjust), 1); }, V},
        {"triangle step 32",
         [](auto& f) { put<uint8_t>(f, APU_FIELD(triangle) + offsetof(apu_triangle, step), 32); }, V},
        {"noise period 0", [](auto& f) { put<uint16_t>(f, APU_FIELD(noise) + offsetof(apu_noise, period), 0); }, V},
        {"DMC rate 0", [=](auto& f) { put<uint16_t>(f, dmc + offsetof(apu_dmc, rate), 0); }, V},
        {"DMC fetch from $4015",
         [=](auto& f) {
             // With 5 bytes left the fetches would run from $4015 to $4019, through the registers.
             put<uint16_t>(f, dmc + offsetof(apu_dmc, addr), 0x4015);
             put<uint16_t>(f, dmc + offsetof(apu_dmc, remaining), 5);
         },
         V},
        {"DMC fetches running from RAM into the registers",
         [=](auto& f) {
             // The first byte, at $1FFF, is still RAM; the second would come from $2000, a
             // picture-unit register. Checking the start address alone would miss this.
             put<uint16_t>(f, dmc + offsetof(apu_dmc, addr), 0x1FFF);
             put<uint16_t>(f, dmc + offsetof(apu_dmc, remaining), 2);
         },
         V},
        {"DMC sample in the I/O range",
         [=](auto& f) {
             // The start and length of the sample are a pair of their own, checked apart from the
             // address and count of the fetches under way that the two cases above set.
             put<uint16_t>(f, dmc + offsetof(apu_dmc, sample_addr), 0x2000);
             put<uint16_t>(f, dmc + offsetof(apu_dmc, sample_len), 1);
         },
         V},
        {"DMC remaining 5000", [=](auto& f) { put<uint16_t>(f, dmc + offsetof(apu_dmc, remaining), 5000); }, V},
        {"frame_cycle at the four-step end", [](auto& f) { put<int32_t>(f, APU_FIELD(frame_cycle), 29829); }, V},
        {"frame_cycle -1", [](auto& f) { put<int32_t>(f, APU_FIELD(frame_cycle), -1); }, V},
        {"ratio NaN", [=](auto& f) { put<double>(f, APU_FIELD(ratio), nan); }, V},
        {"ratio 1", [](auto& f) { put<double>(f, APU_FIELD(ratio), 1.0); }, V},
        {"phase 1", [](auto& f) { put<double>(f, APU_FIELD(phase), 1.0); }, V},
        {"phase -0.5", [](auto& f) { put<double>(f, APU_FIELD(phase), -0.5); }, V},
        {"sum NaN", [=](auto& f) { put<double>(f, APU_FIELD(sum), nan); }, V},
        {"prev_avg infinite", [=](auto& f) { put<double>(f, APU_FIELD(prev_avg), -inf); }, V},
        {"hp infinite", [=](auto& f) { put<double>(f, APU_FIELD(hp), inf); }, V},
        {"sum_count 2^32-1", [](auto& f) { put<uint32_t>(f, APU_FIELD(sum_count), 0xFFFFFFFF); }, V},
        {"MMC1 shift_count 5", [](auto& f) { put<uint8_t>(f, MMC1_AT + 1, 5); }, V},
        {"MMC1 shift beyond its count",
         [](auto& f) {
             // Two bits taken in can give at most 3, so a 4 needs a third bit that the count says
             // has not arrived. The largest allowed pair, 0x0F with a count of 4, is among the
             // accepted values in the next test.
             put<uint8_t>(f, MMC1_AT, 0x04);
             put<uint8_t>(f, MMC1_AT + 1, 2);
         },
         V},
        {"strobe 2", [](auto& f) { put<uint8_t>(f, PADS_AT + 2, 2); }, V},
    });
}

// The same checks let through what a running machine produces: extra lines, the last
// line of a frame with them, the five-step sequence and a DMC sample read from work RAM.
TEST(StateLoad, PossibleEdgeValuesAreAccepted) {
    start_cartridge(mmc1_rom(1), "edges.nes");
    std::vector<uint8_t> file = read_file(save_state("edges.sav"));
    // 262 extra lines on top of the usual 262 make 524, numbered from 0, so scanline 523 below is
    // the last one. Without these two fields a scanline of 262 is already refused.
    put<int32_t>(file, PPU_FIELD(overclock_lines), 262);
    put<int32_t>(file, PPU_FIELD(overclock_active), 262);
    put<int32_t>(file, PPU_FIELD(scanline), 523);
    put<int32_t>(file, PPU_FIELD(dot), 340);
    put<int32_t>(file, PPU_FIELD(sprite0_dot), 256);
    // The longer sequence is what makes 37280 possible: with five_step at 0 a frame_cycle of 29829
    // is already too large.
    put<uint8_t>(file, APU_FIELD(five_step), 1);
    put<int32_t>(file, APU_FIELD(frame_cycle), 37280);
    // 16 bytes from $0FF0 end at $0FFF, well inside RAM, which ends at $1FFF.
    put<uint16_t>(file, APU_FIELD(dmc) + offsetof(apu_dmc, addr), 0x0FF0);
    put<uint16_t>(file, APU_FIELD(dmc) + offsetof(apu_dmc, remaining), 16);
    put<uint8_t>(file, MMC1_AT, 0x0F);
    put<uint8_t>(file, MMC1_AT + 1, 4);
    EXPECT_EQ(load_state(write_temp_file("edges_set.sav", file)), "");
    // Shows that the value was taken over and not just let through.
    EXPECT_EQ(ppu()->scanline, 523);
}

// ---- saving -------------------------------------------------------------------------------

bool file_exists(const std::string& path) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing out
    // of the test.
    std::error_code ec;
    return fs::exists(path, ec);
}

TEST(StateSave, ASecondSaveReplacesTheFileAndLeavesNoTemporary) {
    start_cartridge(mmc1_rom(1), "replace.nes");
    std::string path = save_state("replace.sav");
    const std::vector<uint8_t> first = read_file(path);
    // Makes the second save differ from the first, so that a save which quietly kept the old file
    // is caught.
    disturb_machine();
    save_state("replace.sav");
    EXPECT_NE(read_file(path), first);
    EXPECT_EQ(read_file(path).size(), FILE_SIZE);
    EXPECT_EQ(temporaries_beside(path), std::vector<std::string>());
}

// One way for a save to fail. prepare runs when its turn comes and not when the table is built, so
// a limit it sets does not touch the other cases.
struct failing_save {
    const char* what;
    std::function<std::string()> prepare;  // returns the target path
    const char* message;                   // with %s for the path
    bool previous_file;                    // a good file was there before
    // Takes back what prepare changed in the process; it has to run straight after the save.
    std::function<void()> undo;
};

TEST(StateSave, AFailedSaveKeepsThePreviousFileAndLeavesNoTemporary) {
    start_cartridge(mmc1_rom(1), "atomic.nes");
    // Static so that the lambdas can use it without a capture: one stores the old limit here and
    // another puts it back.
    static rlimit saved_limit;
    const std::vector<failing_save> cases = {
        {"folder gone",
         [] { return temp_dir() + "/gone/state1.sav"; }, "can't write %s", false, [] {}},
        {"target is a folder",
         [] {
             std::string path = state_path("folder.sav");
             fs::create_directory(path);
             return path;
         },
         "error writing %s", false, [] {}},
        {"disk full in the middle of the write",
         [] {
             // The good file is written before the limit is lowered, as it would not fit
             // afterwards.
             std::string path = save_state("full.sav");
             // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it
             // is ignored, the write returns an error that the save can report.
             signal(SIGXFSZ, SIG_IGN);
             getrlimit(RLIMIT_FSIZE, &saved_limit);
             rlimit small = saved_limit;
             // 50000 bytes end inside the picture unit's section, less than halfway through the
             // 112321 bytes of the file. Only the soft limit is lowered, because an ordinary
             // process may raise that again up to the hard one.
             small.rlim_cur = 50000;
             setrlimit(RLIMIT_FSIZE, &small);
             return path;
         },
         "error writing %s", true, [] { setrlimit(RLIMIT_FSIZE, &saved_limit); }},
    };
    for (const failing_save& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.prepare();
        const std::vector<uint8_t> previous = c.previous_file ? read_file(path) : std::vector<uint8_t>();
        // The state to be saved now differs from the one on disk, so a failed save that still
        // replaced the file would show up in the comparison below.
        disturb_machine();
        char msg[256] = "";
        const bool saved = nes_state_save(path.c_str(), msg, sizeof msg);
        // Comes before the expectations, so that the limit is gone by the time the test goes on to
        // write anything else.
        c.undo();
        EXPECT_FALSE(saved);
        char expected[1200];
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_STREQ(msg, expected);
        if (c.previous_file) {
            EXPECT_EQ(read_file(path), previous);
            EXPECT_EQ(previous.size(), FILE_SIZE);
        }
        EXPECT_EQ(temporaries_beside(path), std::vector<std::string>());
    }
    // The save must not have removed the folder to make room for its file.
    EXPECT_TRUE(fs::is_directory(state_path("folder.sav")));
}

// ---- running ----------------------------------------------------------------------------

const char* const REPLAY_IN = "VC_STATE_REPLAY_IN";
// These two variables are set only while the second process is started. Finding the first one set
// is what tells the test that it is that process.
const char* const REPLAY_OUT = "VC_STATE_REPLAY_OUT";
constexpr uint64_t SAVE_FRAME = 120, LAST_FRAME = 300;

// The fixture is not the game: everything runs in the interpreter.
void power_on_interpreted() {
    nes_options_t options{};
    options.interpret = 1;
    options.watch_addr = -1;
    nes_power_on(&options);
}

// The scripted controller: a new byte every seven frames, from a fixed sequence.
uint8_t scripted_pad(uint64_t frame) {
    // Depends on the frame number alone, so a process that starts from a loaded state gives the
    // same input from there on. Frame 120 is step 17, and 17 % 11 = 6 selects 0x22. The sequence
    // repeats after 11 * 7 = 77 frames.
    static const uint8_t moves[] = {0x80, 0x81, 0x10, 0x90, 0x00, 0x40, 0x22, 0x01, 0x08, 0x50, 0xA2};
    return moves[(frame / 7) % sizeof moves];
}

struct run_result {
    uint64_t cycles = 0, frames = 0;
    std::vector<uint8_t> ram, prg_ram, picture, ppu_record, apu_record;
    std::vector<int16_t> samples;  // taken in the callback of the last frame
};

// The argument is a std::string, used only when the safe point is reached, so it must live until
// then.
void save_at_safe_point(void* path) {
    char msg[256];
    if (!nes_state_save(static_cast<std::string*>(path)->c_str(), msg, sizeof msg)) ADD_FAILURE() << msg;
}

// Runs until the callback of LAST_FRAME, feeding the scripted controller and draining the
// audio every frame like the host; saves through a safe point at SAVE_FRAME when asked.
run_result run_to_last_frame(std::string* save_path) {
    run_result r;
    std::vector<int16_t> samples;
    // The hook holds references to locals of this function, so it has to be taken out again before
    // the function returns.
    test_frame_hook = [&] {
        const uint64_t frame = nes_ppu_frame_count();
        // The hook only asks for the save; the file is written later, when the machine gets to a
        // safe point.
        if (save_path && frame == SAVE_FRAME) nes_at_safe_point(save_at_safe_point, save_path);
        nes_pad[0] = scripted_pad(frame);
        // Emptied each frame, so at the end this holds just what the last frame produced. The ring
        // is drained in both runs alike because its contents and positions are part of the audio
        // record that is compared.
        samples.clear();
        int16_t buffer[1024];
        while (uint64_t n = nes_apu_take_samples(buffer, 1024)) samples.insert(samples.end(), buffer, buffer + n);
        if (frame >= LAST_FRAME) nes_cpu_state.quit = 1;
    };
    run_machine(LAST_FRAME);
    test_frame_hook = nullptr;
    r.cycles = nes_cpu_state.cycles;
    r.frames = nes_ppu_frame_count();
    r.ram.assign(nes_bus_state.ram, nes_bus_state.ram + 2048);
    r.prg_ram.assign(nes_bus_state.prg_ram, nes_bus_state.prg_ram + 8192);
    r.picture.assign(nes_ppu_framebuffer(), nes_ppu_framebuffer() + 240 * 256);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ppu());
    r.ppu_record.assign(p, p + sizeof(nes_ppu_t));
    const uint8_t* a = reinterpret_cast<const uint8_t*>(apu());
    r.apu_record.assign(a, a + sizeof(nes_apu_t));
    r.samples = samples;
    return r;
}

// Writes the element count as 8 bytes and then the raw elements. Writer and reader are the same
// program on the same machine, so byte order and element size agree.
template <typename T>
void write_vector(std::ofstream& out, const std::vector<T>& v) {
    const uint64_t n = v.size();
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(n * sizeof(T)));
}

template <typename T>
std::vector<T> read_vector(std::ifstream& in) {
    uint64_t n = 0;
    in.read(reinterpret_cast<char*>(&n), sizeof n);
    // If the count could not be read the vector stays empty, so a short file leads to a failed
    // comparison instead of an allocation of some leftover size.
    std::vector<T> v(in ? n : 0);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
    return v;
}

void write_result(const std::string& path, const run_result& r) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&r.cycles), 8);
    out.write(reinterpret_cast<const char*>(&r.frames), 8);
    // read_result must read the vectors in just this order, as nothing in the file tells them
    // apart.
    for (const auto* v : {&r.ram, &r.prg_ram, &r.picture, &r.ppu_record, &r.apu_record}) write_vector(out, *v);
    write_vector(out, r.samples);
}

run_result read_result(const std::string& path) {
    run_result r;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&r.cycles), 8);
    in.read(reinterpret_cast<char*>(&r.frames), 8);
    for (auto* v : {&r.ram, &r.prg_ram, &r.picture, &r.ppu_record, &r.apu_record}) *v = read_vector<uint8_t>(in);
    r.samples = read_vector<int16_t>(in);
    return r;
}

// Run A plays to frame 300 and saves at frame 120 on the way. A second process, started
// from nothing, loads that file right after power-on (as --load-state does) and plays to
// frame 300 with the same input. Both must end with the same machine.
TEST(StateRun, StateLoadedInAFreshProcessGoesOnLikeTheRunThatSavedIt) {
    load_rom_or_fail(test_rom_path("mmc1_state_game"));
    // Both processes run this same test and part here. The return at the end of this branch
    // matters: without it the second process would start a third.
    if (const char* in = std::getenv(REPLAY_IN)) {  // the fresh process
        power_on_interpreted();
        ASSERT_EQ(load_state(in), "");
        write_result(std::getenv(REPLAY_OUT), run_to_last_frame(nullptr));
        return;
    }
    power_on_interpreted();
    std::string state = state_path("frame120.sav");
    const run_result a = run_to_last_frame(&state);
    ASSERT_EQ(a.frames, LAST_FRAME);
    // The save happened in a callback during the run, so the file's presence is the sign that the
    // safe point was reached.
    ASSERT_TRUE(file_exists(state));

    const std::string out_path = state_path("replay.out");
    setenv(REPLAY_IN, state.c_str(), 1);
    setenv(REPLAY_OUT, out_path.c_str(), 1);
    std::string out, err;
    // Starts this very test program again. The filter repeats the name of this test, so renaming
    // the test means changing the text below too; otherwise no test runs there and no result is
    // written.
    const int status = run_program(
        {"/proc/self/exe", "--gtest_filter=StateRun.StateLoadedInAFreshProcessGoesOnLikeTheRunThatSavedIt"},
        &out, &err);
    // Done before the status is checked, since a failed ASSERT returns at once. Left set, the
    // variables would make a repeated run of this test in the same process take the second
    // process's branch.
    unsetenv(REPLAY_IN);
    unsetenv(REPLAY_OUT);
    ASSERT_EQ(status, 0) << out << err;
    const run_result b = read_result(out_path);

    EXPECT_EQ(b.frames, a.frames);
    EXPECT_EQ(b.cycles, a.cycles);
    EXPECT_TRUE(b.ram == a.ram) << "work RAM differs";
    EXPECT_TRUE(b.prg_ram == a.prg_ram) << "PRG RAM differs";
    EXPECT_TRUE(b.picture == a.picture) << "frame buffer differs";
    EXPECT_TRUE(b.ppu_record == a.ppu_record) << "picture-unit record differs";
    EXPECT_TRUE(b.apu_record == a.apu_record) << "audio-unit record differs";
    EXPECT_EQ(b.samples, a.samples);
    // The fixture really plays: the picture is not one colour and the game moved on.
    EXPECT_NE(std::count(a.picture.begin(), a.picture.end(), a.picture[0]), long(a.picture.size()));
    // Two empty sample lists would compare equal and prove nothing.
    EXPECT_FALSE(a.samples.empty()) << "the last frame produced no samples";
}

// A state from 300 frames into a run, with and without the extra lines of slowdown
// removal on the way, loads with its frame count; the same file with a frame count its
// time cannot give is refused (a frame count with the top bit set once made a run with
// a frame limit never end), and the machine keeps what it had.
TEST(StateRun, AFrameCountThatCannotBelongToTheStateIsRefused) {
    load_rom_or_fail(test_rom_path("mmc1_state_game"));
    for (bool extra_lines : {false, true}) {
        SCOPED_TRACE(extra_lines ? "with extra lines" : "without extra lines");
        power_on_interpreted();
        static bool overclock;
        // Assigned apart from the declaration, because a static's initialiser runs only once and
        // would not follow the second pass of the loop. The hook can read the static without a
        // capture.
        overclock = extra_lines;
        test_frame_hook = [] {
            // Extra lines are on for two frames out of three, so the run mixes frames of both
            // lengths and the frame count cannot be had by dividing the total dots by one frame
            // length.
            nes_ppu_set_overclock(overclock && nes_ppu_frame_count() % 3 != 0);
            if (nes_ppu_frame_count() >= 300) nes_cpu_state.quit = 1;
        };
        run_machine(300);
        test_frame_hook = nullptr;
        const std::vector<uint8_t> file = read_file(save_state("frame300.sav"));
        ASSERT_EQ(load_state(state_path("frame300.sav")), "");
        EXPECT_EQ(nes_ppu_frame_count(), 300u);
        if (extra_lines) {
            EXPECT_GT(ppu()->paused_dots, 0u);
        }

        // Makes the machine differ from the file, so that a partly applied load would be seen. The
        // damaged files are built from the saved bytes and are not affected.
        disturb_machine();
        const std::vector<uint8_t> before = machine_image();
        // 302 and 298 are only two frames off, so a mere upper bound is not enough: the count has
        // to fit the time stored in the state. That must also hold in the second pass, where
        // paused_dots is not 0.
        for (uint64_t frames : {300ull | 1ull << 63, 1ull << 62, 302ull, 298ull, 0ull}) {
            std::vector<uint8_t> damaged = file;
            put<uint64_t>(damaged, PPU_FIELD(frame_count), frames);
            EXPECT_EQ(load_state(write_temp_file("frame300_damaged.sav", damaged)), DIFFERENT_VERSION) << frames;
        }
        EXPECT_TRUE(machine_image() == before) << "the machine was changed";
    }
}

// A state saved while quit was set, loaded from a safe point of a run that is stopping,
// lets the run go on.
TEST(StateRun, AStateSavedWhileQuittingDoesNotStopTheRun) {
    load_rom_or_fail(test_rom_path("mmc1_state_game"));
    power_on_interpreted();
    // Set just for the save, so that the file carries quit = 1, and cleared again below so that
    // the run can start.
    nes_cpu_state.quit = 1;
    static std::string path = save_state("quitting.sav");
    nes_cpu_state.quit = 0;

    static bool loaded;
    static uint64_t frames_after_load;
    // Statics keep their values between runs of the test in one process, so both are set again
    // here.
    loaded = false;
    frames_after_load = 0;
    test_frame_hook = [] {
        // Counts the frames seen after the load and stops the run at the tenth, which gives the
        // exact 10 expected at the end.
        if (loaded && ++frames_after_load == 10) nes_cpu_state.quit = 1;
        // The state was saved right after power-on, so loading it sets the frame count back and
        // frame 5 comes round again. Testing loaded keeps the hook from asking for a second load
        // then.
        if (!loaded && nes_ppu_frame_count() == 5) {
            nes_cpu_state.quit = 1;  // stopping, with a load pending
            nes_at_safe_point(
                [](void*) {
                    // If the load is refused, loaded stays false and quit stays 1, so the run ends
                    // and the checks below fail.
                    loaded = load_state(path).empty();
                },
                nullptr);
        }
    };
    run_machine(30);
    test_frame_hook = nullptr;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(frames_after_load, 10u);
}

}  // namespace
