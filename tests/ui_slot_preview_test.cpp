// Slot previews: the file round-trips, anything else is no preview (without blocking or
// reading without end), the path sits beside the slot's, and a preview knows its slot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "test_support.h"
#include "ui/slot_preview.h"

namespace fs = std::filesystem;

namespace {

// The same seed gives the same preview, so a case can be repeated exactly. Every field gets random
// data, so one that the encoder or decoder dropped or swapped would show up in the comparison.
slot_preview random_preview(uint32_t seed) {
    std::mt19937 random(seed);
    slot_preview p;
    p.rom_crc32 = random();
    p.state_crc32 = random();
    // Joined as unsigned 64-bit, so the time can use all its bits, the sign included. Which draw
    // lands in the upper half is left open by the language; that is harmless, as tests compare a
    // preview only with its own copies.
    p.saved_at = int64_t(uint64_t(random()) << 32 | random());
    for (auto& row : p.rgb)
        for (auto& px : row)
            for (uint8_t& c : px) c = uint8_t(random());
    return p;
}

// Goes field by field, since a memcmp of the whole struct would also compare any padding bytes.
bool same(const slot_preview& a, const slot_preview& b) {
    return a.rom_crc32 == b.rom_crc32 && a.state_crc32 == b.state_crc32 && a.saved_at == b.saved_at &&
           std::memcmp(a.rgb, b.rgb, sizeof a.rgb) == 0;
}

// The encoder is given no size, so the buffer must already hold PREVIEW_FILE_SIZE bytes.
std::vector<uint8_t> encoded(const slot_preview& p) {
    std::vector<uint8_t> bytes(PREVIEW_FILE_SIZE);
    slot_preview_encode(p, bytes.data());
    return bytes;
}

}  // namespace

TEST(SlotPreview, WrittenAndReadBackAsItWas) {
    const std::string path = temp_dir() + "/round.preview";
    for (uint32_t seed : {1u, 2u, 3u}) {
        const slot_preview p = random_preview(seed);
        slot_preview back = {};
        ASSERT_TRUE(slot_preview_decode(encoded(p).data(), PREVIEW_FILE_SIZE, &back));
        EXPECT_TRUE(same(p, back));
        char msg[256] = "";
        ASSERT_TRUE(slot_preview_write(path.c_str(), p, msg, sizeof msg)) << msg;
        // Cleared, so that the values left by the decode above cannot make the read look right.
        back = {};
        ASSERT_TRUE(slot_preview_read(path.c_str(), &back));
        EXPECT_TRUE(same(p, back));
        EXPECT_EQ(read_file(path), encoded(p));  // a second write replaces the first whole
    }
    EXPECT_TRUE(temporaries_beside(path).empty());
}

TEST(SlotPreview, AnythingButAWholePreviewIsNone) {
    const std::vector<uint8_t> good = encoded(random_preview(9));
    // Works on a copy, so each damaged case differs from a valid file in one byte only.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto resized = [&](size_t size) {
        std::vector<uint8_t> bytes = good;
        bytes.resize(size, 0);
        return bytes;
    };
    // The flipped bits and the added 1 give a different byte whatever the random data was; even
    // 255 + 1 wraps to 0.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"cut by a byte", resized(PREVIEW_FILE_SIZE - 1)},
        {"a byte more", resized(PREVIEW_FILE_SIZE + 1)},
        {"another magic", changed(7, '2')},
        {"another width", changed(24, PREVIEW_W + 1)},
        {"another height", changed(27, 1)},
        {"a pixel changed", changed(PREVIEW_PIXELS_AT + 500, uint8_t(good[PREVIEW_PIXELS_AT + 500] ^ 1))},
        {"the time changed", changed(16, uint8_t(good[16] + 1))},
        {"the check changed", changed(PREVIEW_FILE_SIZE - 1, uint8_t(good[PREVIEW_FILE_SIZE - 1] ^ 0x80))},
        {"a state file", read_file(test_rom_path("host_game"))},
    };
    // Filled with random data from another seed, so that a decoder that stores some fields before
    // it refuses the file is caught.
    const slot_preview untouched = random_preview(4);
    for (const auto& c : cases) {
        slot_preview out = untouched;
        EXPECT_FALSE(slot_preview_decode(c.bytes.data(), c.bytes.size(), &out)) << c.what;
        EXPECT_TRUE(same(out, untouched)) << c.what;
        const std::string path = write_temp_file("garbage.preview", c.bytes);
        EXPECT_FALSE(slot_preview_read(path.c_str(), &out)) << c.what;
    }
}

// A FIFO, a device or a folder where a preview should be: reading says "none" at once
// (neither waits for a writer nor reads without end), and writing refuses them.
TEST(SlotPreview, ReadsAndWritesOnlyRegularFiles) {
    const std::string fifo = temp_dir() + "/fifo.preview", folder = temp_dir() + "/folder.preview";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(folder);
    // Opening for both reading and writing does not wait for a peer on Linux. While this end is
    // open, a blocking read of the FIFO would hang instead of seeing its end, and anything written
    // into it stays there for the check below.
    const int writer_end = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
    const slot_preview p = random_preview(5);
    for (const std::string& path : {fifo, folder, std::string("/dev/zero"), temp_dir() + "/missing.preview"}) {
        slot_preview out;
        EXPECT_FALSE(slot_preview_read(path.c_str(), &out)) << path;
    }
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        char msg[256] = "";
        EXPECT_FALSE(slot_preview_write(path.c_str(), p, msg, sizeof msg)) << path;
        EXPECT_EQ(std::string(msg), path + " is not a regular file");
    }
    char byte;
    // An empty FIFO gives -1 here at once because of O_NONBLOCK; 1 would mean that a refused write
    // had still sent data.
    EXPECT_LT(read(writer_end, &byte, 1), 1) << "bytes reached the FIFO";
    close(writer_end);
}

TEST(SlotPreview, SitsBesideItsSlotFile) {
    // Only the last extension of the file name gives way to ".preview", and both kinds of slash
    // end a folder's name: "state3.sav.bak" loses just ".bak", while "/a.folder/state" has nothing
    // to lose.
    const struct {
        const char* state;
        const char* preview;
    } cases[] = {
        {"/home/p/.local/share/velvet-comet-recomp/velvet-comet/state1.sav",
         "/home/p/.local/share/velvet-comet-recomp/velvet-comet/state1.preview"},
        {"state4.sav", "state4.preview"},
        {"/a.folder/state", "/a.folder/state.preview"},     // a dot in a folder's name stays
        {"C:\\Users\\p.q\\state2.sav", "C:\\Users\\p.q\\state2.preview"},
        {"/data/state3.sav.bak", "/data/state3.sav.preview"},
    };
    for (const auto& c : cases) {
        char buf[128];
        ASSERT_TRUE(slot_preview_path(c.state, buf, sizeof buf)) << c.state;
        EXPECT_STREQ(buf, c.preview);
    }
    char small[14];  // "state4.preview" needs 15 with its end
    EXPECT_FALSE(slot_preview_path("state4.sav", small, sizeof small));
}

TEST(SlotPreview, EachPixelIsTheRoundedMeanOfItsBlock) {
    std::vector<uint32_t> frame(256 * 240);
    std::mt19937 random(11);
    for (uint32_t& px : frame) px = random() | 0xFF000000u;
    slot_preview p;
    slot_preview_shrink(frame.data(), &p);
    for (int y = 0; y < PREVIEW_H; y++)
        for (int x = 0; x < PREVIEW_W; x++)
            for (int c = 0; c < 3; c++) {
                // Pixel x=3, y=1 covers columns 6 and 7 of rows 2 and 3, which are frame entries
                // 518, 519, 774 and 775. Channels 0, 1 and 2 are taken from bits 16, 8 and 0 up;
                // the top byte is never looked at.
                int sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) sum += frame[size_t((2 * y + dy) * 256 + 2 * x + dx)] >> (16 - 8 * c) & 0xFF;
                // Adding 2 before the division rounds halves up: a sum of 10 gives 3, a sum of 9
                // gives 2. The largest sum, 1020, still gives 255.
                ASSERT_EQ(p.rgb[y][x][c], (sum + 2) / 4) << x << "," << y << " channel " << c;
            }
}

// A slot written since its picture was made (by an older build, another program, or a
// save whose preview could not be written) no longer matches it.
TEST(SlotPreview, KnowsWhichSlotFileItBelongsTo) {
    // An odd size, so a reader that takes the file in even-sized pieces must handle a short last
    // one.
    const std::vector<uint8_t> state(120517, 0x5A);
    const std::string slot = write_temp_file("state1.sav", state);
    slot_preview p = random_preview(6);
    ASSERT_TRUE(slot_file_crc32(slot.c_str(), &p.state_crc32));
    EXPECT_EQ(p.state_crc32, nes_crc32(state.data(), state.size()));
    EXPECT_TRUE(slot_preview_matches(p, slot.c_str()));
    std::vector<uint8_t> other = state;
    // The size stays the same, so only the contents can tell the two files apart.
    other[1000] = 0;
    write_temp_file("state1.sav", other);
    EXPECT_FALSE(slot_preview_matches(p, slot.c_str()));
    EXPECT_FALSE(slot_preview_matches(p, (temp_dir() + "/never-saved.sav").c_str()));
}
