// Scanline renderer: one visible line, drawn in one go from the registers captured at its
// dot 1 and the live OAM, palette, nametables and pattern memory. Mid-line changes are not
// reproduced. Reports sprite overflow and the dot of the sprite-0 hit to the catch-up.
//
// Two renderers give the same bytes. render_line_plain is the rule, pixel by pixel, as
// the tests' reference. render_line_ex is the one the catch-up calls: it keeps each row of
// background tiles decoded across frames and draws sprites eight pixels at a time.
//
// A decoded row is reused only while everything it was made from is unchanged: its 64
// tile numbers and 16 attribute bytes (compared byte for byte after any nametable
// write), the nametable pages, its pattern table's four CHR windows, the background
// colours and greyscale bit, and the pattern memory itself. Inside a running machine,
// memory the renderer reads changes only through the register file, which counts the
// writes (render_writes); from outside, through a loaded or restored machine or a new
// cartridge. Those put the unit's record, and so its dot count, somewhere else: across a
// line that does not follow the one it drew before by exactly a line's or a frame's dots,
// and when a record is loaded, the renderer trusts no count and compares again what it
// can compare (tile rows, colours, sprite rows); pattern memory it cannot compare, so rows
// decoded from CHR RAM are dropped then. CHR ROM never changes, and nes_ppu_reset (a new
// cartridge) drops everything.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cart.h"
#include "ppu_internal.h"

using namespace ppu_internal;

// ---- data ---------------------------------------------------------------------------
//
// Background value: colour (bits 0-1, 0 = transparent) | palette << 2.
// Sprite value: see SPR_PIXEL in ppu_internal.h.

enum { FETCH_TILES = 33, FETCH_VALUES = FETCH_TILES * 8, DOTS_PER_LINE = 341 };

constexpr uint64_t ONES = 0x0101010101010101ull;

// Eight pixels as eight bytes in memory order, from a bit per pixel: pixels[bits] has
// byte k = $FF when bit k of bits is set (pixel k counted from the left) and 0 otherwise.
// Colours for eight pixels are then picked from four candidates with AND/XOR alone.
struct byte_masks {
    uint64_t pixels[256];
};
static constexpr byte_masks make_byte_masks() {
    byte_masks t{};
    for (int bits = 0; bits < 256; bits++) {
        std::array<uint8_t, 8> px{};
        for (int k = 0; k < 8; k++) px[k] = ((bits >> k) & 1) ? 0xFF : 0x00;
        t.pixels[bits] = std::bit_cast<uint64_t>(px);  // the bytes in memory order, as memcpy would
    }
    return t;
}
static constexpr byte_masks masks = make_byte_masks();

// A pattern byte (bit 7 = leftmost pixel) in pixel order (bit k = pixel k from the left).
struct bit_table {
    uint8_t reversed[256];
};
static constexpr bit_table make_bit_table() {
    bit_table t{};
    for (int b = 0; b < 256; b++) {
        unsigned r = 0;
        for (int k = 0; k < 8; k++) r |= ((unsigned(b) >> k) & 1u) << (7 - k);
        t.reversed[b] = static_cast<uint8_t>(r);
    }
    return t;
}
static constexpr bit_table bits = make_bit_table();

namespace ppu_internal {
render_write_counts render_writes = {1, 1, 1, 1};
}

// Counts of what voids the renderer's trust in what it kept: `forgotten` counts a line out
// of sequence, a loaded record and reset; `dropped`, those of them that can change
// pattern memory (with CHR RAM) and reset. Kept rows carry them and the write counts they
// were made under.
static struct {
    uint64_t forgotten = 1;
    uint64_t dropped = 1;
    int32_t line = -1;          // the line drawn last, -1 for none
    uint64_t dots;              // the unit's dot count then
    int32_t frame_dots;         // from that line's dot 1 to line 0's dot 1, when it was 239
} seq;

// The colours of the palette and greyscale bit they were made from: each pixel value
// (line_colours), and each palette's four colours in all eight bytes of a word, as
// (colour 0, colour 0 ^ colour 1, colour 2, colour 2 ^ colour 3), so that a pixel's colour
// is picked with XOR and AND alone; transparent background pixels take the backdrop.
// `background` holds what the background's colours depend on: entries $00-$0F apart from
// $04, $08 and $0C (never shown), with the greyscale bit in their place;
// `background_made` counts its changes.
static struct {
    uint64_t palette_writes;  // render_writes.palette when made; 0: never
    uint8_t palette[32];
    uint8_t mask_grey;
    uint8_t colour_of[32];
    uint64_t fill[8][4];  // background palettes 0-3, then sprite palettes 0-3
    uint64_t background[2];
    uint64_t background_made;
} colours_made;

// Which OAM entries cover each line, for the sprite height and OAM Y bytes they were
// found from, after `oam_writes` OAM writes. Games rewrite OAM about once a frame, mostly
// moving sprites sideways or changing their tiles: a new write only compares Y bytes.
static struct {
    uint64_t oam_writes;  // 0: not known
    int height;           // 0: never found
    uint8_t oam[256];
    uint8_t count[240];
    uint8_t entries[240][64];
} sprites_made;

// The tile numbers and attributes of one row of tiles across two nametable pages side by
// side (the pages that the mirroring puts left and right, and coarse Y, fixed), as they
// were when last compared with the nametables; `version` takes a new value whenever they
// are found changed. Kept per pair of pages, so that a game that switches the mirroring
// finds each arrangement's rows where it left them.
struct tile_row {
    uint64_t forgotten;         // seq.forgotten when last compared; 0: never
    uint64_t nametable_writes;  // render_writes.nametables then
    uint64_t version;
    uint8_t names[64];          // left page, then right
    uint8_t attributes[16];
};
enum { PAGE_PAIRS = 4 };
static tile_row tile_rows[PAGE_PAIRS * 32];
static uint64_t tile_row_versions;

// A row of background pixels decoded from a tile row: 64 tiles of 8 pixels at one fine
// Y. A line is a 256-pixel window of it, from its coarse X and fine X on, wrapping at
// 512. One slot per tile row and fine Y, for either pattern table (its windows tell them
// apart). `made` is the sum of the counts that void
// a decoded row: all of them only grow, so the sum changes whenever one does.
struct decoded_row {
    uint64_t made;              // made_stamp() when decoded; 0: never
    uint64_t pixels;            // row_marks.row_stamps when its pixels last changed
    uint64_t tiles;             // the tile row's version then
    const uint8_t* windows[4];  // the pattern table's CHR windows
    uint8_t names[64];          // the tile row as decoded, so that a changed row
    uint8_t attributes[16];     // only redoes the tiles that changed
    uint8_t opaque[72];         // a bit per pixel, pixel order; byte 64 repeats byte 0
    uint8_t colours[512 + 256]; // colour indices, the backdrop where transparent; the
                                // first 256 repeated, so that any line is one copy
};
static decoded_row rows[PAGE_PAIRS * 32 * 8];

// Row marks (nes_ppu_mark_rows): what each frame-buffer row was last drawn from, as four
// words that are equal only when the row's pixels are: its registers and backdrop, the
// stamp of the decoded background row it shows, of the colours and of the sprites over
// it. A stamp is a count that moves on whenever what it stands for changes, so equal
// stamps mean equal inputs; a word of zeros is no source (the registers' word always has
// its top bit set).
static struct {
    bool on;
    uint64_t marks[4];           // rows drawn from another source since taken
    uint64_t drawn[240][4];
    uint64_t covered[240][4];    // the pixels of each row that sprites covered
    uint64_t row_stamps;         // decoded rows' pixels
    uint64_t colours;            // colours_made's (palette, greyscale) pair
    uint64_t sprites;            // OAM, sprite pattern windows, pattern writes
    const uint8_t* sprite_windows[8];
    uint64_t sprite_patterns;    // render_writes.pattern + seq.dropped they were seen with
} row_marks;

// Frame-buffer rows known to hold one colour throughout, as a line drawn with rendering
// off leaves them: the colour, and `rows_now` when it was drawn. The frame buffer is the
// record's, so whatever puts another record in place (a load, a put-back, reset) makes
// every row unknown again.
static struct {
    uint64_t rows_now = 1;
    uint64_t made[240];
    uint8_t colour[240];
} flat;

// ---- interface ----------------------------------------------------------------------

namespace ppu_internal {
void render_forget() {
    flat.rows_now++;
    std::memset(row_marks.drawn, 0, sizeof row_marks.drawn);  // no row's source is known
    std::memset(row_marks.marks, 0xFF, sizeof row_marks.marks);
    seq.forgotten++;
    if (nes_cart_state.chr_is_ram == 1) seq.dropped++;
    seq.line = -1;
    colours_made.palette_writes = 0;
    sprites_made.oam_writes = 0;
}

void render_reset() {
    render_forget();
    seq.dropped++;
    sprites_made.height = 0;
}

struct render_kept {
    int32_t line;
    int32_t frame_dots;
    uint64_t dots, forgotten;
    render_write_counts writes;
};
static_assert(sizeof(render_kept) <= sizeof(nes_ppu_kept));

void render_keep(nes_ppu_kept* out) {
    const render_kept k = {seq.line, seq.frame_dots, seq.dots, seq.forgotten, render_writes};
    std::memcpy(out->words, &k, sizeof k);
}

// The memory of each kind that was written since is the snapshot's again: one write more
// of that kind makes what was kept from it compared again. The lines go on from the
// snapshot's last one. What a forgetting since voided stays void.
void render_put_back(const nes_ppu_kept* kept) {
    flat.rows_now++;
    render_kept k;
    if (kept) std::memcpy(&k, kept->words, sizeof k);
    if (!kept || k.forgotten != seq.forgotten) {
        render_forget();
        return;
    }
    uint64_t* const counts[] = {&render_writes.pattern, &render_writes.nametables, &render_writes.palette,
                                &render_writes.oam};
    const uint64_t then[] = {k.writes.pattern, k.writes.nametables, k.writes.palette, k.writes.oam};
    for (int i = 0; i < 4; i++)
        if (*counts[i] != then[i]) ++*counts[i];
    seq.line = k.line;
    seq.dots = k.dots;
    seq.frame_dots = k.frame_dots;
}
}  // namespace ppu_internal

// 33 tiles of background from the nametable position in regs->v, so that any fine
// scroll 0-7 still covers 256 pixels. (Frame interpolation and the plain rule use it.)
void bg_fetch(const ppu_line* regs, uint8_t* out) {
    unsigned v = regs->v;
    const unsigned table = (regs->ctrl & CTRL_BG_TABLE) ? 0x1000u : 0u;
    const unsigned fine_y = (v >> 12) & 7;
    for (int tile = 0; tile < FETCH_TILES; tile++) {
        const uint8_t* page = P.vram + nametable_page_offset(static_cast<uint16_t>(v));
        const unsigned coarse_x = v & 31, coarse_y = (v >> 5) & 31;
        const unsigned pattern = page[v & 0x3FF];
        const unsigned attribute = page[0x3C0 + ((coarse_y >> 2) << 3) + (coarse_x >> 2)];
        const uint64_t palette = ((attribute >> (((coarse_y & 2) << 1) | (coarse_x & 2))) & 3) << 2;
        const unsigned addr = table + pattern * 16 + fine_y;
        const unsigned lo = bits.reversed[chr_byte(addr)], hi = bits.reversed[chr_byte(addr + 8)];
        // Bytes of 0 or 1 per pixel never carry into a neighbour.
        const uint64_t colour = (masks.pixels[lo] & ONES) | ((masks.pixels[hi] & ONES) << 1);
        const uint64_t opaque = (colour | (colour >> 1)) & ONES;  // 1 where colour != 0
        const uint64_t values = colour | opaque * palette;        // palette only on opaque pixels
        std::memcpy(out + tile * 8, &values, 8);
        if (coarse_x == 31) v = (v & ~31u) ^ 0x400;  // into the next horizontal nametable
        else v++;
    }
}

// ---- the plain rule -----------------------------------------------------------------

// The line pixel by pixel: the background values of bg_fetch and a sprite line in which
// earlier OAM entries keep their pixels, each clipped in the left column as the mask
// says, then each pixel chosen by priority and looked up in the palette.
void render_line_plain(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow) {
    P.sprite0_dot = -1;
    const uint8_t mask = regs->mask;
    if ((mask & MASK_RENDERING) == 0) {
        std::memset(out, P.palette[0], 256);  // rendering off: the backdrop, no greyscale
        return;
    }
    uint8_t fetch[FETCH_VALUES] = {}, background[256] = {}, sprite[256] = {};
    if (mask & MASK_BG) {
        bg_fetch(regs, fetch);
        std::memcpy(background, fetch + regs->fine_x, 256);
        if ((mask & MASK_BG_LEFT) == 0) std::memset(background, 0, 8);
    }
    if (mask & MASK_SPRITES) {
        const int height = sprite_height(regs->ctrl);
        int taken = 0;
        for (int i = 0; i < 64; i++) {
            const uint8_t* entry = &P.oam[i * 4];
            int row = line - entry[0] - 1;  // a sprite at Y covers lines Y+1 .. Y+height
            if (row < 0 || row >= height) continue;
            if (taken == 8) {
                *overflow = 1;
                if (P.unlimited_sprites != 1) break;
            }
            taken++;
            const unsigned attr = entry[2];
            if (attr & ATTR_VFLIP) row = height - 1 - row;
            const unsigned addr = sprite_row_address(regs->ctrl, entry[1], unsigned(row));
            const unsigned lo = chr_byte(addr), hi = chr_byte(addr + 8);
            const unsigned base = ((attr & ATTR_PALETTE) << 2) | SPR_PIXEL | (i == 0 ? SPR_ZERO : 0) |
                                  ((attr & ATTR_BEHIND) ? SPR_BEHIND : 0);
            for (int k = 0; k < 8 && entry[3] + k <= 255; k++) {
                const int b = (attr & ATTR_HFLIP) ? k : 7 - k;
                const unsigned colour = ((lo >> b) & 1) | (((hi >> b) & 1) << 1);
                uint8_t& s = sprite[entry[3] + k];
                if (colour != 0 && (s & 0x1F) == 0) s = static_cast<uint8_t>(base | colour);
            }
        }
        if ((mask & MASK_SPRITES_LEFT) == 0) std::memset(sprite, 0, 8);
    }
    uint8_t colour_of[32];
    line_colours(mask, colour_of);
    for (int x = 0; x < 256; x++) {
        const uint8_t b = background[x], s = sprite[x];
        if (x <= 254 && (s & 3) && (b & 3) && (s & SPR_ZERO) && P.sprite0_dot < 0) P.sprite0_dot = x + 1;
        uint8_t picked;
        if ((s & 3) == 0) picked = (b & 3) ? b : 0;
        else picked = ((s & SPR_BEHIND) && (b & 3)) ? b : s;
        out[x] = colour_of[picked & 0x1F];
    }
}

// ---- algorithm ----------------------------------------------------------------------

// Whether this line follows the one drawn last, so that what was kept then still stands:
// the next line of the frame one line's dots later, or line 0 of the next frame.
static bool follows_last_line(int32_t line, uint64_t dots) {
    if (seq.line < 0) return false;
    if (line == seq.line + 1) return dots == seq.dots + DOTS_PER_LINE;
    return line == 0 && seq.line == 239 && dots == seq.dots + uint64_t(seq.frame_dots);
}

// Line `line` drawn at its dot 1, the unit's dot count then being `dots`.
static void note_line(int32_t line, uint64_t dots) {
    if (!follows_last_line(line, dots)) render_forget();
    seq.line = line;
    seq.dots = dots;
    // Lines 239 to the pre-render line of this frame, extra lines included.
    if (line == 239) seq.frame_dots = (P.lines_per_frame + P.overclock_active - 239) * DOTS_PER_LINE;
}

static void make_colours(uint8_t mask) {
    if (row_marks.colours == 0 || std::memcmp(colours_made.palette, P.palette, 32) != 0 ||
        colours_made.mask_grey != (mask & MASK_GREYSCALE))
        row_marks.colours++;
    colours_made.palette_writes = render_writes.palette;
    std::memcpy(colours_made.palette, P.palette, 32);
    colours_made.mask_grey = mask & MASK_GREYSCALE;
    uint8_t* colour_of = colours_made.colour_of;
    line_colours(mask, colour_of);
    for (int p = 0; p < 8; p++) {
        const uint64_t c0 = colour_of[0] * ONES, c1 = colour_of[p * 4 + 1] * ONES;
        const uint64_t c2 = colour_of[p * 4 + 2] * ONES, c3 = colour_of[p * 4 + 3] * ONES;
        colours_made.fill[p][0] = c0;
        colours_made.fill[p][1] = c0 ^ c1;
        colours_made.fill[p][2] = c2;
        colours_made.fill[p][3] = c2 ^ c3;
    }
    uint8_t background[16];
    std::memcpy(background, P.palette, 16);
    background[4] = colours_made.mask_grey;
    background[8] = background[12] = 0;
    if (std::memcmp(colours_made.background, background, 16) != 0 || colours_made.background_made == 0) {
        std::memcpy(colours_made.background, background, 16);
        colours_made.background_made++;
    }
}

// Eight pixels' colours from the pattern bits of both planes (pixel order) and a fill.
static uint64_t pick_colours(const uint64_t fill[4], unsigned lo, unsigned hi) {
    const uint64_t low = fill[0] ^ (fill[1] & masks.pixels[lo]);   // colour 1 or 0
    const uint64_t high = fill[2] ^ (fill[3] & masks.pixels[lo]);  // colour 3 or 2
    return low ^ ((low ^ high) & masks.pixels[hi]);
}

static void find_sprites(int height) {
    row_marks.sprites++;
    sprites_made.oam_writes = render_writes.oam;
    sprites_made.height = height;
    std::memcpy(sprites_made.oam, P.oam, 256);
    std::memset(sprites_made.count, 0, sizeof sprites_made.count);
    for (int i = 0; i < 64; i++) {
        for (int line = P.oam[i * 4] + 1, row = 0; row < height && line < 240; row++, line++)
            sprites_made.entries[line][sprites_made.count[line]++] = static_cast<uint8_t>(i);
    }
}

// Whether the Y bytes of OAM (bytes 0, 4, 8, ...) equal those the lists were found from.
static bool same_sprite_rows() {
    uint64_t differ = 0;
    for (int i = 0; i < 256; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, P.oam + i, 8);
        std::memcpy(&b, sprites_made.oam + i, 8);
        differ |= a ^ b;
    }
    uint64_t y_bytes;  // $FF at bytes 0 and 4 of a word in memory order
    const uint8_t pattern[8] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    std::memcpy(&y_bytes, pattern, 8);
    return (differ & y_bytes) == 0;
}

static void update_sprite_lists(int height) {
    if (sprites_made.oam_writes == render_writes.oam && sprites_made.height == height) return;
    if (sprites_made.height == height && same_sprite_rows()) {
        sprites_made.oam_writes = render_writes.oam;  // only tiles, attributes or X moved
        if (std::memcmp(sprites_made.oam, P.oam, 256) != 0) row_marks.sprites++;
        std::memcpy(sprites_made.oam, P.oam, 256);
        return;
    }
    find_sprites(height);
}

static uint64_t made_stamp() { return seq.dropped + render_writes.pattern + colours_made.background_made; }

// The tile row of line regs, compared with the nametables again after a write to them,
// or a forgetting. `pair` is (left page << 1) | right page.
static const tile_row& current_tile_row(unsigned pair, unsigned coarse_y) {
    tile_row& t = tile_rows[(pair << 5) | coarse_y];
    if (t.nametable_writes == render_writes.nametables && t.forgotten == seq.forgotten) return t;
    t.nametable_writes = render_writes.nametables;
    t.forgotten = seq.forgotten;
    const unsigned names = coarse_y * 32, attributes = 0x3C0 + (coarse_y >> 2) * 8;
    const uint8_t* left = P.vram + (pair >> 1) * 0x400;
    const uint8_t* right = P.vram + (pair & 1) * 0x400;
    if (t.version != 0 && std::memcmp(t.names, left + names, 32) == 0 &&
        std::memcmp(t.names + 32, right + names, 32) == 0 &&
        std::memcmp(t.attributes, left + attributes, 8) == 0 && std::memcmp(t.attributes + 8, right + attributes, 8) == 0)
        return t;
    std::memcpy(t.names, left + names, 32);
    std::memcpy(t.names + 32, right + names, 32);
    std::memcpy(t.attributes, left + attributes, 8);
    std::memcpy(t.attributes + 8, right + attributes, 8);
    t.version = ++tile_row_versions;
    return t;
}

// The row of pixels that line regs reads, decoded now unless its slot holds it already.
static const decoded_row& background_row(const ppu_line* regs) {
    const unsigned v = regs->v;
    const unsigned coarse_y = (v >> 5) & 31, fine_y = (v >> 12) & 7, vertical = (v >> 11) & 1;
    const unsigned pair = unsigned(nametable_page_offset(uint16_t(vertical << 11)) >> 9) |
                          unsigned(nametable_page_offset(uint16_t(vertical << 11 | 0x400)) >> 10);
    const tile_row& tiles = current_tile_row(pair, coarse_y);
    decoded_row& row = rows[(pair << 8) | (coarse_y << 3) | fine_y];
    const uint8_t* const* windows = nes_bus_state.chr_window + ((regs->ctrl & CTRL_BG_TABLE) ? 4 : 0);
    const uint64_t made = made_stamp();
    if (row.made == made && row.tiles == tiles.version && std::memcmp(row.windows, windows, sizeof row.windows) == 0)
        return row;

    const bool one_block = windows[1] == windows[0] + 1024 && windows[2] == windows[0] + 2048 &&
                           windows[3] == windows[0] + 3072;
    const unsigned attribute_shift = (coarse_y & 2) << 1;
    // Tile t's pixels and opacity, its palette from its attribute byte.
    const auto decode = [&](unsigned t, uint64_t* pixels, uint8_t* opaque) {
        const unsigned pattern = tiles.names[t];
        const unsigned attribute = tiles.attributes[(t >> 5) * 8 + ((t & 31) >> 2)];
        const uint64_t* fill = colours_made.fill[(attribute >> (attribute_shift | (t & 2))) & 3];
        const uint8_t* pattern_row =
            (one_block ? windows[0] + pattern * 16 : windows[pattern >> 6] + (pattern & 63) * 16) + fine_y;
        const unsigned lo = bits.reversed[pattern_row[0]], hi = bits.reversed[pattern_row[8]];
        *pixels = pick_colours(fill, lo, hi);
        *opaque = static_cast<uint8_t>(lo | hi);
    };

    if (row.made == made && std::memcmp(row.windows, windows, sizeof row.windows) == 0) {
        // The tile row changed since: redo the tiles whose number or attribute byte did.
        uint64_t redo = 0;  // bit t: tile t
        for (unsigned w = 0; w < 64; w += 8) {
            if (std::memcmp(row.names + w, tiles.names + w, 8) == 0) continue;
            for (unsigned t = w; t < w + 8; t++)
                if (row.names[t] != tiles.names[t]) redo |= 1ull << t;
        }
        for (unsigned a = 0; a < 16; a++)
            if (row.attributes[a] != tiles.attributes[a]) redo |= 0xFull << ((a >> 3) * 32 + (a & 7) * 4);
        if (redo != 0) row.pixels = ++row_marks.row_stamps;
        for (; redo != 0; redo &= redo - 1) {
            const unsigned t = unsigned(std::countr_zero(redo));
            uint64_t pixels;
            decode(t, &pixels, &row.opaque[t]);
            std::memcpy(row.colours + t * 8, &pixels, 8);
            if (t < 32) std::memcpy(row.colours + 512 + t * 8, &pixels, 8);
        }
        row.opaque[64] = row.opaque[0];
    } else {
        // A tile like the one before it (a run of sky or blank tiles) repeats its pixels.
        unsigned last_pattern = 256, last_attribute = 256;
        uint64_t pixels = 0;
        uint8_t opaque = 0;
        for (unsigned t = 0; t < 64; t++) {
            const unsigned attribute =
                (tiles.attributes[(t >> 5) * 8 + ((t & 31) >> 2)] >> (attribute_shift | (t & 2))) & 3;
            if (tiles.names[t] != last_pattern || attribute != last_attribute) {
                last_pattern = tiles.names[t];
                last_attribute = attribute;
                decode(t, &pixels, &opaque);
            }
            std::memcpy(row.colours + t * 8, &pixels, 8);
            row.opaque[t] = opaque;
        }
        std::memcpy(row.colours + 512, row.colours, 256);
        row.opaque[64] = row.opaque[0];
        row.made = made;
        row.pixels = ++row_marks.row_stamps;
        std::memcpy(row.windows, windows, sizeof row.windows);
    }
    row.tiles = tiles.version;
    std::memcpy(row.names, tiles.names, sizeof row.names);
    std::memcpy(row.attributes, tiles.attributes, sizeof row.attributes);
    return row;
}

// Eight bits of a bit-per-pixel line (pixel order) from pixel x on; `line` has a byte to
// spare after the last pixel.
static unsigned eight_bits(const uint8_t* line, unsigned x) {
    return ((line[x >> 3] | unsigned(line[(x >> 3) + 1]) << 8) >> (x & 7)) & 0xFF;
}

// The line's sprites over the background in out, OAM entry by entry: an earlier entry
// keeps the pixels it covers whatever its priority; a sprite behind the background shows
// only where the background is opaque. bg_opaque gives the background's opacity at line
// pixel x as bit (x + bg_shift) of a bit-per-pixel line. Reports overflow and the
// sprite-0 hit dot; `taken` (33 bytes, zero) gets a bit per pixel that a sprite covered,
// the only pixels it may have drawn.
static void draw_sprites(int line, const ppu_line* regs, const uint8_t* bg_opaque, unsigned bg_shift, uint8_t* out,
                         uint8_t* overflow, uint8_t* taken) {
    const int height = sprite_height(regs->ctrl);
    const bool clip_sprites = (regs->mask & MASK_SPRITES_LEFT) == 0;
    const bool clip_bg = (regs->mask & MASK_BG_LEFT) == 0;
    int count = 0;
    for (int n = 0; n < sprites_made.count[line]; n++) {
        const int i = sprites_made.entries[line][n];
        const uint8_t* entry = &P.oam[i * 4];
        if (count >= 8) {
            *overflow = 1;
            if (P.unlimited_sprites != 1) break;
        }
        count++;
        int row = line - entry[0] - 1;  // a sprite at Y covers lines Y+1 .. Y+height
        const unsigned attr = entry[2], x = entry[3];
        if (attr & ATTR_VFLIP) row = height - 1 - row;
        const unsigned addr = sprite_row_address(regs->ctrl, entry[1], unsigned(row));
        unsigned lo = chr_byte(addr), hi = chr_byte(addr + 8);
        if ((attr & ATTR_HFLIP) == 0) {  // pixel k is bit 7 - k; flipped, bit k already
            lo = bits.reversed[lo];
            hi = bits.reversed[hi];
        }
        unsigned covers = lo | hi;
        if (x > 248) covers &= (1u << (256 - x)) - 1;  // nothing wraps to the left edge
        if (covers == 0) continue;
        const unsigned before = eight_bits(taken, x);
        unsigned shown = covers & ~before;
        const unsigned now = covers << (x & 7);
        taken[x >> 3] |= static_cast<uint8_t>(now);
        taken[(x >> 3) + 1] |= static_cast<uint8_t>(now >> 8);
        if (clip_sprites && x < 8) shown &= ~0u << (8 - x);
        if (shown == 0) continue;
        unsigned bg = bg_opaque ? eight_bits(bg_opaque, (x + bg_shift) & 511) : 0;  // opaque background
        if (clip_bg && x < 8) bg &= ~0u << (8 - x);
        if (i == 0 && P.sprite0_dot < 0) {
            unsigned hit = shown & bg;
            if (x > 247) hit &= (1u << (255 - x)) - 1;  // never at x = 255
            if (hit) P.sprite0_dot = int32_t(x + unsigned(std::countr_zero(hit)) + 1);
        }
        if (attr & ATTR_BEHIND) shown &= ~bg;
        if (shown == 0) continue;
        const uint64_t pixels = pick_colours(colours_made.fill[4 + (attr & ATTR_PALETTE)], lo, hi);
        const uint64_t write = masks.pixels[shown];
        uint8_t edge[8];  // the last pixels of the line, so that no byte past it is touched
        uint8_t* at = x <= 248 ? out + x : edge;
        if (x > 248) std::memcpy(edge, out + x, 256 - x);
        uint64_t word;
        std::memcpy(&word, at, 8);
        word = (word & ~write) | (pixels & write);
        std::memcpy(at, &word, 8);
        if (x > 248) std::memcpy(out + x, edge, 256 - x);
    }
}

// The register bits a line's pixels depend on (the nametable bits are in v already; the
// NMI and increment bits and the colour emphasis draw nothing here).
constexpr uint8_t DRAWN_CTRL = CTRL_BG_TABLE | CTRL_SPRITE_TABLE | CTRL_SPRITE_16;
constexpr uint8_t DRAWN_MASK = MASK_GREYSCALE | MASK_BG_LEFT | MASK_SPRITES_LEFT | MASK_RENDERING;

// The source of a line drawn into row `line` of the frame buffer, against what the row
// held: a row drawn from another source is marked.
static void note_row_source(int32_t line, const ppu_line* regs, uint64_t background, bool sprites,
                            const uint8_t* covered) {
    std::memcpy(row_marks.covered[line], covered, sizeof row_marks.covered[line]);
    uint64_t sprite_stamp = 0;
    if (sprites) {
        const uint64_t patterns = render_writes.pattern + seq.dropped;
        if (std::memcmp(row_marks.sprite_windows, nes_bus_state.chr_window, sizeof row_marks.sprite_windows) != 0 ||
            patterns != row_marks.sprite_patterns) {
            std::memcpy(row_marks.sprite_windows, nes_bus_state.chr_window, sizeof row_marks.sprite_windows);
            row_marks.sprite_patterns = patterns;
            row_marks.sprites++;
        }
        sprite_stamp = row_marks.sprites;
    }
    const bool drawn = (regs->mask & MASK_RENDERING) != 0;
    const uint64_t source[4] = {
        1ull << 63 | uint64_t(P.unlimited_sprites & 1) << 48 | uint64_t(P.palette[0]) << 40 |
            uint64_t(regs->mask & DRAWN_MASK) << 32 | uint64_t(regs->ctrl & DRAWN_CTRL) << 24 | uint64_t(regs->fine_x) << 16 | regs->v,
        background, drawn ? row_marks.colours : 0, sprite_stamp};
    uint64_t* const held = row_marks.drawn[line];
    if ((held[0] ^ source[0]) | (held[1] ^ source[1]) | (held[2] ^ source[2]) | (held[3] ^ source[3])) {
        std::memcpy(held, source, sizeof source);
        row_marks.marks[line >> 6] |= 1ull << (line & 63);
    }
}

// A line with the background or sprites on. Returns the stamp of the decoded background
// row it shows (0 for none); *sprites tells whether sprites were drawn over it, and then
// `covered` (33 bytes) gets the pixels they covered.
static uint64_t render_shown(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow,
                                               bool* sprites, uint8_t* covered) {
    const uint8_t mask = regs->mask;
    uint64_t background = 0;
    if (colours_made.palette_writes != render_writes.palette || colours_made.mask_grey != (mask & MASK_GREYSCALE))
        make_colours(mask);

    const uint8_t* bg_opaque = nullptr;
    unsigned bg_shift = 0;
    if (mask & MASK_BG) {
        const decoded_row& row = background_row(regs);
        const unsigned v = regs->v;
        const unsigned start = ((((v >> 10) & 1) << 5) | (v & 31)) * 8 + regs->fine_x;  // 0-511
        std::memcpy(out, row.colours + start, 256);
        if ((mask & MASK_BG_LEFT) == 0) std::memset(out, colours_made.colour_of[0], 8);
        bg_opaque = row.opaque;
        bg_shift = start;
        background = row.pixels;
    } else {
        std::memset(out, colours_made.colour_of[0], 256);
    }
    if (mask & MASK_SPRITES) {
        update_sprite_lists(sprite_height(regs->ctrl));
        *sprites = sprites_made.count[line] != 0;
        if (*sprites) {
            std::memset(covered, 0, 33);
            draw_sprites(line, regs, bg_opaque, bg_shift, out, overflow, covered);
        }
    }
    return background;
}

// No pixel covered by sprites, for a line without them.
static constexpr uint8_t no_pixels[33] = {};

// A line with rendering off: the backdrop, without greyscale. A frame-buffer row that
// holds it already stays as it is.
static void render_off(int32_t line, const ppu_line* regs, uint8_t* out, bool frame_row) {
    const uint8_t backdrop = P.palette[0];
    if (!frame_row || flat.made[line] != flat.rows_now || flat.colour[line] != backdrop) {
        std::memset(out, backdrop, 256);
        if (frame_row) {
            flat.made[line] = flat.rows_now;
            flat.colour[line] = backdrop;
        }
    }
    if (row_marks.on && frame_row) note_row_source(line, regs, 0, false, no_pixels);
}

void render_line_ex(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow) {
    note_line(line, P.dots);
    P.sprite0_dot = -1;
    const bool frame_row = out == P.framebuffer[line];
    if ((regs->mask & MASK_RENDERING) == 0) {
        render_off(line, regs, out, frame_row);
        return;
    }
    if (frame_row) flat.made[line] = 0;
    bool sprites = false;  // sprites drawn over the line
    uint8_t covered[33];   // the pixels they covered, where they were
    const uint64_t background = render_shown(line, regs, out, overflow, &sprites, covered);
    if (row_marks.on && frame_row) note_row_source(line, regs, background, sprites, sprites ? covered : no_pixels);
}

namespace ppu_internal {
void render_lines_off(int32_t first, int32_t count, uint64_t first_dot1, const ppu_line* regs, uint8_t (*rows)[256]) {
    for (int32_t line = first; line < first + count; line++) {
        note_line(line, first_dot1 + uint64_t(line - first) * DOTS_PER_LINE);
        render_off(line, regs, rows[line], +rows[line] == +P.framebuffer[line]);
    }
    P.sprite0_dot = -1;
}
}  // namespace ppu_internal

void nes_ppu_mark_rows(bool on) {
    if (on && !row_marks.on) {  // what the rows were drawn from meanwhile is not known
        std::memset(row_marks.drawn, 0, sizeof row_marks.drawn);
        std::memset(row_marks.marks, 0xFF, sizeof row_marks.marks);
    }
    row_marks.on = on;
}

void nes_ppu_row_sources(nes_ppu_row_source rows[240], const uint64_t* only) {
    const auto source = [&](int line) {
        const uint64_t* held = row_marks.drawn[line];
        const unsigned v = unsigned(held[0] & 0xFFFF), fine_x = unsigned(held[0] >> 16 & 0xFF);
        const uint8_t mask = uint8_t(held[0] >> 32);
        nes_ppu_row_source& row = rows[line];
        row.background = (mask & MASK_BG) ? held[1] : 0;
        std::memcpy(row.covered, row_marks.covered[line], sizeof row.covered);
        row.start = uint16_t(((((v >> 10) & 1) << 5) | (v & 31)) * 8 + fine_x);
        row.left_blank = (mask & MASK_BG_LEFT) == 0;
    };
    if (!only) {
        for (int line = 0; line < 240; line++) source(line);
        return;
    }
    for (int w = 0; w < 4; w++)
        for (uint64_t bits = only[w]; bits != 0; bits &= bits - 1) {
            const int line = w * 64 + std::countr_zero(bits);
            if (line >= 240) return;
            source(line);
        }
}

uint64_t nes_ppu_pattern_writes() { return render_writes.pattern; }

void nes_ppu_take_row_marks(uint64_t rows[4]) {
    std::memcpy(rows, row_marks.marks, sizeof row_marks.marks);
    std::memset(row_marks.marks, 0, sizeof row_marks.marks);
}
