// The scripted input reader and its playback through the frame callback, in process.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/input.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "test_support.h"

namespace {

using entries = std::vector<std::pair<int64_t, uint8_t>>;

entries read_entries(const std::string& text) {
    std::string path = write_temp_text("script.txt", text);
    EXPECT_TRUE(read_script(path.c_str()));
    entries e;
    for (uint64_t i = 0; i < G.script_count; i++) e.emplace_back(G.script_frames[i], G.script_buttons[i]);
    return e;
}

class HostScript : public ::testing::Test {
protected:
    void SetUp() override {
        load_rom_or_fail(test_rom_path("host_game"));
        power_on_default();
        G.headless = true;
        G.max_frames = 0;
        G.ram_log = nullptr;
        G.buttons = 0;
        G.skip_at = 0;
        G.skip_active = G.skip_requested = false;
        G.save_state_path = nullptr;
        nes_cpu_state.quit = 0;
    }

    // Runs the host's callback as the picture unit would at the start of frame f.
    static void callback_at(uint64_t f) {
        uint64_t size;
        nes_ppu_state(&size)->frame_count = f;
        nes_frame_callback();
    }
};

}  // namespace

// ---- reader -------------------------------------------------------------------------

TEST_F(HostScript, StartReleaseAndRightPlusA) {
    EXPECT_EQ(read_entries("# a comment line\n60 S\n70 -\n300 RA\n"),
              (entries{{60, 0x08}, {70, 0x00}, {300, 0x81}}));
}

TEST_F(HostScript, MalformedLinesAndLetters) {
    const std::string text =
        "120\n"                  // a number alone releases everything
        "hold 5 A\n"             // no number first: skipped
        "\n"                     // empty: skipped
        "5 ZZ\n"                 // unknown letters only: no button
        "  7   UDLRsSAB extra\n" // every button; the rest of the line is ignored
        "8 a\n"                  // case matters
        "-3 B\n"                 // frame numbers are signed
        "#9 A\n";                // comment
    EXPECT_EQ(read_entries(text),
              (entries{{120, 0}, {5, 0}, {7, 0xFF}, {8, 0}, {-3, 0x02}}));
}

TEST_F(HostScript, ArraysStartAt64EntriesAndDouble) {
    std::string text;
    for (int i = 0; i < 64; i++) text += std::to_string(i) + " A\n";
    EXPECT_EQ(read_entries(text).size(), 64u);
    EXPECT_EQ(script_capacity(), 64u);

    text += "64 B\n";
    entries e = read_entries(text);
    ASSERT_EQ(e.size(), 65u);
    EXPECT_EQ(script_capacity(), 128u);
    EXPECT_EQ(e[63], (std::pair<int64_t, uint8_t>{63, 0x01}));
    EXPECT_EQ(e[64], (std::pair<int64_t, uint8_t>{64, 0x02}));

    read_entries("");
    EXPECT_EQ(G.script_count, 0u);
    EXPECT_EQ(script_capacity(), 0u);
}

TEST_F(HostScript, TheRestOfALineLongerThan127CharactersIsDropped) {
    // The first 127 characters count; what follows never reads as a line of its own,
    // neither after an entry nor after a comment.
    std::string entry = "10 A" + std::string(123, ' ') + "20 B" + std::string(60, 'x');
    std::string comment = "# " + std::string(125, '-') + "40 U";
    std::string exact = "30 S" + std::string(123, ' ');  // 127 characters and its line feed
    EXPECT_EQ(read_entries(entry + "\n" + comment + "\n" + exact + "\n50 R\n" + comment),
              (entries{{10, 0x01}, {30, 0x08}, {50, 0x80}}));
}

TEST_F(HostScript, GarbageFilesNeverCrash) {
    std::vector<uint8_t> garbage(5000);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 151 + (i >> 3));
    garbage[100] = 0;
    std::string path = write_temp_file("garbage.bin", garbage);
    EXPECT_TRUE(read_script(path.c_str()));
    EXPECT_LE(G.script_count, script_capacity());

    EXPECT_FALSE(read_script((temp_dir() + "/missing.txt").c_str()));
}

// ---- playback -----------------------------------------------------------------------

TEST_F(HostScript, EntriesApplyFromTheirFrameInFileOrder) {
    // Two entries due at once: the later wins; an entry with a lower frame than the one
    // before it applies as soon as playback reaches it.
    read_entries("0 A\n5 B\n5 U\n3 R\n9 S\n");
    const uint8_t expected[] = {0x01, 0x01, 0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0x08, 0x08};
    for (uint64_t f = 1; f <= 10; f++) {
        callback_at(f);
        EXPECT_EQ(nes_pad[0], expected[f - 1]) << "frame " << f;
    }
    EXPECT_EQ(G.script_pos, 5u);
}

TEST_F(HostScript, FrameLimitSetsQuitAtItsFrame) {
    read_entries("");
    const uint64_t TOP = uint64_t(1) << 63;
    struct {
        int64_t limit;
        uint64_t frame;
        int quit;
    } cases[] = {
        {3, 2, 0},
        {3, 3, 1},
        {3, 4, 1},
        {600, TOP + 5, 1},  // a frame count past the signed range still ends the run
        {600, UINT64_MAX, 1},
        {0, TOP + 5, 0},    // no limit
    };
    for (const auto& c : cases) {
        nes_cpu_state.quit = 0;
        G.max_frames = c.limit;
        callback_at(c.frame);
        EXPECT_EQ(nes_cpu_state.quit, c.quit) << "limit " << c.limit << ", frame " << c.frame;
    }
}

TEST_F(HostScript, RamLogGrowsByOneRecordPerFrame) {
    read_entries("");
    std::string path = temp_dir() + "/ram.log";
    G.ram_log = std::fopen(path.c_str(), "wb");
    ASSERT_NE(G.ram_log, nullptr);
    for (uint64_t f = 1; f <= 3; f++) {
        nes_bus_state.ram[0] = uint8_t(f);
        nes_bus_state.ram[0x7FF] = uint8_t(0xF0 + f);
        callback_at(f);
    }
    std::fclose(G.ram_log);
    G.ram_log = nullptr;
    std::vector<uint8_t> log = read_file(path);
    ASSERT_EQ(log.size(), 3u * 2048);
    for (size_t f = 1; f <= 3; f++) {
        EXPECT_EQ(log[(f - 1) * 2048], f);
        EXPECT_EQ(log[(f - 1) * 2048 + 0x7FF], 0xF0 + f);
    }
}

TEST_F(HostScript, SaveStateAtItsFrameNamesTheFile) {
    read_entries("");
    state_file[0] = 0;
    G.save_state_at = 4;
    G.save_state_path = "/tmp/at4.state";
    callback_at(3);
    EXPECT_STREQ(state_file, "");
    callback_at(4);
    EXPECT_STREQ(state_file, "/tmp/at4.state");
}
