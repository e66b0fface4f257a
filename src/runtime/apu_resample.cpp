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
// that signature over the starts that can occur, [0, ratio + 2^-52], and each piece is
// checked at both ends against the plain walk before it is used. The sample's own step
// (its sum lands in [1, 2), where the ulp is 2^-52) is computed with the real addition.
#include "apu_resample.h"

#include <bit>
#include <cmath>

// ---- data ---------------------------------------------------------------------------

namespace {

// The path for the last ratio asked for; count 0 when the closed form does not apply (a
// ratio outside the range below, or a check that failed).
apu_path path{-1, 0, {}, 0, {}};

// Where the last catch-up left the resampler.
apu_resampler kept{};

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

// Whether the piece gives the plain walk's phases and sample step from `start`.
static bool piece_fits(const apu_path_piece& piece, const walk_t& w, double start) {
    if (w.steps != piece.steps) return false;
    for (uint32_t k = 0; k < piece.steps; k++)
        if (start + piece.offset[k] != w.phase[k]) return false;
    return true;
}

static void build_path(double ratio) {
    path.ratio = ratio;
    path.count = 0;
    if (!(ratio >= RATIO_MIN && ratio < RATIO_MAX)) return;
    // Starts are m x 2^-52 for m in [0, last].
    const uint64_t last = static_cast<uint64_t>(std::ceil(ratio / START_UNIT)) + 1;
    uint64_t lo = 0;
    int count = 0;
    while (lo <= last) {
        if (count == APU_PATH_PIECES) return;
        const walk_t first = walk(ratio, double(lo) * START_UNIT);
        if (first.steps == 0) return;
        uint64_t a = lo, b = last + 1;  // signature as at lo up to a, different from b on
        while (b - a > 1) {
            const uint64_t mid = a + (b - a) / 2;
            if (same_signature(walk(ratio, double(mid) * START_UNIT), first)) a = mid;
            else b = mid;
        }
        apu_path_piece& piece = path.pieces[count];
        piece.begin = double(lo) * START_UNIT;
        piece.end = double(a + 1) * START_UNIT;
        piece.steps = first.steps;
        for (uint32_t k = 0; k < first.steps; k++) piece.offset[k] = first.phase[k] - first.phase[0];
        const double hi = double(a) * START_UNIT;
        if (!piece_fits(piece, walk(ratio, hi), hi)) return;
        count++;
        lo = a + 1;
    }
    path.count = count;
    // Buckets: each takes the pieces that hold its two ends.
    const double span = double(last + 1) * START_UNIT;
    constexpr double BUCKETS = APU_PATH_BUCKETS;
    path.bucket_scale = BUCKETS / span;
    for (int b = 0; b < APU_PATH_BUCKETS; b++) {
        const double first = span * b / BUCKETS;
        const apu_path_piece* below = apu_path_find_slowly(&path, first);
        const apu_path_piece* above = below;
        for (int i = 0; i < count; i++)
            if (path.pieces[i].begin > first && path.pieces[i].begin < span * (b + 1) / BUCKETS) {
                above = &path.pieces[i];
                break;
            }
        path.bucket[b] = {above == below ? 2.0 : above->begin, below, above};
    }
}

// ---- interface ----------------------------------------------------------------------

const apu_path* apu_path_for(double ratio) {
    if (ratio != path.ratio) build_path(ratio);
    return path.count > 0 ? &path : nullptr;
}

const apu_path_piece* apu_path_find_slowly(const apu_path* p, double start) {
    for (int i = 0; i < p->count; i++)
        if (start < p->pieces[i].end) return start >= p->pieces[i].begin ? &p->pieces[i] : nullptr;
    return nullptr;
}

apu_resampler apu_resampler_resume(double ratio, double phase, double sum, uint32_t sum_count) {
    if (kept.piece != nullptr && kept.ratio == ratio && kept.phase == phase && kept.sum == sum &&
        kept.sum_count == sum_count && kept.path == apu_path_for(ratio))
        return kept;
    return apu_resampler{ratio, phase, sum, sum_count, 0, nullptr, apu_path_for(ratio)};
}

void apu_resampler_keep(const apu_resampler& r) {
    kept = r;
    kept.phase = apu_resampler_phase(r);
}
