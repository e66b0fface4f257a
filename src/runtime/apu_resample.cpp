// The resampler's closed form.
//
// Why a stretch of equal outputs can be fed at once with the per-cycle results:
//
// The sum. Every mixer output is 0 or at least 2^-8 (the smallest channel contribution),
// so as a float it is a multiple of 2^-31, and every partial sum of a sample (at most 64
// outputs below 1.0) is a multiple of 2^-31 below 2^6: 37 significant bits, which a
// double holds exactly. No addition rounds, so adding k equal outputs as one product
// (exact too) gives the same sum as adding them one by one.
//
// The phase. phase += ratio rounds at every cycle, so it has no closed form in general;
// but its path between two output samples is the same up to a shift. A sample leaves
// phase - 1 with phase in [1, 2), so the phase it leaves (the "start" s) is a multiple of
// 2^-52. Every later step until the next sample rounds s + x (x the exact offset of the
// step) to a multiple of the ulp u of its binade, u <= 2^-53 below 1.0; s is a multiple
// of 2u, so the rounding of s + x is s plus the rounding of x, ties included. So as long
// as each step's exact sum stays in the same binade, the phase after k steps is s + a
// fixed offset[k], and the sample falls on the same step. Raising s moves every exact sum
// up (rounding is monotonic), so the starts whose steps all land in the same binades (and
// reach 1.0 on the same step) form intervals: the pieces. They are found by bisection on
// that signature over the starts that can occur (at most ratio + 2^-52, with a margin),
// and each piece is checked at both ends against the plain walk before it is used. The sample's own step
// (its sum lands in [1, 2), where the ulp is 2^-52) is rounded to that ulp in integer
// arithmetic on units of the ratio's last bit, which every phase is a multiple of; the
// checks include that step too.
#include "apu_resample.h"

#include <algorithm>
#include <bit>
#include <cmath>

// ---- data ---------------------------------------------------------------------------

namespace {

// The path for the last ratio asked for; count 0 when the closed form does not apply (a
// ratio outside the range below, or a check that failed).
apu_path path{-1, 0, {}, 0, {}, {}, false, 0, {}, {}, {}, 0};

// Ratios with at most APU_PATH_STEPS steps per sample whose starts lie in binades of
// ulp 2^-52 and whose later steps lie below 1.0 in binades of ulp 2^-53 or finer.
constexpr double RATIO_MIN = 1.0 / (APU_PATH_STEPS - 4), RATIO_MAX = 0.25;
constexpr double START_UNIT = 0x1p-52;

// The plain path from a start to the next sample, with the signature that decides the
// rounding of each step: the bit width of its exact sum in units of the ratio's last bit.
struct walk_t {
    uint32_t steps = 0;  // 0: no sample within APU_PATH_STEPS
    uint8_t width[APU_PATH_STEPS + 1];
    double phase[APU_PATH_STEPS + 1];
};

}  // namespace

// ---- algorithm ----------------------------------------------------------------------

static walk_t walk(double ratio, double start) {
    // Every phase on the way is a multiple of the ratio's last bit, 2^shift.
    const int shift = std::ilogb(ratio) - 52;
    const uint64_t ratio_units = static_cast<uint64_t>(std::ldexp(ratio, -shift));
    walk_t w;
    double p = start;
    w.phase[0] = p;
    for (uint32_t k = 1; k <= APU_PATH_STEPS; k++) {
        const uint64_t exact = static_cast<uint64_t>(std::ldexp(p, -shift)) + ratio_units;
        w.width[k] = static_cast<uint8_t>(std::bit_width(exact));
        p += ratio;
        w.phase[k] = p;
        if (p >= 1.0) {
            w.steps = k;
            break;
        }
    }
    return w;
}

static bool same_signature(const walk_t& a, const walk_t& b) {
    if (a.steps != b.steps) return false;
    for (uint32_t k = 1; k <= a.steps; k++)
        if (a.width[k] != b.width[k]) return false;
    return true;
}

// The start after the sample, as apu_resample works it out.
static int64_t next_start(const apu_path& p, const apu_path_choice& c, int64_t m) {
    apu_resampler r{p.ratio, 0, 0, c.steps - 1, m, c, &p, 0, 0};
    struct {
        void one(double) {}
        void many(float, uint64_t) {}
    } none;
    apu_resample(r, 0.0f, 1, none);
    return r.start;
}

// Whether the piece gives the plain walk's phases, sample step and next start from m.
static bool piece_fits(const apu_path& p, const apu_path_choice& c, int64_t m) {
    const apu_path_piece& piece = *c.piece;
    const double start = double(m) * START_UNIT;
    const walk_t w = walk(p.ratio, start);
    if (w.steps != piece.steps) return false;
    for (uint32_t k = 0; k < piece.steps; k++)
        if (start + piece.offset[k] != w.phase[k]) return false;
    return double(next_start(p, c, m)) * START_UNIT == w.phase[w.steps] - 1.0;
}

// Whether the pieces' sample steps, without ties, make at most APU_PATH_TURNS runs whose
// steps keep every start inside [0, limit) (see apu_path).
static void find_turns(apu_path& p) {
    p.turns = false;
    p.rotation = 0;
    int runs = 0;
    for (int i = 0; i < p.count; i++) {
        const apu_path_choice& c = p.choices[i];
        if (c.tie != 0) return;
        if (runs > 0 && c.delta == p.turn_delta[runs - 1] && c.steps == p.turn_steps[runs - 1]) continue;
        if (runs == APU_PATH_TURNS) return;
        p.turn_begin[runs] = p.pieces[i].begin;
        p.turn_delta[runs] = c.delta;
        p.turn_steps[runs] = c.steps;
        runs++;
    }
    p.turn_count = runs;
    for (int r = runs; r < APU_PATH_TURNS; r++) {
        p.turn_begin[r] = p.limit;  // no start gets here
        p.turn_delta[r] = p.turn_delta[runs - 1];
        p.turn_steps[r] = p.turn_steps[runs - 1];
    }
    for (int r = 0; r < runs; r++) {
        const int64_t end = r + 1 < runs ? p.turn_begin[r + 1] : p.limit;
        if (p.turn_begin[r] + p.turn_delta[r] < 0 || end - 1 + p.turn_delta[r] >= p.limit) return;
    }
    p.turns = true;
    p.rotation = 0;
    if (runs == 2 && p.turn_delta[0] > 0 && p.turn_delta[1] == -p.turn_begin[1] &&
        p.turn_begin[1] + p.turn_delta[0] <= p.limit)
        p.rotation = p.turn_begin[1] + p.turn_delta[0];
}

static void build_path(double ratio) {
    path.ratio = ratio;
    path.count = 0;
    path.limit = 0;  // no start has a piece until the path is complete
    path.turns = false;
    if (!(ratio >= RATIO_MIN && ratio < RATIO_MAX)) return;
    // Sums are taken in units of the ratio's last bit, 2^-52 being 2^shift of them.
    const int ratio_exponent = std::ilogb(ratio) - 52;
    const int shift = -52 - ratio_exponent;
    const int64_t ratio_units = static_cast<int64_t>(std::ldexp(ratio, -ratio_exponent));
    // Starts are m x 2^-52 for m in [0, last], a margin above the largest that occurs.
    const int64_t last = static_cast<int64_t>(std::ceil(ratio / START_UNIT)) + 64;
    int64_t lo = 0;
    int count = 0;
    apu_path_choice choices[APU_PATH_PIECES];
    while (lo <= last) {
        if (count == APU_PATH_PIECES) return;
        const walk_t first = walk(ratio, double(lo) * START_UNIT);
        if (first.steps == 0) return;
        int64_t a = lo, b = last + 1;  // signature as at lo up to a, different from b on
        while (b - a > 1) {
            const int64_t mid = a + (b - a) / 2;
            if (same_signature(walk(ratio, double(mid) * START_UNIT), first)) a = mid;
            else b = mid;
        }
        apu_path_piece& piece = path.pieces[count];
        piece.begin = lo;
        piece.end = a + 1;
        piece.steps = first.steps;
        for (uint32_t k = 0; k < first.steps; k++) piece.offset[k] = first.phase[k] - first.phase[0];
        // The sample's step from m: m x 2^shift + tail units, then rounded to 2^shift.
        const int64_t tail = static_cast<int64_t>(std::ldexp(piece.offset[first.steps - 1], -ratio_exponent)) + ratio_units;
        const int64_t whole = tail >> shift, fraction = tail & ((int64_t{1} << shift) - 1);
        const int64_t half = int64_t{1} << (shift - 1);
        apu_path_choice& c = choices[count];
        c = {whole + (fraction > half ? 1 : 0) - (int64_t{1} << 52), first.steps, uint32_t(whole & 1),
             fraction == half ? 1u : 0u, &piece};
        // Both ends, and both parities of each (the sample's rounding breaks ties by it).
        for (int64_t m : {lo, std::min(lo + 1, a), std::max(a - 1, lo), a})
            if (!piece_fits(path, c, m)) return;
        count++;
        lo = a + 1;
    }
    path.count = count;
    for (int i = 0; i < count; i++) path.choices[i] = choices[i];
    for (int i = 0; i + 1 < APU_PATH_PIECES; i++) path.begin[i] = i + 1 < count ? path.pieces[i + 1].begin : last + 1;
    path.limit = last + 1;
    find_turns(path);
}

// ---- interface ----------------------------------------------------------------------

const apu_path* apu_path_for(double ratio) {
    if (ratio != path.ratio) build_path(ratio);
    return path.count > 0 ? &path : nullptr;
}

apu_resampler apu_resampler_resume(double ratio, double phase, double sum, uint32_t sum_count) {
    return apu_resampler{ratio, phase, sum, sum_count, 0, {}, apu_path_for(ratio), 0, 0};
}

apu_resampler apu_resampler_at(const apu_path* path, int64_t m) {
    const apu_path_choice c = apu_path_find(path, m);
    apu_resampler r{path->ratio, double(m) * START_UNIT, 0, 0, m, {}, path, 0, 0};
    if (path->turns) {
        r.turn_steps = c.steps;
        r.turn_run = apu_path_turn_of<APU_PATH_TURNS>(*path, m);
    } else {
        r.at = c;
    }
    return r;
}
