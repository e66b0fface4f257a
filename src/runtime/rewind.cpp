// Rewind history.
//
// The newest capture is kept whole, as a snapshot (state.h). Each older one is kept as a
// change: what to write over the capture after it to get it back. A change lists the
// stretches of the snapshot in order, each as a token: SAME n (n bytes equal), COPY n
// (the n older bytes follow) or FILL n (n times the one older byte that follows). A frame
// changes a few stretches of work RAM, the picture, the sound ring and the unit records,
// so a change is a small share of a snapshot, and pictures and palettes that change
// wholesale still code as FILL runs of their flat areas.
//
// Stepping back writes the newest change over the whole snapshot and forgets the change,
// so it costs that change's size; the oldest change is forgotten without touching the
// rest. No periodic whole snapshots are needed: every capture is reached from the newest.
//
// The changes live one after another in a ring of bytes allocated once. A change never
// wraps around the ring's end: one that would not fit before the end starts again at the
// beginning, and the bytes it skipped count as used until the oldest change moves past
// them. Before a change is stored, the oldest changes are dropped until it fits.
#include "rewind.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "run.h"
#include "state.h"

// ---- data ---------------------------------------------------------------------------

enum token_kind : uint8_t { TOKEN_SAME = 0, TOKEN_COPY = 1, TOKEN_FILL = 2 };

// Equal bytes shorter than this between differing ones are copied with them: a SAME and a
// COPY token would cost as much. Runs of one older byte this long or longer are FILLs.
static const uint64_t SAME_MIN = 4;
static const uint64_t FILL_MIN = 4;

// A stored change: where its bytes start in the ring's running byte count, how many, and
// the run loop's view of the interrupt line at the capture it brings back.
struct change {
    uint64_t start;
    uint64_t length;
    uint8_t irq_seen;
};

struct history {
    uint64_t max_bytes;              // the limits nes_rewind_init was given
    uint64_t image_size;             // bytes of one snapshot of this cartridge
    std::vector<uint8_t> newest;     // the newest capture, whole
    std::vector<uint8_t> incoming;   // a capture being taken
    std::vector<uint8_t> coded;      // a change being coded (room for the worst case)
    bool has_newest;
    uint8_t newest_irq_seen;

    std::vector<change> changes;     // a circular list, oldest first from `oldest`
    uint64_t oldest, count;
    std::unique_ptr<uint8_t[]> ring; // allocated untouched: pages come as it fills
    uint64_t ring_size;
    uint64_t end;                    // running byte count after the newest change
};

static history H;

// ---- coding -------------------------------------------------------------------------

static uint8_t* put_varint(uint8_t* out, uint64_t v) {
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}

static const uint8_t* get_varint(const uint8_t* in, uint64_t* v) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *in++;
        value |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    *v = value;
    return in;
}

static uint8_t* put_token(uint8_t* out, token_kind kind, uint64_t n) { return put_varint(out, n << 2 | kind); }

// Leading bytes that a and b have in common, compared eight at a time.
static uint64_t equal_run(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

static uint64_t differing_run(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t i = 0;
    while (i < n && a[i] != b[i]) i++;
    return i;
}

// The older bytes of a differing stretch: FILL for runs of one value, COPY between them.
static uint8_t* put_older_bytes(uint8_t* out, const uint8_t* older, uint64_t n) {
    uint64_t copied_to = 0, i = 0;
    while (i < n) {
        uint64_t run = 1;
        while (i + run < n && older[i + run] == older[i]) run++;
        if (run >= FILL_MIN) {
            if (i > copied_to) {
                out = put_token(out, TOKEN_COPY, i - copied_to);
                std::memcpy(out, older + copied_to, i - copied_to);
                out += i - copied_to;
            }
            out = put_token(out, TOKEN_FILL, run);
            *out++ = older[i];
            copied_to = i + run;
        }
        i += run;
    }
    if (n > copied_to) {
        out = put_token(out, TOKEN_COPY, n - copied_to);
        std::memcpy(out, older + copied_to, n - copied_to);
        out += n - copied_to;
    }
    return out;
}

// The change that turns `newer` back into `older` (both `size` bytes) into out; returns
// its length. Every token but a COPY of fewer than 4 bytes stands for at least as many
// bytes as it takes, and such a COPY is followed by a FILL or a SAME of 4 or more, or
// ends the image: a change is never more than a few bytes longer than the image.
static uint64_t code_change(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out) {
    uint8_t* const begin = out;
    uint64_t at = 0;
    while (at < size) {
        const uint64_t same = equal_run(older + at, newer + at, size - at);
        if (same > 0) {
            out = put_token(out, TOKEN_SAME, same);
            at += same;
            continue;
        }
        // A differing stretch, taking in equal gaps too short to be worth a SAME.
        uint64_t end = at;
        for (;;) {
            end += differing_run(older + end, newer + end, size - end);
            if (end == size) break;
            const uint64_t gap = equal_run(older + end, newer + end, size - end);
            if (gap >= SAME_MIN || end + gap == size) break;
            end += gap;
        }
        out = put_older_bytes(out, older + at, end - at);
        at = end;
    }
    return uint64_t(out - begin);
}

// Writes a change over the image it was made against.
static void apply_change(const uint8_t* in, uint8_t* image, uint64_t size) {
    uint64_t at = 0;
    while (at < size) {
        uint64_t token;
        in = get_varint(in, &token);
        const uint64_t n = token >> 2;
        switch (token & 3) {
        case TOKEN_COPY:
            std::memcpy(image + at, in, n);
            in += n;
            break;
        case TOKEN_FILL: std::memset(image + at, *in++, n); break;
        default: break;  // SAME
        }
        at += n;
    }
}

// ---- the ring -----------------------------------------------------------------------

static change& change_at(uint64_t i) { return H.changes[(H.oldest + i) % H.changes.size()]; }

static void drop_oldest() {
    H.oldest = (H.oldest + 1) % H.changes.size();
    H.count--;
}

// Stores `length` coded bytes as the newest change, dropping the oldest ones to make room.
static void store_change(const uint8_t* coded, uint64_t length, uint8_t irq_seen) {
    if (H.changes.empty() || length > H.ring_size) {
        nes_rewind_clear();  // cannot be kept: the history starts again from the newest capture
        return;
    }
    if (H.count == 0) H.end = 0;
    uint64_t start = H.end;
    if (start % H.ring_size + length > H.ring_size) start += H.ring_size - start % H.ring_size;
    while (H.count > 0 && (H.count == H.changes.size() || start + length - change_at(0).start > H.ring_size))
        drop_oldest();
    std::memcpy(H.ring.get() + start % H.ring_size, coded, length);
    change_at(H.count) = {start, length, irq_seen};
    H.count++;
    H.end = start + length;
}

// ---- interface ----------------------------------------------------------------------

void nes_rewind_init(uint64_t max_back, uint64_t max_bytes) {
    H.max_bytes = max_bytes;
    H.image_size = nes_state_size();
    H.newest.assign(H.image_size, 0);
    H.incoming.assign(H.image_size, 0);
    H.coded.assign(H.image_size + 64, 0);
    H.changes.assign(max_back, change{});
    const uint64_t fixed = 3 * H.image_size + 64 + max_back * sizeof(change);
    H.ring_size = max_bytes > fixed ? max_bytes - fixed : 0;
    H.ring.reset(H.ring_size ? new uint8_t[H.ring_size] : nullptr);
    nes_rewind_clear();
}

void nes_rewind_clear() {
    H.has_newest = false;
    H.oldest = H.count = 0;
    H.end = 0;
}

void nes_rewind_capture() {
    if (nes_state_size() != H.image_size) nes_rewind_init(H.changes.size(), H.max_bytes);  // another cartridge
    nes_state_snapshot(H.incoming.data());
    if (H.has_newest) {
        const uint64_t length = code_change(H.newest.data(), H.incoming.data(), H.image_size, H.coded.data());
        store_change(H.coded.data(), length, H.newest_irq_seen);
    }
    std::swap(H.newest, H.incoming);
    H.newest_irq_seen = nes_irq_seen;
    H.has_newest = true;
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
        apply_change(H.ring.get() + c.start % H.ring_size, H.newest.data(), H.image_size);
        irq_seen = c.irq_seen;
        H.end = c.start;
        H.count--;
    }
    H.newest_irq_seen = irq_seen;
    return nes_state_return(H.newest.data(), H.image_size, irq_seen, msg, msg_size);
}

uint64_t nes_rewind_memory() {
    const uint64_t fixed = H.newest.size() + H.incoming.size() + H.coded.size() + H.changes.size() * sizeof(change);
    return fixed + (H.count ? H.end - change_at(0).start : 0);
}
