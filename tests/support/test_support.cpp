/*
 * Does the chores that tests share: it makes files and small ROM images in a folder of the
 * process, runs the machine in-process under a frame cap, and runs a real program as a child.
 * run_machine and the weak nes_frame_callback work together through the static run_ variables, so
 * one run at a time can be in progress. A test loads a ROM, powers on and then runs. The output of
 * a child travels through two files in the temporary folder, which are read back after the child
 * has ended.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/cart.h"
#include "runtime/run.h"

namespace fs = std::filesystem;

std::function<void()> test_frame_hook;
uint64_t test_frame_calls;

// The cap of the run in progress (0: no run_machine running) and its frames so far.
static uint64_t run_cap, run_frames;
static bool run_capped;

// Weak so that tests linking the real host use its callback instead.
__attribute__((weak)) void nes_frame_callback() {
    test_frame_calls++;
    if (test_frame_hook) test_frame_hook();
    // The cap is looked at after the hook, so a hook that sets quit on the very last allowed frame
    // counts as a stop of its own. With max_frames 5 the fifth callback brings run_frames to 5 and
    // sets quit.
    if (run_cap != 0 && ++run_frames >= run_cap && nes_cpu_state.quit == 0) {
        nes_cpu_state.quit = 1;
        run_capped = true;
    }
}

bool run_machine(uint64_t max_frames, run_start_t start) {
    // A stop left from an earlier run would end this one before its first block.
    nes_cpu_state.quit = start == RUN_WITH_QUIT_SET ? 1 : 0;
    run_cap = max_frames;
    run_frames = 0;
    run_capped = false;
    nes_run();
    // Callbacks outside a run_machine call are then counted but not capped. After a capped run
    // quit stays set.
    run_cap = 0;
    if (run_capped) ADD_FAILURE() << "the machine was still running after " << max_frames << " frames";
    return !run_capped;
}

std::string test_rom_path(const std::string& name) {
    return std::string(TEST_ROM_DIR) + "/" + name + ".nes";
}

std::string test_data_path(const std::string& relative) {
    return std::string(TEST_DATA_DIR) + "/" + relative;
}

std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/velvet-test-XXXXXX";
        dir = mkdtemp(tmpl);
        // Registered after dir was constructed, so it runs before the string is destroyed.
        std::atexit([] { std::error_code ec; fs::remove_all(dir, ec); });
    }
    return dir;
}

std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = temp_dir() + "/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string write_temp_text(const std::string& name, const std::string& text) {
    return write_temp_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> temporaries_beside(const std::string& path) {
    const fs::path p(path);
    const std::string prefix = p.filename().string() + ".";
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(p.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // For game.sav the prefix includes the dot after the name, so game.sav itself and
        // game.sav2.tmp are left out.
        if (name.size() > prefix.size() && name.starts_with(prefix) && name.ends_with(".tmp"))
            found.push_back(name);
    }
    return found;
}

fifo_reader::fifo_reader(const std::string& path) {
    if (mkfifo(path.c_str(), 0666) != 0) {
        ADD_FAILURE() << "mkfifo " << path;
        return;
    }
    // Opened before any writer, without waiting for one. The reading ends once a writer
    // came and all writers are gone (POLLHUP, which a FIFO that never had a writer does
    // not report).
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path;
        return;
    }
    thread = std::thread([this] {
        pollfd p = {fd, POLLIN, 0};
        // A minute without a writer fails the test instead of hanging it.
        while (poll(&p, 1, 60000) > 0) {
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            // Data still in the FIFO after the last writer left comes out first; the end is a read
            // of 0 together with POLLHUP.
            if (n > 0) data.append(buf, size_t(n));
            else if (n == 0 && (p.revents & POLLHUP)) break;
        }
    });
}

fifo_reader::~fifo_reader() {
    // The thread polls and reads fd, so it must have ended before the descriptor is closed.
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
}

std::string fifo_reader::bytes() {
    if (thread.joinable()) thread.join();
    return data;
}

std::vector<uint8_t> make_ines(int prg_banks, int chr_banks, uint8_t flags6, uint8_t flags7,
                               uint8_t fill) {
    // One PRG bank and one CHR bank give chr = 16400 and an image of 24592 bytes.
    size_t prg = 16, chr = prg + size_t(prg_banks) * 16384;
    std::vector<uint8_t> rom(chr + size_t(chr_banks) * 8192, 0);
    const uint8_t header[8] = {'N', 'E', 'S', 0x1A, static_cast<uint8_t>(prg_banks),
                               static_cast<uint8_t>(chr_banks), flags6, flags7};
    std::copy(header, header + 8, rom.begin());
    std::fill(rom.begin() + long(prg), rom.begin() + long(chr), fill);
    for (int b = 0; b < prg_banks; b++) rom[prg + size_t(b) * 16384] = static_cast<uint8_t>(b);
    for (int b = 0; b < chr_banks * 2; b++) rom[chr + size_t(b) * 4096] = static_cast<uint8_t>(b);
    return rom;
}

int unsupported_mapper() {
    for (int m = 0; m < 16; m++)
        if (!nes_board(m)) return m;
    ADD_FAILURE() << "every mapper an iNES header's byte 6 can name has a board";
    return 15;
}

void load_rom_or_fail(const std::string& path) {
    char err[256] = "";
    // ASSERT_TRUE returns from this helper alone; the calling test goes on after a failure.
    ASSERT_TRUE(nes_cart_load(path.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(nes_mapper_init(err, sizeof err)) << err;
}

void power_on_default() {
    nes_options_t o{};
    o.watch_addr = -1;
    nes_power_on(&o);
}

static std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

void exec_in_child(const std::vector<std::string>& args, const std::string& working_dir) {
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the atexit handler inherited from the parent, which would delete the parent's
    // temporary folder.
    _exit(127);
}

int run_program(const std::vector<std::string>& args, std::string* out, std::string* err,
                const std::string& working_dir) {
    // Built before fork so that parent and child agree on the folder; a first temp_dir call in the
    // child would create another one. Later calls overwrite both files.
    std::string out_path = temp_dir() + "/run.out", err_path = temp_dir() + "/run.err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        exec_in_child(args, working_dir);
    }
    int status = 0;
    // Files have no pipe buffer that could fill and block the child, so the parent can wait first
    // and read afterwards.
    waitpid(pid, &status, 0);
    int fd = open(out_path.c_str(), O_RDONLY);
    if (out) *out = slurp_fd(fd);
    close(fd);
    fd = open(err_path.c_str(), O_RDONLY);
    if (err) *err = slurp_fd(fd);
    close(fd);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);  // a crash shows as 128 + signal
}
