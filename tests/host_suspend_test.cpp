// Resuming where the game was closed: the suspend file round-trips, is refused for another
// program or ROM and when damaged, and a machine put back from it plays on exactly as the
// machine that was closed would have.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/suspend.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

suspend_identity some_identity() {
    suspend_identity id = {};
    std::snprintf(id.version, sizeof id.version, "0.2.0");
    for (uint8_t i = 0; i < 20; i++) id.build_id[i] = uint8_t(0xB0 + i);
    id.build_id_size = 20;
    id.code_crc32 = 0x12345678;
    id.prg_crc32 = 0xCAFEF00D;
    id.chr_crc32 = 0x0BADBEEF;
    return id;
}

const std::vector<uint8_t> STATE = [] {
    std::vector<uint8_t> s(5000);
    for (size_t i = 0; i < s.size(); i++) s[i] = uint8_t(i * 7 + 3);
    return s;
}();

// The host's own frame callback runs here (headless): frames up to its frame limit, each
// one's work RAM appended to the RAM log.
void play_frames(int64_t frames, FILE* ram_log) {
    G.headless = true;
    G.ram_log = ram_log;
    G.max_frames = int64_t(nes_ppu_frame_count()) + frames;
    nes_cpu_state.quit = 0;  // the end of the last call: the game goes on
    nes_run();
    G.max_frames = 0;
    G.ram_log = nullptr;
}

std::vector<uint8_t> machine_now() {
    std::vector<uint8_t> state(nes_state_size());
    nes_state_snapshot(state.data());
    return state;
}

}  // namespace

TEST(HostSuspend, AFileDecodesToWhatWasEncoded) {
    const suspend_identity id = some_identity();
    for (uint8_t irq : {0, 1}) {
        const suspend_image image = {STATE.data(), STATE.size(), irq, 123456789012ull};
        const std::vector<uint8_t> bytes = suspend_encode(id, image);
        EXPECT_EQ(bytes.size(), SUSPEND_HEADER_SIZE + STATE.size() + 4);
        suspend_image back = {};
        ASSERT_EQ(suspend_decode(bytes.data(), bytes.size(), id, &back), SUSPEND_OK);
        EXPECT_EQ(std::vector<uint8_t>(back.state, back.state + back.state_size), STATE);
        EXPECT_EQ(back.irq_seen, irq);
        EXPECT_EQ(back.frame, 123456789012ull);
        EXPECT_EQ(suspend_encode(id, back), bytes);
    }
}

// A file of another version or of another ROM is passed over; so is anything damaged.
// Another build of the version takes it, as it takes a slot: after the interpreter build
// installed the ROM, the next make run builds native code and must go on from there.
TEST(HostSuspend, AnotherVersionAnotherRomOrADamagedFileIsRefused) {
    const suspend_identity id = some_identity();
    const std::vector<uint8_t> good = suspend_encode(id, {STATE.data(), STATE.size(), 0, 900});
    auto with = [&](void (*change)(suspend_identity&)) {
        suspend_identity other = id;
        change(other);
        return suspend_encode(other, {STATE.data(), STATE.size(), 0, 900});
    };
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x01;
        return b;
    };
    auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + long(size)); };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        suspend_refusal expected;
    } cases[] = {
        {"another version", with([](suspend_identity& o) { o.version[4] = '1'; }), SUSPEND_OTHER_PROGRAM},
        {"another build", with([](suspend_identity& o) { o.build_id[19] ^= 1; }), SUSPEND_OK},
        {"a build without an id", with([](suspend_identity& o) { o.build_id_size = 0; }), SUSPEND_OK},
        {"other generated code", with([](suspend_identity& o) { o.code_crc32 ^= 1; }), SUSPEND_OK},
        {"another ROM", with([](suspend_identity& o) { o.prg_crc32 ^= 1; }), SUSPEND_OTHER_ROM},
        {"other CHR", with([](suspend_identity& o) { o.chr_crc32 ^= 1; }), SUSPEND_OTHER_ROM},
        {"a byte of the state changed", flipped(SUSPEND_HEADER_SIZE + 100), SUSPEND_NOT_ONE},
        {"the check changed", flipped(good.size() - 1), SUSPEND_NOT_ONE},
        {"cut short", cut(good.size() - 1), SUSPEND_NOT_ONE},
        {"only the header", cut(SUSPEND_HEADER_SIZE), SUSPEND_NOT_ONE},
        {"empty", {}, SUSPEND_NOT_ONE},
        {"a save state", STATE, SUSPEND_NOT_ONE},
    };
    for (const auto& c : cases) {
        suspend_image image = {nullptr, 77, 0, 0};
        EXPECT_EQ(suspend_decode(c.bytes.data(), c.bytes.size(), id, &image), c.expected) << c.what;
        if (c.expected == SUSPEND_OK)
            EXPECT_EQ(std::vector<uint8_t>(image.state, image.state + image.state_size), STATE) << c.what;
        else
            EXPECT_EQ(image.state_size, 77u) << c.what << ": changed although refused";
    }
}

// Closed at a frame and resumed in a fresh process's machine, the game plays the frames
// after it as the machine that was closed goes on to play them: the same work RAM every
// frame and the same whole machine at the end.
TEST(HostSuspend, AResumedMachinePlaysOnExactlyAsTheClosedOneWould) {
    const char* roms[] = {"recomp_game", "mmc1_state_game", "host_game"};
    for (const char* name : roms) {
        SCOPED_TRACE(name);
        load_rom_or_fail(test_rom_path(name));
        power_on_default();
        play_frames(97, nullptr);
        const std::string file = temp_dir() + "/" + name + ".suspend";
        char msg[1400] = "";
        ASSERT_TRUE(suspend_write(file.c_str(), msg, sizeof msg)) << msg;

        const std::string closed_log = temp_dir() + "/closed.ram", resumed_log = temp_dir() + "/resumed.ram";
        FILE* log = std::fopen(closed_log.c_str(), "wb");
        play_frames(60, log);
        std::fclose(log);
        const std::vector<uint8_t> closed_end = machine_now();

        power_on_default();  // the next start: power-on, then the suspend file
        ASSERT_TRUE(suspend_resume(file.c_str(), msg, sizeof msg)) << msg;
        EXPECT_EQ(nes_ppu_frame_count(), 97u);
        log = std::fopen(resumed_log.c_str(), "wb");
        play_frames(60, log);
        std::fclose(log);
        EXPECT_EQ(nes_ppu_frame_count(), 157u);
        EXPECT_EQ(read_file(resumed_log), read_file(closed_log));
        EXPECT_TRUE(machine_now() == closed_end) << "the machines differ after 60 frames";
    }
}

TEST(HostSuspend, AFileOfAnotherRomChangesNothing) {
    load_rom_or_fail(test_rom_path("host_game"));
    power_on_default();
    play_frames(10, nullptr);
    const std::string file = temp_dir() + "/other-rom.suspend";
    char msg[1400] = "";
    ASSERT_TRUE(suspend_write(file.c_str(), msg, sizeof msg)) << msg;

    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    const std::vector<uint8_t> before = machine_now();
    EXPECT_FALSE(suspend_resume(file.c_str(), msg, sizeof msg));
    EXPECT_EQ(std::string(msg), file + ": it was made with another ROM");
    EXPECT_TRUE(machine_now() == before);

    // No file: nothing to say. Not a regular file: said, and never read.
    EXPECT_FALSE(suspend_resume((temp_dir() + "/none.suspend").c_str(), msg, sizeof msg));
    EXPECT_STREQ(msg, "");
    const std::string fifo = temp_dir() + "/fifo.suspend";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(suspend_resume(fifo.c_str(), msg, sizeof msg));
    EXPECT_EQ(std::string(msg), fifo + " is not a regular file");
    EXPECT_FALSE(suspend_write(fifo.c_str(), msg, sizeof msg));
    EXPECT_EQ(std::string(msg), fifo + " is not a regular file");
}
