// The machine taken back and run ahead: the rewind history brings back every capture byte
// for byte and the run from there is the run that left there; run-ahead shows the frame N
// ahead and leaves the game's own timeline (RAM, cycles, sound) as it is. Run on the
// fixture's generated code and in the interpreter, and on ROMs the generated code does not
// cover (interpreted), one of them with CHR RAM.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "runtime/apu.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/rewind.h"
#include "runtime/rewind_delta.h"
#include "runtime/run.h"
#include "runtime/run_ahead.h"
#include "runtime/state.h"
#include "test_support.h"

namespace {

// ---- a scripted run with work at every frame's safe point ---------------------------

struct rom_case {
    const char* name;
    std::string path;
    bool interpret;
};

std::vector<rom_case> rom_cases() {
    return {{"fixture, generated code", test_rom_path("recomp_game"), false},
            {"fixture, interpreted", test_rom_path("recomp_game"), true},
            {"CHR RAM game", test_rom_path("mmc1_state_game"), true},
            {"public mmc1_scrolltest", test_data_path("mapper/mmc1_scrolltest.nes"), true},
            {"interrupt masked at every other frame's end", test_rom_path("irq_masked"), true}};
}

struct frame_record {
    uint64_t frame;
    uint64_t cycles;
    uint8_t ram[2048];
    uint64_t sound;    // FNV-1a of the samples taken since the previous callback
    uint64_t picture;  // FNV-1a of the frame buffer
};

uint64_t fnv(const uint8_t* p, uint64_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (uint64_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

uint64_t picture_hash() { return fnv(nes_ppu_framebuffer(), 240 * 256); }

uint64_t take_sound() {
    uint64_t h = 0xcbf29ce484222325ull;
    int16_t buf[2048];
    uint64_t n;
    while ((n = nes_apu_take_samples(buf, 2048)) != 0)
        h = fnv(reinterpret_cast<const uint8_t*>(buf), n * 2, h);
    return h;
}

// A new controller byte every 5 frames.
uint8_t pad_for_frame(uint64_t frame) { return uint8_t((uint32_t(frame / 5) * 2654435761u) >> 24); }

void power_on(const rom_case& c) {
    std::memset(nes_bus_state.prg_ram, 0, sizeof nes_bus_state.prg_ram);  // power-on leaves these
    uint64_t size = 0;
    *nes_pads_state(&size) = nes_pads_t{};
    nes_pad[0] = nes_pad[1] = 0;
    load_rom_or_fail(c.path);
    ASSERT_TRUE(c.interpret || nes_cart_state.prg_crc32 == nes_recomp_prg_crc32)
        << "no generated code for " << c.path;
    nes_options_t o{};
    o.interpret = c.interpret;
    o.watch_addr = -1;
    o.pal = nes_cart_state.pal;
    nes_power_on(&o);
}

std::function<void()> safe_point_work;
void run_safe_point_work(void*) { safe_point_work(); }

// Runs to the callback of frame `last`, recording every callback of the game's own
// timeline, with `work` at the safe point after each (as the host does it).
std::vector<frame_record> run_to(uint64_t last, std::function<void()> work) {
    std::vector<frame_record> frames;
    safe_point_work = std::move(work);
    test_frame_hook = [&] {
        if (nes_running_ahead()) return nes_run_ahead_frame();
        frame_record r{nes_ppu_frame_count(), nes_cpu_state.cycles, {}, take_sound(), picture_hash()};
        std::memcpy(r.ram, nes_bus_state.ram, sizeof r.ram);
        frames.push_back(r);
        nes_pad[0] = pad_for_frame(r.frame);
        if (r.frame >= last) nes_cpu_state.quit = 1;
        nes_at_safe_point(run_safe_point_work, nullptr);
    };
    run_machine(10 * last);
    test_frame_hook = nullptr;
    nes_cpu_state.quit = 0;
    return frames;
}

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> image(nes_state_size());
    nes_state_snapshot(image.data());
    return image;
}

// The first difference between two records, or "".
std::string difference(const frame_record& a, const frame_record& b) {
    if (a.frame != b.frame) return "frame " + std::to_string(a.frame) + " vs " + std::to_string(b.frame);
    if (a.cycles != b.cycles) return "cycles at frame " + std::to_string(a.frame);
    for (int i = 0; i < 2048; i++)
        if (a.ram[i] != b.ram[i]) return "RAM $" + std::to_string(i) + " at frame " + std::to_string(a.frame);
    if (a.sound != b.sound) return "sound at frame " + std::to_string(a.frame);
    if (a.picture != b.picture) return "picture at frame " + std::to_string(a.frame);
    return "";
}

const uint64_t HISTORY_BYTES = 64000000;

// ---- the history's coding ---------------------------------------------------------

struct delta_case {
    const char* name;
    nes_delta_kind kind;
    std::vector<uint8_t> older, newer;
    double most;          // the longest a change may be, as a share of the image
    uint64_t period = 0;  // of NES_DELTA_RECORDS
};

std::vector<uint8_t> noise(uint64_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    for (uint8_t& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
}

// A 256 x 240 picture of 8-pixel tiles, the same few patterns over and over (as the
// fixtures draw), seen from (x, y) of a larger world, with a sprite-like square at sx.
std::vector<uint8_t> tiled_picture(int x, int y, int sx) {
    std::vector<uint8_t> p(256 * 240);
    for (int row = 0; row < 240; row++)
        for (int col = 0; col < 256; col++) {
            const int wx = col + x, wy = row + y;
            const int tile = ((wx / 8) * 7 + (wy / 8) * 3) % 5;
            p[size_t(row * 256 + col)] = uint8_t(0x10 + tile * 4 + ((wx + wy * tile) & 3));
            if (col >= sx && col < sx + 16 && row >= 100 && row < 116) p[size_t(row * 256 + col)] = 0x30;
        }
    return p;
}

std::vector<delta_case> delta_cases() {
    std::vector<delta_case> cases;
    const std::vector<uint8_t> rnd = noise(70000, 7);
    for (nes_delta_kind kind : {NES_DELTA_PLAIN, NES_DELTA_TABLE, NES_DELTA_RECORDS, NES_DELTA_PICTURE, NES_DELTA_SAMPLES}) {
        cases.push_back({"identical", kind, rnd, rnd, 0.001});
        cases.push_back({"noise", kind, noise(70000, 1), noise(70000, 2), 1.001});
        std::vector<uint8_t> ends = rnd;
        ends.front() ^= 1;
        ends.back() ^= 1;
        cases.push_back({"first and last byte", kind, ends, rnd, 0.001});
        std::vector<uint8_t> flat = rnd;  // a run of one value where there was noise
        std::fill(flat.begin() + 3001, flat.begin() + 9000, 0x0F);
        cases.push_back({"a flat stretch", kind, flat, rnd, 0.001});
        for (uint64_t size : {1, 3, 4, 7, 9, 33})
            cases.push_back({"small", kind, noise(size, uint32_t(size)), noise(size, uint32_t(size + 1)),
                             1.0 + 8.0 / double(size)});
    }
    cases.push_back({"scrolled 3 pixels and 2 rows, a sprite moved", NES_DELTA_PICTURE, tiled_picture(40, 30, 60),
                     tiled_picture(43, 32, 64), 0.05});
    cases.push_back({"scrolled back 1 pixel", NES_DELTA_PICTURE, tiled_picture(43, 30, 60),
                     tiled_picture(42, 30, 60), 0.05});
    cases.push_back({"scrolled 3 rows", NES_DELTA_PICTURE, tiled_picture(10, 20, 60), tiled_picture(10, 23, 60),
                     0.02});
    cases.push_back({"scrolled 7 pixels on and 8 rows back", NES_DELTA_PICTURE, tiled_picture(17, 9, 60),
                     tiled_picture(24, 1, 60), 0.07});
    std::vector<uint8_t> records = rnd;  // a record of 1696 bytes was two records on
    std::copy(rnd.begin() + 1000 + 2 * 1696, rnd.begin() + 1000 + 3 * 1696, records.begin() + 1000);
    cases.push_back({"a record from two records on", NES_DELTA_RECORDS, records, rnd, 0.01, 1696});
    std::vector<uint8_t> shifted(rnd.begin() + 1, rnd.end());
    shifted.push_back(0);
    cases.push_back({"everything one byte on, to the last byte", NES_DELTA_TABLE, shifted, rnd, 0.01});
    cases.push_back({"everything one byte back, from the first byte", NES_DELTA_TABLE, rnd, shifted, 0.01});
    std::vector<uint8_t> moved = rnd;  // 4 KiB of it were 40,001 bytes further on
    std::copy(rnd.begin() + 50001, rnd.begin() + 54097, moved.begin() + 10000);
    cases.push_back({"a piece from far away", NES_DELTA_TABLE, moved, rnd, 0.01});
    return cases;
}

// The older image back from a change coded with nes_delta_code, and the change's length.
std::vector<uint8_t> round_trip(const std::vector<uint8_t>& older, const std::vector<uint8_t>& newer,
                                nes_delta_kind kind, uint64_t* length, uint64_t period = 0) {
    const uint64_t size = older.size();
    std::vector<uint8_t> change(nes_delta_bound(size, 1));
    *length = nes_delta_code(older.data(), newer.data(), size, change.data(), kind, period);
    std::vector<uint8_t> built(size, 0xA5);
    EXPECT_TRUE(nes_delta_apply(change.data(), *length, newer.data(), size, built.data()));
    return built;
}

// A newer image made from `older` by random edits of every kind the coder looks for.
std::vector<uint8_t> edited(const std::vector<uint8_t>& older, uint32_t seed) {
    std::vector<uint8_t> v = older;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const uint64_t n = v.size();
    for (int edit = int(next() % 12); edit > 0; edit--) {
        const uint64_t at = next() % n, len = std::min<uint64_t>(1 + next() % 700, n - at);
        switch (next() % 4) {
        case 0:  // new bytes
            for (uint64_t i = 0; i < len; i++) v[at + i] = uint8_t(next());
            break;
        case 1:  // one value
            std::fill(v.begin() + long(at), v.begin() + long(at + len), uint8_t(next()));
            break;
        case 2: {  // bytes from elsewhere of the older image
            const uint64_t from = next() % (n - len + 1);
            std::copy(older.begin() + long(from), older.begin() + long(from + len), v.begin() + long(at));
            break;
        }
        default:  // a few single bytes
            for (uint64_t i = 0; i < len; i += 1 + next() % 64) v[at + i] ^= uint8_t(1 + next() % 255);
            break;
        }
    }
    return v;
}

}  // namespace

TEST(RewindDelta, AChangeBuildsTheOlderImageFromTheNewerAndStaysSmallWhereLittleChanged) {
    for (const delta_case& c : delta_cases()) {
        SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(c.kind) + ", " +
                     std::to_string(c.older.size()) + " bytes");
        uint64_t length = 0;
        const std::vector<uint8_t> built = round_trip(c.older, c.newer, c.kind, &length, c.period);
        EXPECT_LE(length, nes_delta_bound(c.older.size(), 1));
        EXPECT_LE(double(length), c.most * double(c.older.size()) + 2);
        EXPECT_TRUE(built == c.older);
    }
}

TEST(RewindDelta, RandomEditsComeBackExactly) {
    // Pictures scrolled every way with sprites moved, and tables, with edits of every
    // kind, of every size, at every alignment.
    for (uint32_t seed = 1; seed <= 300; seed++) {
        const uint64_t size = seed % 3 == 0 ? 61440 : 1 + (seed * 7919u) % 5000;
        const int x = int(seed % 50), y = int(seed % 30), dx = int(seed * 7 % 17) - 8, dy = int(seed * 11 % 17) - 8;
        const bool picture = seed % 2;
        const std::vector<uint8_t> older = picture ? tiled_picture(x, y, 90) : noise(size, seed);
        const std::vector<uint8_t> newer = edited(picture ? tiled_picture(x + dx, y + dy, 95) : older, seed * 31u);
        for (nes_delta_kind kind : {NES_DELTA_PLAIN, NES_DELTA_TABLE, NES_DELTA_RECORDS, NES_DELTA_PICTURE, NES_DELTA_SAMPLES}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", kind " + std::to_string(kind));
            uint64_t length = 0;
            ASSERT_TRUE(round_trip(older, newer, kind, &length, 1 + seed % 300) == older);
            ASSERT_LE(length, nes_delta_bound(older.size(), 1));
        }
    }
}

TEST(RewindDelta, RegionsCodedInPlaceLeaveTheNewerImageAndBringBackTheOlder) {
    // Three regions of different kinds and a stretch between them known to be the same.
    const std::vector<uint8_t> newer_picture = tiled_picture(12, 7, 30);
    std::vector<uint8_t> newer = noise(3000, 5);
    newer.insert(newer.end(), newer_picture.begin(), newer_picture.end());
    const std::vector<uint8_t> table = noise(5000, 9);
    newer.insert(newer.end(), table.begin(), table.end());
    std::vector<uint8_t> older = edited(newer, 77);
    const std::vector<uint8_t> old_picture = tiled_picture(10, 6, 40);
    std::copy(old_picture.begin(), old_picture.end(), older.begin() + 3000);
    std::copy(newer.begin() + 100, newer.begin() + 120, older.begin() + 100);  // the stretch passed over

    std::vector<uint8_t> in_place = older;
    std::vector<uint8_t> change(nes_delta_bound(older.size(), 4));
    nes_delta_coder c{};
    nes_delta_begin(&c, change.data());
    nes_delta_region(&c, in_place.data(), newer.data(), 100, NES_DELTA_PLAIN);
    nes_delta_same(&c, 20);
    nes_delta_region(&c, in_place.data() + 120, newer.data() + 120, 2880, NES_DELTA_TABLE);
    nes_delta_region(&c, in_place.data() + 3000, newer.data() + 3000, 61440, NES_DELTA_PICTURE);
    nes_delta_region(&c, in_place.data() + 64440, newer.data() + 64440, 5000, NES_DELTA_RECORDS, 1000);
    const uint64_t length = nes_delta_end(&c);
    EXPECT_LE(length, nes_delta_bound(older.size(), 4));
    EXPECT_TRUE(in_place == newer);
    std::vector<uint8_t> built(older.size(), 0x5A);
    EXPECT_TRUE(nes_delta_apply(change.data(), length, newer.data(), older.size(), built.data()));
    EXPECT_TRUE(built == older);
    EXPECT_LT(double(length), 0.2 * double(older.size())) << "the picture scrolled by 2 pixels and a row";
}

TEST(RewindDelta, EqualRunsAreFoundAsAByteByByteComparisonFindsThem) {
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int round = 0; round < 2000; round++) {
        const uint64_t n = next() % 700, offset = next() % 16;  // up to several blocks of the widest compare
        std::vector<uint8_t> a(n + 16), b(n + 16);
        for (uint8_t& x : a) x = uint8_t(next() % 3);  // equal often, not always
        b = a;
        if (n && next() % 4) b[offset + next() % n] ^= uint8_t(1 + next() % 255);
        uint64_t plain = 0;
        while (plain < n && a[offset + plain] == b[offset + plain]) plain++;
        ASSERT_EQ(nes_delta_equal_run(a.data() + offset, b.data() + offset, n), plain) << "round " << round;
    }
}

std::vector<uint8_t> varint(uint64_t v) {
    std::vector<uint8_t> bytes;
    for (; v >= 0x80; v >>= 7) bytes.push_back(uint8_t(v | 0x80));
    bytes.push_back(uint8_t(v));
    return bytes;
}

// The bytes of a token: its count and kind as a varint.
std::vector<uint8_t> token(uint64_t n, int kind) { return varint(n << 3 | uint64_t(kind)); }

// A displacement as a change holds it.
std::vector<uint8_t> distance(int64_t d) { return varint(uint64_t(d) << 1 ^ uint64_t(d >> 63)); }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes that are no change of an image of that size are refused, never read or written
// beyond the buffers (the sanitizer build checks): each case is one fault the decoder met.
TEST(RewindDelta, BytesThatAreNoChangeAreRefusedInsideTheBuffers) {
    const uint64_t size = 512;  // two picture rows
    const std::vector<uint8_t> newer(size, 7);
    enum { SAME, COPY, FILL, MATCH, ROWS };
    // A row of a run one pixel along: its edge of one byte, then its patches: none, or one
    // of 2 bytes 10 bytes on, or one beyond the row.
    const std::vector<uint8_t> row = {1, 0}, patched = {1, 1, 10, 2, 5, 6}, beyond = {1, 1, 250, 8};
    struct {
        std::vector<uint8_t> change;
        bool valid;
        const char* what;
    } cases[] = {
        {token(512, SAME), true, "SAME over the whole image"},
        {token(4, FILL) + std::vector<uint8_t>{9} + token(508, SAME), true, "FILL, then SAME"},
        {token(2, ROWS) + distance(1) + row + patched, true, "two rows one pixel on, the second patched"},
        {{}, false, "empty"},
        {token(513, SAME), false, "SAME beyond the image"},
        {{0x80, 0x80}, false, "a varint cut short"},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, "a varint of eleven bytes"},
        {token(4, COPY) + std::vector<uint8_t>{1, 2}, false, "COPY of more bytes than follow"},
        {token(512, FILL), false, "FILL without its byte"},
        {token(8, MATCH) + distance(505), false, "MATCH from beyond the image"},
        {token(8, MATCH) + distance(-1), false, "MATCH from before the image"},
        {token(8, MATCH), false, "MATCH without its distance"},
        {token(3, ROWS) + distance(1) + row + row + row, false, "more rows than the image has"},
        {token(2, ROWS) + distance(1) + row + std::vector<uint8_t>{1}, false, "a row without its patches"},
        {token(2, ROWS) + distance(1) + row + beyond, false, "a patch beyond its row"},
        {token(2, ROWS) + distance(257) + row + row, false, "rows from a row beyond the image"},
        {token(2, ROWS) + distance(-256), false, "rows from a row before the image"},
        {token(2, ROWS), false, "rows without their displacement"},
        {token(512, 5), false, "a kind of token that does not exist"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> change(c.change), older(size);
        EXPECT_EQ(nes_delta_apply(change.data(), change.size(), newer.data(), size, older.data()), c.valid) << c.what;
    }
}

// ---- rewind history -----------------------------------------------------------------

void init_history(uint64_t max_back, uint64_t bytes) {
    char msg[256] = "";
    ASSERT_TRUE(nes_rewind_init(max_back, bytes, msg, sizeof msg)) << msg;
}

TEST(RewindHistory, SteppingBackBringsBackEveryCaptureByteForByte) {
    for (const rom_case& c : rom_cases()) {
        SCOPED_TRACE(c.name);
        power_on(c);
        init_history(1000, HISTORY_BYTES);
        nes_rewind_capture();
        std::vector<std::vector<uint8_t>> kept = {snapshot()};
        std::vector<uint8_t> irq_seen = {nes_irq_seen};
        run_to(80, [&] {
            nes_rewind_capture();
            kept.push_back(snapshot());
            irq_seen.push_back(nes_irq_seen);
        });
        ASSERT_EQ(kept.size(), 81u);
        ASSERT_EQ(nes_rewind_depth(), 80u);

        char msg[256] = "";
        uint64_t at = 80;
        for (uint64_t steps : {1, 4, 30, 45}) {  // down to the start
            ASSERT_TRUE(nes_rewind_back(steps, msg, sizeof msg)) << msg;
            at -= steps;
            EXPECT_TRUE(snapshot() == kept[at]) << "capture " << at;  // registers, deadline, units, RAM
            EXPECT_EQ(nes_irq_seen, irq_seen[at]) << "capture " << at;
            EXPECT_EQ(nes_rewind_depth(), at);
        }
        EXPECT_FALSE(nes_rewind_back(1, msg, sizeof msg));
        EXPECT_STREQ(msg, "the history reaches back 0 frames, not 1");
        EXPECT_TRUE(snapshot() == kept[0]) << "a refused step changes nothing";
    }
}

// Between captures the audio unit only adds samples, so a capture compares only those,
// unless something else put the machine there: a load, a step back. Run-ahead's frames
// leave the samples as they were. Every capture must still come back byte for byte.
TEST(RewindHistory, CapturesAroundLoadsAndRunAheadComeBackByteForByte) {
    for (const rom_case& c : {rom_cases()[0], rom_cases()[2]}) {
        SCOPED_TRACE(c.name);
        // A state a few frames later than where it is loaded, with samples of its own.
        power_on(c);
        run_to(37, [] {});
        std::vector<uint8_t> later = snapshot();
        nes_state_section sections[NES_STATE_SECTIONS_MAX];
        nes_state_sections(sections);
        for (uint64_t i = 0; i < sizeof(nes_apu_t::ring); i++)
            later[sections[NES_STATE_APU].offset + offsetof(nes_apu_t, ring) + i] ^= uint8_t(i * 7 + 1);

        power_on(c);
        init_history(1000, HISTORY_BYTES);
        nes_rewind_capture();
        std::vector<std::vector<uint8_t>> kept = {snapshot()}, loads;
        char msg[256] = "";
        int pass = 0;  // the safe points so far
        run_to(60, [&] {
            pass++;
            if (pass == 20) loads.push_back(snapshot());
            if (pass == 30) {  // a load of the 20th (its samples are another's)
                ASSERT_TRUE(nes_state_restore(loads[0].data(), loads[0].size(), msg, sizeof msg)) << msg;
            }
            if (pass == 35) {  // and of a later state
                ASSERT_TRUE(nes_state_restore(later.data(), later.size(), msg, sizeof msg)) << msg;
            }
            if (pass == 45) {  // a step back, then on from there
                ASSERT_TRUE(nes_rewind_back(3, msg, sizeof msg)) << msg;
                kept.resize(kept.size() - 3);
                return;
            }
            nes_rewind_capture();
            kept.push_back(snapshot());
            if (pass % 3 == 0) nes_run_ahead(2, [](void*) {}, nullptr);
        });
        ASSERT_EQ(nes_rewind_depth(), kept.size() - 1);
        for (uint64_t at = kept.size() - 1; at-- > 0;) {
            ASSERT_TRUE(nes_rewind_back(1, msg, sizeof msg)) << msg;
            ASSERT_TRUE(snapshot() == kept[at]) << "capture " << at;
        }
    }
}

TEST(RewindHistory, TheRunFromARewoundFrameIsTheRunThatLeftIt) {
    for (const rom_case& c : rom_cases()) {
        SCOPED_TRACE(c.name);
        power_on(c);
        init_history(1000, HISTORY_BYTES);
        nes_rewind_capture();
        const std::vector<frame_record> first = run_to(100, nes_rewind_capture);
        char msg[256] = "";
        ASSERT_TRUE(nes_rewind_back(40, msg, sizeof msg)) << msg;
        ASSERT_EQ(nes_ppu_frame_count(), 60u);
        const std::vector<frame_record> again = run_to(100, nes_rewind_capture);
        ASSERT_EQ(again.size(), 40u);
        for (size_t i = 0; i < again.size(); i++) ASSERT_EQ(difference(first[60 + i], again[i]), "");
    }
}

// The memory that 30 captures of the CHR RAM game take beyond the history's fixed part.
uint64_t memory_of_30_captures(const rom_case& c, uint64_t* fixed) {
    power_on(c);
    init_history(1000, HISTORY_BYTES);
    *fixed = nes_rewind_memory();
    run_to(30, nes_rewind_capture);
    return nes_rewind_memory() - *fixed;
}

TEST(RewindHistory, ItsLimitsDropTheOldestCaptures) {
    const rom_case c = rom_cases()[2];
    std::vector<std::vector<uint8_t>> kept;
    auto keep = [&] {
        nes_rewind_capture();
        kept.push_back(snapshot());
    };
    char msg[256] = "";

    // At most 10 captures back.
    power_on(c);
    init_history(10, HISTORY_BYTES);
    run_to(30, keep);
    EXPECT_EQ(nes_rewind_depth(), 10u);
    EXPECT_FALSE(nes_rewind_back(11, msg, sizeof msg));
    ASSERT_TRUE(nes_rewind_back(10, msg, sizeof msg)) << msg;
    EXPECT_TRUE(snapshot() == kept[19]);

    // At most a third of the memory 30 captures take: fewer captures, each still exact.
    uint64_t fixed = 0;
    const uint64_t captures = memory_of_30_captures(c, &fixed);
    const uint64_t limit = fixed + captures / 3;
    power_on(c);
    init_history(1000, limit);
    kept.clear();
    run_to(30, keep);
    const uint64_t depth = nes_rewind_depth();
    EXPECT_LE(nes_rewind_memory(), limit);
    EXPECT_GT(depth, 3u);
    EXPECT_LT(depth, 20u);
    ASSERT_TRUE(nes_rewind_back(depth, msg, sizeof msg)) << msg;
    EXPECT_TRUE(snapshot() == kept[29 - depth]);

    // Room for no change at all: only the newest capture is held.
    power_on(c);
    init_history(1, HISTORY_BYTES);
    const uint64_t fixed_for_one = nes_rewind_memory();
    init_history(1, fixed_for_one + 16);
    kept.clear();
    run_to(5, keep);
    EXPECT_EQ(nes_rewind_depth(), 0u);
    power_on(c);  // somewhere else, with the run ending as when the capture was taken
    nes_cpu_state.quit = 1;
    ASSERT_TRUE(nes_rewind_back(0, msg, sizeof msg)) << msg;
    EXPECT_TRUE(snapshot() == kept.back());
}

// Long after the history is full, new captures go where the oldest ones were dropped
// (back at the beginning of its memory) rather than into memory never used: what it holds
// stays the size of its captures, and every capture still comes back byte for byte.
TEST(RewindHistory, AHistoryLongFullKeepsToTheMemoryOfItsCapturesAndComesBackExactly) {
    const rom_case c = rom_cases()[0];  // a scrolling picture: changes of a few KB
    power_on(c);
    init_history(10, HISTORY_BYTES);
    const uint64_t fixed = nes_rewind_memory();
    std::vector<std::vector<uint8_t>> kept;
    uint64_t most = 0;
    run_to(400, [&] {
        const uint64_t before = nes_rewind_memory();
        nes_rewind_capture();
        kept.push_back(snapshot());
        if (kept.size() > 11) kept.erase(kept.begin());
        most = std::max(most, nes_rewind_memory() - std::min(before, nes_rewind_memory()));
        ASSERT_LE(nes_rewind_memory(), fixed + 10 * 2 * (most + 1));
    });
    ASSERT_EQ(nes_rewind_depth(), 10u);
    char msg[256] = "";
    for (uint64_t at = 10; at-- > 0;) {
        ASSERT_TRUE(nes_rewind_back(1, msg, sizeof msg)) << msg;
        ASSERT_TRUE(snapshot() == kept[at]) << "capture " << at;
    }
    EXPECT_EQ(nes_rewind_memory(), fixed);
}

TEST(RewindHistory, GoingBackAndPlayingTheSameFramesAgainLeavesItAsItWas) {
    // Under a limit that binds: the bytes of the changes gone back over are free again,
    // and the frames played again are held as they were the first time.
    const rom_case c = rom_cases()[2];
    uint64_t fixed = 0;
    const uint64_t captures = memory_of_30_captures(c, &fixed);
    const uint64_t limit = fixed + captures / 3;
    power_on(c);
    init_history(1000, limit);
    run_to(60, nes_rewind_capture);
    const uint64_t depth = nes_rewind_depth(), memory = nes_rewind_memory();
    ASSERT_LT(depth, 30u) << "the limit binds";
    char msg[256] = "";
    ASSERT_TRUE(nes_rewind_back(depth / 2, msg, sizeof msg)) << msg;
    EXPECT_EQ(nes_rewind_depth(), depth - depth / 2);
    EXPECT_LT(nes_rewind_memory(), memory);
    run_to(60, nes_rewind_capture);
    EXPECT_EQ(nes_rewind_depth(), depth);
    EXPECT_EQ(nes_rewind_memory(), memory);
}

TEST(RewindHistory, AHistoryItsMemoryCouldNeverHoldIsRefused) {
    power_on(rom_cases()[2]);
    const uint64_t most = nes_rewind_most_captures(HISTORY_BYTES);
    EXPECT_GT(most, 1000000u) << "hours of frames, when each is the same as the one before";
    for (uint64_t frames : {uint64_t{9223372036854775806u}, uint64_t{4000000000u}, uint64_t{100000000u}, most + 1}) {
        SCOPED_TRACE(frames);
        char msg[256] = "";
        EXPECT_FALSE(nes_rewind_init(frames, HISTORY_BYTES, msg, sizeof msg));
        EXPECT_EQ(std::string(msg), "a history of " + std::to_string(frames) + " frames does not fit in 64 MB (at most " +
                                        std::to_string(most) + " frames)");
        EXPECT_EQ(nes_rewind_memory(), 0u);
        nes_rewind_capture();  // without a history: nothing
        EXPECT_EQ(nes_rewind_depth(), 0u);
    }
    // The most it could hold is taken, within its memory.
    init_history(most, HISTORY_BYTES);
    EXPECT_LE(nes_rewind_memory(), HISTORY_BYTES);
    nes_rewind_capture();
    run_to(3, nes_rewind_capture);
    EXPECT_EQ(nes_rewind_depth(), 3u);
}

// ---- run-ahead ----------------------------------------------------------------------

struct future_picture {
    uint64_t real_frame;
    uint64_t frame;
    uint64_t picture;
};

void note_future(void* out) {
    auto* futures = static_cast<std::vector<future_picture>*>(out);
    futures->back().frame = nes_ppu_frame_count();
    futures->back().picture = picture_hash();
}

TEST(RunAhead, TheGamesTimelineStaysAndThePictureIsTheFrameNAhead) {
    const uint64_t last = 60;
    for (const rom_case& c : rom_cases()) {
        SCOPED_TRACE(c.name);
        power_on(c);
        const std::vector<frame_record> plain = run_to(last, [] {});
        ASSERT_EQ(plain.size(), last);
        for (int32_t n : {1, 2}) {
            SCOPED_TRACE("run-ahead " + std::to_string(n));
            power_on(c);
            std::vector<future_picture> futures;
            const std::vector<frame_record> ahead = run_to(last, [&] {
                futures.push_back({nes_ppu_frame_count(), 0, 0});
                nes_run_ahead(n, note_future, &futures);
            });
            ASSERT_EQ(ahead.size(), last);
            for (size_t i = 0; i < last; i++) ASSERT_EQ(difference(plain[i], ahead[i]), "");

            // The picture of the frame N ahead, as the game draws it there when the
            // controller byte stays what it is now.
            int compared = 0, moved = 0;
            for (const future_picture& f : futures) {
                ASSERT_EQ(f.frame, f.real_frame + uint64_t(n));
                if (f.frame > last) continue;
                bool same_input = true;
                for (uint64_t k = f.real_frame; k < f.frame; k++)
                    same_input &= pad_for_frame(k) == pad_for_frame(f.real_frame);
                if (!same_input) continue;
                EXPECT_EQ(f.picture, plain[f.frame - 1].picture) << "frame " << f.real_frame;
                compared++;
                moved += plain[f.frame - 1].picture != plain[f.real_frame - 1].picture;
            }
            EXPECT_GT(compared, 30);
            EXPECT_GT(moved, 0) << "the pictures ahead differ from now";
        }
    }
}

// With the band-limited synthesis the sound also depends on the synthesis' own state,
// which the put-back gives back with the audio unit's record: the sound of the game's
// timeline is the same with and without run-ahead, also when a snapshot is taken right
// after it (the synthesis state kept with the record must be the one put back).
TEST(RunAhead, WithTheBandLimitedSynthesisTheSoundStaysItsOwn) {
    const rom_case c = rom_cases()[0];
    nes_apu_set_synthesis(NES_APU_SYNTH_BANDLIMITED);
    power_on(c);
    const std::vector<frame_record> plain = run_to(40, [] {});
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE("run-ahead " + std::to_string(n));
        power_on(c);
        const std::vector<frame_record> ahead = run_to(40, [n] {
            nes_run_ahead(n, [](void*) {}, nullptr);
            snapshot();
        });
        ASSERT_EQ(ahead.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++) ASSERT_EQ(difference(plain[i], ahead[i]), "");
    }
    nes_apu_set_synthesis(NES_APU_SYNTH_BOX);
}

int pending_runs;
uint64_t pending_ran_at;
void pending_request(void*) {
    pending_runs++;
    pending_ran_at = nes_ppu_frame_count();
    EXPECT_FALSE(nes_running_ahead());
    nes_cpu_state.quit = 1;  // ends the run here
}

TEST(RunAhead, TheMachineIsPutBackAsItWasWithItsRequestStillToRun) {
    power_on(rom_cases()[0]);
    pending_runs = 0;
    uint64_t future_frame = 0;
    bool checked = false;
    run_to(1000, [&] {
        if (nes_ppu_frame_count() != 30) return;
        // Quitting, a request made, markers reached: all as they were afterwards.
        nes_cpu_state.quit = 1;
        nes_at_safe_point(pending_request, nullptr);
        nes_marks = 0x5;
        const std::vector<uint8_t> before = snapshot();
        const uint8_t irq_seen = nes_irq_seen;
        const nes_stats_t stats = nes_stats_state;

        nes_run_ahead(
            2, [](void* out) { *static_cast<uint64_t*>(out) = nes_ppu_frame_count(); }, &future_frame);

        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(nes_irq_seen, irq_seen);
        EXPECT_EQ(std::memcmp(&nes_stats_state, &stats, sizeof stats), 0);
        EXPECT_EQ(nes_marks, 0x5u);
        EXPECT_EQ(nes_cpu_state.quit, 1);
        EXPECT_EQ(pending_runs, 0);
        nes_cpu_state.quit = 0;  // so that nes_run takes the request next
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(future_frame, 32u);
    EXPECT_EQ(pending_runs, 1);
    EXPECT_EQ(pending_ran_at, 30u);
}
