// The trace of interpreted block entries (collection, the merged and sorted file, its
// guards) and the RAM watch lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    EXPECT_EQ(temporaries_beside(path), std::vector<std::string>());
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
        EXPECT_EQ(temporaries_beside(c.path), std::vector<std::string>());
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

// Lines "%x:%x" for count distinct keys from bank 0 up, 32 KiB of addresses per bank.
std::string many_entries(uint32_t count) {
    std::string text;
    char line[16];
    for (uint32_t k = 0; k < count; k++) {
        std::snprintf(line, sizeof line, "%x:%x\n", k >> 15, 0x8000 | (k & 0x7FFF));
        text += line;
    }
    return text;
}

// More entries than the set has slots (33 banks' worth): the file keeps every one, read
// in one pass (a child process, so that a pass that never ends fails in time).
TEST(Trace, AFileLargerThanTheSetKeepsEveryEntry) {
    constexpr uint32_t count = (1u << 20) + 16;
    const std::string path = write_temp_text("trace_full.txt", many_entries(count));
    EXPECT_EXIT(
        {
            alarm(60);
            run_program_once(path.c_str());
            const bool written = nes_shutdown();
            _exit(written && nes_stats_state.unique_blocks == count ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");

    std::ifstream in(path);
    std::string line, first, last;
    size_t lines = 0;
    while (std::getline(in, line)) {
        if (lines == 1) first = line;
        last = line;
        lines++;
    }
    EXPECT_EQ(lines, 1u + count);  // the run's four entries were in the file already
    EXPECT_EQ(first, "00:8000");
    EXPECT_EQ(last, "20:800F");
}

// A run that finds more new entries than the set takes stops adding them, says so once,
// and still writes what it has together with the file's entries.
TEST(Trace, ARunStopsAddingAtCapacityWithOneMessage) {
    constexpr uint32_t capacity = (1u << 20) / 4 * 3;
    const std::string path = write_temp_text("trace_capacity.txt", "7F:8000\n");
    power_on_with(path.c_str());
    for (uint32_t k = 0; k < capacity + 5; k++) trace_insert((k >> 15) << 16 | 0x8000 | (k & 0x7FFF));
    EXPECT_EQ(nes_stats_state.unique_blocks, capacity);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(nes_shutdown());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zozar: the trace records at most 786432 entries in a run; 5 more were left out of " +
                  path + "\n");
    const std::string text = read_text(path);
    EXPECT_EQ(text.size(), header.size() + 8 * (size_t(capacity) + 1));
    EXPECT_EQ(text.substr(text.size() - 16), "17:FFFF\n7F:8000\n");
}

// A trace path that names no regular file is never read (a FIFO would block the exit,
// /dev/zero never end); what is there is written in place. A child process, so that a
// read that never ends fails in time.
TEST(Trace, ADeviceOrFifoIsWrittenButNeverRead) {
    const std::string dir = temp_dir() + "/trace_special";
    fs::create_directories(dir);
    const std::string from_run = "00:8000\n00:8003\n00:8006\n00:8010\n";
    {
        const std::string fifo = dir + "/read";
        fifo_reader reader(fifo);
        run_program_once(fifo.c_str());
        EXPECT_TRUE(nes_shutdown());
        EXPECT_EQ(reader.bytes(), header + from_run);
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    {
        const std::string fifo = dir + "/unread";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        run_program_once(fifo.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(nes_shutdown());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "error: cannot write trace file " + fifo + ": No such device or address\n");
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    // Devices of the test's own (making them takes root), never the system's.
    const std::string zero = dir + "/zero";
    if (mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) GTEST_SKIP() << "no device node without root";
    EXPECT_EXIT(
        {
            alarm(60);
            run_program_once(zero.c_str());
            _exit(nes_shutdown() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_TRUE(fs::is_character_file(zero));
}

// A file that is there but cannot be read is left as it was: writing this run's entries
// alone would drop the ones it holds.
TEST(Trace, AnUnreadableFileIsLeftAsItWas) {
    char folder[] = "/tmp/velvet-trace-XXXXXX";  // reachable by the unprivileged child
    ASSERT_NE(mkdtemp(folder), nullptr);
    fs::permissions(folder, fs::perms::all);
    const std::string path = std::string(folder) + "/trace.txt";
    std::ofstream(path) << "05:9000\n";
    fs::permissions(path, fs::perms::owner_write);
    EXPECT_EXIT(
        {
            // As root, permissions do not stop reading: the child drops to an unprivileged user.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            run_program_once(path.c_str());
            _exit(nes_shutdown() ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        "^error: cannot read trace file " + path + ": Permission denied; it is left unchanged\n$");
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_text(path), "05:9000\n");
    fs::remove_all(folder);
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
// allocation of a MiB or more fails.
void limit_memory() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit r{now + (256u << 10), now + (256u << 10)};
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

    // No memory for merging at exit: the old file is left as it was.
    EXPECT_EXIT(
        {
            run_program_once(path.c_str());
            limit_memory();
            _exit(nes_shutdown() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "not enough memory to merge the trace");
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
