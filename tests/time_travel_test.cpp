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
            {"public mmc1_scrolltest", test_data_path("mapper/mmc1_scrolltest.nes"), true}};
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
    std::vector<uint8_t> older, newer;
    double most;  // the longest a change may be, as a share of the image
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
    cases.push_back({"identical", rnd, rnd, 0.001});
    cases.push_back({"noise", noise(70000, 1), noise(70000, 2), 1.001});
    cases.push_back({"scrolled 3 pixels and 2 rows, a sprite moved", tiled_picture(40, 30, 60),
                     tiled_picture(43, 32, 64), 0.05});
    cases.push_back({"scrolled back 1 pixel", tiled_picture(43, 30, 60), tiled_picture(42, 30, 60), 0.05});
    std::vector<uint8_t> shifted(rnd.begin() + 1, rnd.end());
    shifted.push_back(0);
    cases.push_back({"everything one byte on, to the last byte", shifted, rnd, 0.01});
    cases.push_back({"everything one byte back, from the first byte", rnd, shifted, 0.01});
    std::vector<uint8_t> moved = rnd;  // 4 KiB of it were 40,001 bytes further on
    std::copy(rnd.begin() + 50001, rnd.begin() + 54097, moved.begin() + 10000);
    cases.push_back({"a piece from far away", moved, rnd, 0.01});
    std::vector<uint8_t> ends = rnd;
    ends.front() ^= 1;
    ends.back() ^= 1;
    cases.push_back({"first and last byte", ends, rnd, 0.001});
    for (uint64_t size : {1, 3, 4, 7, 9, 33})
        cases.push_back({"small", noise(size, uint32_t(size)), noise(size, uint32_t(size + 1)),
                         1.0 + 8.0 / double(size)});
    return cases;
}

}  // namespace

TEST(RewindDelta, AChangeBuildsTheOlderImageFromTheNewerAndStaysSmallWhereLittleChanged) {
    for (const delta_case& c : delta_cases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.older.size()) + " bytes");
        const uint64_t size = c.older.size();
        std::vector<uint8_t> change(nes_delta_bound(size));
        const uint64_t length = nes_delta_code(c.older.data(), c.newer.data(), size, change.data());
        EXPECT_LE(length, nes_delta_bound(size));
        EXPECT_LE(double(length), c.most * double(size) + 2);
        std::vector<uint8_t> built(size, 0xA5);
        EXPECT_TRUE(nes_delta_apply(change.data(), length, c.newer.data(), size, built.data()));
        EXPECT_TRUE(built == c.older);
    }
}

// Bytes that are no change of an image of that size are refused, never read or written
// beyond the buffers (the sanitizer build checks): each case is one fault the decoder met.
TEST(RewindDelta, BytesThatAreNoChangeAreRefusedInsideTheBuffers) {
    const uint64_t size = 16;
    const std::vector<uint8_t> newer(size, 7);
    struct {
        std::vector<uint8_t> change;
        bool valid;
        const char* what;
    } cases[] = {
        {{16 << 2 | 0}, true, "SAME over the whole image"},
        {{4 << 2 | 2, 9, 12 << 2 | 0}, true, "FILL, then SAME"},
        {{}, false, "empty"},
        {{17 << 2 | 0}, false, "SAME beyond the image"},
        {{0x80, 0x80}, false, "a varint cut short"},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, "a varint of eleven bytes"},
        {{4 << 2 | 1, 1, 2}, false, "COPY of more bytes than follow"},
        {{16 << 2 | 2}, false, "FILL without its byte"},
        {{8 << 2 | 3, 2 * 9}, false, "MATCH from beyond the image"},
        {{8 << 2 | 3, 2 * 4 - 1}, false, "MATCH from before the image"},
        {{8 << 2 | 3}, false, "MATCH without its distance"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> change(c.change), older(size);
        EXPECT_EQ(nes_delta_apply(change.data(), change.size(), newer.data(), size, older.data()), c.valid) << c.what;
    }
}

// ---- rewind history -----------------------------------------------------------------

TEST(RewindHistory, SteppingBackBringsBackEveryCaptureByteForByte) {
    for (const rom_case& c : rom_cases()) {
        SCOPED_TRACE(c.name);
        power_on(c);
        nes_rewind_init(1000, HISTORY_BYTES);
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

TEST(RewindHistory, TheRunFromARewoundFrameIsTheRunThatLeftIt) {
    for (const rom_case& c : rom_cases()) {
        SCOPED_TRACE(c.name);
        power_on(c);
        nes_rewind_init(1000, HISTORY_BYTES);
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
    nes_rewind_init(10, HISTORY_BYTES);
    run_to(30, keep);
    EXPECT_EQ(nes_rewind_depth(), 10u);
    EXPECT_FALSE(nes_rewind_back(11, msg, sizeof msg));
    ASSERT_TRUE(nes_rewind_back(10, msg, sizeof msg)) << msg;
    EXPECT_TRUE(snapshot() == kept[19]);

    // At most a third of the memory 30 captures take: fewer captures, each still exact.
    power_on(c);
    nes_rewind_init(1000, HISTORY_BYTES);
    const uint64_t fixed = nes_rewind_memory();
    run_to(30, nes_rewind_capture);
    const uint64_t limit = fixed + (nes_rewind_memory() - fixed) / 3;
    power_on(c);
    nes_rewind_init(1000, limit);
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
    nes_rewind_init(1000, fixed + 16);
    kept.clear();
    run_to(5, keep);
    EXPECT_EQ(nes_rewind_depth(), 0u);
    power_on(c);  // somewhere else, with the run ending as when the capture was taken
    nes_cpu_state.quit = 1;
    ASSERT_TRUE(nes_rewind_back(0, msg, sizeof msg)) << msg;
    EXPECT_TRUE(snapshot() == kept.back());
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
