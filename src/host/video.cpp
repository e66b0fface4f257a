// Video output: colour indices through the palette and a filter into one streaming
// texture, drawn letterboxed over the background with the menu on top.
//
// Every frame is converted on the CPU straight into the locked texture memory: integer
// arithmetic, one table look-up per output pixel, nothing allocated.
#include "video.h"

#include <cstddef>

#include "host.h"
#include "palette.h"
#include "ui/ui.h"

// ---- data ---------------------------------------------------------------------------

// Brightness of the CRT filter's three rows, in 256ths: full, slightly dimmed, dark.
static const uint32_t CRT_LEVEL[3] = {256, 230, 110};

// The texture pixel of every index byte, the two high bits included, so that the filters
// need neither a mask nor an OR per pixel; and the same colours at each CRT brightness.
struct colour_tables {
    uint32_t pixel[256];
    uint32_t crt[3][256];
};

static colour_tables make_colour_tables() {
    colour_tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        t.pixel[i] = palette_pixel(uint8_t(i));
        uint32_t rgb = PALETTE[i & 0x3F];
        for (int row = 0; row < 3; row++) {
            uint32_t level = CRT_LEVEL[row];
            uint32_t r = (((rgb >> 16) & 0xFF) * level) >> 8;
            uint32_t g = (((rgb >> 8) & 0xFF) * level) >> 8;
            uint32_t b = ((rgb & 0xFF) * level) >> 8;
            t.crt[row][i] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return t;
}

// PALETTE is a constant array, initialised before any code runs, so this may read it.
static const colour_tables COLOURS = make_colour_tables();

// ---- filters ------------------------------------------------------------------------
//
// Each takes `height` rows of `width` indices and writes rows `stride` pixels apart.
// Neighbours outside the frame are the nearest edge pixel: the row above the first row
// is the first row itself, and so on.

// The coordinate before and after c on a line of n, held at the ends.
static size_t before(size_t c) { return c > 0 ? c - 1 : 0; }
static size_t after(size_t c, size_t n) { return c + 1 < n ? c + 1 : c; }

static void filter_none(const uint8_t* in, size_t width, size_t height, uint32_t* out,
                        size_t stride) {
    const uint32_t* colour = COLOURS.pixel;
    for (size_t y = 0; y < height; y++) {
        const uint8_t* row = in + y * width;
        uint32_t* o = out + y * stride;
        for (size_t x = 0; x < width; x++) o[x] = colour[row[x]];
    }
}

// Scale2x as published: each pixel E becomes a 2 x 2 block that takes the colour of an
// edge running through it, judged from B above, D left, F right and H below.
static void filter_scale2x(const uint8_t* in, size_t width, size_t height, uint32_t* out,
                           size_t stride) {
    const uint32_t* colour = COLOURS.pixel;
    for (size_t y = 0; y < height; y++) {
        const uint8_t* above = in + before(y) * width;
        const uint8_t* row = in + y * width;
        const uint8_t* below = in + after(y, height) * width;
        uint32_t* top = out + 2 * y * stride;
        uint32_t* bottom = top + stride;
        for (size_t x = 0; x < width; x++) {
            size_t left = before(x), right = after(x, width);
            uint8_t b = above[x], d = row[left], e = row[x], f = row[right], h = below[x];
            uint8_t e0 = e, e1 = e, e2 = e, e3 = e;
            if (b != h && d != f) {
                if (d == b) e0 = d;
                if (b == f) e1 = f;
                if (d == h) e2 = d;
                if (h == f) e3 = f;
            }
            top[2 * x] = colour[e0];
            top[2 * x + 1] = colour[e1];
            bottom[2 * x] = colour[e2];
            bottom[2 * x + 1] = colour[e3];
        }
    }
}

// Scale3x as published: a 3 x 3 block per pixel from its eight neighbours
//   a b c
//   d e f
//   g h i
static void filter_scale3x(const uint8_t* in, size_t width, size_t height, uint32_t* out,
                           size_t stride) {
    const uint32_t* colour = COLOURS.pixel;
    for (size_t y = 0; y < height; y++) {
        const uint8_t* above = in + before(y) * width;
        const uint8_t* row = in + y * width;
        const uint8_t* below = in + after(y, height) * width;
        uint32_t* o0 = out + 3 * y * stride;
        uint32_t* o1 = o0 + stride;
        uint32_t* o2 = o1 + stride;
        for (size_t x = 0; x < width; x++) {
            size_t left = before(x), right = after(x, width);
            uint8_t a = above[left], b = above[x], c = above[right];
            uint8_t d = row[left], e = row[x], f = row[right];
            uint8_t g = below[left], h = below[x], i = below[right];
            uint8_t e0 = e, e1 = e, e2 = e, e3 = e, e5 = e, e6 = e, e7 = e, e8 = e;
            if (b != h && d != f) {
                if (d == b) e0 = d;
                if ((d == b && e != c) || (b == f && e != a)) e1 = b;
                if (b == f) e2 = f;
                if ((d == b && e != g) || (d == h && e != a)) e3 = d;
                if ((b == f && e != i) || (h == f && e != c)) e5 = f;
                if (d == h) e6 = d;
                if ((d == h && e != i) || (h == f && e != g)) e7 = h;
                if (h == f) e8 = f;
            }
            size_t ox = 3 * x;
            // clang-format off
            o0[ox] = colour[e0]; o0[ox + 1] = colour[e1]; o0[ox + 2] = colour[e2];
            o1[ox] = colour[e3]; o1[ox + 1] = colour[e];  o1[ox + 2] = colour[e5];
            o2[ox] = colour[e6]; o2[ox + 1] = colour[e7]; o2[ox + 2] = colour[e8];
            // clang-format on
        }
    }
}

// CRT scanlines: the input stretched to 768 x 720 with every third row dark and the one
// above it dimmed; linear texture filtering then blurs them into scanlines.
static void filter_crt(const uint8_t* in, size_t width, size_t height, uint32_t* out,
                       size_t stride) {
    // The source column of each output column, worked out once per frame.
    uint32_t column[CRT_W];
    for (size_t x = 0; x < CRT_W; x++) column[x] = uint32_t(x * width / CRT_W);
    for (size_t y = 0; y < CRT_H; y++) {
        const uint8_t* row = in + (y * height / CRT_H) * width;
        const uint32_t* colour = COLOURS.crt[y % 3];
        uint32_t* o = out + y * stride;
        for (size_t x = 0; x < CRT_W; x++) o[x] = colour[row[column[x]]];
    }
}

// ---- plain parts --------------------------------------------------------------------

int32_t filter_of(int32_t setting) {
    return setting > FILTER_NONE && setting < FILTER_COUNT ? setting : FILTER_NONE;
}

texture_size filter_texture_size(int32_t setting, uint64_t w, uint64_t h) {
    switch (filter_of(setting)) {
    case FILTER_SCALE2X:
        return {int32_t(2 * w), int32_t(2 * h)};
    case FILTER_SCALE3X:
        return {int32_t(3 * w), int32_t(3 * h)};
    case FILTER_CRT:
        return {CRT_W, CRT_H};
    default:
        return {int32_t(w), int32_t(h)};
    }
}

void filter_frame(int32_t setting, const uint8_t* in, uint64_t w, uint64_t h, uint32_t* out,
                  uint64_t stride) {
    if (w == 0 || h == 0) return;  // no edge pixel to clamp to
    switch (filter_of(setting)) {
    case FILTER_SCALE2X:
        filter_scale2x(in, w, h, out, stride);
        break;
    case FILTER_SCALE3X:
        filter_scale3x(in, w, h, out, stride);
        break;
    case FILTER_CRT:
        filter_crt(in, w, h, out, stride);
        break;
    default:
        filter_none(in, w, h, out, stride);
        break;
    }
}

SDL_FRect picture_rect(int out_w, int out_h, bool integer_scale) {
    float s = SDL_min(float(out_w) * (1.0f / 256), float(out_h) / 240);
    // Below its own size the picture shrinks smoothly: a whole step down would be zero.
    if (s >= 1 && integer_scale) s = SDL_floorf(s);
    float w = 256 * s, h = 240 * s;
    return {(float(out_w) - w) / 2, (float(out_h) - h) / 2, w, h};
}

// ---- SDL side -----------------------------------------------------------------------

void upload(const uint8_t* pixels, uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return;
    int32_t setting = ui_config.filter;
    texture_size size = filter_texture_size(setting, w, h);

    if (!G.texture || size.w != G.texture_w || size.h != G.texture_h) {
        if (G.texture) SDL_DestroyTexture(G.texture);
        G.texture = SDL_CreateTexture(G.renderer, SDL_PIXELFORMAT_XRGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, size.w, size.h);
        // Without a texture the next upload tries again; until then there is no picture.
        G.texture_w = G.texture ? size.w : 0;
        G.texture_h = G.texture ? size.h : 0;
        if (!G.texture) return;
    }
    // Set every time: the filter may have changed without changing the size.
    SDL_SetTextureScaleMode(G.texture, filter_of(setting) == FILTER_CRT ? SDL_SCALEMODE_LINEAR
                                                                        : SDL_SCALEMODE_NEAREST);

    void* out = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(G.texture, nullptr, &out, &pitch)) return;  // keeps the last picture
    filter_frame(setting, pixels, w, h, static_cast<uint32_t*>(out), uint64_t(pitch) / 4);
    SDL_UnlockTexture(G.texture);
}

void draw_window() {
    int out_w = 0, out_h = 0;
    SDL_GetCurrentRenderOutputSize(G.renderer, &out_w, &out_h);
    SDL_FRect picture = picture_rect(out_w, out_h, ui_config.integer_scale);
    bezel_draw(G.renderer, ui_config.bezel, ui_config.bezel_fit, &picture, out_w, out_h);
    if (G.texture) SDL_RenderTexture(G.renderer, G.texture, nullptr, &picture);
    ui_draw();
}

void present() {
    draw_window();
    SDL_RenderPresent(G.renderer);
}
