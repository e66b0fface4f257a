// Draws the built-in background picture, a 550 x 367 pixel-art night city, and writes it as
// an 8-bit RGB PNG:
//
//   make_night_city assets/night_city.png
//
// The program is the picture's source: everything is drawn from the code and one fixed
// random seed, so the same program always gives the same file. It is shown behind the game
// with nearest-neighbour scaling at about four times its size, top edge at the top of the
// screen; on a 16:9 screen the columns around 20-117 and 404-500 and the rows above about
// 270 are what stays visible beside the game, so the moon and the tallest towers sit there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// ---- data ---------------------------------------------------------------------------

constexpr int W = 550, H = 367;
constexpr int WATER_TOP = 318;  // the bay in front of the city

struct rgb {
    uint8_t r, g, b;
};

constexpr rgb hex(uint32_t c) { return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

// The sky from the zenith down to the glow over the city, in even bands.
const rgb SKY[] = {hex(0x07061A), hex(0x0B0A26), hex(0x110E33), hex(0x181241),
                   hex(0x21164D), hex(0x2C1A57), hex(0x3A1E5E), hex(0x4A2263),
                   hex(0x5C2766), hex(0x6E2D66)};

const rgb STAR_DIM = hex(0x8C88B8), STAR = hex(0xD8D6F4), STAR_BRIGHT = hex(0xFFFFFF);
const rgb MOON = hex(0xF6EFCF), MOON_SHADE = hex(0xDCD2AE), MOON_CRATER = hex(0xC8BD98);
const rgb HALO = hex(0x4A3C78);

// Three rows of buildings, from far to near: body colour, lit window colours, how many of
// the windows are lit, tops between top_min and top_max.
struct layer {
    rgb body, edge;
    rgb lit[3];
    float lit_share;
    int top_min, top_max;
    int width_min, width_max;
    int base;
};

const layer LAYERS[] = {
    {hex(0x2B2150), hex(0x34285E), {hex(0x6C5C98), hex(0x7E6AA8), hex(0x5E70A8)}, 0.30f,
     150, 215, 14, 30, WATER_TOP},
    {hex(0x1C1640), hex(0x261D50), {hex(0xFFD27A), hex(0xFFE9A8), hex(0x8FE8FF)}, 0.42f,
     175, 250, 16, 34, WATER_TOP},
    {hex(0x110D26), hex(0x1A1434), {hex(0xFFC85A), hex(0xFFB0E8), hex(0x7FF0E0)}, 0.50f,
     225, 290, 18, 40, WATER_TOP},
};

const rgb NEON[] = {hex(0xFF3CC8), hex(0x22E8D8), hex(0xFFB000), hex(0x9A6CFF)};
const rgb BEACON = hex(0xFF3040);
const rgb WATER[] = {hex(0x0B0920), hex(0x0E0B28), hex(0x120E30)};

std::vector<rgb> img(W * H);

// ---- helpers ------------------------------------------------------------------------

uint32_t seed = 0x5EED1234u;
uint32_t rnd() {  // xorshift32
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}
int rnd_in(int lo, int hi) { return lo + int(rnd() % uint32_t(hi - lo + 1)); }
float rnd_unit() { return float(rnd() % 10000) / 10000.0f; }

void put(int x, int y, rgb c) {
    if (x >= 0 && x < W && y >= 0 && y < H) img[y * W + x] = c;
}
rgb get(int x, int y) { return img[std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1)]; }
void rect(int x0, int y0, int w, int h, rgb c) {
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) put(x, y, c);
}
rgb mix(rgb a, rgb b, float t) {
    return {uint8_t(a.r + (b.r - a.r) * t), uint8_t(a.g + (b.g - a.g) * t),
            uint8_t(a.b + (b.b - a.b) * t)};
}

// 4 x 4 ordered dither threshold, 0..1.
float bayer(int x, int y) {
    static const int M[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (float(M[y & 3][x & 3]) + 0.5f) / 16.0f;
}

// ---- the picture --------------------------------------------------------------------

void draw_sky() {
    const int bands = int(sizeof SKY / sizeof SKY[0]);
    const float horizon = 300.0f;
    for (int y = 0; y < H; y++) {
        // Bands get narrower towards the horizon, where the glow changes fastest.
        float t = std::pow(float(y) / horizon, 1.35f) * float(bands - 1);
        t = std::min(t, float(bands - 1) - 0.001f);
        int band = int(t);
        float f = t - float(band);
        for (int x = 0; x < W; x++)
            put(x, y, f > bayer(x, y) ? SKY[band + 1] : SKY[band]);
    }
}

void draw_stars() {
    for (int i = 0; i < 420; i++) {
        int x = rnd_in(0, W - 1);
        // More stars high up, where the sky is darkest.
        int y = int(std::pow(rnd_unit(), 1.6f) * 200.0f);
        float k = rnd_unit();
        put(x, y, k < 0.6f ? STAR_DIM : k < 0.93f ? STAR : STAR_BRIGHT);
    }
    // A few bright ones with a small cross.
    const int crosses[][2] = {{38, 24}, {112, 58}, {92, 14}, {436, 120}, {512, 22},
                              {250, 40}, {330, 74}, {182, 96}, {20, 110}, {400, 30}};
    for (const auto& c : crosses) {
        put(c[0], c[1], STAR_BRIGHT);
        for (int d = 1; d <= 2; d++) {
            rgb arm = d == 1 ? STAR : STAR_DIM;
            put(c[0] - d, c[1], arm);
            put(c[0] + d, c[1], arm);
            put(c[0], c[1] - d, arm);
            put(c[0], c[1] + d, arm);
        }
    }
}

void draw_moon(int cx, int cy, int r) {
    // A dithered halo, then the disc, shaded towards its lower left, with craters.
    for (int y = cy - r * 2; y <= cy + r * 2; y++) {
        for (int x = cx - r * 2; x <= cx + r * 2; x++) {
            float d = std::hypot(float(x - cx), float(y - cy));
            if (d > r && d < r * 1.9f) {
                float glow = 1.0f - (d - float(r)) / (float(r) * 0.9f);
                if (glow * 0.55f > bayer(x, y)) put(x, y, mix(get(x, y), HALO, 0.6f));
            }
        }
    }
    for (int y = cy - r; y <= cy + r; y++) {
        for (int x = cx - r; x <= cx + r; x++) {
            float dx = float(x - cx) + 0.5f, dy = float(y - cy) + 0.5f;
            if (dx * dx + dy * dy > float(r * r)) continue;
            float shade = (-dx + dy) / float(r);  // lower left is the far side
            put(x, y, shade > 0.55f + bayer(x, y) * 0.5f ? MOON_SHADE : MOON);
        }
    }
    const int craters[][3] = {{-7, -6, 4}, {6, 4, 5}, {-3, 10, 3}, {9, -9, 2}, {-12, 3, 2}};
    for (const auto& c : craters) {
        for (int y = -c[2]; y <= c[2]; y++)
            for (int x = -c[2]; x <= c[2]; x++)
                if (x * x + y * y <= c[2] * c[2]) put(cx + c[0] + x, cy + c[1] + y, MOON_CRATER);
        // A lit rim on the crater's lower right.
        for (int a = 0; a < 12; a++) {
            float ang = 0.1f + float(a) * 0.13f;
            put(cx + c[0] + int(std::lround(std::cos(ang) * c[2])),
                cy + c[1] + int(std::lround(std::sin(ang) * c[2])), MOON);
        }
    }
}

// Windows of a building: a grid of one- or two-pixel-wide lights. Lights come in runs along
// a floor (rooms and offices), and some floors are dark, as in a real city at night.
void draw_windows(int x0, int top, int w, int base, const layer& L) {
    int ww = rnd_in(1, 2), wh = 2;
    int step_x = ww + rnd_in(1, 2), step_y = wh + rnd_in(1, 2);
    int margin = 2;
    rgb warm = L.lit[rnd_in(0, 1)];
    for (int y = top + 3; y + wh < base - 2; y += step_y) {
        if (rnd_unit() < 0.2f) continue;  // a dark floor
        int run = 0;
        rgb c = warm;
        for (int x = x0 + margin; x + ww <= x0 + w - margin; x += step_x) {
            if (run == 0) {
                // Start a new run, lit or dark, of 1 to 5 windows.
                run = rnd_in(1, 5);
                bool lit = rnd_unit() < L.lit_share;
                float k = rnd_unit();
                c = !lit ? L.body : k < 0.1f ? L.lit[2] : k < 0.3f ? L.lit[1] : warm;
            }
            run--;
            if (!(c.r == L.body.r && c.g == L.body.g && c.b == L.body.b)) rect(x, y, ww, wh, c);
        }
    }
}

// A building's roof: flat with a ledge, stepped, a spire with a beacon, or a water tower.
void draw_roof(int x0, int top, int w, const layer& L, int kind) {
    switch (kind) {
    case 0:  // ledge
        rect(x0 - 1, top, w + 2, 1, L.edge);
        break;
    case 1: {  // stepped crown
        int steps = std::min(3, w / 6);
        for (int s = 1; s <= steps; s++) rect(x0 + s * 2, top - s * 3, w - s * 4, 3, L.body);
        rect(x0 + w / 2, top - steps * 3 - 7, 1, 7, L.edge);
        put(x0 + w / 2, top - steps * 3 - 8, BEACON);
        break;
    }
    case 2: {  // antenna with a red light
        int h = rnd_in(8, 16);
        rect(x0 + w / 3, top - h, 1, h, L.edge);
        put(x0 + w / 3, top - h - 1, BEACON);
        break;
    }
    case 3: {  // water tower on legs
        int tx = x0 + rnd_in(2, std::max(2, w - 8));
        rect(tx, top - 7, 6, 4, L.edge);
        rect(tx + 1, top - 8, 4, 1, L.edge);
        put(tx + 1, top - 3, L.edge);
        put(tx + 1, top - 2, L.edge);
        put(tx + 4, top - 3, L.edge);
        put(tx + 4, top - 2, L.edge);
        put(tx + 1, top - 1, L.edge);
        put(tx + 4, top - 1, L.edge);
        break;
    }
    default:
        break;
    }
}

// A vertical neon sign on the side of a near building.
void draw_neon(int x, int y, int h) {
    rgb c = NEON[rnd_in(0, 3)];
    rect(x, y, 3, h, hex(0x0A0816));
    for (int i = 1; i < h - 1; i += 2) put(x + 1, y + i, c);
    put(x + 1, y, c);
    put(x + 1, y + h - 1, c);
}

void draw_building(int x0, int w, int top, const layer& L, int roof, bool neon) {
    rect(x0, top, w, L.base - top, L.body);
    rect(x0 + w - 1, top, 1, L.base - top, L.edge);  // a lighter edge where the moon lights it
    draw_windows(x0, top, w, L.base, L);
    draw_roof(x0, top, w, L, roof);
    if (neon && w > 14) {
        // One draw after the other: the order of a call's arguments is the compiler's choice,
        // and the picture must not depend on it.
        int height = rnd_in(14, 24);
        int y = top + rnd_in(6, 14);
        draw_neon(x0 + 2, y, height);
    }
}

void draw_layer(const layer& L, bool near_layer) {
    int x = -rnd_in(0, 10);
    while (x < W) {
        int w = rnd_in(L.width_min, L.width_max);
        int top = rnd_in(L.top_min, L.top_max);
        int roof = rnd_in(0, 5);
        draw_building(x, w, top, L, roof, near_layer && rnd_unit() < 0.3f);
        x += w + rnd_in(-3, 2);
    }
}

// The landmarks: the tall towers that show beside the game picture.
void draw_landmarks() {
    const layer& L = LAYERS[1];
    // Left of the game: a slim tower with a needle, its centre at column 69.
    draw_building(58, 22, 96, L, 0, false);
    rect(61, 90, 16, 6, L.body);
    rect(64, 82, 10, 8, L.body);
    rect(67, 60, 4, 22, L.edge);
    rect(68, 44, 2, 16, L.edge);
    put(68, 43, BEACON);
    put(69, 43, BEACON);
    rect(58, 96, 22, 1, NEON[3]);  // a lit band under the crown
    // A squat tower beside it with a lit crown.
    draw_building(28, 26, 140, L, 1, false);
    rect(30, 136, 22, 2, NEON[1]);
    // Right of the game, under the moon: a stepped tower and a neighbour with a sign.
    draw_building(420, 30, 118, L, 1, false);
    draw_building(452, 20, 160, L, 2, false);
    rect(424, 128, 22, 1, NEON[0]);
    draw_building(478, 24, 150, L, 3, false);
}

// A bay in front of the city, with the lights streaking in the water.
void draw_water() {
    for (int y = WATER_TOP; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int band = (y - WATER_TOP) / 16;
            put(x, y, WATER[std::min(band, 2)]);
        }
    }
    rect(0, WATER_TOP, W, 1, hex(0x2A2050));  // the quay
    for (int y = WATER_TOP + 2; y < H; y += 2) {
        for (int x = 0; x < W; x++) {
            // Mirror the city, broken into short ripples that fade with depth.
            int dy = y - WATER_TOP;
            rgb above = get(x + int(std::lround(std::sin(float(y) * 0.9f) * 2.0f)), WATER_TOP - dy);
            bool bright = above.r + above.g + above.b > 360;
            if (bright && rnd_unit() < 0.55f - float(dy) * 0.008f) {
                int len = rnd_in(1, 3);
                rect(x - len / 2, y, len, 1, mix(WATER[1], above, 0.55f));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "night_city.png";
    draw_sky();
    draw_stars();
    draw_moon(468, 60, 20);
    for (int i = 0; i < 3; i++) {
        draw_layer(LAYERS[i], i == 2);
        if (i == 1) draw_landmarks();
    }
    draw_water();
    if (!stbi_write_png(out, W, H, 3, img.data(), W * 3)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    std::printf("wrote %s (%d x %d)\n", out, W, H);
    return 0;
}
