// `make run` with the names real dumps have and the names an attacker would choose: a copy
// of the Makefile and scripts in a folder of its own, with CMake, ninja and the game stood
// in for by scripts that note their arguments (the real generator stages the ROM). Each path must
// reach the generator and the game as one word, exactly as given; nothing written in a
// name may run; only what the game needs is built; the set-up and CMake run only when their
// inputs change; and the game's own exit status is not make's error.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- the copy and its stand-ins ----------------------------------------------------

// CMake (configure) and ninja (build) note their arguments in one log; a build of the game
// puts the stand-in game where the build would.
const char STUB_CMAKE[] = R"(#!/bin/bash
printf 'cmake %s\n' "$*" >> "$STUB_DIR/build.log"
exit "${STUB_BUILD_STATUS:-0}"
)";

const char STUB_NINJA[] = R"(#!/bin/bash
printf 'ninja in %s: %s\n' "${PWD##*/}" "$*" >> "$STUB_DIR/build.log"
case $1 in
  velvet-comet) cp "$STUB_DIR/game" velvet-comet ;;
  velvet-comet-*) mkdir -p "game/${1#velvet-comet-}" && cp "$STUB_DIR/game" "game/${1#velvet-comet-}/velvet-comet" ;;
esac
exit "${STUB_BUILD_STATUS:-0}"
)";

const char STUB_GAME[] = R"(#!/bin/bash
# Notes its arguments, each ended by a NUL byte.
: > "$STUB_DIR/game.args"
if [ $# -gt 0 ]; then printf '%s\0' "$@" > "$STUB_DIR/game.args"; fi
echo "the game's own message" >&2
exit "${STUB_GAME_STATUS:-0}"
)";

// The folder everything happens in; hostile itself, as a player's checkout may be.
std::string root() { return temp_dir() + "/make run"; }
std::string clone_dir() { return root() + "/clone $x (copy)"; }
std::string stub_dir() { return root() + "/stubs"; }

void write_text(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = fs::exists(path) ? read_file(path) : std::vector<uint8_t>{};
    return std::string(bytes.begin(), bytes.end());
}

struct make_result {
    int status;
    std::string output;      // standard output and error
    std::vector<std::string> builds;  // one line per CMake or ninja run
    bool game_ran;
    std::vector<std::string> game_args;
};

// Environment of the runs; the player's own data folder stays out of reach.
void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void set_up_copy() {
    static bool done = false;
    if (done) return;
    done = true;
    fs::create_directories(clone_dir() + "/scripts");
    fs::create_directories(clone_dir() + "/build");
    fs::create_directories(stub_dir());
    fs::copy_file(SOURCE_DIR "/Makefile", clone_dir() + "/Makefile");
    // The set-up has run: its output is newer than its scripts.
    for (const char* s : {"setup-deps.sh", "step.sh", "apt.sh", "configure.sh", "run-game.sh"}) {
        const std::string copy = clone_dir() + "/scripts/" + s;
        fs::copy_file(std::string(SOURCE_DIR "/scripts/") + s, copy);
        fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::hours(1));
    }
    write_text(clone_dir() + "/build.deps.cmake", "");
    fs::create_symlink(RECOMP_EXE, clone_dir() + "/build/recomp");
    write_text(stub_dir() + "/cmake", STUB_CMAKE, true);
    write_text(stub_dir() + "/ninja", STUB_NINJA, true);
    write_text(stub_dir() + "/game", STUB_GAME, true);

    set_env("PATH", stub_dir() + ":" + std::getenv("PATH"));
    set_env("STUB_DIR", stub_dir());
    fs::create_directories(root() + "/no data");
    set_env("XDG_DATA_HOME", root() + "/no data");
    unsetenv("MAKEFLAGS");
    unsetenv("MFLAGS");
    // Make exports the variables of its own command line (CI's `make test WERROR=ON`) to
    // what it runs; the copy must not take them from this test's environment.
    for (const char* name : {"BUILD", "SAN_BUILD", "PROF_BUILD", "DIST", "ARGS", "JOBS", "WERROR",
                              "ROM", "TRACE"})
        unsetenv(name);
}

std::vector<std::string> split(const std::string& text, char end) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return parts;
}

// make -C <copy> run <assignments...>
make_result make_run(const std::vector<std::string>& assignments) {
    set_up_copy();
    fs::remove(stub_dir() + "/build.log");
    fs::remove(stub_dir() + "/game.args");
    std::vector<std::string> args = {GNU_MAKE, "--no-print-directory", "-C", clone_dir(), "run"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    make_result r;
    std::string out, err;
    r.status = run_program(args, &out, &err);
    r.output = out + err;
    r.builds = split(read_text(stub_dir() + "/build.log"), '\n');
    r.game_ran = fs::exists(stub_dir() + "/game.args");
    r.game_args = split(read_text(stub_dir() + "/game.args"), '\0');
    return r;
}

// The first run configures; later ones start from there.
make_result warm_make_run(const std::vector<std::string>& assignments) {
    static bool warm = false;
    if (!warm) {
        warm = true;
        const make_result first = make_run({});
        EXPECT_EQ(first.status, 0) << first.output;
    }
    return make_run(assignments);
}

// ---- what the runs should show -------------------------------------------------------------

std::vector<uint8_t> rom_with(uint8_t mark) {
    std::vector<uint8_t> bytes = make_ines(1, 1);
    bytes[16 + 200] = mark;
    return bytes;
}

std::string key_of(const std::vector<uint8_t>& ines) {
    char key[9];
    std::snprintf(key, sizeof key, "%08X", unsigned(nes_crc32(ines.data() + 16, 16384)));
    return key;
}

std::string write_rom(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// No file that a name's commands would have made, anywhere in the test's folder.
void expect_nothing_ran() {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(temp_dir()))
        EXPECT_NE(e.path().filename().string().rfind("PWNED", 0), 0u) << e.path();
}

std::vector<std::string> builds_of(const std::string& key) {
    return {"ninja in build: recomp", "ninja in build: velvet-comet-" + key};
}

// Hostile parts of names: commands in every shell syntax, CMake's list separator, quotes,
// make's own characters, non-ASCII, a leading dash, a line break.
const char* const HOSTILE_NAMES[] = {
    "Velvet Comet (Europe).nes",
    "it's a \"quoted\" name.nes",
    "r$x $$y ${HOME} $(touch PWNED1) `touch PWNED2`.nes",
    "semi;colon;touch PWNED3;.nes",
    "\"; touch PWNED4; \".nes",
    "ünïcödé 日本語 ロム.nes",
    "-leading dash.nes",
    "back\\slash #hash %percent *star ?query [set] ~tilde &amp |pipe >out <in.nes",
    "line\nbreak and\ttab.nes",
};

TEST(MakeRun, AROMPathOfAnyNameReachesTheGeneratorAndTheGameAsOneWord) {
    uint8_t mark = 1;
    for (const char* name : HOSTILE_NAMES) {
        const std::vector<uint8_t> bytes = rom_with(mark++);
        const std::string rom = write_rom(root() + "/roms", name, bytes);
        const make_result r = warm_make_run({"ROM=" + rom});
        SCOPED_TRACE(name);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.game_args, std::vector<std::string>{rom});
        EXPECT_EQ(read_file(clone_dir() + "/build/game/" + key_of(bytes) + "/rom.nes"), bytes);
        EXPECT_EQ(r.builds, builds_of(key_of(bytes))) << "only the generator and that ROM's game";
        EXPECT_NE(r.output.find("Native code from " + rom + " (PRG CRC32 " + key_of(bytes) + ")"),
                  std::string::npos) << r.output;
    }
    expect_nothing_ran();
}

// A relative path is taken from the folder make runs in, and given to the game whole.
TEST(MakeRun, ARelativePathIsMadeAbsolute) {
    const std::vector<uint8_t> bytes = rom_with(40);
    const std::string rom = write_rom(root() + "/roms", "relative $x (1).nes", bytes);
    const make_result r = warm_make_run({"ROM=../roms/relative $x (1).nes"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r.game_args.size(), 1u);
    EXPECT_EQ(r.game_args[0].front(), '/');
    EXPECT_TRUE(fs::equivalent(r.game_args[0], rom)) << r.game_args[0];
}

TEST(MakeRun, ATraceOfAnyNameReachesTheGeneratorWhole) {
    const std::vector<uint8_t> bytes = rom_with(41);
    const std::string rom = write_rom(root() + "/roms", "traced.nes", bytes);
    const std::string trace = root() + "/my trace $(touch PWNED5); `touch PWNED6`.txt";
    write_text(trace, "00:8010\n00:8004\n");
    const make_result r = warm_make_run({"ROM=" + rom, "TRACE=" + trace});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r.builds.size(), 2u);
    const std::string key = r.builds[1].substr(r.builds[1].rfind('-') - 8);
    EXPECT_EQ(key.substr(0, 9), key_of(bytes) + "-");
    EXPECT_EQ(read_text(clone_dir() + "/build/game/" + key + "/trace.txt"), "00:8004\n00:8010\n");
    EXPECT_EQ(r.game_args, std::vector<std::string>{rom}) << "the trace is the generator's alone";

    const make_result missing = warm_make_run({"ROM=" + rom, "TRACE=" + root() + "/not yet $x.trace"});
    ASSERT_EQ(missing.status, 0) << missing.output;
    EXPECT_EQ(missing.builds, builds_of(key_of(bytes)));
    EXPECT_NE(missing.output.find("not yet $x.trace does not exist yet: building without it"), std::string::npos)
        << missing.output;
    expect_nothing_ran();
}

// Without ROM= the copy in the data folder is built from, wherever that folder is; an
// empty XDG_DATA_HOME counts as unset. The game finds the copy itself.
TEST(MakeRun, TheInstalledCopyIsFoundInADataFolderOfAnyName) {
    struct data_case {
        std::string xdg, home, folder;
    };
    const std::string xdg = root() + "/xdg $(touch PWNED7) ;x";
    const std::string home = root() + "/home `touch PWNED8` ü";
    const data_case cases[] = {
        {xdg, home, xdg},
        {"", home, home + "/.local/share"},
    };
    set_up_copy();
    const std::string own_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    uint8_t mark = 50;
    for (const data_case& c : cases) {
        const std::vector<uint8_t> bytes = rom_with(mark++);
        write_rom(c.folder + "/velvet-comet-recomp/velvet-comet", "velvet-comet.nes", bytes);
        set_env("XDG_DATA_HOME", c.xdg);
        set_env("HOME", c.home);
        const make_result r = warm_make_run({});
        set_env("XDG_DATA_HOME", root() + "/no data");
        set_env("HOME", own_home);
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.builds, builds_of(key_of(bytes)));
        EXPECT_TRUE(r.game_args.empty()) << "the game finds its copy itself";
    }
    expect_nothing_ran();
}

// ARGS is split into words as a shell would, quotes keeping a word together, with nothing
// expanded or run.
TEST(MakeRun, ArgsAreSplitIntoWordsWithoutRunningAnything) {
    const make_result r = warm_make_run(
        {"ARGS=--frames 5 --screenshot 'my shot $(touch PWNED9).bmp' \"double `touch PWNED10`\" back\\ slash $HOME"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.game_args, (std::vector<std::string>{"--frames", "5", "--screenshot", "my shot $(touch PWNED9).bmp",
                                                     "double `touch PWNED10`", "back slash", "$HOME"}));
    EXPECT_EQ(r.builds, std::vector<std::string>{"ninja in build: velvet-comet"}) << "without a ROM, the game alone";
    expect_nothing_ran();
}

// The game says why it stopped (--help, quitting on the welcome screen, a ROM it cannot
// load); only a crash or a failed build is make's error.
TEST(MakeRun, OnlyACrashOrAFailedBuildIsMakesError) {
    struct status_case {
        const char* game_status;
        const char* build_status;
        bool make_fails, game_runs;
    };
    const status_case cases[] = {
        {"0", "0", false, true}, {"1", "0", false, true}, {"2", "0", false, true},
        {"134", "0", true, true}, {"0", "1", true, false},
    };
    for (const status_case& c : cases) {
        set_env("STUB_GAME_STATUS", c.game_status);
        set_env("STUB_BUILD_STATUS", c.build_status);
        const make_result r = warm_make_run({"ARGS=--help"});
        unsetenv("STUB_GAME_STATUS");
        unsetenv("STUB_BUILD_STATUS");
        SCOPED_TRACE(std::string("game ") + c.game_status + ", build " + c.build_status);
        EXPECT_EQ(r.status != 0, c.make_fails) << r.output;
        EXPECT_EQ(r.output.find("Error") != std::string::npos, c.make_fails) << r.output;
        EXPECT_EQ(r.game_ran, c.game_runs);
        if (c.game_runs) {
            EXPECT_NE(r.output.find("the game's own message"), std::string::npos) << r.output;
        }
    }
}

// CMake runs in a new folder and when the options change, and not otherwise; the set-up
// only when its scripts change.
TEST(MakeRun, TheSetUpAndCMakeRunOnlyWhenTheirInputsChange) {
    const std::string configure = "cmake -S . -B build -G Ninja -C build.deps.cmake -DVC_WERROR=";
    const std::string deps = clone_dir() + "/build.deps.cmake";
    set_up_copy();
    fs::remove(clone_dir() + "/build/.configured");  // as a new folder
    const make_result first = make_run({});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.builds, (std::vector<std::string>{configure + "OFF", "ninja in build: velvet-comet"}));
    const fs::file_time_type deps_time = fs::last_write_time(deps);

    struct run_case {
        const char* werror;
        bool configures;
    };
    for (const run_case c : {run_case{"OFF", false}, run_case{"ON", true}, run_case{"ON", false}, run_case{"OFF", true}}) {
        const make_result r = make_run({std::string("WERROR=") + c.werror});
        SCOPED_TRACE(c.werror);
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> expected;
        if (c.configures) expected.push_back(configure + c.werror);
        expected.push_back("ninja in build: velvet-comet");
        EXPECT_EQ(r.builds, expected);
    }
    EXPECT_EQ(fs::last_write_time(deps), deps_time) << "the set-up did not run again";
}

}  // namespace
