// Rewind history.
//
// The newest capture is kept whole, as a snapshot (state.h). Each older one is kept as a
// change: how to build it from the capture after it (rewind_delta.h). From one frame to
// the next most of a snapshot stays where it was and a scrolled picture moves as a whole,
// so a change is a small share of a snapshot.
//
// Stepping back builds the capture before the newest from its change and makes it the
// newest, so it costs one change; the oldest change is forgotten without touching the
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

#include "rewind_delta.h"
#include "run.h"
#include "state.h"

// ---- data ---------------------------------------------------------------------------

// A stored change: where its bytes start in the ring's running byte count, how many, and
// the run loop's view of the interrupt line at the capture it brings back.
struct change {
    uint64_t start;
    uint64_t length;
    uint8_t irq_seen;
};

struct history {
    uint64_t max_bytes;           // the limits nes_rewind_init was given
    uint64_t image_size;          // bytes of one snapshot of this cartridge
    std::vector<uint8_t> newest;  // the newest capture, whole
    std::vector<uint8_t> spare;   // a capture being taken, or built when stepping back
    std::vector<uint8_t> coded;   // a change being coded (room for the worst case)
    bool has_newest;
    uint8_t newest_irq_seen;

    std::vector<change> changes;  // a circular list, oldest first from `oldest`
    uint64_t oldest, count;
    std::unique_ptr<uint8_t[]> ring;  // allocated untouched: pages come as it fills
    uint64_t ring_size;
    uint64_t end;  // running byte count after the newest change
};

static history H;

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
    H.spare.assign(H.image_size, 0);
    H.coded.assign(nes_delta_bound(H.image_size), 0);
    H.changes.assign(max_back, change{});
    const uint64_t fixed =
        2 * H.image_size + H.coded.size() + max_back * sizeof(change) + nes_delta_workspace();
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
    if (nes_state_size() != H.image_size)
        nes_rewind_init(H.changes.size(), H.max_bytes);  // another cartridge
    nes_state_snapshot(H.spare.data());
    if (H.has_newest) {
        const uint64_t length = nes_delta_code(H.newest.data(), H.spare.data(), H.image_size, H.coded.data());
        store_change(H.coded.data(), length, H.newest_irq_seen);
    }
    std::swap(H.newest, H.spare);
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
        if (!nes_delta_apply(H.ring.get() + c.start % H.ring_size, c.length, H.newest.data(), H.image_size,
                             H.spare.data())) {
            nes_rewind_clear();  // the machine stays where it is; the history starts afresh
            std::snprintf(msg, msg_size, "the rewind history is damaged");
            return false;
        }
        std::swap(H.newest, H.spare);
        irq_seen = c.irq_seen;
        H.end = c.start;
        H.count--;
    }
    H.newest_irq_seen = irq_seen;
    return nes_state_return(H.newest.data(), H.image_size, irq_seen, msg, msg_size);
}

uint64_t nes_rewind_memory() {
    const uint64_t fixed = H.newest.size() + H.spare.size() + H.coded.size() +
                           H.changes.size() * sizeof(change) + nes_delta_workspace();
    return fixed + (H.count ? H.end - change_at(0).start : 0);
}
