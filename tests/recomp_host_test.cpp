// The executable built from a ROM's generated code, as `make run ROM=...` builds it: it
// runs that ROM natively, honours cheats when the game tables fit the ROM, and otherwise
// says once that cheats are off.
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Each test starts a built emulator executable headless as a child process and judges it from
// outside, by exit status, by what it prints to stderr and, for the cheat test, by the RAM log it
// writes. The helpers turn that output into numbers: the count of recompiled entries tells native
// code from interpretation, and counting substrings shows how often a warning appeared.
struct result {
    int status;
    std::string err;
};

result run(const char* exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    result r;
    std::string out;
    r.status = run_program(args, &out, &r.err);
    return r;
}

// Gives 0 both when the line is missing and when it reports zero, so a check for more than 0 also
// proves that the line was printed.
unsigned long long recompiled_entries(const std::string& err) {
    const std::string key = "recompiled entries: ";
    const size_t at = err.find(key);
    return at == std::string::npos ? 0 : std::strtoull(err.c_str() + at + key.size(), nullptr, 10);
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The fixture's lives counter at $0480 in every frame of a RAM log.
std::vector<uint8_t> lives_by_frame(const std::string& log) {
    const std::vector<uint8_t> bytes = read_file(log);
    std::vector<uint8_t> lives;
    // A frame is 2048 bytes, so frame 10's counter is at 10 * 2048 + 1152 = 21632. An incomplete
    // last frame is dropped.
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) lives.push_back(bytes[at + 0x480]);
    return lives;
}

const char HOOKS_WARNING[] =
    "warning: the cheats and markers do not fit the ROM this build was recompiled from; cheats disabled.\n";

TEST(RecompHost, ABuildFromTheFixtureRunsItNativelyAndHonoursCheats) {
    const std::string log = temp_dir() + "/lives.ram";
    for (bool cheat : {false, true}) {
        std::vector<std::string> args = {"--headless", "--frames", "120", "--ram-log", log};
        if (cheat) args.insert(args.end(), {"--cheat", "infinite_lives"});
        args.push_back(test_rom_path("recomp_game"));
        const result r = run(FIXTURE_EXE, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
        EXPECT_GT(recompiled_entries(r.err), 0u) << r.err;
        const std::vector<uint8_t> lives = lives_by_frame(log);
        // Guards the indexes below. Both runs use the same log path, so the second passes only if
        // its log replaces the first.
        ASSERT_EQ(lives.size(), 120u);
        if (cheat) EXPECT_EQ(lives[10], lives[119]) << "no life lost with infinite lives";
        else EXPECT_NE(lives[10], lives[119]) << "lives are lost without the cheat";
    }
}

TEST(RecompHost, ABuildFromARomTheGameTablesDoNotFitSaysOnceThatCheatsAreOff) {
    const result r = run(MISFIT_EXE, {"--headless", "--frames", "30", "--cheat", "invincible",
                                      test_data_path("input/cnrom_read_joy3_count_errors.nes")});
    ASSERT_EQ(r.status, 0) << r.err;
    // HOOKS_WARNING itself contains "warning:", so one match of each means that it is the only
    // warning.
    EXPECT_EQ(count(r.err, "warning:"), 1u) << r.err;
    EXPECT_EQ(count(r.err, HOOKS_WARNING), 1u) << r.err;
    EXPECT_GT(recompiled_entries(r.err), 0u) << "the ROM itself still runs natively";
}

TEST(RecompHost, AnotherRomRunsInTheInterpreter) {
    const result r = run(FIXTURE_EXE, {"--headless", "--frames", "10", test_data_path("cpu/nestest.nes")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("is not the ROM this build was recompiled from"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(HOOKS_WARNING), std::string::npos);
    // Together with the zero exit status, this shows the ROM ran without entering generated code.
    EXPECT_EQ(recompiled_entries(r.err), 0u);
}

}  // namespace
