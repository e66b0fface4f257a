// Community test ROMs that report through $6000 must pass when run by the ROM runner.
#include <string>

#include "test_support.h"

namespace {

struct RomCase {
    const char* rom;
    int frames;
};
void PrintTo(const RomCase& c, std::ostream* os) { *os << c.rom; }

class SelfReportingRom : public ::testing::TestWithParam<RomCase> {};

TEST_P(SelfReportingRom, Passes) {
    SKIP_WITHOUT_SHARED_ROMS();
    std::string out, err;
    int code = run_program({ROM_RUNNER, "--frames", std::to_string(GetParam().frames),
                            shared_rom_path(GetParam().rom)},
                           &out, &err);
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(out.find("status: passed"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    TestRoms, SelfReportingRom,
    ::testing::Values(RomCase{"cpu/instr_test-v5_official_only.nes", 3000},
                      RomCase{"apu/apu_test_1-len_ctr.nes", 1200},
                      RomCase{"apu/apu_test_2-len_table.nes", 1200},
                      RomCase{"apu/apu_test_3-irq_flag.nes", 1200}),
    [](const auto& info) {
        std::string name = info.param.rom;
        name = name.substr(name.find('/') + 1);
        name = name.substr(0, name.find('.'));
        for (char& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
