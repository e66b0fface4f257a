// nestest in automation mode: the CPU state before each of the first 5003 instructions
// (official opcodes only) must match the reference log line for line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/interp.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "test_support.h"

namespace {

// Holds one side of the comparison, read from a log line or copied from the CPU. Fields are
// unsigned int because sscanf's %x stores into that type.
struct log_state {
    unsigned pc, a, x, y, p, sp;
    unsigned long long cyc;
};

bool parse_line(const std::string& line, log_state* s) {
    // Searching for the labels skips the disassembly between pc and the registers, whatever its
    // text.
    size_t regs = line.find("A:"), cyc = line.find("CYC:");
    if (regs == std::string::npos || cyc == std::string::npos) return false;
    // The conversion counts require every field to be present; on false, *s may be partly filled.
    return std::sscanf(line.c_str(), "%4x", &s->pc) == 1 &&
           std::sscanf(line.c_str() + regs, "A:%2x X:%2x Y:%2x P:%2x SP:%2x", &s->a, &s->x, &s->y,
                       &s->p, &s->sp) == 5 &&
           std::sscanf(line.c_str() + cyc, "CYC:%llu", &s->cyc) == 1;
}

// Formatting both sides alike lets one string comparison cover every field and show them all on
// failure.
std::string describe(const log_state& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04X A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu", s.pc, s.a,
                  s.x, s.y, s.p, s.sp, s.cyc);
    return buf;
}

}  // namespace

TEST(Nestest, OfficialOpcodesMatchTheReferenceLog) {
    load_rom_or_fail(test_data_path("cpu/nestest.nes"));
    power_on_default();
    nes_cpu_t& cpu = nes_cpu_state;
    cpu.pc = 0xC000;  // automation entry point; s = $FD, I = 1, cycles = 7 from power-on

    std::ifstream log(test_data_path("cpu/nestest.log"));
    ASSERT_TRUE(log.good()) << "cannot read " << test_data_path("cpu/nestest.log");
    std::string line;
    for (int n = 1; n <= 5003; n++) {
        ASSERT_TRUE(std::getline(log, line)) << "log ends at line " << n;
        log_state want{};
        ASSERT_TRUE(parse_line(line, &want)) << "unparsable log line " << n << ": " << line;
        log_state got{cpu.pc, cpu.a, cpu.x, cpu.y, static_cast<unsigned>(nes_get_p(&cpu) | 0x20u),
                      cpu.s, static_cast<unsigned long long>(cpu.cycles)};
        ASSERT_EQ(describe(got), describe(want)) << "line " << n << ": " << line;
        nes_interp_step(&cpu);
    }
}
