// The noise shift register clocked many times at once (a table of jumps, apu_rules.h)
// against the rule one clock at a time, on random registers, both modes and counts from
// a few to several seconds of clocks.
#include <random>

#include "runtime/apu_rules.h"
#include "test_support.h"

namespace {

uint16_t one_by_one(uint16_t shift, uint8_t mode, uint64_t count) {
    const unsigned tap = mode ? 6 : 1;
    unsigned s = shift;
    for (uint64_t i = 0; i < count; i++) s = (s >> 1) | ((s ^ (s >> tap)) & 1) << 14;
    return uint16_t(s);
}

TEST(ApuNoiseShift, ManyClocksAtOnceGiveWhatOneClockAtATimeGives) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 3000; round++) {
        apu_noise n{};
        n.shift = uint16_t(rng());  // bit 15 too: a register loaded from outside
        n.mode = uint8_t(rng() % 3);
        const uint64_t count = round < 2900 ? rng() % (1u << (rng() % 18)) : rng() % 3000000;
        const uint16_t want = one_by_one(n.shift, n.mode, count);
        apu_noise clocked = n;
        apu_clock_noise_shift(clocked, count);
        ASSERT_EQ(clocked.shift, want) << "round " << round << " shift " << n.shift << " mode "
                                                  << int(n.mode) << " count " << count;
    }
}

}  // namespace
