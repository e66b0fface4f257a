// The background around the game picture.
//
// Each picture becomes a texture once and is reused every frame; the custom picture is
// looked for once per reload, never per frame.
#include "bezel.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rom.h"

// ---- data ---------------------------------------------------------------------------

static const pattern_triangle TRIANGLES[] = {
    {{150, 196, 170}, {30, 44, 82}, 0x22E8D8},    // turquoise
    {{160, 210, 196}, {44, 30, 92}, 0xF020C8},    // magenta
    {{20, 64, 40}, {150, 140, 112}, 0x22E8D8},    // turquoise
    {{210, 250, 236}, {190, 214, 240}, 0x7A3CF0}, // violet
};

static const pattern_disc DISCS[] = {
    {48, 52, 33, 30},
    {176, 132, 23, 20},
    {100, 200, 27, 24},
    {222, 30, 15, 12},
};

static const uint32_t STRIPE_DARK = 0x14103E, STRIPE_LIGHT = 0x1C1A5C;
static const uint32_t RIM_WHITE = 0xFFFFFF, DISC_GOLD = 0xF8B800;

// Texture colour modulation: how bright each background is drawn.
static const uint8_t CITY_BRIGHTNESS = 200, CUSTOM_BRIGHTNESS = 170, PATTERN_BRIGHTNESS = 150;

static const char* const CUSTOM_NAMES[] = {"bezel.png", "bezel.jpg", "bezel.jpeg"};

// Largest side of a picture that is decoded: 8192 x 8192 is 256 MiB of pixels already,
// and a small PNG file can claim 20000 x 20000.
static const int PICTURE_SIDE_MAX = 8192;

static struct {
    SDL_Texture* night_city_tex;
    SDL_Texture* pattern_tex;
    SDL_Texture* custom_tex;
    bool custom_tried;    // looked for since the last reload
    bool custom_refused;  // the file found then could not be shown
    uint32_t pattern_px[PATTERN_SIZE * PATTERN_SIZE];
} bz;

// ---- placement ----------------------------------------------------------------------

bezel_layout bezel_place_city(float tw, float th, float picture_x, int out_w, int out_h) {
    // Covers the output 15 % larger than needed, top edge at the top (the excess is cut at
    // the bottom); column 69 sits in the middle of the space left of the game picture.
    float s = std::max(float(out_w) / tw, float(out_h) / th) * 1.15f;
    float x = picture_x * 0.5f - 69.0f * s;
    float leftmost = float(out_w) - tw * s;  // further left would uncover the right edge
    if (x < leftmost) x = leftmost;
    else if (x > 0) x = 0;
    return {x, 0, tw * s, th * s, false};
}

bezel_layout bezel_place_custom(float tw, float th, int fit, int out_w, int out_h) {
    float ow = float(out_w), oh = float(out_h);
    if (fit == FIT_AUTO) fit = ow / oh > tw / th ? FIT_REPEAT : FIT_FILL;
    if (fit == FIT_REPEAT) {
        // Fitted to the height; one tile exactly in the middle, the others continuing it.
        float w = tw * oh / th;
        float x = std::fmod((ow - w) / 2, w);
        if (x > 0) x -= w;
        return {x, 0, w, oh, true};
    }
    float s = std::max(ow / tw, oh / th);  // cover, cropping equally on both sides
    return {(ow - tw * s) / 2, (oh - th * s) / 2, tw * s, th * s, false};
}

// ---- the pattern --------------------------------------------------------------------

// One blend step: each channel in single precision, truncated before the next step.
static void blend(int rgb[3], uint32_t colour, float a) {
    const int target[3] = {int(colour >> 16 & 0xFF), int(colour >> 8 & 0xFF), int(colour & 0xFF)};
    for (int i = 0; i < 3; i++) rgb[i] = int(float(rgb[i]) * (1 - a) + float(target[i]) * a);
}

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Anti-aliased coverage of the sample point by the triangle: the smallest of its three
// edges' coverages, each half a pixel either side of the edge.
static float triangle_coverage(const pattern_triangle& t, float px, float py) {
    float o = (t.y[2] - t.y[0]) * (t.x[1] - t.x[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
    float a = 1;
    for (int e = 0; e < 3; e++) {
        int b = (e + 1) % 3;
        float dx = t.x[b] - t.x[e], dy = t.y[b] - t.y[e];
        float d = ((py - t.y[e]) * dx - (px - t.x[e]) * dy) / std::sqrt(dx * dx + dy * dy);
        a = std::min(a, clamp01(o >= 0 ? 0.5f + d : 0.5f - d));
    }
    return a;
}

void render_pattern(uint32_t* px, const pattern_triangle* triangles, int triangle_count,
                    const pattern_disc* discs, int disc_count) {
    for (int r = 0; r < PATTERN_SIZE; r++) {
        for (int c = 0; c < PATTERN_SIZE; c++) {
            // Diagonal stripes that change direction every 16 columns.
            int v = ((c & 16) ? r - c : r + c) & 31;
            uint32_t base = v < 11 ? STRIPE_DARK : STRIPE_LIGHT;
            int rgb[3] = {int(base >> 16), int(base >> 8 & 0xFF), int(base & 0xFF)};
            // The shapes of the eight neighbouring tiles too, so that the tile wraps.
            for (int k = -1; k <= 1; k++) {
                for (int l = -1; l <= 1; l++) {
                    float sx = float(c) + 0.5f + float(PATTERN_SIZE * l);
                    float sy = float(r) + 0.5f + float(PATTERN_SIZE * k);
                    for (int i = 0; i < triangle_count; i++) {
                        float a = triangle_coverage(triangles[i], sx, sy);
                        if (a > 0) blend(rgb, triangles[i].colour, a);
                    }
                    for (int i = 0; i < disc_count; i++) {
                        const pattern_disc& d = discs[i];
                        float dist = std::sqrt((sx - d.cx) * (sx - d.cx) + (sy - d.cy) * (sy - d.cy));
                        float a = clamp01(d.outer - dist + 0.5f);
                        if (a > 0) blend(rgb, RIM_WHITE, a);
                        a = clamp01(d.inner - dist + 0.5f);
                        if (a > 0) blend(rgb, DISC_GOLD, a);
                    }
                }
            }
            px[r * PATTERN_SIZE + c] =
                0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
        }
    }
}

void make_pattern(uint32_t* px) {
    render_pattern(px, TRIANGLES, int(SDL_arraysize(TRIANGLES)), DISCS, int(SDL_arraysize(DISCS)));
}

// ---- textures -----------------------------------------------------------------------

// Decodes a PNG or JPEG file held in memory into a texture; null on failure. A picture
// larger than PICTURE_SIDE_MAX on a side is refused from its header, before decoding, with
// a line in the log that names it.
static SDL_Texture* texture_from_memory(SDL_Renderer* renderer, const void* data, int len,
                                        const char* name) {
    int w, h, channels;
    if (!stbi_info_from_memory(static_cast<const stbi_uc*>(data), len, &w, &h, &channels))
        return nullptr;
    if (w > PICTURE_SIDE_MAX || h > PICTURE_SIDE_MAX) {
        std::fprintf(stderr, "warning: %s is %d x %d pixels; pictures up to %d on a side are shown\n",
                     name, w, h, PICTURE_SIDE_MAX);
        return nullptr;
    }
    stbi_uc* pixels = stbi_load_from_memory(static_cast<const stbi_uc*>(data), len, &w, &h,
                                            &channels, 4);
    if (!pixels) return nullptr;
    // ABGR8888 is the byte order red, green, blue, alpha on little-endian machines.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4);
    SDL_Texture* texture = surface ? SDL_CreateTextureFromSurface(renderer, surface) : nullptr;
    SDL_DestroySurface(surface);
    stbi_image_free(pixels);
    return texture;
}

static SDL_Texture* make_texture(SDL_Texture* texture, SDL_ScaleMode scale, uint8_t brightness) {
    if (texture) {
        SDL_SetTextureScaleMode(texture, scale);
        SDL_SetTextureColorMod(texture, brightness, brightness, brightness);
    }
    return texture;
}

// The first of bezel.png, bezel.jpg, bezel.jpeg in the data folder that is a regular file.
static bool custom_path(char* buf, size_t size) {
    const char* dir = app_data_dir();
    if (!dir) return false;
    for (const char* name : CUSTOM_NAMES) {
        int length = std::snprintf(buf, size, "%s%s", dir, name);
        SDL_PathInfo info;
        if (length > 0 && size_t(length) < size && SDL_GetPathInfo(buf, &info) &&
            info.type == SDL_PATHTYPE_FILE)
            return true;
    }
    return false;
}

static SDL_Texture* load_custom(SDL_Renderer* renderer) {
    char path[1200];
    if (!custom_path(path, sizeof path)) return nullptr;
    size_t size = 0;
    void* data = SDL_LoadFile(path, &size);
    if (!data || size > size_t(INT32_MAX)) {
        SDL_free(data);
        bz.custom_refused = true;
        return nullptr;
    }
    SDL_Texture* texture = texture_from_memory(renderer, data, int(size), path);
    SDL_free(data);
    bz.custom_refused = !texture;
    return make_texture(texture, SDL_SCALEMODE_LINEAR, CUSTOM_BRIGHTNESS);
}

bool bezel_custom_available() {
    // A picture that could not be shown counts as none until the next reload: the menu
    // then shows its notice (with "Reload") instead of fit choices that change nothing.
    if (bz.custom_refused) return false;
    char path[1200];
    return custom_path(path, sizeof path);
}

void bezel_reload_custom() {
    SDL_DestroyTexture(bz.custom_tex);
    bz.custom_tex = nullptr;
    bz.custom_tried = false;
    bz.custom_refused = false;
}

// ---- drawing ------------------------------------------------------------------------

static void draw_layout(SDL_Renderer* renderer, SDL_Texture* texture, const bezel_layout& l,
                        int out_w) {
    SDL_FRect dst = {l.x, l.y, l.w, l.h};
    do {
        SDL_RenderTexture(renderer, texture, nullptr, &dst);
        dst.x += l.w;
    } while (l.repeat && dst.x < float(out_w));
}

// False when the pattern's texture cannot be made (the output then stays black).
static bool draw_pattern(SDL_Renderer* renderer, int out_w, int out_h) {
    if (!bz.pattern_tex) {
        make_pattern(bz.pattern_px);
        SDL_Surface* surface = SDL_CreateSurfaceFrom(PATTERN_SIZE, PATTERN_SIZE,
                                                     SDL_PIXELFORMAT_XRGB8888, bz.pattern_px,
                                                     PATTERN_SIZE * 4);
        if (!surface) return false;
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_DestroySurface(surface);
        if (!texture) return false;
        bz.pattern_tex = make_texture(texture, SDL_SCALEMODE_LINEAR, PATTERN_BRIGHTNESS);
    }
    // One 256-pixel tile per 768 output lines, repeated from the top-left corner.
    SDL_FRect dst = {0, 0, float(out_w), float(out_h)};
    SDL_RenderTextureTiled(renderer, bz.pattern_tex, nullptr, float(out_h) / 768.0f, &dst);
    return true;
}

// Twelve one-pixel rings of black outside the picture, strongest next to it.
static void draw_shadow(SDL_Renderer* renderer, const SDL_FRect* picture) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    for (int i = 1; i <= 12; i++) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, uint8_t(110 / i));
        float f = float(i);
        SDL_FRect ring = {picture->x - f, picture->y - f, picture->w + 2 * f, picture->h + 2 * f};
        SDL_RenderRect(renderer, &ring);
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

// Textures live with the renderer that made them. The program has one renderer for its
// whole run; a caller that draws with another one (a test, a recreated renderer) gets its
// pictures made afresh instead of drawing with textures that no longer exist.
static void forget_foreign(SDL_Texture** texture, SDL_Renderer* renderer) {
    if (*texture && SDL_GetRendererFromTexture(*texture) != renderer) *texture = nullptr;
}

void bezel_draw(SDL_Renderer* renderer, int bezel, int fit, const SDL_FRect* picture,
                int out_w, int out_h) {
    forget_foreign(&bz.night_city_tex, renderer);
    forget_foreign(&bz.pattern_tex, renderer);
    if (bz.custom_tex && SDL_GetRendererFromTexture(bz.custom_tex) != renderer) {
        bz.custom_tex = nullptr;
        bz.custom_tried = false;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (bezel == BEZEL_BLACK || out_w <= 0 || out_h <= 0) return;

    SDL_Texture* texture = nullptr;
    bezel_layout layout = {};
    float tw, th;
    if (bezel == BEZEL_NIGHT_CITY) {
        if (!bz.night_city_tex)
            bz.night_city_tex = make_texture(
                texture_from_memory(renderer, night_city_png, night_city_png_len, "the night city"),
                SDL_SCALEMODE_NEAREST, CITY_BRIGHTNESS);
        texture = bz.night_city_tex;
        if (texture && SDL_GetTextureSize(texture, &tw, &th))
            layout = bezel_place_city(tw, th, picture->x, out_w, out_h);
    } else if (bezel == BEZEL_CUSTOM) {
        if (!bz.custom_tried) {
            bz.custom_tex = load_custom(renderer);
            bz.custom_tried = true;  // a missing or broken file is not looked for every frame
        }
        texture = bz.custom_tex;
        if (texture && SDL_GetTextureSize(texture, &tw, &th))
            layout = bezel_place_custom(tw, th, fit, out_w, out_h);
    }

    if (texture && layout.w > 0) draw_layout(renderer, texture, layout, out_w);
    else if (!draw_pattern(renderer, out_w, out_h)) return;
    draw_shadow(renderer, picture);
}
