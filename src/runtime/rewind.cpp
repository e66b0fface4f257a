// Rewind history.
//
// The newest capture is kept whole, as a snapshot (state.h). Each older one is kept as a
// change: how to build it from the capture after it (rewind_delta.h). From one frame to
// the next most of a snapshot stays where it was and a scrolled picture moves as a whole,
// so a change is a small share of a snapshot.
//
// A capture compares the machine with the newest capture in place, section by section,
// codes what differs as the change that brings the newest capture back, and brings the
// newest capture up to date where it differed: no whole snapshot is copied. Stepping back
// builds the capture before the newest from its change and makes it the newest, so it
// costs one change; the oldest change is forgotten without touching the rest. No
// periodic whole snapshots are needed: every capture is reached from the newest.
//
// The changes live one after another in a ring of bytes allocated once. A change never
// wraps around the ring's end: one that would not fit before the end starts again at the
// beginning, and the bytes it skipped count as used until the oldest change moves past
// them. Before a change is stored, the oldest changes are dropped until it fits.
//
// Everything is allocated with malloc, whose failure is a result: nothing here throws.
#include "rewind.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "cart.h"
#include "apu.h"
#include "ppu.h"
#include "rewind_delta.h"
#include "run.h"
#include "state.h"

// ---- data ---------------------------------------------------------------------------

// A stored change: where its bytes start in the ring's running byte count, how many, the
// run loop's view of the interrupt line at the capture it brings back, and the coder's
// guess as it stood there (so that a run played again from there codes its captures as
// they were coded the first time).
struct change {
    uint64_t start;
    uint32_t length;  // a change is never much longer than a snapshot
    uint8_t irq_seen;
    nes_delta_guess guess;
};
static_assert(sizeof(change) == 24);

// Regions a capture codes: the sections, the picture unit's split around its frame buffer.
constexpr uint64_t CAPTURE_REGIONS = NES_STATE_SECTIONS_MAX + 5;

struct history {
    uint64_t max_back, max_bytes;  // the limits nes_rewind_init was given
    uint64_t image_size;           // bytes of one snapshot of the cartridge
    uint32_t prg_crc32;            // of the cartridge
    bool ready;                    // set up by nes_rewind_init
    uint8_t* newest;               // the newest capture, whole
    uint8_t* spare;                // built when stepping back
    bool has_newest;
    uint8_t newest_irq_seen;
    nes_delta_coder coder;
    uint64_t replaced;             // nes_machine_replaced at the newest capture
    uint64_t pattern_writes;       // nes_ppu_pattern_writes then

    change* changes;  // a circular list of max_back, oldest first from `oldest`
    uint64_t oldest, count;
    uint8_t* ring;    // allocated untouched: pages come as it fills
    uint64_t ring_size;
    uint64_t ring_used;  // bytes from its start written at some time
    uint64_t ring_made;  // bytes from its start that were asked for ahead (make_room)
    uint64_t end;     // running byte count after the newest change
    uint64_t held;    // bytes of the changes held
};

static history H;

// What the rows of the newest capture's picture show (nes_ppu_row_sources; a background
// of 0 where not known), and the marked rows of the machine's picture now (the others
// show what they showed then).
static nes_ppu_row_source newest_rows[240], live_rows[240];

// The two whole images, and a change being coded (room for the longest).
static uint8_t images[2][NES_STATE_SIZE_MAX];
static uint8_t coded[NES_STATE_SIZE_MAX + NES_STATE_SIZE_MAX / 4096 + 8 * CAPTURE_REGIONS + 64];

// ---- the ring -----------------------------------------------------------------------

static change& change_at(uint64_t i) { return H.changes[(H.oldest + i) % H.max_back]; }

static void drop_oldest() {
    H.held -= change_at(0).length;
    H.oldest = (H.oldest + 1) % H.max_back;
    H.count--;
}

static void drop_all() {
    H.oldest = H.count = 0;
    H.end = H.held = 0;
}

// The ring's pages up to `end` bytes from its start, asked for ahead where the system can
// (Linux): one call for many pages costs a fraction of the page faults that writing into
// them one by one would take. As far ahead as about 256 changes of `length` take, between
// 64 KB and 1 MB.
static void make_room(uint64_t end, uint64_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (end <= H.ring_made) return;
    const uintptr_t page = 4096, base = reinterpret_cast<uintptr_t>(H.ring);
    const uint64_t ahead = std::clamp<uint64_t>(256 * length, 1 << 16, 1 << 20);
    const uint64_t to = std::min(H.ring_size, std::max(end, H.ring_made + ahead));
    const uintptr_t first = (base + H.ring_made) & ~(page - 1), last = (base + to) & ~(page - 1);
    // Failing (an older system) only leaves the pages to come as they are written.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    H.ring_made = to;
#else
    (void)end, (void)length;
#endif
}

// Stores `length` coded bytes as the newest change, dropping the oldest ones to make room.
static void store_change(const uint8_t* bytes, uint64_t length, uint8_t irq_seen, nes_delta_guess guess) {
    if (H.max_back == 0 || length > H.ring_size) {
        drop_all();  // cannot be kept: the history starts again from the newest capture
        return;
    }
    if (H.count == H.max_back) drop_oldest();
    if (H.count == 0) H.end = 0;
    uint64_t start = H.end;
    const uint64_t at = start % H.ring_size;
    if (at + length > H.ring_size) {
        start += H.ring_size - at;
    } else if (H.count > 0 && at + length > H.ring_used && change_at(0).start / H.ring_size == start / H.ring_size &&
               change_at(0).start % H.ring_size >= length) {
        // Back to the beginning, where the oldest changes left room, rather than into bytes
        // never written: the history then keeps to the memory it has taken.
        start += H.ring_size - at;
    }
    while (H.count > 0 && (H.count == H.max_back || start + length - change_at(0).start > H.ring_size))
        drop_oldest();
    H.ring_used = std::max(H.ring_used, start % H.ring_size + length);
    make_room(start % H.ring_size + length, length);
    std::memcpy(H.ring + start % H.ring_size, bytes, length);
    change_at(H.count) = {start, uint32_t(length), irq_seen, guess};
    H.count++;
    H.held += length;
    H.end = start + length;
}

// ---- capturing ------------------------------------------------------------------------

// The audio unit's ring of samples: between two captures the unit writes only the
// samples from where the newest capture's writing position stood to where it stands now
// (fewer than the ring holds while its clock has moved less than RING_TRUST cycles), so
// only those are compared, unless the machine was replaced since (another put there).
constexpr uint64_t RING_TRUST = 16000 * 34;  // samples of 34 CPU cycles at the most

static uint64_t u64_at(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

template <class Region>
static void code_audio(const nes_state_piece& s, Region& region) {
    constexpr uint64_t ring = offsetof(nes_apu_t, ring), ring_end = ring + sizeof(nes_apu_t::ring);
    constexpr uint64_t cycle = offsetof(nes_apu_t, cycle), write = offsetof(nes_apu_t, ring_write);
    const uint8_t* const newest = H.newest + s.offset;
    const uint64_t then = u64_at(newest + cycle), now = u64_at(s.live + cycle);
    const uint64_t from = u64_at(newest + write) * 2, to = u64_at(s.live + write) * 2;
    const bool known = H.replaced == nes_machine_replaced && now >= then && now - then < RING_TRUST &&
                       from < ring_end - ring && to < ring_end - ring;
    if (!known) {
        region(s.offset, s.live, s.size, NES_DELTA_PLAIN);
        return;
    }
    region(s.offset, s.live, ring, NES_DELTA_PLAIN);
    if (from <= to) {
        region(s.offset + ring + from, s.live + ring + from, to - from, NES_DELTA_SAMPLES);
    } else {  // round the end of the ring
        region(s.offset + ring, s.live + ring, to, NES_DELTA_SAMPLES);
        region(s.offset + ring + from, s.live + ring + from, ring_end - ring - from, NES_DELTA_SAMPLES);
    }
    region(s.offset + ring_end, s.live + ring_end, s.size - ring_end, NES_DELTA_PLAIN);
}

// ---- picture rows ---------------------------------------------------------------------

// Calls row(y) for each row y < 240 with bit y % 64 of marked[y / 64], in order.
template <class Row>
static void for_marked_rows(const uint64_t marked[4], Row row) {
    for (int w = 0; w < 4; w++)
        for (uint64_t bits = marked[w]; bits != 0; bits &= bits - 1) {
            const int y = w * 64 + std::countr_zero(bits);
            if (y >= 240) return;
            row(y);
        }
}

// Bit x of out is bit x + n of in, for a 256-bit set in four words (bits beyond it clear);
// out may be in.
static void shift_bits(const uint64_t in[4], int n, uint64_t out[4]) {
    uint64_t bits[4];  // out may be in
    std::memcpy(bits, in, sizeof bits);
    const auto word = [&](int i) { return i >= 0 && i < 4 ? bits[i] : 0; };
    const int m = n < 0 ? -n : n, q = m / 64, r = m % 64;
    for (int i = 0; i < 4; i++) {
        if (n >= 0)
            out[i] = r ? word(i + q) >> r | word(i + q + 1) << (64 - r) : word(i + q);
        else
            out[i] = r ? word(i - q) << r | word(i - q - 1) >> (64 - r) : word(i - q);
    }
}

// An older row that shows the same background pixels as a row of the newer picture, at
// most 127 pixels along, is that row moved, but where either of them shows something else
// there (sprites, the backdrop of a blank left column).
void nes_rewind_row_hints(const nes_ppu_row_source older[240], const nes_ppu_row_source newer[240],
                          const uint64_t marked[4], nes_delta_row_hint hints[240]) {
    const auto is_marked = [&](int y) { return marked[y / 64] >> (y % 64) & 1; };
    const auto live_row = [&](int y) -> const nes_ppu_row_source& { return is_marked(y) ? newer[y] : older[y]; };
    // Rows of the picture now by what they show, in a small open-addressed table made
    // when first needed.
    constexpr int SLOTS = 512;
    int16_t row_of[SLOTS];
    bool table = false;
    const auto slot = [](uint64_t background) { return int((background * 0x9E3779B97F4A7C15ull) >> 55); };
    const auto make_table = [&] {
        std::memset(row_of, 0xFF, sizeof row_of);
        for (int y = 0; y < 240; y++) {
            const uint64_t background = live_row(y).background;
            if (!background) continue;
            int k = slot(background);
            while (row_of[k] >= 0 && live_row(row_of[k]).background != background) k = (k + 1) % SLOTS;
            if (row_of[k] < 0) row_of[k] = int16_t(y);
        }
        table = true;
    };
    int rows_moved = 0;  // by the last row found: the next is likely moved as far
    for_marked_rows(marked, [&](int y) {
        hints[y].known = false;
        const nes_ppu_row_source& old = older[y];
        if (!old.background) return;
        int now = y + rows_moved;
        if (now < 0 || now >= 240 || live_row(now).background != old.background) {
            if (!table) make_table();
            int k = slot(old.background);
            while (row_of[k] >= 0 && live_row(row_of[k]).background != old.background) k = (k + 1) % SLOTS;
            if (row_of[k] < 0) return;
            now = row_of[k];
        }
        const nes_ppu_row_source& row = live_row(now);
        // Pixel x of the old row is pixel x + along of the row now.
        const int along = ((int(old.start) - int(row.start)) % 512 + 512 + 256) % 512 - 256;
        if (along < -128 || along > 127) return;
        nes_delta_row_hint& h = hints[y];
        h.known = true;
        h.d = int32_t((now - y) * 256 + along);
        rows_moved = now - y;
        // Its patches: what covers the old row, and what covers the row now, moved.
        uint64_t covered_now[4] = {row.covered[0], row.covered[1], row.covered[2], row.covered[3]};
        if (row.left_blank) covered_now[0] |= 0xFF;
        std::memcpy(h.patch, old.covered, sizeof h.patch);
        if (old.left_blank) h.patch[0] |= 0xFF;
        if (covered_now[0] | covered_now[1] | covered_now[2] | covered_now[3]) {
            shift_bits(covered_now, along, covered_now);
            for (int i = 0; i < 4; i++) h.patch[i] |= covered_now[i];
        }
    });
}

// Codes the machine's change from the newest capture into `coded`, leaving the newest
// capture the machine; returns the change's length. Rows of the frame buffer that the
// picture unit did not mark since the last capture are the newest capture's.
static uint64_t code_capture() {
    nes_state_piece pieces[NES_STATE_PIECES_MAX];
    const int count = nes_state_pieces(pieces);
    uint64_t marks[4], same_rows[4];
    nes_ppu_take_row_marks(marks);
    for (int i = 0; i < 4; i++) same_rows[i] = ~marks[i];
    nes_ppu_row_sources(live_rows, marks);
    nes_delta_row_hint hints[240];
    nes_rewind_row_hints(newest_rows, live_rows, marks, hints);
    nes_delta_coder* c = &H.coder;
    nes_delta_begin(c, coded);
    uint64_t at = 0;
    auto region = [&](uint64_t offset, const uint8_t* live, uint64_t size, nes_delta_kind kind,
                      uint64_t period = 0, const uint64_t* same = nullptr, const nes_delta_row_hint* hint = nullptr) {
        nes_delta_same(c, offset - at);
        nes_delta_region(c, H.newest + offset, live, size, kind, period, same, hint);
        at = offset + size;
    };
    for (int i = 0; i < count; i++) {
        const nes_state_piece& s = pieces[i];
        if (s.section == NES_STATE_APU) {
            code_audio(s, region);
            continue;
        }
        // Pattern memory that nothing wrote since is the newest capture's.
        if (s.section == NES_STATE_CHR_RAM && H.replaced == nes_machine_replaced &&
            nes_ppu_pattern_writes() == H.pattern_writes)
            continue;
        if (s.section != NES_STATE_PPU) {
            region(s.offset, s.live, s.size, NES_DELTA_PLAIN);
            continue;
        }
        // Registers and nametables; the picture, which scrolls; the line registers and
        // their copies for interpolation, records of one size that move from one to the
        // other.
        const uint64_t picture = offsetof(nes_ppu_t, framebuffer), picture_end = picture + 240 * 256;
        region(s.offset, s.live, picture, NES_DELTA_PLAIN);
        region(s.offset + picture, s.live + picture, picture_end - picture, NES_DELTA_PICTURE, 0, same_rows, hints);
        region(s.offset + picture_end, s.live + picture_end, s.size - picture_end, NES_DELTA_RECORDS,
               sizeof(ppu_snapshot));
    }
    nes_delta_same(c, H.image_size - at);
    for_marked_rows(marks, [](int y) { newest_rows[y] = live_rows[y]; });  // the newest capture's picture is the machine's
    return nes_delta_end(c);
}

// ---- interface ----------------------------------------------------------------------

// The shortest change: the whole image the same, one token.
static uint64_t shortest_change(uint64_t image_size) {
    uint64_t bytes = 1;
    for (uint64_t token = image_size << 2; token >= 0x80; token >>= 7) bytes++;
    return bytes;
}

static uint64_t fixed_bytes(uint64_t image_size, uint64_t max_back) {
    return 2 * image_size + sizeof coded + max_back * sizeof(change) + nes_delta_workspace();
}

uint64_t nes_rewind_most_captures(uint64_t max_bytes) {
    const uint64_t image_size = nes_state_size();
    const uint64_t fixed = fixed_bytes(image_size, 0);
    return max_bytes > fixed ? (max_bytes - fixed) / (sizeof(change) + shortest_change(image_size)) : 0;
}

bool nes_rewind_init(uint64_t max_back, uint64_t max_bytes, char* msg, uint64_t msg_size) {
    std::free(H.changes);
    std::free(H.ring);
    H = history{};
    H.image_size = nes_state_size();
    if (H.image_size > NES_STATE_SIZE_MAX) {
        std::snprintf(msg, msg_size, "the machine's snapshots are larger than the history takes");
        return false;
    }
    if (max_back > nes_rewind_most_captures(max_bytes)) {
        std::snprintf(msg, msg_size, "a history of %llu frames does not fit in %llu MB (at most %llu frames)",
                      (unsigned long long)max_back, (unsigned long long)(max_bytes / 1000000),
                      (unsigned long long)nes_rewind_most_captures(max_bytes));
        return false;
    }
    H.ring_size = max_bytes - fixed_bytes(H.image_size, max_back);
    H.changes = static_cast<change*>(std::malloc(max_back ? max_back * sizeof(change) : 1));
    H.ring = static_cast<uint8_t*>(std::malloc(H.ring_size ? H.ring_size : 1));
    if (!H.changes || !H.ring) {
        std::free(H.changes);
        std::free(H.ring);
        H = history{};
        std::snprintf(msg, msg_size, "no memory for a history of %llu frames", (unsigned long long)max_back);
        return false;
    }
    H.max_back = max_back;
    H.max_bytes = max_bytes;
    H.prg_crc32 = nes_cart_state.prg_crc32;
    H.newest = images[0];
    H.spare = images[1];
    H.ready = true;
    nes_ppu_mark_rows(true);
    return true;
}

void nes_rewind_clear() {
    H.has_newest = false;
    std::memset(newest_rows, 0, sizeof newest_rows);
    drop_all();
}

void nes_rewind_capture() {
    if (!H.ready) return;
    if (nes_state_size() != H.image_size || nes_cart_state.prg_crc32 != H.prg_crc32) {
        // Another cartridge: its snapshots have nothing to do with the ones held.
        char msg[256];
        if (!nes_rewind_init(H.max_back, H.max_bytes, msg, sizeof msg)) return;
    }
    if (!H.has_newest) {
        uint64_t marks[4];
        nes_ppu_take_row_marks(marks);  // the rows are the newest capture's from here on
        nes_ppu_row_sources(newest_rows);
        nes_state_snapshot(H.newest);
    } else {
        const nes_delta_guess guess = H.coder.guess;
        const uint64_t length = code_capture();
        store_change(coded, length, H.newest_irq_seen, guess);
    }
    H.newest_irq_seen = nes_irq_seen;
    H.has_newest = true;
    H.replaced = nes_machine_replaced;
    H.pattern_writes = nes_ppu_pattern_writes();
}

uint64_t nes_rewind_depth() { return H.count; }

bool nes_rewind_back(uint64_t steps, char* msg, uint64_t msg_size) {
    if (!H.has_newest || steps > H.count) {
        std::snprintf(msg, msg_size, "the history reaches back %llu frames, not %llu",
                      (unsigned long long)H.count, (unsigned long long)steps);
        return false;
    }
    uint8_t irq_seen = H.newest_irq_seen;
    for (uint64_t i = 0; i < steps; i++) {
        const change& c = change_at(H.count - 1);
        if (!nes_delta_apply(H.ring + c.start % H.ring_size, c.length, H.newest, H.image_size, H.spare)) {
            nes_rewind_clear();  // the machine stays where it is; the history starts afresh
            std::snprintf(msg, msg_size, "the rewind history is damaged");
            return false;
        }
        std::swap(H.newest, H.spare);
        irq_seen = c.irq_seen;
        H.coder.guess = c.guess;
        H.end = c.start;
        H.count--;
        H.held -= c.length;
    }
    H.newest_irq_seen = irq_seen;
    std::memset(newest_rows, 0, sizeof newest_rows);  // what these rows show is not known
    if (!nes_state_put_back(H.newest, H.image_size, irq_seen, nullptr, NES_STATE_WHOLE, msg, msg_size)) return false;
    H.replaced = nes_machine_replaced;  // the machine is the newest capture, its samples too
    H.pattern_writes = nes_ppu_pattern_writes();  // and its pattern memory
    return true;
}

uint64_t nes_rewind_memory() {
    if (!H.ready) return 0;
    return fixed_bytes(H.image_size, H.max_back) + H.held;
}
