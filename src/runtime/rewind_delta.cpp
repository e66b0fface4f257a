// The rewind history's coding.
//
// A change lists the older image from start to end as tokens, each a varint holding a
// count n and, in its low three bits, its kind:
//
//   SAME n         the n bytes are the newer image's at the same place
//   COPY n, bytes  the n bytes follow
//   FILL n, b      n times the byte b
//   MATCH n, d     the n bytes are the newer image's d bytes further on (d a zigzag varint)
//   ROWS n, d, ... n rows of 256 bytes, each the newer image's d bytes further on (d holds
//                  dx pixels along, |dx| < 128, and some rows up or down) but for the |dx|
//                  pixels at one edge that came into view and a few patches; each row
//                  brings its edge's bytes, its count of patches and, for each, the bytes
//                  skipped since the last, its length and its bytes
//
// From one frame to the next most of a snapshot stays where it was (SAME), and finding
// that fast is most of the work: the images are compared 64 bytes at a time. What moves is
// mostly the picture, a row at a time: a scrolled picture is the newer one shifted by a
// few pixels or rows, a sprite that moved is a patch or two, so a run of rows coded
// against one displacement is one ROWS token. A row goes into the run when the run's
// displacement brings it with few patches; else the candidates are tried, no move and the
// coder's guess, which outlives the change (a scroll goes on as it went) and is voted on
// again only when it fits the picture poorly: among the displacements of a scroll up to 8
// pixels and 8 rows either way, on a sample of the changed places (the picture's own
// patterns often repeat every few pixels, so looking bytes up would find some copy of the
// pattern rather than the one that moved). Records that are copied from one place of
// their table to another are found whole periods away; in a table, a MATCH source is
// looked up where each four-byte sequence at a multiple of four sits in the newer region
// (a match whose source is not at a multiple of four is found up to three bytes late and
// then extended backwards). What is left is COPY, or FILL where one value repeats; in
// plain regions (registers, RAM, sound) nothing else is looked for.
#include "rewind_delta.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the processor has AVX2 (asked at run time), comparisons take 32 bytes at a time.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DELTA_AVX2 1
#define DELTA_AVX2_FN __attribute__((target("avx2")))
#endif

// ---- data ---------------------------------------------------------------------------

enum token_kind : uint8_t { TOKEN_SAME, TOKEN_COPY, TOKEN_FILL, TOKEN_MATCH, TOKEN_ROWS };
static const int TOKEN_BITS = 3;

// Shorter equal stretches go with the bytes around them (a token would cost as much);
// shorter runs of one value are copied; shorter matches cost more than the bytes.
static const uint64_t SAME_MIN = 4;
static const uint64_t FILL_MIN = 4;
static const uint64_t MATCH_MIN = 8;
// A match this long is taken without looking further.
static const uint64_t MATCH_GOOD = 32;
// After this many older bytes without a match, matches are looked for at every second
// byte, after twice as many at every third, and so on.
static const uint64_t LITERAL_SKIP = 32;

// The picture's geometry and the scroll displacements tried: dx + ROW x dy for dx and dy
// up to SCROLL_REACH either way.
static const int64_t ROW = 256;
static const int SCROLL_REACH = 8;
static const int SCROLL_SPAN = 2 * SCROLL_REACH + 1;
static const int SCROLL_SAMPLES = 24;  // changed places a vote looks at, spread over the region
static const int SCROLL_CHOICES = 3;   // the room in nes_delta_guess
// After this many picture rows that no candidate displacement fitted, the picture votes
// again.
static const int POOR_ROWS = 8;

// Records copied from one place of their table to another: sources tried up to this many
// records away either way.
static const int RECORD_REACH = 2;

static const int TABLE_BITS = 16;
// Where a four-byte sequence was last seen in a newer region. Entries left from earlier
// regions are harmless: every candidate is checked against the bytes.
static uint32_t where_seen[1 << TABLE_BITS];

// ---- bytes --------------------------------------------------------------------------

static uint8_t* put_varint(uint8_t* out, uint64_t v) {
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}

// v in exactly `bytes` bytes (continuation bits where the value would stop sooner), so
// that it can be written before it is known.
static void put_varint_fixed(uint8_t* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes - 1; i++, v >>= 7) out[i] = uint8_t(v | 0x80);
    out[bytes - 1] = uint8_t(v);
}

static uint8_t* put_token(uint8_t* out, token_kind kind, uint64_t n) {
    return put_varint(out, n << TOKEN_BITS | kind);
}

static uint64_t zigzag(int64_t d) { return uint64_t(d) << 1 ^ uint64_t(d >> 63); }
static int64_t unzigzag(uint64_t z) { return int64_t(z >> 1 ^ (0 - (z & 1))); }

static uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

static bool same8(const uint8_t* a, const uint8_t* b) { return load8(a) == load8(b); }

// 0x80 in each byte of v that is zero, 0 elsewhere.
static uint64_t zero_bytes(uint64_t v) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}

#if defined(DELTA_AVX2)
static const bool has_avx2 = __builtin_cpu_supports("avx2");

// 0xFF in each byte k + j of a and b that is equal.
DELTA_AVX2_FN static inline __m256i equal32(const uint8_t* a, const uint8_t* b, uint64_t k) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k)));
}

// Bit j: byte k + j of a and b differs.
DELTA_AVX2_FN static uint32_t differ32(const uint8_t* a, const uint8_t* b, uint64_t k) {
    return ~uint32_t(_mm256_movemask_epi8(equal32(a, b, k)));
}

// nes_delta_equal_run for n >= 32.
DELTA_AVX2_FN static uint64_t equal_run_avx2(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i all = _mm256_and_si256(_mm256_and_si256(equal32(a, b, i), equal32(a, b, i + 32)),
                                             _mm256_and_si256(equal32(a, b, i + 64), equal32(a, b, i + 96)));
        if (uint32_t(_mm256_movemask_epi8(all)) != 0xFFFFFFFFu) break;
    }
    for (; i + 32 <= n; i += 32)
        if (const uint32_t d = differ32(a, b, i)) return i + uint64_t(__builtin_ctz(d));
    if (i < n) {  // the last bytes, in a compare that overlaps bytes known equal
        const uint64_t k = n - 32;
        const uint32_t d = differ32(a, b, k) >> (i - k);
        return d ? i + uint64_t(__builtin_ctz(d)) : n;
    }
    return n;
}
#endif

uint64_t nes_delta_equal_run(const uint8_t* a, const uint8_t* b, uint64_t n) {
#if defined(DELTA_AVX2)
    if (n >= 32 && has_avx2) return equal_run_avx2(a, b, n);
#endif
    uint64_t i = 0;
#if defined(__SSE2__)
    const auto equal16 = [&](uint64_t k) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
    };
    // Bit j: byte k + j differs.
    const auto differ16 = [&](uint64_t k) { return unsigned(_mm_movemask_epi8(equal16(k))) ^ 0xFFFFu; };
    for (; i + 64 <= n; i += 64) {
        const __m128i all = _mm_and_si128(_mm_and_si128(equal16(i), equal16(i + 16)),
                                          _mm_and_si128(equal16(i + 32), equal16(i + 48)));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
    }
    for (; i + 16 <= n; i += 16)
        if (const unsigned d = differ16(i)) return i + uint64_t(__builtin_ctz(d));
    if (i < n && n >= 16) {  // the last bytes, in a compare that overlaps bytes known equal
        const uint64_t k = n - 16;
        const unsigned d = differ16(k) >> (i - k);
        return d ? i + uint64_t(__builtin_ctz(d)) : n;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load8(a + i) ^ load8(b + i);
        if (x) return i + uint64_t(__builtin_ctzll(x)) / 8;
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

// Leading bytes of p[0..n) that are `value`, eight at a time.
#if defined(DELTA_AVX2)
// run_length for n >= 32.
// Bit j: byte k + j of p is not `value`.
DELTA_AVX2_FN static uint32_t other32(const uint8_t* p, uint8_t value, uint64_t k) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(char(value)))));
}

DELTA_AVX2_FN static uint64_t run_length_avx2(const uint8_t* p, uint8_t value, uint64_t n) {
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32)
        if (const uint32_t d = other32(p, value, i)) return i + uint64_t(__builtin_ctz(d));
    if (i < n) {  // the last bytes, in a compare that overlaps bytes known to be `value`
        const uint32_t d = other32(p, value, n - 32) >> (i - (n - 32));
        return d ? i + uint64_t(__builtin_ctz(d)) : n;
    }
    return n;
}
#endif

static uint64_t run_length(const uint8_t* p, uint8_t value, uint64_t n) {
#if defined(DELTA_AVX2)
    if (n >= 32 && has_avx2) return run_length_avx2(p, value, n);
#endif
    const uint64_t pattern = 0x0101010101010101ull * value;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load8(p + i) ^ pattern;
        if (x) return i + uint64_t(__builtin_ctzll(x)) / 8;
    }
    while (i < n && p[i] == value) i++;
    return i;
}

// Where, from `at` on, the next SAME_MIN equal bytes at the same place start (or `size`),
// looked for eight bytes at a time: an equal stretch that straddles two words may be found
// a few bytes late or not at all, which only makes the change a little longer.
static uint64_t next_same(const uint8_t* older, const uint8_t* newer, uint64_t at, uint64_t size) {
    for (; at + 8 <= size; at += 8) {
        const uint64_t z = zero_bytes(load8(older + at) ^ load8(newer + at));
        const uint64_t runs = z & z >> 8 & z >> 16 & z >> 24;  // little-endian: byte k and the 3 after it
        if (runs) return at + uint64_t(__builtin_ctzll(runs)) / 8;
    }
    return size;
}

// Where in bytes[0..n) a run of FILL_MIN equal bytes starts, from `at` (or n). Words
// without two equal neighbours are passed over whole.
static uint64_t next_run(const uint8_t* bytes, uint64_t at, uint64_t n) {
    while (at + FILL_MIN <= n) {
        if (at + 9 <= n && zero_bytes(load8(bytes + at) ^ load8(bytes + at + 1)) == 0) {
            at += 8;
            continue;
        }
        if (bytes[at] == bytes[at + 1] && bytes[at] == bytes[at + 2] && bytes[at] == bytes[at + 3]) return at;
        at++;
    }
    return n;
}

// ---- tokens ---------------------------------------------------------------------------

static uint8_t* put_same(nes_delta_coder* c, uint8_t* out) {
    if (c->same) out = put_token(out, TOKEN_SAME, c->same);
    c->same = 0;
    return out;
}

static uint8_t* put_copy(uint8_t* out, const uint8_t* bytes, uint64_t n) {
    out = put_token(out, TOKEN_COPY, n);
    std::memcpy(out, bytes, n);
    return out + n;
}

// Older bytes that nothing in the newer image gives: FILL for runs of one value, COPY
// between them.
// fills: runs are looked for all through; else only a run of one value that makes most
// of the literal, from its start, is a FILL (silence, a cleared table).
static uint8_t* put_literal(nes_delta_coder* c, uint8_t* out, const uint8_t* older, uint64_t n, bool fills = true) {
    if (n == 0) return out;
    out = put_same(c, out);
    if (!fills) {
        uint64_t filled = n >= FILL_MIN ? run_length(older, older[0], n) : 0;
        if (filled < FILL_MIN || 2 * filled < n) filled = 0;
        if (filled) {
            out = put_token(out, TOKEN_FILL, filled);
            *out++ = older[0];
        }
        return filled < n ? put_copy(out, older + filled, n - filled) : out;
    }
    uint64_t copied_to = 0;
    for (uint64_t i = n < FILL_MIN || !fills ? n : next_run(older, 0, n); i < n; i = next_run(older, i, n)) {
        const uint64_t run = FILL_MIN + run_length(older + i + FILL_MIN, older[i], n - i - FILL_MIN);
        if (i > copied_to) out = put_copy(out, older + copied_to, i - copied_to);
        out = put_token(out, TOKEN_FILL, run);
        *out++ = older[i];
        i += run;
        copied_to = i;
    }
    if (n > copied_to) out = put_copy(out, older + copied_to, n - copied_to);
    return out;
}

// ---- a region -------------------------------------------------------------------------

// One region being coded, with what it has not written yet: the older bytes from
// `literal` on (up to where the coder looks), a MATCH or a run of ROWS that the next
// may extend, and the older bytes already coded but not yet made the newer ones.
struct region {
    nes_delta_coder* c;
    uint8_t* older;
    const uint8_t* newer;
    uint64_t size;
    nes_delta_kind kind;
    uint64_t period;        // of records
    const uint64_t* same_rows;  // of a picture: rows known the same (null: none)
    const nes_delta_row_hint* hints;  // of a picture: one per row (null: none)
    bool update;            // older becomes newer as it is coded
    bool indexed;           // where_seen holds this newer region
    bool voted;             // the guess is this region's
    int poor_rows;          // picture rows no candidate fitted (POOR_ROWS + 1: voted again)
    uint64_t displacement;  // of the last match, as an offset modulo 2^64
    uint64_t literal;
    uint64_t match_at, match_length;
    int64_t match_d;
    uint8_t* rows_token;    // where the run's token and displacement were put (null: none)
    uint64_t rows_at, rows;
    int64_t rows_d;
    uint64_t update_from, update_to;
};

// The older bytes from `from` to `to` are coded: older takes the newer ones there, at the
// latest when the region ends (the ranges of neighbouring tokens are copied as one).
static void flush_update(region& r) {
    if (r.update_to > r.update_from)
        std::memcpy(r.older + r.update_from, r.newer + r.update_from, r.update_to - r.update_from);
    r.update_from = r.update_to = 0;
}

static void coded(region& r, uint64_t from, uint64_t to) {
    if (!r.update) return;
    if (from != r.update_to) {
        flush_update(r);
        r.update_from = from;
    }
    r.update_to = to;
}

static void flush_match(region& r) {
    if (r.match_length == 0) return;
    nes_delta_coder& c = *r.c;
    c.out = put_token(c.out, TOKEN_MATCH, r.match_length);
    c.out = put_varint(c.out, zigzag(r.match_d));
    r.match_length = 0;
}

// The token of a run of rows is written before its rows' edges in room of fixed size: a
// picture's count of rows and its displacements fit.
static const int ROWS_TOKEN_BYTES = 2, ROWS_D_BYTES = 3;

static void flush_rows(region& r) {
    if (!r.rows_token) return;
    put_varint_fixed(r.rows_token, r.rows << TOKEN_BITS | TOKEN_ROWS, ROWS_TOKEN_BYTES);
    put_varint_fixed(r.rows_token + ROWS_TOKEN_BYTES, zigzag(r.rows_d), ROWS_D_BYTES);
    r.rows_token = nullptr;
}

// Everything not written yet before `at`, for a token that starts there.
static void flush_before(region& r, uint64_t at) {
    flush_rows(r);
    if (at != r.literal) {
        flush_match(r);
        r.c->out = put_literal(r.c, r.c->out, r.older + r.literal, at - r.literal,
                               r.kind != NES_DELTA_RECORDS && r.kind != NES_DELTA_SAMPLES);
        coded(r, r.literal, at);
        r.literal = at;
    }
}

static void emit_same(region& r, uint64_t at, uint64_t n) {
    flush_before(r, at);
    flush_match(r);
    r.c->same += n;
    r.literal = at + n;
}

// n older bytes at `at` are the newer ones at `source`; a match that goes on where the
// last one ended, by the same displacement, becomes part of it.
static void emit_match(region& r, uint64_t at, uint64_t n, uint64_t source) {
    flush_before(r, at);
    const int64_t d = int64_t(source - at);
    if (r.match_length && r.match_at + r.match_length == at && r.match_d == d) {
        r.match_length += n;
    } else {
        flush_match(r);
        r.c->out = put_same(r.c, r.c->out);
        r.match_at = at;
        r.match_length = n;
        r.match_d = d;
    }
    r.displacement = source - at;
    coded(r, at, at + n);
    r.literal = at + n;
}

// ---- matches --------------------------------------------------------------------------

struct match {
    uint64_t length;
    uint64_t source;
};

static void consider(const region& r, uint64_t at, uint64_t source, match* best) {
    if (source >= r.size || source == at || r.older[at] != r.newer[source]) return;
    const uint64_t n = nes_delta_equal_run(r.older + at, r.newer + source, std::min(r.size - at, r.size - source));
    if (n > best->length) *best = {n, source};
}

static uint32_t hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - TABLE_BITS);
}

// The longest source found for the older bytes at `at`, in a table or among records.
static match find_match(region& r, uint64_t at) {
    match best = {0, 0};
    consider(r, at, at + r.displacement, &best);
    if (best.length >= MATCH_GOOD) return best;
    if (r.kind == NES_DELTA_RECORDS) {
        for (int k = 1; k <= RECORD_REACH && best.length < MATCH_GOOD; k++) {
            consider(r, at, at + uint64_t(k) * r.period, &best);
            consider(r, at, at - uint64_t(k) * r.period, &best);
        }
        return best;
    }
    if (!r.indexed) {
        for (uint64_t j = 0; j + 4 <= r.size; j += 4) where_seen[hash4(r.newer + j)] = uint32_t(j);
        r.indexed = true;
    }
    if (at + 4 <= r.size) consider(r, at, where_seen[hash4(r.older + at)], &best);
    return best;
}

// In records, equal stretches shorter than this go with the bytes around them: a
// record's fields change together (line registers, OAM), and a token per field would cost
// more time than its bytes.
static const uint64_t DENSE_SAME = 16;

// From `at` on, where the next DENSE_SAME equal bytes at the same place start (found a
// word at a time, so up to seven bytes late), or `end`.
static uint64_t next_long_same(const uint8_t* older, const uint8_t* newer, uint64_t at, uint64_t end) {
    for (; at + 16 <= end; at += 8)
        if (same8(older + at, newer + at) && same8(older + at + 8, newer + at + 8)) return at;
    return end;
}

// Codes older bytes [at, end) per position: the same place, then a match, else literal.
static void code_span(region& r, uint64_t at, uint64_t end) {
    const uint8_t* const older = r.older;
    const uint8_t* const newer = r.newer;
    const bool dense = r.kind == NES_DELTA_RECORDS || r.kind == NES_DELTA_SAMPLES;
    const uint64_t same_min = dense ? DENSE_SAME : SAME_MIN;
    while (at < end) {
        const uint64_t same = nes_delta_equal_run(older + at, newer + at, end - at);
        if (same >= same_min || at + same == end) {
            emit_same(r, at, same);
            at += same;
            continue;
        }
        if (r.kind == NES_DELTA_PLAIN || r.kind == NES_DELTA_SAMPLES) {
            at = dense ? next_long_same(older, newer, at + same + 1, end) : next_same(older, newer, at + same + 1, end);
            continue;
        }
        // A record copied from elsewhere is looked for where the bytes start to differ.
        if (r.kind == NES_DELTA_RECORDS) at += same;
        const match m = find_match(r, at);
        if (m.length < MATCH_MIN) {
            if (r.kind == NES_DELTA_RECORDS)  // a record copied starts where a difference does
                at = next_long_same(older, newer, at + 1, end);
            else  // bytes that match nothing are looked at ever more sparsely
                at = std::min(end, at + 1 + (at - r.literal) / LITERAL_SKIP);
            continue;
        }
        // A match found late (its source not at a multiple of four) starts earlier.
        uint64_t length = std::min(m.length, end - at), source = m.source;
        while (at > r.literal && source > 0 && older[at - 1] == newer[source - 1]) at--, source--, length++;
        emit_match(r, at, length, source);
        at += length;
    }
}

// ---- pictures -------------------------------------------------------------------------

static bool scroll_fits(const region& r, uint64_t at, int64_t d) {
    const uint64_t source = at + uint64_t(d);
    return source <= r.size - 8 && same8(r.older + at, r.newer + source);
}

// The guess for the picture: kept when it is not stale and fits most of a sample of the
// places from `from` on where the images differ; else the displacements that fit the
// most of them (at least two places each; of equals, the shortest move, since a picture's
// repeating patterns fit a move and that move plus their period alike).
static void vote_scrolls(region& r, uint64_t from) {
    r.voted = true;
    if (r.size < 8) return;
    uint64_t places[SCROLL_SAMPLES];
    int count = 0;
    const uint64_t stride = std::max<uint64_t>((r.size - from) / SCROLL_SAMPLES, 8) | 1;
    for (uint64_t at = from; at + 8 <= r.size && count < SCROLL_SAMPLES; at += stride)
        if (!same8(r.older + at, r.newer + at)) places[count++] = at;
    if (count == 0) return;
    nes_delta_guess& g = r.c->guess;
    int fitting = 0;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < g.count; k++)
            if (scroll_fits(r, places[i], g.scrolls[k])) {
                fitting++;
                break;
            }
    if (!g.stale && 2 * fitting > count) return;

    int votes[SCROLL_SPAN][SCROLL_SPAN] = {};
    for (int i = 0; i < count; i++)
        for (int dy = 0; dy < SCROLL_SPAN; dy++)
            for (int dx = 0; dx < SCROLL_SPAN; dx++)
                votes[dy][dx] += scroll_fits(r, places[i], (dx - SCROLL_REACH) + ROW * (dy - SCROLL_REACH));
    const auto move = [](int dy, int dx) { return std::abs(dx - SCROLL_REACH) + std::abs(dy - SCROLL_REACH); };
    g.count = 0;
    g.stale = 0;
    for (int pick = 0; pick < SCROLL_CHOICES; pick++) {
        int best = 1, best_dy = 0, best_dx = 0;
        for (int dy = 0; dy < SCROLL_SPAN; dy++)
            for (int dx = 0; dx < SCROLL_SPAN; dx++)
                if (votes[dy][dx] > best || (votes[dy][dx] == best && best > 1 && move(dy, dx) < move(best_dy, best_dx)))
                    best = votes[dy][dx], best_dy = dy, best_dx = dx;
        if (best <= 1) break;
        votes[best_dy][best_dx] = 0;
        g.scrolls[g.count++] = int16_t((best_dx - SCROLL_REACH) + ROW * (best_dy - SCROLL_REACH));
    }
}

// The pixels along of a displacement: d = dx + ROW x dy with |dx| < ROW / 2.
static int64_t along(int64_t d) { return ((d % ROW) + ROW + ROW / 2) % ROW - ROW / 2; }

// The columns [first, last) of a row that displacement d brings from the newer picture;
// the others came into view at its edge.
struct row_columns {
    uint64_t first, last;
};
static row_columns columns_of(int64_t d) {
    const int64_t dx = along(d);
    return {uint64_t(std::max<int64_t>(0, -dx)), uint64_t(std::min<int64_t>(ROW, ROW - dx))};
}

// Picture rows are coded against a displacement as its columns from the newer picture,
// its edge and patches where it differs; a row whose patches hold more than ROW_FIT bytes
// is tried against the other candidates, and one that none brings with fewer than
// ROW_WORST bytes of edge and patches is left to the literal. Patches closer than
// SAME_MIN bytes are one (a patch costs two bytes).
static const uint64_t ROW_FIT = 32;
static const uint64_t ROW_WORST = ROW / 2;
static const uint64_t RECHECK_ROWS = 8;
static const int MAX_PATCHES = 32;

// Copies of a few bytes (a row's edge, a patch) without a call.
static void copy_bytes(uint8_t* to, const uint8_t* from, uint64_t n) {
    // Two copies of a fixed size that overlap in the middle: no byte outside [0, n) is
    // read or written.
    const auto copy = [&](auto word) {
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        std::memcpy(&word, from + n - sizeof word, sizeof word);
        std::memcpy(to + n - sizeof word, &word, sizeof word);
    };
    if (n > 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        copy(uint64_t{});
    else if (n >= 4)
        copy(uint32_t{});
    else
        for (uint64_t i = 0; i < n; i++) to[i] = from[i];
}

// A row at `at` against displacement d: its columns, and the patches where the older row
// differs from what d brings (closer than SAME_MIN bytes are one, since a patch costs
// two bytes); `cost` counts the bytes of its edge and its patches.
struct row_scan {
    row_columns c;
    uint64_t cost;
    int patches;
    uint16_t starts[MAX_PATCHES], ends[MAX_PATCHES];
};

// Bit i of diff[i / 64]: byte i of a[0..n) differs from byte i of b (n <= 256; the bits
// from n on are clear), found 16 bytes at a time.
static void differing_bytes(const uint8_t* a, const uint8_t* b, uint64_t n, uint64_t diff[4]) {
#if defined(DELTA_AVX2)
    if (n >= 32 && has_avx2) {
        uint32_t bits[8] = {};
        uint64_t i = 0;
        for (; i + 32 <= n; i += 32) bits[i / 32] = differ32(a, b, i);
        if (i < n) bits[i / 32] = differ32(a, b, n - 32) >> (32 - (n - i));
        std::memcpy(diff, bits, sizeof bits);
        return;
    }
#endif
    uint16_t bits[16] = {};
    uint64_t i = 0;
#if defined(__SSE2__)
    const auto differ16 = [&](uint64_t k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        return uint16_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu);
    };
    for (; i + 16 <= n; i += 16) bits[i / 16] = differ16(i);
    if (i < n && n >= 16) {  // the last bytes, in a compare that overlaps the ones before
        bits[i / 16] = uint16_t(differ16(n - 16) >> (16 - (n - i)));
        i = n;
    }
#endif
    for (; i < n; i++)
        if (a[i] != b[i]) bits[i / 16] = uint16_t(bits[i / 16] | 1u << (i % 16));
    std::memcpy(diff, bits, sizeof bits);
}

// The first bit from p on that is set (or clear) in bits[0..4), 256 for none.
static uint64_t next_bit(const uint64_t bits[4], uint64_t p, bool set) {
    for (; p < 256; p = (p | 63) + 1) {
        const uint64_t word = (set ? bits[p / 64] : ~bits[p / 64]) >> (p % 64);
        if (word) return p + uint64_t(std::countr_zero(word));
    }
    return 256;
}

// False when d brings nothing of the row or it would cost more than `limit`.
static bool scan_row(const region& r, uint64_t at, int64_t d, uint64_t limit, row_scan* s) {
    s->c = columns_of(d);
    const row_columns c = s->c;
    const uint64_t source = at + c.first + uint64_t(d);  // modulo 2^64: before the picture is beyond it
    if (source >= r.size || r.size - source < c.last - c.first) return false;
    s->cost = ROW - (c.last - c.first);
    s->patches = 0;
    if (s->cost > limit) return false;
    // Bit i: column first + i differs from what d brings. A patch runs from a differing
    // column up to the next SAME_MIN equal ones.
    const uint64_t width = c.last - c.first;
    uint64_t diff[4];
    differing_bytes(r.older + at + c.first, r.newer + source, width, diff);
    uint64_t differing = 0;  // the patches take at least these
    for (uint64_t w : diff) differing += uint64_t(std::popcount(w));
    if (s->cost + differing > limit) return false;
    for (uint64_t start = next_bit(diff, 0, true); start < width;) {
        uint64_t end = next_bit(diff, start, false), next = next_bit(diff, end, true);
        while (next < width && next - end < SAME_MIN) {
            end = next_bit(diff, next, false);
            next = next_bit(diff, end, true);
        }
        end = std::min(end, width);
        s->cost += end - start;
        if (s->cost > limit || s->patches == MAX_PATCHES) return false;
        s->starts[s->patches] = uint16_t(c.first + start);
        s->ends[s->patches] = uint16_t(c.first + end);
        s->patches++;
        start = next;
    }
    return true;
}

// The row's code: its edge's bytes, its count of patches, and for each the bytes skipped
// since the last one, its length and its bytes.
static uint8_t* put_row(uint8_t* out, const uint8_t* older_row, const row_scan& s) {
    copy_bytes(out, older_row, s.c.first);
    out += s.c.first;
    copy_bytes(out, older_row + s.c.last, ROW - s.c.last);
    out += ROW - s.c.last;
    out = put_varint(out, uint64_t(s.patches));
    uint64_t done = s.c.first;
    for (int k = 0; k < s.patches; k++) {
        out = put_varint(out, s.starts[k] - done);
        out = put_varint(out, uint64_t(s.ends[k] - s.starts[k]));
        copy_bytes(out, older_row + s.starts[k], s.ends[k] - s.starts[k]);
        out += s.ends[k] - s.starts[k];
        done = s.ends[k];
    }
    return out;
}

// A row scanned against d into the run of rows (a new run when the run's displacement is
// another or the run does not end right before it).
static void emit_row(region& r, uint64_t at, int64_t d, const row_scan& s) {
    if (s.c.first == 0 && s.c.last == ROW && s.patches == 0) {  // no move along, nothing patched
        if (d == 0)
            emit_same(r, at, ROW);
        else
            emit_match(r, at, ROW, at + uint64_t(d));
        return;
    }
    if (!(r.rows_token && r.rows_d == d && r.rows_at + r.rows * ROW == at)) {
        flush_before(r, at);
        flush_match(r);
        r.c->out = put_same(r.c, r.c->out);
        r.rows_token = r.c->out;
        r.c->out += ROWS_TOKEN_BYTES + ROWS_D_BYTES;
        r.rows_at = at;
        r.rows = 0;
        r.rows_d = d;
    }
    r.c->out = put_row(r.c->out, r.older + at, s);
    r.rows++;
    coded(r, at, at + ROW);
    r.literal = at + ROW;
}

// A picture row that differs at the same place. A row of one value is left to the
// literal (a FILL). Else it goes into the run of rows when the run's displacement brings
// it with few patches; else the candidates are tried (no move, the run's, the last
// vote's guess), and the one that needs the fewest bytes starts a run; a row that none
// brings well is left to the literal.
static void code_row(region& r, uint64_t at) {
    if (r.older[at] == r.older[at + ROW - 1] && run_length(r.older + at, r.older[at], ROW) == ROW) return;
    row_scan scan, best_scan;
    // The run goes on: rows of one displacement, or a match of whole rows.
    const bool in_run = (r.rows_token && r.rows_at + r.rows * ROW == at) ||
                        (r.match_length && r.match_at + r.match_length == at && r.match_d != 0);
    const int64_t run_d = r.rows_token ? r.rows_d : r.match_d;
    // Every few rows a run that costs anything is held against the other candidates, which
    // a repeating pattern's other fits may have hidden where the run began.
    const bool recheck = (at / ROW) % RECHECK_ROWS == 0;
    const bool run_fits = in_run && scan_row(r, at, run_d, ROW_FIT, &scan);
    if (run_fits && (scan.cost == 0 || !recheck)) {
        emit_row(r, at, run_d, scan);
        return;
    }
    if (!r.voted || r.poor_rows == POOR_ROWS) {
        if (r.poor_rows == POOR_ROWS) r.c->guess.stale = 1, r.poor_rows++;
        vote_scrolls(r, at);
    }
    int64_t list[2 + SCROLL_CHOICES];
    int n = 0;
    list[n++] = 0;
    if (in_run && run_d != 0) list[n++] = run_d;
    for (int k = 0; k < r.c->guess.count; k++) {
        const int64_t d = r.c->guess.scrolls[k];
        if (d != 0 && !(in_run && d == run_d)) list[n++] = d;
    }
    int64_t best_d = 0;
    uint64_t best = ROW_WORST;
    if (run_fits) best = scan.cost, best_d = run_d, best_scan = scan;  // kept on a tie
    for (int k = 0; k < n && best > 0; k++) {
        if (!scan_row(r, at, list[k], best - 1, &scan)) continue;
        best = scan.cost, best_d = list[k], best_scan = scan;
    }
    if (best >= ROW_WORST) {
        if (r.poor_rows < POOR_ROWS) r.poor_rows++;
        return;
    }
    emit_row(r, at, best_d, best_scan);
}

// A row coded as its hint says; false, with nothing done, when the displacement reaches
// outside the picture or the patches are too many to code.
static bool hinted_row(region& r, uint64_t at, const nes_delta_row_hint& hint) {
    row_scan s;
    s.c = columns_of(hint.d);
    const uint64_t source = at + s.c.first + uint64_t(int64_t(hint.d));
    if (source >= r.size || r.size - source < s.c.last - s.c.first) return false;
    s.cost = ROW - (s.c.last - s.c.first);
    s.patches = 0;
    // The patches: runs of the columns the displacement brings, each with the columns up
    // to SAME_MIN - 1 after it (closer ones are one patch: a patch costs two bytes), found
    // a word at a time.
    uint64_t carry = 0;
    for (uint64_t i = 0; i < 4; i++) {
        const uint64_t w = hint.patch[i], base = i * 64;
        uint64_t bits = w | w << 1 | w << 2 | w << 3 | carry;
        carry = w >> 61 | w >> 62 | w >> 63;
        // Only the columns [first, last).
        if (s.c.first > base) bits &= s.c.first >= base + 64 ? 0 : ~0ull << (s.c.first - base);
        if (s.c.last < base + 64) bits &= s.c.last <= base ? 0 : ~0ull >> (base + 64 - s.c.last);
        while (bits) {
            const uint64_t first = uint64_t(std::countr_zero(bits));
            const uint64_t rest = ~(bits >> first);  // its clear bits end the run
            const uint64_t length = rest ? uint64_t(std::countr_zero(rest)) : 64 - first;
            const uint64_t start = base + first, end = start + length;
            if (s.patches > 0 && s.ends[s.patches - 1] == start) {  // the run goes on from the word before
                s.ends[s.patches - 1] = uint16_t(end);
            } else {
                if (s.patches == MAX_PATCHES) return false;
                s.starts[s.patches] = uint16_t(start);
                s.ends[s.patches] = uint16_t(end);
                s.patches++;
            }
            s.cost += length;
            bits = first + length >= 64 ? 0 : bits & (~0ull << (first + length));
        }
    }
    emit_row(r, at, hint.d, s);
    return true;
}

// How many rows from `row` on (of `rows`) are known to be the same in both pictures.
static uint64_t known_same_rows(const region& r, uint64_t row, uint64_t rows) {
    if (!r.same_rows) return 0;
    uint64_t n = 0;
    while (row + n < rows) {
        const uint64_t at = row + n;
        const uint64_t run = uint64_t(std::countr_one(r.same_rows[at / 64] >> (at % 64)));  // to the word's end at most
        n += run;
        if (at % 64 + run < 64) break;
    }
    return std::min(n, rows - row);
}

// A plain region this small (registers) that differs at all is taken whole: looking for
// what differs in it would cost more time than its bytes.
static const uint64_t SMALL_REGION = 64;

static void code_region(region& r) {
    if (r.kind == NES_DELTA_PLAIN && r.size <= SMALL_REGION) {
        if (nes_delta_equal_run(r.older, r.newer, r.size) == r.size) emit_same(r, 0, r.size);
    } else if (r.kind != NES_DELTA_PICTURE || r.size % ROW != 0) {
        code_span(r, 0, r.size);
    } else {
        const uint64_t rows = r.size / ROW;
        for (uint64_t row = 0; row < rows;) {
            const uint64_t at = row * ROW;
            if (const uint64_t n = known_same_rows(r, row, rows)) {
                emit_same(r, at, n * ROW);
                row += n;
                continue;
            }
            if (r.hints && r.hints[row].known && hinted_row(r, at, r.hints[row])) {
            } else if (nes_delta_equal_run(r.older + at, r.newer + at, ROW) == ROW) {
                emit_same(r, at, ROW);
            } else {
                code_row(r, at);
            }
            row++;
        }
    }
    flush_before(r, r.size);
    flush_match(r);
    flush_update(r);
}

// ---- interface ----------------------------------------------------------------------

// A COPY takes up to 3 bytes more than the bytes it stands for (one more per 2048 bytes
// copied in one piece); it is followed by the end of a region or by a token that takes
// at least 2 bytes less than what it stands for (a run of rows: 5 bytes and its edges for
// at least 256 bytes). So a change outgrows its image by a few bytes per region and one
// per 2048 bytes at most.
uint64_t nes_delta_bound(uint64_t size, uint64_t regions) { return size + size / 2048 + 8 * regions + 64; }

uint64_t nes_delta_workspace() { return sizeof where_seen; }

void nes_delta_begin(nes_delta_coder* c, uint8_t* out) {
    c->begin = c->out = out;
    c->same = 0;
}

void nes_delta_same(nes_delta_coder* c, uint64_t size) { c->same += size; }

static region region_of(nes_delta_coder* c, uint8_t* older, const uint8_t* newer, uint64_t size,
                        nes_delta_kind kind, uint64_t period, bool update) {
    region r{};
    r.c = c;
    r.older = older;
    r.newer = newer;
    r.size = size;
    r.kind = kind == NES_DELTA_RECORDS && period == 0 ? NES_DELTA_TABLE : kind;
    r.period = period;
    r.update = update;
    return r;
}

void nes_delta_region(nes_delta_coder* c, uint8_t* older, const uint8_t* newer, uint64_t size,
                      nes_delta_kind kind, uint64_t period, const uint64_t* same_rows,
                      const nes_delta_row_hint* hints) {
    region r = region_of(c, older, newer, size, kind, period, true);
    const bool rows = kind == NES_DELTA_PICTURE && size % ROW == 0 && size <= 256 * ROW;
    r.same_rows = rows ? same_rows : nullptr;
    r.hints = rows ? hints : nullptr;
    code_region(r);
}

uint64_t nes_delta_end(nes_delta_coder* c) {
    c->out = put_same(c, c->out);
    return uint64_t(c->out - c->begin);
}

uint64_t nes_delta_code(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out,
                        nes_delta_kind kind, uint64_t period) {
    nes_delta_coder c{};
    nes_delta_begin(&c, out);
    // Not written to: `update` is off.
    region r = region_of(&c, const_cast<uint8_t*>(older), newer, size, kind, period, false);
    code_region(r);
    return nes_delta_end(&c);
}

bool nes_delta_apply(const uint8_t* in, uint64_t change_size, const uint8_t* newer, uint64_t size,
                     uint8_t* older) {
    const uint8_t* const end = in + change_size;
    // A varint of at most ten bytes, all within the change.
    auto varint = [&](uint64_t* v) {
        *v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (in == end) return false;
            const uint8_t b = *in++;
            *v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    // Bytes that follow in the change, all of them there.
    auto take = [&](uint8_t* to, uint64_t n) {
        if (n > uint64_t(end - in)) return false;
        std::memcpy(to, in, n);
        in += n;
        return true;
    };
    uint64_t at = 0;
    while (at < size) {
        uint64_t token, z;
        if (!varint(&token)) return false;
        const uint64_t n = token >> TOKEN_BITS;
        if (n > size - at) return false;
        switch (token & ((1 << TOKEN_BITS) - 1)) {
        case TOKEN_SAME:
            std::memcpy(older + at, newer + at, n);
            at += n;
            break;
        case TOKEN_COPY:
            if (!take(older + at, n)) return false;
            at += n;
            break;
        case TOKEN_FILL:
            if (in == end) return false;
            std::memset(older + at, *in++, n);
            at += n;
            break;
        case TOKEN_MATCH: {
            if (!varint(&z)) return false;
            const uint64_t source = at + uint64_t(unzigzag(z));
            if (source > size || n > size - source) return false;
            std::memcpy(older + at, newer + source, n);
            at += n;
            break;
        }
        case TOKEN_ROWS: {  // n rows, each its columns from the newer picture, its edge, its patches
            if (!varint(&z) || n > (size - at) / ROW) return false;
            const int64_t d = unzigzag(z);
            const row_columns c = columns_of(d);
            const uint64_t source = at + c.first + uint64_t(d);
            if (n && (source > size || (n - 1) * ROW + (c.last - c.first) > size - source)) return false;
            for (uint64_t row = 0; row < n; row++, at += ROW) {
                std::memcpy(older + at + c.first, newer + (at + c.first + uint64_t(d)), c.last - c.first);
                if (!take(older + at, c.first) || !take(older + at + c.last, ROW - c.last)) return false;
                uint64_t patches, col = c.first;
                if (!varint(&patches)) return false;
                for (uint64_t k = 0; k < patches; k++) {
                    uint64_t skip, length;
                    if (!varint(&skip) || !varint(&length) || skip > c.last - col || length > c.last - col - skip)
                        return false;
                    col += skip;
                    if (!take(older + at + col, length)) return false;
                    col += length;
                }
            }
            break;
        }
        default:
            return false;
        }
    }
    return true;
}
