// Helpers shared by the tests: fixture paths, small ROM images, loading, frame hooks, a
// capped run of the machine and running the real executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Built fixture from tests/roms/NAME.s.
std::string test_rom_path(const std::string& name);

// A file under tests/data (the public test ROMs and their logs). A test whose file is
// missing fails when it loads it.
std::string test_data_path(const std::string& relative);

// A fresh folder for this test's files, removed at exit of the process.
std::string temp_dir();
std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes);
std::string write_temp_text(const std::string& name, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);

// An iNES image: 16-byte header then PRG (filled with fill, each 16 KiB bank's first byte
// set to its bank number) and CHR (each 4 KiB bank's first byte set to its number).
std::vector<uint8_t> make_ines(int prg_banks, int chr_banks, uint8_t flags6 = 0,
                               uint8_t flags7 = 0, uint8_t fill = 0xEA);

// The temporary files that a write replacing path left beside it: the names in its folder
// that begin with its own name and a dot and end with ".tmp".
std::vector<std::string> temporaries_beside(const std::string& path);

// Reads a FIFO on a thread of its own, from before any writer comes until the last writer
// has closed it: a writer that opens without waiting finds a reader.
struct fifo_reader {
    explicit fifo_reader(const std::string& path);  // makes the FIFO
    ~fifo_reader();
    std::string bytes();  // waits for the writers to finish
private:
    int fd = -1;
    std::string data;
    std::thread thread;
};

// The lowest mapper number that no board of the machine's table has (up to 15, so that
// byte 6 of an iNES header can name it): a ROM of a board the machine cannot run.
int unsupported_mapper();

// nes_cart_load + nes_mapper_init on a file; fails the test with the message otherwise.
void load_rom_or_fail(const std::string& path);

// Powers on with default options (NTSC, interpreter allowed, no trace, no watch).
void power_on_default();

// Called by the tests' nes_frame_callback (after counting the frame), when set.
extern std::function<void()> test_frame_hook;
extern uint64_t test_frame_calls;

// nes_run until something sets quit, but for no more than max_frames frame callbacks: a
// run that would go on stops there and fails the test, instead of spinning until the
// CTest timeout. Returns whether the run stopped on its own. The run starts with quit
// clear, so a run after an earlier one goes on from where the machine stopped; with
// RUN_WITH_QUIT_SET quit is set instead, for what nes_run does with a stop asked for
// before its first block.
enum run_start_t { RUN_FROM_HERE, RUN_WITH_QUIT_SET };
bool run_machine(uint64_t max_frames, run_start_t start = RUN_FROM_HERE);

// In a child process after fork(): moves to working_dir (when not empty) and runs args[0]
// with args. Never returns; the child ends with status 127 when either step fails.
[[noreturn]] void exec_in_child(const std::vector<std::string>& args,
                                const std::string& working_dir);

// Runs the program with the arguments; captures standard output and error.
int run_program(const std::vector<std::string>& args, std::string* out, std::string* err,
                const std::string& working_dir = "");
