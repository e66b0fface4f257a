// The build cache of `make run`: each ROM and trace gets its own folder, named after what
// the files hold, so that going back to a ROM finds its build, a ROM replaced by another
// file at the same path is seen by its content, and nothing is rewritten that did not
// change (which would start a rebuild).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cache.h"
#include "runtime/cart.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// An NROM image with one PRG bank whose bytes tell it apart, and its key.
std::string crc_key(const std::vector<uint8_t>& ines) {
    char key[9];
    std::snprintf(key, sizeof key, "%08X", unsigned(nes_crc32(ines.data() + 16, 16384)));
    return key;
}

std::vector<uint8_t> rom_with(uint8_t mark) {
    std::vector<uint8_t> bytes = make_ines(1, 1);
    bytes[16 + 100] = mark;
    return bytes;
}

struct cache_dir {
    std::string path;
    explicit cache_dir(const std::string& name) : path(temp_dir() + "/" + name) {
        fs::remove_all(path);
    }
    std::string file(const std::string& key, const std::string& name) const { return path + "/" + key + "/" + name; }
    std::string index() const {
        const std::vector<uint8_t> bytes = read_file(path + "/index.txt");
        return std::string(bytes.begin(), bytes.end());
    }
};

recomp_stage_result stage(const cache_dir& cache, const std::string& rom, std::vector<const char*> traces = {}) {
    recomp_stage_result r;
    std::string error;
    EXPECT_TRUE(recomp_stage(cache.path, rom.c_str(), traces, &r, &error)) << error;
    return r;
}

// Pushes a file's time back, so that a rewrite would show.
void age(const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

TEST(RecompCache, AROMOfAnyNameIsCopiedUnderItsPrgCrcAndNotRewrittenWhileItIsTheSame) {
    const cache_dir cache("names");
    const std::vector<uint8_t> bytes = rom_with(1);
    const std::string rom = write_temp_file("Velvet Comet (Europe) $x; `date` \"q\" 'q' ü.nes", bytes);
    const recomp_stage_result r = stage(cache, rom);
    EXPECT_EQ(r.key, crc_key(bytes));
    EXPECT_EQ(read_file(cache.file(r.key, "rom.nes")), bytes);
    EXPECT_FALSE(fs::exists(cache.file(r.key, "trace.txt")));
    EXPECT_EQ(cache.index(), r.key + "\n");

    for (const char* name : {"rom.nes", "used"}) age(cache.file(r.key, name));
    fs::path index = cache.path + "/index.txt";
    age(index.string());
    const auto times = [&] {
        return std::vector<fs::file_time_type>{fs::last_write_time(cache.file(r.key, "rom.nes")),
                                               fs::last_write_time(cache.file(r.key, "used")),
                                               fs::last_write_time(index)};
    };
    const auto before = times();
    EXPECT_EQ(stage(cache, rom).key, r.key);
    EXPECT_EQ(times(), before) << "nothing changed, nothing rewritten";
}

// The generator reads only header, PRG and CHR: a trainer is dropped, and so is anything
// after the data, however large.
TEST(RecompCache, TheCopyHoldsWhatTheGeneratorReadsAndNoMore) {
    const cache_dir cache("trim");
    const std::vector<uint8_t> plain = rom_with(2);
    std::vector<uint8_t> padded = plain;
    padded[6] |= 0x04;  // a 512-byte trainer after the header
    padded.insert(padded.begin() + 16, 512, 0x55);
    padded.insert(padded.end(), 100000, 0xAA);
    const recomp_stage_result r = stage(cache, write_temp_file("trainer.nes", padded));
    EXPECT_EQ(r.key, crc_key(plain));
    EXPECT_EQ(read_file(cache.file(r.key, "rom.nes")), plain);
}

// A ROM replaced by another file at the same path, older or not, is told apart by its
// content; going back leaves the first ROM's folder as it was.
TEST(RecompCache, AROMReplacedAtTheSamePathGetsItsOwnFolderAndGoingBackFindsTheFirst) {
    const cache_dir cache("switch");
    const std::string path = temp_dir() + "/cur.nes";
    const std::vector<uint8_t> a = rom_with(3), b = rom_with(4);
    write_temp_file("cur.nes", a);
    const std::string key_a = stage(cache, path).key;
    age(cache.file(key_a, "rom.nes"));
    const fs::file_time_type a_time = fs::last_write_time(cache.file(key_a, "rom.nes"));

    write_temp_file("cur.nes", b);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(48));  // an older file
    const std::string key_b = stage(cache, path).key;
    EXPECT_NE(key_b, key_a);
    EXPECT_EQ(read_file(cache.file(key_b, "rom.nes")), b);

    write_temp_file("cur.nes", a);
    EXPECT_EQ(stage(cache, path).key, key_a);
    EXPECT_EQ(fs::last_write_time(cache.file(key_a, "rom.nes")), a_time);
    EXPECT_EQ(cache.index(), std::min(key_a, key_b) + "\n" + std::max(key_a, key_b) + "\n");
}

// The trace's entries, not its text, name the folder: order, repeats and comments do not
// matter; other entries make another folder; a trace not written yet is left out with a
// note.
TEST(RecompCache, TraceEntriesAreSortedWithoutRepeatsAndKeyTheFolder) {
    const cache_dir cache("trace");
    const std::string rom = write_temp_file("game.nes", rom_with(5));
    const std::string one = write_temp_text("one trace.txt", "# entries\n01:C123\n00:8004\n01:C123\n");
    const std::string same = write_temp_text("same.txt", "00:8004\n01:C123\n");
    const std::string other = write_temp_text("other.txt", "00:8005\n");
    const std::string plain_key = stage(cache, rom).key;

    const recomp_stage_result r = stage(cache, rom, {one.c_str()});
    EXPECT_EQ(r.key.substr(0, 9), plain_key + "-");
    EXPECT_TRUE(recomp_is_cache_key(r.key));
    const std::vector<uint8_t> entries = read_file(cache.file(r.key, "trace.txt"));
    EXPECT_EQ(std::string(entries.begin(), entries.end()), "00:8004\n01:C123\n");
    EXPECT_EQ(stage(cache, rom, {same.c_str()}).key, r.key);
    EXPECT_NE(stage(cache, rom, {other.c_str()}).key, r.key);
    EXPECT_EQ(stage(cache, rom, {one.c_str(), other.c_str()}).key.size(), 17u);

    const std::string missing = temp_dir() + "/not yet.trace";
    const recomp_stage_result m = stage(cache, rom, {missing.c_str()});
    EXPECT_EQ(m.key, plain_key);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0], missing + " does not exist yet: building without it");
}

// A FIFO would block the generator, a device never end: neither is read.
TEST(RecompCache, OnlyRegularFilesAreRead) {
    const cache_dir cache("special");
    const std::string rom = write_temp_file("ok.nes", rom_with(6));
    const std::string fifo = temp_dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct special_case {
        std::string rom, trace, error;
    };
    const special_case cases[] = {
        {fifo, "", fifo + " is not a regular file"},
        {rom, fifo, fifo + " is not a regular file"},
        {rom, "/dev/zero", "/dev/zero is not a regular file"},
        {temp_dir(), "", temp_dir() + " is not a regular file"},
        {temp_dir() + "/none.nes", "", "cannot open " + temp_dir() + "/none.nes"},
    };
    for (const special_case& c : cases) {
        recomp_stage_result r;
        std::string error;
        std::vector<const char*> traces;
        if (!c.trace.empty()) traces.push_back(c.trace.c_str());
        EXPECT_FALSE(recomp_stage(cache.path, c.rom.c_str(), traces, &r, &error)) << c.rom << " " << c.trace;
        EXPECT_EQ(error, c.error);
    }
}

// Beyond recomp_cache_keep folders, the ones chosen longest ago go, whole; the index
// follows.
TEST(RecompCache, TheLeastRecentlyChosenFoldersAreRemovedBeyondTheLimit) {
    const cache_dir cache("prune");
    std::vector<std::string> keys;
    for (int i = 0; i < recomp_cache_keep + 2; i++) {
        keys.push_back(stage(cache, write_temp_file("r" + std::to_string(i) + ".nes", rom_with(uint8_t(10 + i)))).key);
        fs::create_directory(cache.file(keys.back(), "generated"));  // what a build leaves there
    }
    // The first two went when the last two came; the first, chosen again, comes back and
    // the third goes. Choosing it once more changes nothing.
    stage(cache, temp_dir() + "/r0.nes");
    stage(cache, temp_dir() + "/r0.nes");
    std::vector<std::string> kept;
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(fs::exists(cache.path + "/" + keys[i]), i != 1 && i != 2) << "ROM " << i;
        if (i != 1 && i != 2) kept.push_back(keys[i]);
    }
    std::sort(kept.begin(), kept.end());
    std::string index;
    for (const std::string& k : kept) index += k + "\n";
    EXPECT_EQ(cache.index(), index);
}

}  // namespace
