// The command line, headless start-up and shutdown, driven through the real executable.
//
// Frame-driven checks use the host_game fixture, whose NMI handler leaves the controller
// byte, an NMI count, the main loop's progress and a "lives" counter in work RAM, so the
// --ram-log file shows what the game saw in every frame.
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const char USAGE[] =
    "usage: velvet-comet [options] [rom.nes]\n"
    "  (without a ROM argument the remembered ROM is used, or you are asked once)\n"
    "  --interpret         run everything in the interpreter (reference mode)\n"
    "  --trace FILE        record code the interpreter had to run (feeds the recompiler)\n"
    "  --region ntsc|pal   override the ROM header's region\n"
    "  --scale N           window scale (default 3)\n"
    "  --no-audio\n"
    "  --headless          no window/audio, run as fast as possible\n"
    "  --frames N          quit after N frames\n"
    "  --input FILE        scripted input: lines of '<frame> <buttons>' (ABsSUDLR)\n"
    "  --screenshot FILE   save a BMP of the last frame on exit\n"
    "  --cheat ID[=N]      enable a cheat, e.g. invincible or stage_select=5\n"
    "  --overclock         remove slowdown (extra CPU time per frame)\n"
    "  --no-overclock      keep the console's own CPU time per frame (slowdown stays)\n"
    "  --no-flicker        draw more than 8 sprites per line\n"
    "  --save-state-at N FILE   save a state at frame N\n"
    "  --load-state FILE   start from a save state\n"
    "  --skip-at N         trigger Quick skip at frame N (testing)\n"
    "  --watch ADDR        with --interpret: log instructions that change RAM byte ADDR (hex)\n"
    "  --ram-log FILE      append the 2 KiB of RAM every frame (for finding cheats)\n"
    "  --rewind-at F N     at frame F, go back N frames (testing)\n"
    "  --run-ahead N       show the picture N frames ahead, 0-2 (a quicker answer to the pad)\n"
    "  -h, --help          print this list and exit\n";

// Work RAM addresses of the host_game fixture.
const int PAD = 0x20, NMIS = 0x21, SPUN = 0x12, LIVES = 0x30;

struct result {
    int status;
    std::string err;
    std::string out;
};

// How a run is started: a file-size limit (ulimit -f) and the time after which a run that
// should have ended is killed, so that a run that never ends fails instead of hanging.
struct limits {
    rlim_t file_bytes = RLIM_INFINITY;
    int seconds = 60;
    // Changes for the child's environment. An empty string sets the variable to empty, which is
    // not the same as unsetting it. The pointers are borrowed, so the strings behind them must
    // live until run returns.
    std::vector<std::pair<std::string, const char*>> env = {};  // null: unset
};

result run(std::vector<std::string> args, const std::string& working_dir = "", limits lim = {}) {
    args.insert(args.begin(), VELVET_EXE);
    std::string err_path = temp_dir() + "/run.err", out_path = temp_dir() + "/run.out";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDWR);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const auto& [name, value] : lim.env) {
            if (value) setenv(name.c_str(), value, 1);
            else unsetenv(name.c_str());
        }
        rlimit r = {lim.file_bytes, lim.file_bytes};
        setrlimit(RLIMIT_FSIZE, &r);
        exec_in_child(args, working_dir);
    }
    result r;
    int status = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(lim.seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::vector<uint8_t> err = read_file(err_path), out = read_file(out_path);
    r.err.assign(err.begin(), err.end());
    r.out.assign(out.begin(), out.end());
    return r;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What this build, which has no native code, says of any ROM: no version to compare with
// (no "not the ROM this build was recompiled from", no expected CRC of 00000000).
std::string interpreter_build_note(const std::string& path) {
    return path + " runs in the interpreter: this build has no native code; cheats disabled.\n";
}

// One 2048-byte record of work RAM per frame, in frame order.
std::vector<std::vector<uint8_t>> ram_records(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    std::vector<std::vector<uint8_t>> records;
    // A last piece shorter than 2048 bytes is left out: a file of 5000 bytes gives two records.
    // Tests therefore check the number of records or the file size as well.
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048)
        records.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + 2048));
    return records;
}


}  // namespace

// ---- command line -------------------------------------------------------------------

TEST(CliTest, IncompleteOrUnknownOptionsAreNamedBeforeTheUsageAndExitWith2) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--frames"}, "error: --frames needs N after it\n"},  // last word without its argument
        {{"--headless", "--cheat"}, "error: --cheat needs ID[=N] after it\n"},
        {{"--save-state-at", "5"}, "error: --save-state-at needs N FILE after it\n"},  // one of two
        {{"--bogus"}, "error: unknown option '--bogus'\n"},
        {{"-"}, "error: unknown option '-'\n"},
        {{"--headless", "--frames", "1", "-x", "rom.nes"}, "error: unknown option '-x'\n"},
    };
    for (const auto& c : cases) {
        result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.err, c.line + std::string(USAGE)) << c.args.back();
    }
}

// Asked for, the list is no error: on standard output (to page or search), status 0, and
// nothing is started; a word before it that is wrong is still named first.
TEST(CliTest, HelpPrintsTheOptionsAndEndsWell) {
    for (const char* word : {"--help", "-h"}) {
        result r = run({"--headless", word, "--bogus"});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, USAGE) << word;
        EXPECT_EQ(r.err, "") << word;
    }
    result r = run({"--frames", "ten", "--help"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "error: --frames takes a whole number")) << r.err;
}

TEST(CliTest, CheatValuesAreCheckedWhileScanning) {
    // The range is tried just outside both ends, with 0 and 8 for 1..7. The name is what stands
    // before the equals sign, so \"=1\" is reported as a cheat with an empty name.
    struct {
        const char* arg;
        const char* message;
    } cases[] = {
        {"stage_select=8", "cheat 'stage_select' takes 1..7\n"},
        {"stage_select=0", "cheat 'stage_select' takes 1..7\n"},
        {"invincible=2", "cheat 'invincible' takes 1..1\n"},
        {"invincible=x", "cheat 'invincible' takes 1..1\n"},  // atoi of a word is 0
        {"flying", "unknown cheat 'flying'\n"},
        {"flying=3", "unknown cheat 'flying'\n"},
        {"=1", "unknown cheat ''\n"},
    };
    for (const auto& c : cases) {
        // The words after a rejected cheat are not looked at: no usage for --bogus.
        result r = run({"--headless", "--cheat", c.arg, "--bogus"});
        EXPECT_EQ(r.status, 2) << c.arg;
        EXPECT_EQ(r.err, c.message) << c.arg;
    }
}

TEST(CliTest, CheatArgumentIsCutTo63Characters) {
    std::string id(100, 'q');
    result r = run({"--headless", "--cheat", id});
    EXPECT_EQ(r.status, 2);
    // Of the 100 letters the message shows 63: a longer word is shortened and then looked up like
    // any other.
    EXPECT_EQ(r.err, "unknown cheat '" + id.substr(0, 63) + "'\n");
}

TEST(CliTest, ValidCheatsAndNumbersAreAccepted) {
    // Values at the edge of what is allowed: scale 32 is the largest accepted, 7ff is the last
    // byte of the 2 KiB of RAM, and a hexadecimal address may come with or without 0x.
    result r = run({"--headless", "--cheat", "invincible", "--cheat", "stage_select=7",
                    "--frames", "1", "--watch", "7ff", "--watch", "0x10", "--scale", "32",
                    "--skip-at", "0", "--overclock", "--no-flicker", "--no-audio", "--interpret",
                    test_rom_path("host_game")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "exiting normally\nframes: 1, ")) << r.err;
}

TEST(CliTest, AValueThatIsNoWholeNumberInRangeIsNamedBeforeTheUsage) {
    // Read with atoi, each of these used to mean "no limit", scale 0 or some other value.
    const std::string from_0 = "a whole number from 0 up, not '";
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"--frames", "abc"}, "error: --frames takes " + from_0 + "abc'\n"},
        {{"--frames", "1x"}, "error: --frames takes " + from_0 + "1x'\n"},
        {{"--frames", ""}, "error: --frames takes " + from_0 + "'\n"},
        {{"--frames", "-5"}, "error: --frames takes " + from_0 + "-5'\n"},
        {{"--frames", "99999999999999999999"}, "error: --frames takes " + from_0 + "99999999999999999999'\n"},
        {{"--frames", " 5"}, "error: --frames takes " + from_0 + " 5'\n"},
        {{"--scale", "abc"}, "error: --scale takes a whole number from 1 to 32, not 'abc'\n"},
        {{"--scale", "0"}, "error: --scale takes a whole number from 1 to 32, not '0'\n"},
        {{"--scale", "33"}, "error: --scale takes a whole number from 1 to 32, not '33'\n"},
        {{"--skip-at", "ten"}, "error: --skip-at takes " + from_0 + "ten'\n"},
        {{"--save-state-at", "1.5", temp_dir() + "/x.state"}, "error: --save-state-at takes " + from_0 + "1.5'\n"},
        {{"--run-ahead", "3"}, "error: --run-ahead takes a whole number from 0 to 2, not '3'\n"},
        {{"--rewind-at", "10", "0"}, "error: --rewind-at takes a whole number from 1 up, not '0'\n"},
        {{"--watch", "zz"}, "error: --watch takes a RAM address in hexadecimal digits, 0-FFFF, not 'zz'\n"},
        {{"--watch", "10000"}, "error: --watch takes a RAM address in hexadecimal digits, 0-FFFF, not '10000'\n"},
        {{"--watch", "-1"}, "error: --watch takes a RAM address in hexadecimal digits, 0-FFFF, not '-1'\n"},
        // A second rewind would silently have replaced the first.
        {{"--rewind-at", "50", "10", "--rewind-at", "80", "20"}, "error: --rewind-at is given twice; a run goes back once\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back(test_rom_path("host_game"));
        result r = run(args, "", {RLIM_INFINITY, 20});
        EXPECT_EQ(r.status, 2) << c.words[0] << " '" << c.words[1] << "'";
        EXPECT_EQ(r.err, c.line + USAGE) << c.words[0] << " '" << c.words[1] << "'";
    }
    result r = run({"--headless", "--cheat", "stage_select=5x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cheat 'stage_select' takes 1..7\n");
}

TEST(CliTest, FramesZeroMeansNoLimit) {
    // Still running after a second: killed by the time limit of this test.
    result r = run({"--headless", "--frames", "0", test_rom_path("host_game")}, "", {RLIM_INFINITY, 1});
    // A run that stopped by itself would give its own exit status here instead of the one for a
    // killed process.
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
}

TEST(CliTest, TheLastRomPathCounts) {
    std::string junk = write_temp_text("junk.txt", "not a ROM\n");
    std::string good = test_rom_path("host_game");

    // The junk file comes first and would fail to load, so status 0 shows it was not used.
    result r = run({"--headless", junk, "--frames", "1", good});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // beginning of the text.
    EXPECT_EQ(r.err.rfind("ROM: " + good + "\n", 0), 0u) << r.err;

    r = run({"--headless", good, "--frames", "1", junk});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ROM: " + junk + "\nerror: " + junk + " is not an iNES ROM\n");
}

TEST(CliTest, MissingScriptFileStopsBeforeTheRom) {
    std::string missing = temp_dir() + "/no-such-script.txt";
    result r = run({"--headless", "--input", missing, test_rom_path("host_game")});
    EXPECT_EQ(r.status, 1);
    // The text is compared in full. A ROM line in front of the error would mean the ROM had been
    // looked at before the script.
    EXPECT_EQ(r.err, "error: cannot read " + missing + "\n");
}

// ---- files the run reads -------------------------------------------------------------

TEST(CliTest, OnlyRegularFilesAreRead) {
    std::string folder = temp_dir() + "/a-folder";
    std::string fifo = temp_dir() + "/a-fifo";
    fs::create_directories(folder);
    // Nobody opens the other end of this FIFO, so a plain open for reading would wait for ever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string rom = test_rom_path("host_game");
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // A folder read as an empty script; /dev/zero never ended; a FIFO blocked.
        {{"--input", folder, rom}, "error: cannot read " + folder + "\n"},
        {{"--input", "/dev/zero", rom}, "error: cannot read /dev/zero\n"},
        {{"--input", fifo, rom}, "error: cannot read " + fifo + "\n"},
        {{fifo}, "ROM: " + fifo + "\nerror: cannot open " + fifo + "\n"},
        {{folder}, "ROM: " + folder + "\nerror: cannot open " + folder + "\n"},
        {{"--load-state", fifo, rom}, "error: " + fifo + ": no save state in this slot\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless", "--frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The limit ends a run that blocks on the FIFO or keeps reading /dev/zero, and the status
        // check then fails.
        result r = run(args, "", {RLIM_INFINITY, 10});
        EXPECT_EQ(r.status, 1) << c.message;
        // The state is loaded after the ROM, so other lines come before its error and only the end
        // of the text can be compared. The other cases stop earlier and are compared whole.
        if (c.args[0] == "--load-state") {
            EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        } else {
            EXPECT_EQ(r.err, c.message);
        }
    }
}

// ---- files the run writes -----------------------------------------------------------

TEST(CliTest, AnOutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
    std::vector<uint8_t> rom_bytes = read_file(test_rom_path("host_game"));
    std::string rom = write_temp_file("own.nes", rom_bytes);
    std::string script = write_temp_text("own-script.txt", "0 R\n");
    // Names the same file with different characters, so comparing the path strings would not be
    // enough to refuse it.
    std::string other_spelling = temp_dir() + "/./own.nes";
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--ram-log", other_spelling}, "error: the RAM log file " + other_spelling + " is the ROM\n"},
        {{"--screenshot", rom}, "error: the screenshot file " + rom + " is the ROM\n"},
        {{"--save-state-at", "1", rom}, "error: the save state file " + rom + " is the ROM\n"},
        {{"--trace", rom}, "error: the trace file " + rom + " is the ROM\n"},
        {{"--input", script, "--ram-log", script}, "error: the RAM log file " + script + " is the input script\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless", "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(rom);
        result r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file(rom), rom_bytes) << c.message;
        // The script holds \"0 R\" and a newline, 4 bytes; another size would mean it had been
        // emptied or written to.
        EXPECT_EQ(read_file(script).size(), 4u) << c.message;
    }

    // A bad word after --ram-log: the usage, and the file named is left alone.
    result r = run({"--ram-log", rom, "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(rom), rom_bytes);
}

TEST(CliTest, AFileTheCommandLineAskedForAndDidNotGetEndsWithStatus1) {
    std::string rom = test_rom_path("host_game");
    std::string state5 = temp_dir() + "/at5-for-outputs.state";
    // Makes a state taken at frame 5 for the last case below, where the run goes on at frame 6 and
    // frame 5 cannot come again.
    ASSERT_EQ(run({"--headless", "--frames", "5", "--save-state-at", "5", state5, rom}).status, 0);
    char save_err[256] = "";
    load_rom_or_fail(rom);
    power_on_default();
    // Provokes the same failure in this process to get the runtime's own message, which also
    // carries the reason, for the first case.
    ASSERT_FALSE(nes_state_save("/nonexistent-dir/x.state", save_err, sizeof save_err));

    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--save-state-at", "2", "/nonexistent-dir/x.state"}, std::string("\nSave failed: ") + save_err + "\n"},
        {{"--screenshot", "/nonexistent-dir/x.bmp"}, "\nscreenshot failed: "},
        {{"--ram-log", "/nonexistent-dir/x.ram"},
         "error: cannot write the RAM log /nonexistent-dir/x.ram: No such file or directory\n"},
        // Frames that never come: never saved, and a headless run without --frames never ended.
        {{"--save-state-at", "0", temp_dir() + "/never.state"},
         "error: frame 0 of --save-state-at is never reached in this run\n"},
        {{"--frames", "3", "--save-state-at", "4", temp_dir() + "/never.state"},
         "error: frame 4 of --save-state-at is never reached in this run\n"},
        {{"--load-state", state5, "--save-state-at", "5", temp_dir() + "/never.state"},
         "error: frame 5 of --save-state-at is never reached in this run\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Cases without a frame count get 4, so that a run that does start also ends. The case
        // with its own --frames 3 keeps it, as saving at frame 4 must lie beyond its end.
        if (std::find(args.begin(), args.end(), "--frames") == args.end())
            args.insert(args.end(), {"--frames", "4"});
        args.push_back(rom);
        result r = run(args, "", {RLIM_INFINITY, 20});
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        // Only a part is looked for, because runs that get as far as loading the ROM print other
        // lines around the message.
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // A save whose frame is not reached must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(temp_dir() + "/never.state"));
}

// An output that is a FIFO (or a device) stays one: the run writes into it instead of
// replacing it by a regular file.
TEST(CliTest, OutputsOnFifosAreWrittenInPlace) {
    const std::string dir = temp_dir() + "/output-fifos";
    fs::create_directories(dir);
    // The readers have to be there before the run starts, since opening a FIFO for writing
    // normally waits for a reader.
    fifo_reader trace(dir + "/trace"), shot(dir + "/shot"), state(dir + "/state");
    result r = run({"--headless", "--interpret", "--frames", "4", "--trace", dir + "/trace", "--screenshot",
                    dir + "/shot", "--save-state-at", "2", dir + "/state", test_rom_path("host_game")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(trace.bytes().starts_with("# Block entry points executed by the interpreter (bank:address).\n07:C000\n"))
        << trace.bytes();
    const std::string bmp = shot.bytes();
    // 256 x 240 pixels at 3 bytes each are 184320 bytes, so a picture that was cut short is
    // noticed, not just a missing one.
    EXPECT_TRUE(bmp.starts_with("BM") && bmp.size() > 256 * 240 * 3) << bmp.size();
    EXPECT_TRUE(state.bytes().starts_with("NESRTSV1"));
    for (const char* name : {"trace", "shot", "state"}) EXPECT_TRUE(fs::is_fifo(dir + "/" + name)) << name;
    // The three FIFOs and nothing else: a temporary file written next to them would raise the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // no temporaries
}

TEST(CliTest, AnUnwritableTraceEndsWithStatus1) {
    std::string trace = "/nonexistent-dir/trace.txt";
    // The interpreter is forced so that there are entries to record in the trace.
    result r = run({"--headless", "--interpret", "--frames", "2", "--trace", trace,
                    test_rom_path("host_game")});
    // The runtime prints the failure; the exit status follows it.
    EXPECT_TRUE(contains(r.err, trace)) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(CliTest, ASaveStatePathTooLongForTheBufferFailsTheSave) {
    // Cut to the 1199 characters the buffer holds, the path named this existing file.
    std::string dir = temp_dir();
    // The room left for padding once the folder, one slash and the 6 letters of \"victim\" are
    // counted. The folder name must be shorter than 1193 characters or the subtraction wraps
    // around.
    size_t fill = 1199 - dir.size() - 1 - 6;
    std::string padding;
    // \"./\" components, and a doubled slash for an odd length, make the path longer without
    // changing the file it names. A folder name of 20 characters leaves 1172 to fill, which is 586
    // pairs.
    for (size_t i = 0; i < fill / 2; i++) padding += "./";
    if (fill % 2) padding += "/";
    std::string cut = dir + "/" + padding + "victim";
    ASSERT_EQ(cut.size(), 1199u);
    std::string victim = write_temp_text("victim", "precious\n");
    // Makes sure the shortened path really leads to the existing file; otherwise the check at the
    // end would prove nothing.
    ASSERT_TRUE(fs::equivalent(cut, victim));
    // Now 1205 characters. Cutting it to 1199 would take off exactly \".state\" and leave the name
    // of the victim.
    std::string path = cut + ".state";

    result r = run({"--headless", "--frames", "3", "--save-state-at", "2", path,
                    test_rom_path("host_game")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "\nSave failed: the path is too long\n")) << r.err;
    // \"precious\" and its newline are 9 bytes, so the file was neither overwritten nor emptied.
    EXPECT_EQ(read_file(victim).size(), 9u);
}

TEST(CliTest, AFileSizeLimitFailsTheWriteInsteadOfKillingTheRun) {
    std::string rom = test_rom_path("host_game");
    std::string state = temp_dir() + "/limited.state";
    std::string ram = temp_dir() + "/limited.ram";
    // The screenshot's target exists beforehand, to show what a failed write does to an earlier
    // file.
    std::string shot = write_temp_text("limited.bmp", "an earlier screenshot\n");
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--save-state-at", "2", state}, "\nSave failed: error writing " + state + "\n"},
        {{"--ram-log", ram}, "error: cannot write the RAM log " + ram + "\n"},
        {{"--screenshot", shot}, "\nscreenshot failed: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless", "--frames", "40"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(rom);
        // 16384 bytes is too little for each of these outputs. The RAM log, for one, would need 40
        // x 2048 = 81920 and reaches the limit after 8 records.
        result r = run(args, "", {16384, 20});
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Going over the limit raises SIGXFSZ, which ends a process by default. This line shows
        // that the run got past it and shut down in the usual way.
        EXPECT_TRUE(contains(r.err, "exiting normally\n")) << r.err;
    }
    EXPECT_FALSE(fs::exists(state));
    // Neither a half-written target nor a temporary file next to it may remain.
    EXPECT_EQ(temporaries_beside(state), std::vector<std::string>());
    EXPECT_EQ(temporaries_beside(shot), std::vector<std::string>());
    EXPECT_EQ(read_file(shot).size(), 22u);  // the earlier file is kept whole
}

// ---- the ROM ------------------------------------------------------------------------

TEST(CliTest, EveryPublicTestRomLoadsAndRuns) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(test_data_path(""))) {
        if (entry.path().extension() != ".nes") continue;
        std::string path = entry.path().string();
        result r = run({"--headless", "--frames", "1", path});
        EXPECT_EQ(r.status, 0) << path << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("ROM: " + path + "\n", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, "exiting normally\n")) << r.err;
        count++;
    }
    // Without this the test would pass with no ROM found, for example when the data folder is
    // empty.
    EXPECT_GT(count, 0);
}

TEST(CliTest, UnusableRomFilesGiveTheLoaderMessageAndExit1) {
    std::vector<uint8_t> truncated = make_ines(2, 1);
    // The header promises 32768 bytes of PRG, so a file of 20000 bytes ends in the middle of it.
    truncated.resize(20000);
    // short.nes begins with the right signature but ends before the 16-byte header is complete,
    // and is refused like a file without the signature. A ROM with CHR but no PRG counts as
    // truncated.
    struct {
        std::string path;
        std::string message;
    } cases[] = {
        {write_temp_text("text.nes", "just some text, long enough to be a header\n"),
         "%s is not an iNES ROM"},
        {write_temp_file("empty.nes", {}), "%s is not an iNES ROM"},
        {write_temp_file("short.nes", {'N', 'E', 'S', 0x1A, 1}), "%s is not an iNES ROM"},
        {write_temp_file("truncated.nes", truncated), "%s is truncated"},
        {write_temp_file("no-prg.nes", make_ines(0, 1)), "%s is truncated"},
        {write_temp_file("mmc3.nes", make_ines(2, 1, 0x40)), "mapper 4 is not supported"},
        {temp_dir() + "/missing.nes", "cannot open %s"},
    };
    for (const auto& c : cases) {
        char message[600];
        // The expected text doubles as the format string. The mapper message has no %s, and an
        // argument left over is ignored.
        std::snprintf(message, sizeof message, c.message.c_str(), c.path.c_str());
        result r = run({"--headless", "--frames", "1", c.path});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, "ROM: " + c.path + "\nerror: " + message + "\n");
    }
}

TEST(CliTest, NoRomAnywherePrintsNotFoundAndTheUsage) {
    std::string home = temp_dir() + "/empty-home";
    std::string cwd = temp_dir() + "/empty-cwd";
    fs::create_directories(home);
    fs::create_directories(cwd);
    // The child inherits these; the data folder and the working folder are both empty.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    const char* old_xdg = getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may no longer be valid after the setenv calls below.
    std::string old_xdg_value = old_xdg ? old_xdg : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
    unsetenv("APPIMAGE");
    result r = run({"--headless", "--frames", "1"}, cwd);
    // HOME and XDG_DATA_HOME are put back before the checks, so a failed check cannot leave the
    // changed values to later tests.
    setenv("HOME", old_home.c_str(), 1);
    if (old_xdg) setenv("XDG_DATA_HOME", old_xdg_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(r.status, 1);
    // The status is 1 although the usage is printed: the command line was fine, there was just no
    // ROM to run.
    EXPECT_EQ(r.err,
              std::string("error: ROM not found. Pass the path to your Velvet Comet dump.\n") + USAGE);
}

// A data folder that cannot be made (a file stands where a folder of its path should be)
// is said once, and the run goes on without it.
TEST(CliTest, AnUnusableDataFolderIsSaidOnce) {
    const std::string cwd = temp_dir() + "/no-data-folder", blocker = cwd + "/a file";
    fs::create_directories(cwd);
    // An ordinary file where the data path needs a folder, so creating the folders below it fails.
    // The space in its name is part of the test path.
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    result r = run({"--headless", "--frames", "1"}, cwd,
                   {RLIM_INFINITY, 60, {{"XDG_DATA_HOME", (blocker + "/share").c_str()}, {"APPIMAGE", nullptr}}});
    EXPECT_EQ(r.status, 1);
    const std::string warning = "warning: no data folder (";
    size_t at = r.err.find(warning);
    // The warning has to be the very first output, ahead of the search for a ROM.
    EXPECT_EQ(at, 0u) << r.err;
    // Searching again from one character further on finds a second copy if there is one.
    EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
    // The text between the parentheses is not compared; the check picks up again after it and
    // makes sure the ROM error follows directly.
    EXPECT_NE(r.err.find("); settings, save slots and the ROM copy are not kept\nerror: ROM not found."),
              std::string::npos) << r.err;
}

// The XDG convention counts an empty variable as unset: the data folder is then the one
// under HOME, never one at the root of the file system.
TEST(CliTest, AnEmptyXdgDataHomeCountsAsUnset) {
    const std::string home = temp_dir() + "/xdg-empty-home", cwd = temp_dir() + "/xdg-empty-cwd";
    const std::string copy = home + "/.local/share/velvet-comet-recomp/velvet-comet/velvet-comet.nes";
    fs::create_directories(fs::path(copy).parent_path());
    fs::create_directories(cwd);
    // Puts the fixture where the remembered ROM is kept. The run gets no ROM argument, so the path
    // in its ROM line tells which data folder it chose.
    fs::copy_file(test_rom_path("host_game"), copy);
    result r = run({"--headless", "--frames", "1"}, cwd,
                   {RLIM_INFINITY, 60, {{"HOME", home.c_str()}, {"XDG_DATA_HOME", ""}, {"APPIMAGE", nullptr}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("ROM: " + copy + "\n")) << r.err;
}

TEST(CliTest, WithoutAnyVideoDriverTheWindowedStartEndsInTheLog) {
    // Standard error is not a terminal here: everything goes to the log in the data folder.
    std::string data = temp_dir() + "/no-video";
    fs::create_directories(data);
    // Started without --headless, so it tries to open a window. The display variables are unset
    // and the runtime folder holds no Wayland socket, so no display server should be found; the
    // dummy audio driver keeps sound hardware out of it.
    result r = run({test_rom_path("host_game")}, "",
                   {RLIM_INFINITY, 30,
                    {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEO_DRIVER", nullptr},
                     {"XDG_DATA_HOME", data.c_str()}, {"XDG_RUNTIME_DIR", data.c_str()},
                     {"SDL_AUDIO_DRIVER", "dummy"}}});
    EXPECT_EQ(r.status, 1);
    // Nothing may go to standard error once the log file has taken over.
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> bytes = read_file(data + "/velvet-comet-recomp/velvet-comet/velvet-comet.log");
    std::string log(bytes.begin(), bytes.end());
    size_t version = log.find("\nVelvet Comet Dozoru 0.2.0 on Linux, SDL 3.");
    size_t steam = log.find("\n  started by Steam: ");
    size_t first = log.find("\nvideo driver (default): ");
    size_t second = log.find("\nvideo driver x11: ");
    size_t third = log.find("\nvideo driver wayland: ");
    EXPECT_EQ(log.rfind("\n==== ", 0), 0u) << log;
    // A line that was not found has the position npos, the largest value, which breaks the chain
    // of comparisons. The last position has nothing after it, so it needs its own check.
    EXPECT_TRUE(version < steam && steam < first && first < second && second < third &&
                third != std::string::npos) << log;
    // A line of its own after the attempts; the system's libraries may add lines after it.
    EXPECT_NE(log.find("\nerror: could not open a window with any video driver\n", third),
              std::string::npos) << log;
}

TEST(CliTest, ForeignRomRunsInCompatibilityModeWithCheatsCleared) {
    std::string rom = test_rom_path("host_game");
    std::string log = temp_dir() + "/compat.ram";
    result r = run({"--headless", "--cheat", "infinite_lives", "--frames", "20", "--ram-log",
                    log, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("ROM: " + rom + "\n" + interpreter_build_note(rom), 0), 0u) << r.err;
    EXPECT_FALSE(contains(r.err, "recompiled from")) << r.err;

    // The lives decrement at bank 7 $CB15 ran at every NMI: the cheat did not survive.
    auto records = ram_records(log);
    ASSERT_EQ(records.size(), 20u);
    const auto& last = records.back();
    ASSERT_GT(last[NMIS], 0);
    EXPECT_EQ(last[LIVES], uint8_t(0 - last[NMIS]));
}

TEST(CliTest, RegionWordPalSelectsPalExactly) {
    std::string rom = test_rom_path("host_game");  // an NTSC header
    // Runs six frames and returns the main loop's round count from the last record, or -1 if the
    // number of records is wrong. More CPU time in a frame means more rounds, which makes the
    // region visible from outside.
    auto loop_count = [&](const std::vector<std::string>& extra) {
        std::string log = temp_dir() + "/region.ram";
        std::vector<std::string> args = {"--headless", "--frames", "6", "--ram-log", log, rom};
        args.insert(args.end(), extra.begin(), extra.end());
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto records = ram_records(log);
        if (records.size() != 6) return -1;
        // The count is stored low byte first: 0x34 followed by 0x12 is 0x1234.
        return records[5][SPUN] | records[5][SPUN + 1] << 8;  // main-loop rounds in a frame
    };
    int header = loop_count({});
    result probe = run({"--headless", "--frames", "1", rom});
    // Rules out -1 and a loop that did not run, either of which would make the comparisons below
    // meaningless.
    ASSERT_GT(header, 0);
    // A PAL frame gives the CPU about 12 % more time than an NTSC frame.
    EXPECT_GT(loop_count({"--region", "pal"}), header * 108 / 100);
    // The upper-case word does not select PAL, so the count equals that of the header's own
    // region.
    EXPECT_EQ(loop_count({"--region", "PAL"}), header);
    EXPECT_EQ(loop_count({"--region", "ntsc"}), header);
}

// ---- frames, script, screenshot, shutdown -------------------------------------------

TEST(CliTest, HeadlessRunOf600FramesEndsWithScreenshotAndStatistics) {
    std::string shot = temp_dir() + "/last.bmp";
    std::string log = temp_dir() + "/600.ram";
    std::string script = write_temp_text("600.txt", "0 R\n");
    result r = run({"--headless", "--frames", "600", "--input", script, "--screenshot", shot,
                    "--ram-log", log, test_rom_path("host_game")});
    ASSERT_EQ(r.status, 0) << r.err;

    // One RAM record per callback: exactly 600 callbacks.
    EXPECT_EQ(read_file(log).size(), 600u * 2048);
    size_t end = r.err.find("exiting normally\n");
    ASSERT_NE(end, std::string::npos) << r.err;
    // \"exiting normally\" and its newline are 17 characters, so the statistics must begin on the
    // very next line.
    EXPECT_EQ(r.err.substr(end + 17).rfind("frames: 600, recompiled entries: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, " interpreted blocks: ")) << r.err;

    // Loaded with SDL and not just measured, so the file must be a picture other programs can
    // open.
    SDL_Surface* bmp = SDL_LoadBMP(shot.c_str());
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    EXPECT_EQ(bmp->w, 256);
    EXPECT_EQ(bmp->h, 240);
    // The fixture never turns rendering on: the backdrop, colour 0 of palette RAM ($00).
    Uint8 red, green, blue, alpha;
    ASSERT_TRUE(SDL_ReadSurfacePixel(bmp, 128, 120, &red, &green, &blue, &alpha));
    // The three channels are packed into one number, so a mismatch shows the whole colour at once.
    EXPECT_EQ((red << 16) | (green << 8) | blue, 0x626262);
    SDL_DestroySurface(bmp);
}

TEST(CliTest, OneFrameStopsAfterTheFirstCallback) {
    std::string log = temp_dir() + "/one.ram";
    result r = run({"--headless", "--frames", "1", "--ram-log", log, test_rom_path("host_game")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly one record of 2048 bytes: the run ended neither before the first callback nor after
    // a second one.
    EXPECT_EQ(read_file(log).size(), 2048u);
    EXPECT_TRUE(contains(r.err, "exiting normally\nframes: 1, ")) << r.err;
}

TEST(CliTest, ScriptEntriesReachTheGameFromTheirFrameOn) {
    std::string script = write_temp_text(
        "play.txt", "# start, release, right+A\n60 S\n70 -\n300 RA\n");
    std::string log = temp_dir() + "/play.ram";
    result r = run({"--headless", "--frames", "310", "--input", script, "--ram-log", log,
                    test_rom_path("host_game")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto records = ram_records(log);
    ASSERT_EQ(records.size(), 310u);
    // Record i is written in the callback of frame i + 1 and shows the byte the NMI after
    // the callback of frame i read.
    for (int f = 1; f < 310; f++) {
        // An entry holds until the next one: nothing before frame 60, Start (0x08) up to 69,
        // nothing up to 299, then Right and A together, 0x80 | 0x01 = 0x81.
        uint8_t expected = f < 60 ? 0 : f < 70 ? 0x08 : f < 300 ? 0 : 0x81;
        ASSERT_EQ(records[size_t(f)][PAD], expected) << "frame " << f;
    }
}

TEST(CliTest, SkipAtPressesForThePlayerUntilANewButton) {
    // Right is held from the start and does not end the skip; Up pressed at 25 does.
    std::string script = write_temp_text("skip.txt", "0 R\n25 RU\n");
    std::string log = temp_dir() + "/skip.ram";
    result r = run({"--headless", "--frames", "40", "--skip-at", "10", "--input", script,
                    "--ram-log", log, test_rom_path("host_game")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two numbers are the frame where the skip began and the one where the newly pressed Up
    // ended it.
    EXPECT_TRUE(contains(r.err, "\nquick skip: 10 -> 25\n")) << r.err;
    auto records = ram_records(log);
    ASSERT_EQ(records.size(), 40u);
    for (int f = 1; f < 40; f++) {
        // The skip works in steps of 3 frames, four to a round of 12. Frame 12 gives step 0, where
        // A is pressed, and frame 18 gives step 2, where Start is pressed; frames 10 and 11 fall
        // in step 3 with nothing pressed.
        int phase = (f / 3) % 4;
        // During the skip the held Right does not reach the game: the byte is A, Start or 0,
        // without 0x80. From frame 25 the script counts again, with Right and Up as 0x80 | 0x10 =
        // 0x90.
        uint8_t expected = f < 10 ? 0x80 : f < 25 ? (phase == 0 ? 0x01 : phase == 2 ? 0x08 : 0)
                                                   : 0x90;
        ASSERT_EQ(records[size_t(f)][PAD], expected) << "frame " << f;
    }
}

// ---- save states --------------------------------------------------------------------

TEST(CliTest, SaveStateAtAFrameAndStartFromIt) {
    std::string rom = test_rom_path("host_game");
    std::string state = temp_dir() + "/at5.state";
    result r = run({"--headless", "--frames", "8", "--save-state-at", "5", state, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message names slot 1 even though the state went to the path given on the command line.
    EXPECT_TRUE(contains(r.err, "\nSaved to slot 1\n")) << r.err;
    ASSERT_TRUE(fs::exists(state));

    // The state was taken right after frame 5: the first callback after loading is frame 6,
    // which already passes --frames 3.
    r = run({"--headless", "--frames", "3", "--load-state", state, rom});
    EXPECT_EQ(r.status, 0) << r.err;
    // The frame number comes back with the state, so the run reports 6 and not 1.
    EXPECT_TRUE(contains(r.err, "exiting normally\nframes: 6, ")) << r.err;
}

TEST(CliTest, UnloadableStateFileIsAStartUpError) {
    std::string rom = test_rom_path("host_game");
    std::string missing = temp_dir() + "/missing.state";
    load_rom_or_fail(rom);
    // A ROM is loaded and the machine powered on before the load is tried here, as the program
    // does before it reads the state, so both should meet the same failure and give the same
    // message.
    power_on_default();
    char message[256] = "";
    ASSERT_FALSE(nes_state_load(missing.c_str(), message, sizeof message));

    result r = run({"--headless", "--frames", "1", "--load-state", missing, rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "\nerror: " + missing + ": " + message + "\n")) << r.err;
    // The error has to come before the run begins; a normal shutdown line would mean the game had
    // been started without the state.
    EXPECT_FALSE(contains(r.err, "exiting normally"));
}

// ---- the plain machine and broken pipes ---------------------------------------------

// Headless runs have slowdown removal on (the built-in default); --no-overclock gives the
// console's own CPU time per frame. The last of the two words counts.
TEST(CliTest, NoOverclockGivesThePlainMachineAndTheLastWordCounts) {
    std::string rom = test_rom_path("host_game");
    auto loop_count = [&](const std::vector<std::string>& extra) {
        std::string log = temp_dir() + "/overclock.ram";
        std::vector<std::string> args = {"--headless", "--frames", "6", "--ram-log", log, rom};
        args.insert(args.end(), extra.begin(), extra.end());
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        auto records = ram_records(log);
        if (records.size() != 6) return -1;
        return records[5][SPUN] | records[5][SPUN + 1] << 8;  // main-loop rounds in a frame
    };
    const int with_extra_lines = loop_count({});
    const int plain = loop_count({"--no-overclock"});
    ASSERT_GT(plain, 0);
    // Slowdown removal gives a frame twice the CPU time.
    EXPECT_GT(with_extra_lines, plain * 18 / 10);
    EXPECT_EQ(loop_count({"--overclock"}), with_extra_lines);
    EXPECT_EQ(loop_count({"--overclock", "--no-overclock"}), plain);
    EXPECT_EQ(loop_count({"--no-overclock", "--overclock"}), with_extra_lines);
}

// Standard error into a pipe whose reader has gone (`velvet-comet ... 2>&1 | head -1`):
// the messages are lost, the run is not.
TEST(CliTest, AClosedPipeOnStandardErrorDoesNotEndTheRun) {
    std::string log = temp_dir() + "/pipe.ram";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this test ignores
        dup2(fds[1], 2);
        exec_in_child({VELVET_EXE, "--headless", "--frames", "30", "--ram-log", log,
                       test_rom_path("host_game")}, "");
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(log).size(), 30u * 2048);
}

// Headless runs (tests, tools, benchmarks) neither keep the game in the data folder nor go
// on from a kept one: each starts at power-on and leaves the folder as it was.
TEST(CliTest, AHeadlessRunNeitherKeepsNorResumesTheGame) {
    const std::string data = temp_dir() + "/headless-data";
    const std::string folder = data + "/velvet-comet-recomp/velvet-comet/";
    fs::create_directories(folder);
    const std::string kept = write_temp_text("headless-data/velvet-comet-recomp/velvet-comet/suspend.sav", "kept");
    std::string log = temp_dir() + "/headless.ram";
    result r = run({"--headless", "--frames", "3", "--ram-log", log, test_rom_path("host_game")}, "",
                   {RLIM_INFINITY, 60, {{"XDG_DATA_HOME", data.c_str()}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "resumed")) << r.err;
    EXPECT_FALSE(contains(r.err, "kept for the next start")) << r.err;
    EXPECT_TRUE(contains(r.err, "exiting normally\nframes: 3, ")) << r.err;
    std::vector<uint8_t> bytes = read_file(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(folder)) files += f.path().filename() != "suspend.sav";
    EXPECT_EQ(files, 0u) << "a headless run wrote into the data folder";
}
