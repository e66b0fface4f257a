// The rewind history's coding.
//
// A change lists the older image from start to end as tokens, each a varint holding a
// length n and, in its low two bits, its kind:
//
//   SAME n         the n bytes are the newer image's at the same place
//   COPY n, bytes  the n bytes follow
//   FILL n, b      n times the byte b
//   MATCH n, d     the n bytes are the newer image's d bytes further on (d a zigzag varint)
//
// From one frame to the next most of a snapshot stays where it was (SAME). What moves is
// mostly the picture: a scrolled picture is the newer one shifted by a few pixels or rows,
// which MATCH takes as one long copy per row. MATCH sources are tried in this order: the
// last displacement (a scroll moves everything alike); the displacements of a scroll that
// fit most of a sample of the changed bytes (up to 8 pixels and 8 rows of the picture's
// 256 bytes either way; the picture's own patterns often repeat every few pixels, so
// looking bytes up would find some copy of the pattern rather than the one that moved);
// then a table of where each four-byte sequence at a multiple of four sits in the newer
// image (a match whose source is not at a multiple of four is found up to three bytes
// late and then extended backwards). What is left is COPY, or FILL where one value
// repeats (flat areas).
#include "rewind_delta.h"

#include <algorithm>
#include <cstring>

// ---- data ---------------------------------------------------------------------------

enum token_kind : uint8_t { TOKEN_SAME = 0, TOKEN_COPY = 1, TOKEN_FILL = 2, TOKEN_MATCH = 3 };

// Shorter equal stretches go with the bytes around them (a token would cost as much);
// shorter runs of one value are copied; shorter matches cost more than the bytes.
static const uint64_t SAME_MIN = 4;
static const uint64_t FILL_MIN = 4;
static const uint64_t MATCH_MIN = 8;
// A match at the last displacement this long is taken without looking further.
static const uint64_t MATCH_GOOD = 32;
// After this many older bytes without a match, matches are looked for at every second
// byte, after twice as many at every third, and so on.
static const uint64_t LITERAL_SKIP = 32;

// Scroll displacements tried: dx + ROW x dy for dx and dy up to SCROLL_REACH either way.
static const int64_t ROW = 256;
static const int SCROLL_REACH = 8;
static const int SCROLL_SPAN = 2 * SCROLL_REACH + 1;
static const uint64_t SCROLL_SAMPLE_STRIDE = 509;  // bytes between sampled places (prime)
static const int SCROLL_CHOICES = 3;

static const int TABLE_BITS = 16;
// Where a four-byte sequence was last seen in a newer image. Entries left from earlier
// images are harmless: every candidate is checked against the bytes.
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

static uint8_t* put_token(uint8_t* out, token_kind kind, uint64_t n) {
    return put_varint(out, n << 2 | kind);
}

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

static uint32_t hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - TABLE_BITS);
}

// ---- coding -------------------------------------------------------------------------

// Older bytes that nothing in the newer image gives: FILL for runs of one value, COPY
// between them.
static uint8_t* put_literal(uint8_t* out, const uint8_t* older, uint64_t n) {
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

struct match {
    uint64_t length;
    uint64_t source;
};

struct coder {
    const uint8_t* older;
    const uint8_t* newer;
    uint64_t size;
    bool indexed;           // where_seen holds this newer image
    uint64_t displacement;  // of the last match, as an offset modulo 2^64
    bool voted;             // `scrolls` is known
    int scroll_count;
    uint64_t scrolls[SCROLL_CHOICES];  // the likeliest scroll displacements, best first
};

static bool same8(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8) == 0; }

// Of the scroll displacements, those that fit the most sampled places where the images
// differ (at least two places each).
static void vote_scrolls(coder& c) {
    int votes[SCROLL_SPAN][SCROLL_SPAN] = {};
    for (uint64_t at = 0; at + 8 <= c.size; at += SCROLL_SAMPLE_STRIDE) {
        if (same8(c.older + at, c.newer + at)) continue;
        for (int dy = 0; dy < SCROLL_SPAN; dy++)
            for (int dx = 0; dx < SCROLL_SPAN; dx++) {
                const uint64_t source = at + uint64_t((dx - SCROLL_REACH) + ROW * (dy - SCROLL_REACH));
                if (source <= c.size - 8 && same8(c.older + at, c.newer + source)) votes[dy][dx]++;
            }
    }
    c.scroll_count = 0;
    for (int pick = 0; pick < SCROLL_CHOICES; pick++) {
        int best = 1, best_dy = 0, best_dx = 0;
        for (int dy = 0; dy < SCROLL_SPAN; dy++)
            for (int dx = 0; dx < SCROLL_SPAN; dx++)
                if (votes[dy][dx] > best) best = votes[dy][dx], best_dy = dy, best_dx = dx;
        if (best <= 1) break;
        votes[best_dy][best_dx] = 0;
        c.scrolls[c.scroll_count++] = uint64_t((best_dx - SCROLL_REACH) + ROW * (best_dy - SCROLL_REACH));
    }
    c.voted = true;
}

static void consider(const coder& c, uint64_t at, uint64_t source, match* best) {
    if (source >= c.size || source == at || c.older[at] != c.newer[source]) return;
    const uint64_t n = equal_run(c.older + at, c.newer + source, std::min(c.size - at, c.size - source));
    if (n > best->length) *best = {n, source};
}

// The longest source found for the older bytes at `at`.
static match find_match(coder& c, uint64_t at) {
    match best = {0, 0};
    consider(c, at, at + c.displacement, &best);
    if (best.length >= MATCH_GOOD) return best;
    if (!c.voted) vote_scrolls(c);
    for (int i = 0; i < c.scroll_count; i++) consider(c, at, at + c.scrolls[i], &best);
    if (best.length >= MATCH_GOOD) return best;
    if (!c.indexed) {
        for (uint64_t j = 0; j + 4 <= c.size; j += 4) where_seen[hash4(c.newer + j)] = uint32_t(j);
        c.indexed = true;
    }
    if (at + 4 <= c.size) consider(c, at, where_seen[hash4(c.older + at)], &best);
    return best;
}

uint64_t nes_delta_bound(uint64_t size) { return size + 64; }

uint64_t nes_delta_workspace() { return sizeof where_seen; }

// A COPY takes up to 3 bytes more than the bytes it stands for; it is followed by the end
// of the change or by a FILL, SAME or MATCH, which takes at least 2 bytes less. A change
// thus outgrows its image by a few bytes, and by one more per 4096 bytes copied in one
// piece: within nes_delta_bound for any snapshot.
uint64_t nes_delta_code(const uint8_t* older, const uint8_t* newer, uint64_t size, uint8_t* out) {
    uint8_t* const begin = out;
    coder c = {older, newer, size, false, 0, false, 0, {}};
    uint64_t at = 0, literal = 0;  // older bytes from `literal` to `at` are not coded yet
    while (at < size) {
        const uint64_t same = equal_run(older + at, newer + at, size - at);
        if (same >= SAME_MIN || at + same == size) {
            out = put_literal(out, older + literal, at - literal);
            out = put_token(out, TOKEN_SAME, same);
            at += same;
            literal = at;
            continue;
        }
        const match m = find_match(c, at);
        if (m.length < MATCH_MIN) {
            // Bytes that match nothing (sound, noise) are looked at ever more sparsely.
            at = std::min(size, at + 1 + (at - literal) / LITERAL_SKIP);
            continue;
        }
        // A match found late (its source not at a multiple of four) starts earlier.
        uint64_t length = m.length, source = m.source;
        while (at > literal && source > 0 && older[at - 1] == newer[source - 1]) at--, source--, length++;
        out = put_literal(out, older + literal, at - literal);
        const int64_t d = int64_t(source - at);
        out = put_token(out, TOKEN_MATCH, length);
        out = put_varint(out, uint64_t(d) << 1 ^ uint64_t(d >> 63));
        c.displacement = source - at;
        at += length;
        literal = at;
    }
    out = put_literal(out, older + literal, at - literal);
    return uint64_t(out - begin);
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
    uint64_t at = 0;
    while (at < size) {
        uint64_t token;
        if (!varint(&token)) return false;
        const uint64_t n = token >> 2;
        if (n > size - at) return false;
        switch (token & 3) {
        case TOKEN_SAME:
            std::memcpy(older + at, newer + at, n);
            break;
        case TOKEN_COPY:
            if (n > uint64_t(end - in)) return false;
            std::memcpy(older + at, in, n);
            in += n;
            break;
        case TOKEN_FILL:
            if (in == end) return false;
            std::memset(older + at, *in++, n);
            break;
        default: {  // MATCH
            uint64_t zigzag;
            if (!varint(&zigzag)) return false;
            const uint64_t source = at + (zigzag >> 1 ^ (0 - (zigzag & 1)));
            if (source > size || n > size - source) return false;
            std::memcpy(older + at, newer + source, n);
            break;
        }
        }
        at += n;
    }
    return true;
}
