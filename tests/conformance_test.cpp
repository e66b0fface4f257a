// The public test ROMs, run headless by the ROM runner, must report what
// tests/data/conformance.tsv expects of each: the table is the same one `make
// conformance` prints. ROMs that report through $6000 must say "passed"; the others are
// matched on the text they leave on screen.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct conformance_row {
    std::string rom;       // relative to tests/data
    std::string expected;  // in words, for the reader of the table
    std::string pattern;   // text the runner's output must contain
    int frames;            // the longest the ROM may run
};
void PrintTo(const conformance_row& r, std::ostream* os) { *os << r.rom; }

// The table's rows; a row that does not parse becomes one that fails with its text.
std::vector<conformance_row> read_table() {
    std::vector<conformance_row> rows;
    std::ifstream in(test_data_path("conformance.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        conformance_row row{fields.size() > 0 ? fields[0] : line, "", "", 0};
        if (fields.size() == 4) {
            row.expected = fields[1];
            row.pattern = fields[2];
            row.frames = std::atoi(fields[3].c_str());
        }
        rows.push_back(row);
    }
    return rows;
}

class ConformanceTable : public ::testing::TestWithParam<conformance_row> {};

TEST_P(ConformanceTable, RomReportsTheExpectedResult) {
    const conformance_row& row = GetParam();
    ASSERT_FALSE(row.pattern.empty()) << "unreadable row: " << row.rom;
    ASSERT_GT(row.frames, 0) << row.rom;
    std::string out, err;
    const int code = run_program({ROM_RUNNER, "--frames", std::to_string(row.frames), test_data_path(row.rom)},
                                 &out, &err);
    ASSERT_EQ(code, 0) << out << err;
    EXPECT_NE(out.find(row.pattern), std::string::npos)
        << "expected " << row.expected << " (\"" << row.pattern << "\"), got:\n" << out;
}

#ifdef GENERATED_RUNNER_DIR
// The same table with each ROM's own generated code: the runner built from it (see
// CMakeLists.txt) must report the same result, and really run the ROM natively.
TEST_P(ConformanceTable, GeneratedCodeReportsTheSameResult) {
    const conformance_row& row = GetParam();
    ASSERT_FALSE(row.pattern.empty()) << "unreadable row: " << row.rom;
    std::string id = row.rom.substr(0, row.rom.rfind(".nes"));
    for (char& c : id)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string runner = std::string(GENERATED_RUNNER_DIR) + "/rom_runner_" + id;
    std::string out, err;
    const int code = run_program({runner, "--frames", std::to_string(row.frames), test_data_path(row.rom)},
                                 &out, &err);
    ASSERT_EQ(code, 0) << runner << "\n" << out << err;
    EXPECT_NE(out.find(row.pattern), std::string::npos)
        << "expected " << row.expected << " (\"" << row.pattern << "\"), got:\n" << out;
    const size_t native = out.find("native: ");
    ASSERT_NE(native, std::string::npos) << out;
    EXPECT_GT(std::strtoull(out.c_str() + native + 8, nullptr, 10), 0u) << out;
}
#endif

INSTANTIATE_TEST_SUITE_P(TestRoms, ConformanceTable, ::testing::ValuesIn(read_table()),
                         [](const ::testing::TestParamInfo<conformance_row>& info) {
                             std::string name = info.param.rom;
                             name = name.substr(name.find('/') + 1);
                             name = name.substr(0, name.rfind('.'));
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Every ROM in tests/data has its row, and every row its ROM, so that none goes untested.
TEST(ConformanceTableFile, ListsEveryRomOnce) {
    const std::vector<conformance_row> rows = read_table();
    ASSERT_FALSE(rows.empty()) << "no table at " << test_data_path("conformance.tsv");
    std::vector<std::string> listed, present;
    for (const conformance_row& r : rows) listed.push_back(r.rom);
    const std::filesystem::path root = test_data_path("");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".nes") present.push_back(entry.path().lexically_relative(root).string());
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(listed, present);
}

}  // namespace
