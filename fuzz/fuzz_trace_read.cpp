// Fuzzes the trace file reader: the input is an existing trace file, merged and rewritten
// by nes_shutdown after a power-on with a trace path. The rewrite must succeed, and the
// file must be the header and then "%02X:%04X" lines with a two-digit bank and an address
// in $8000-$FFFF, in strictly ascending key order.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "runtime/trace.h"

static std::string trace_path;
static const char HEADER[] = "# Block entry points executed by the interpreter (bank:address).";

void nes_frame_callback() {}

static bool is_hex(const std::string& s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}

// Checks the written file; aborts with the offending line.
static void check_written_file() {
    FILE* f = std::fopen(trace_path.c_str(), "r");
    if (!f) std::abort();
    char line[256];
    bool first = true, have_previous = false;
    uint64_t previous = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        if (text.empty() || text.back() != '\n') std::abort();
        text.pop_back();
        if (first) {
            if (text != HEADER) std::abort();
            first = false;
            continue;
        }
        const size_t colon = text.find(':');
        if (colon == std::string::npos) std::abort();
        const std::string bank = text.substr(0, colon), addr = text.substr(colon + 1);
        if (bank.size() != 2 || addr.size() != 4 || !is_hex(bank) || !is_hex(addr) || addr[0] < '8') {
            std::fprintf(stderr, "bad line: %s\n", text.c_str());
            std::abort();
        }
        const uint64_t key = std::strtoull(bank.c_str(), nullptr, 16) << 16 | std::strtoull(addr.c_str(), nullptr, 16);
        if (have_previous && key <= previous) {
            std::fprintf(stderr, "out of order: %s\n", text.c_str());
            std::abort();
        }
        previous = key;
        have_previous = true;
    }
    std::fclose(f);
    if (first) std::abort();  // not even the header
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trace_path = fuzz_path("trace.txt");
    if (seed_dir()) {
        write_seed("written", std::string(HEADER) + "\n00:C000\n01:8000\n01:C123\n07:FFFA\n");
        write_seed("loose", "3:8abc\n 0x1f: 0xc000\nnot a line\n\n12:\n:34\n7fff:ffff\n0:12345\n1:7fff\n");
        write_seed("long_line", std::string(200, '1') + ":2\n" + std::string(70, ' ') + "5:6\n");
        write_seed("empty", "");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_bytes(trace_path, data, size);
    nes_options_t options{};
    options.watch_addr = -1;
    options.trace_path = trace_path.c_str();
    nes_power_on(&options);
    if (!nes_shutdown()) std::abort();
    check_written_file();
    return 0;
}
