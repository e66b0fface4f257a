// The trace of interpreted block entries (collection, the merged and sorted file, its
// guards) and the RAM watch lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "runtime/trace.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string header = "# Block entry points executed by the interpreter (bank:address).\n";

// The fake bank function for bank 1 at $C000 ends every run there.
int stop(nes_cpu_t* cpu) {
    cpu->quit = 1;
    return 0;
}

void load_program() {
    static const std::string path = [] {
        std::vector<uint8_t> rom = make_ines(2, 1);
        const uint8_t code[] = {
            0x20, 0x10, 0x80,  // $8000 jsr $8010
            0x20, 0x00, 0x02,  // $8003 jsr $0200 (RAM)
            0x4C, 0x00, 0xC0,  // $8006 jmp $C000
        };
        std::copy(code, code + sizeof code, rom.begin() + 16);
        rom[16 + 0x10] = 0x60;  // $8010 rts
        return write_temp_file("trace.nes", rom);
    }();
    load_rom_or_fail(path);
}

void power_on_with(const char* trace_path, int32_t watch_addr = -1) {
    nes_options_t o{};
    o.trace_path = trace_path;
    o.watch_addr = watch_addr;
    nes_power_on(&o);
    nes_stats_state = nes_stats_t{};
}

// One run of the program: blocks at $8000, $8010, $8003, $0200 (RAM) and $8006, then stop.
void run_program_once(const char* trace_path, int32_t watch_addr = -1) {
    load_program();
    power_on_with(trace_path, watch_addr);
    nes_bus_state.ram[0x200] = 0x60;  // rts
    nes_cpu_state.pc = 0x8000;
    nes_recomp_table[3] = stop;
    run_machine(2);
    nes_recomp_table[3] = nullptr;
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(Trace, FileIsTheSortedUnionOfRunsAndStaysStable) {
    const std::string path = write_temp_text("trace_empty.txt", "");
    const std::string from_run = "00:8000\n00:8003\n00:8006\n00:8010\n";

    run_program_once(path.c_str());
    EXPECT_EQ(nes_stats_state.unique_blocks, 4u);
    EXPECT_TRUE(nes_shutdown());
    EXPECT_EQ(read_text(path), header + from_run);

    // The same run again leaves the file byte for byte as it was.
    run_program_once(path.c_str());
    EXPECT_TRUE(nes_shutdown());
    EXPECT_EQ(nes_stats_state.unique_blocks, 4u);
    EXPECT_EQ(read_text(path), header + from_run);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// The file is written under a temporary name and renamed over the old one, so a write
// that fails keeps every old entry; the failure is reported in one line and returned.
TEST(Trace, AFileThatCannotBeWrittenIsReportedAndTheOldOneKept) {
    struct failing_write {
        const char* what;
        std::string path;
        const char* reason;
        bool old_file;  // old_entries were there and must still be
    };
    // Old entries more than the file size limit below allows to write again.
    std::string old_entries;
    for (unsigned a = 0x8000; a < 0x8000 + 1000; a++) {
        char line[16];
        std::snprintf(line, sizeof line, "07:%04X\n", a);
        old_entries += line;
    }
    const std::string dir = temp_dir() + "/trace_dir";
    fs::create_directory(dir);
    const failing_write cases[] = {
        {"folder missing", temp_dir() + "/no-such-folder/trace.txt", "No such file or directory", false},
        {"target is a folder", dir, "Is a directory", false},
        {"file size limit reached", write_temp_text("trace_limit.txt", old_entries), "File too large", true},
    };
    static rlimit saved_limit;
    for (const failing_write& c : cases) {
        SCOPED_TRACE(c.what);
        const bool limit = c.old_file;
        if (limit) {
            signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
            getrlimit(RLIMIT_FSIZE, &saved_limit);
            rlimit small = saved_limit;
            small.rlim_cur = 4096;  // room for the message, not for the trace
            setrlimit(RLIMIT_FSIZE, &small);
        }
        run_program_once(c.path.c_str());
        testing::internal::CaptureStderr();
        const bool written = nes_shutdown();
        const std::string err = testing::internal::GetCapturedStderr();
        if (limit) setrlimit(RLIMIT_FSIZE, &saved_limit);
        EXPECT_FALSE(written);
        EXPECT_EQ(err, "error: cannot write trace file " + c.path + ": " + c.reason + "\n");
        if (c.old_file) {
            EXPECT_TRUE(read_text(c.path) == old_entries) << "the old file was changed";
        }
        EXPECT_FALSE(fs::exists(c.path + ".tmp"));
    }
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Trace, OldEntriesAreParsedLeniently) {
    const std::string path = write_temp_text(
        "trace_old.txt",
        "# any header\n"
        "3:8abc\n"
        "not an entry\n"
        "01:C123\n"
        "00:C000\n"
        "  0x1:0x8000\n"
        "00:8003\n"  // also found by the run
        "12345\n" +
            std::string(63, 'z') + "5:9234\n");  // read in 63-character pieces
    run_program_once(path.c_str());
    EXPECT_TRUE(nes_shutdown());
    EXPECT_EQ(nes_stats_state.unique_blocks, 4u + 5u);
    EXPECT_EQ(read_text(path), header +
                                   "00:8000\n00:8003\n00:8006\n00:8010\n00:C000\n"
                                   "01:8000\n01:C123\n03:8ABC\n05:9234\n");
}

// Only entries that execution can record come back: an address in PRG ROM and a bank
// that fits the two-digit field. Numbers that do not fit are not folded into others.
TEST(Trace, EntriesOutsidePrgRomOrWithAWideBankAreIgnored) {
    struct entry_case {
        const char* line;
        const char* kept;  // the line written back, or "" when ignored
    } cases[] = {
        {"0:12345", ""},         // not 01:2345
        {"1:7FFF", ""},          // work RAM, I/O, PRG RAM
        {"2:0", ""},
        {"100:8000", ""},        // not 00:8000
        {"1FFFF:C000", ""},
        {"FFFFFFFFFFFFFFFFFFFF:8000", ""},
        {"3:FFFFFFFF8000", ""},
        {"FF:FFFF", "FF:FFFF"},
        {"0:8000", "00:8000"},
        {" 0x7:0xc000", "07:C000"},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = write_temp_text("trace_filter.txt", std::string(c.line) + "\n");
        power_on_with(path.c_str());  // no run: the file alone
        EXPECT_TRUE(nes_shutdown());
        EXPECT_EQ(read_text(path), header + (*c.kept ? std::string(c.kept) + "\n" : ""));
    }
}

TEST(Trace, NothingWithoutTheOption) {
    const std::string path = write_temp_text("trace_off.txt", "keep\n");
    run_program_once(path.c_str());
    run_program_once(nullptr);  // a later power-on without a trace
    EXPECT_TRUE(nes_shutdown());
    EXPECT_EQ(nes_stats_state.unique_blocks, 0u);
    EXPECT_EQ(read_text(path), "keep\n");
}

TEST(Trace, CraftedFileCannotFillTheSet) {
    // 2^20 + 16 distinct keys (32 banks of PRG ROM addresses): the set keeps 1,048,575 of
    // them and one slot stays empty, so every later probe still ends; the 17 left out are
    // reported in one line. A child process, so that a hang fails in time.
    const std::string path = temp_dir() + "/trace_full.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (uint32_t k = 0; k < (1u << 20) + 16; k++) std::fprintf(f, "%x:%x\n", k >> 15, 0x8000 | (k & 0x7FFF));
    std::fclose(f);

    EXPECT_EXIT(
        {
            alarm(60);
            load_program();
            power_on_with(path.c_str());
            const bool written = nes_shutdown();
            _exit(written && nes_stats_state.unique_blocks == 1048575 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^zozar: the trace holds at most 1048575 entries; 17 were left out of " + path + "\n$");

    std::ifstream in(path);
    std::string line, first, last;
    size_t lines = 0;
    while (std::getline(in, line)) {
        if (lines == 1) first = line;
        last = line;
        lines++;
    }
    EXPECT_EQ(lines, 1u + 1048575u);
    EXPECT_EQ(first, "00:8000");
    EXPECT_EQ(last, "1F:FFFE");
}

#if defined(__SANITIZE_ADDRESS__)
#define LIMITS_MEMORY_FREELY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIMITS_MEMORY_FREELY 0
#endif
#endif
#ifndef LIMITS_MEMORY_FREELY
#define LIMITS_MEMORY_FREELY 1
#endif

namespace {

// Caps the process's address space a little above what it uses now, so that the next
// allocation of a few MiB fails.
void limit_memory() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit r{now + (2u << 20), now + (2u << 20)};
    setrlimit(RLIMIT_AS, &r);
}

}  // namespace

TEST(Trace, WithoutMemoryTheRunGoesOnAndTheFileIsKept) {
    if (!LIMITS_MEMORY_FREELY) GTEST_SKIP() << "address-space limits do not mix with ASan";
    const std::string path = write_temp_text("trace_nomem.txt", "00:9000\n");

    // No memory for the set: no trace is collected, the run and shutdown are harmless.
    EXPECT_EXIT(
        {
            load_program();
            power_on_with(nullptr);  // releases the set of earlier tests
            limit_memory();
            run_program_once(path.c_str());
            const bool written = nes_shutdown();
            _exit(!written && nes_stats_state.unique_blocks == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "not enough memory for the trace");
    EXPECT_EQ(read_text(path), "00:9000\n");

    // No memory for sorting at exit: the old file is left as it was.
    EXPECT_EXIT(
        {
            run_program_once(path.c_str());
            limit_memory();
            _exit(nes_shutdown() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "not enough memory to sort the trace");
    EXPECT_EQ(read_text(path), "00:9000\n");
}

// ---- watch ------------------------------------------------------------------------------

TEST(Watch, ReportsEveryInstructionThatChangesTheByte) {
    // lda #4 / sta $3F / sta $3F (same value: no line) / inc $3F / jmp $C000.
    struct watch_case {
        int32_t addr;
        const char* shown;
    };
    for (watch_case w : {watch_case{0x3F, "$003F"}, watch_case{0x83F, "$083F"}}) {
        SCOPED_TRACE(w.shown);
        load_program();
        const uint8_t code[] = {0xA9, 0x04, 0x85, 0x3F, 0x85, 0x3F, 0xE6, 0x3F, 0x4C, 0x00, 0xC0};
        std::copy(code, code + sizeof code, nes_cart_state.prg);
        power_on_with(nullptr, w.addr);
        nes_cpu_state.pc = 0x8000;
        nes_recomp_table[3] = stop;
        testing::internal::CaptureStderr();
        run_machine(2);
        std::string err = testing::internal::GetCapturedStderr();
        nes_recomp_table[3] = nullptr;
        EXPECT_EQ(err, std::string("watch ") + w.shown + ": 00 -> 04 by 00:8002 (frame 0)\n" +
                           "watch " + w.shown + ": 04 -> 05 by 00:8006 (frame 0)\n");
        EXPECT_EQ(nes_stats_state.interpreted_instructions, 5u);
        EXPECT_EQ(nes_stats_state.interpreted_blocks, 1u);
    }
}
