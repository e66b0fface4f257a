// Video output: the filters on small frames against results worked out by hand, the
// picture rectangle, and upload/present under SDL's software renderer on a plain surface
// (no display needed).
#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/palette.h"
#include "host/video.h"
#include "test_support.h"
#include "ui/settings.h"

namespace {

// Colour indices used in the hand-worked pictures.
const uint8_t A = 0x16;  // red
const uint8_t B = 0x21;  // light blue
const uint8_t X = 0x2A;  // green
const uint32_t SENTINEL = 0x12345678;
const uint64_t PADDING = 5;  // extra pixels per texture row, as a texture pitch may have

struct filtered {
    texture_size size;
    std::vector<uint32_t> px;  // size.w + PADDING pixels per row
    uint32_t at(int x, int y) const { return px[size_t(y) * (size.w + PADDING) + x]; }
};

// Runs a filter into a buffer whose rows are wider than the picture, and checks that the
// padding at the end of every row is left alone.
filtered run_filter(int32_t setting, const std::vector<uint8_t>& in, uint64_t w, uint64_t h) {
    filtered f;
    f.size = filter_texture_size(setting, w, h);
    uint64_t stride = f.size.w + PADDING;
    f.px.assign(stride * f.size.h, SENTINEL);
    filter_frame(setting, in.data(), w, h, f.px.data(), stride);
    for (int y = 0; y < f.size.h; y++)
        for (uint64_t x = f.size.w; x < stride; x++)
            EXPECT_EQ(f.px[y * stride + x], SENTINEL) << "padding written at row " << y;
    return f;
}

// Compares a filtered picture with rows of colour indices.
void expect_picture(const filtered& f, const std::vector<std::vector<uint8_t>>& rows) {
    ASSERT_EQ(f.size.h, int(rows.size()));
    for (int y = 0; y < f.size.h; y++) {
        ASSERT_EQ(f.size.w, int(rows[y].size()));
        for (int x = 0; x < f.size.w; x++)
            EXPECT_EQ(f.at(x, y), palette_pixel(rows[y][x])) << "at (" << x << ", " << y << ")";
    }
}

}  // namespace

// ---- filters ------------------------------------------------------------------------

TEST(VideoFilters, TextureSizes) {
    struct row {
        int32_t setting;
        uint64_t w, h;
        int32_t tw, th;
    } rows[] = {
        {0, 256, 240, 256, 240},   {0, 512, 480, 512, 480},   {1, 256, 240, 512, 480},
        {1, 512, 480, 1024, 960},  {2, 256, 240, 768, 720},   {2, 512, 480, 1536, 1440},
        {3, 256, 240, 768, 720},   {3, 512, 480, 768, 720},   {7, 256, 240, 256, 240},
        {-1, 512, 480, 512, 480},
    };
    for (const row& r : rows) {
        texture_size s = filter_texture_size(r.setting, r.w, r.h);
        EXPECT_EQ(s.w, r.tw) << "filter " << r.setting << " on " << r.w << " x " << r.h;
        EXPECT_EQ(s.h, r.th) << "filter " << r.setting << " on " << r.w << " x " << r.h;
    }
}

// A staircase edge: Scale2x turns it into a diagonal, and the pixels on the frame's edge
// see their clamped neighbours (a wrapped or zero border would change the top-left block).
TEST(VideoFilters, Scale2xSmoothsAStaircase) {
    std::vector<uint8_t> in = {A, A, B,
                               A, B, B,
                               B, B, B};
    expect_picture(run_filter(1, in, 3, 3), {{A, A, A, A, B, B},
                                             {A, A, A, B, B, B},
                                             {A, A, A, B, B, B},
                                             {A, B, B, B, B, B},
                                             {B, B, B, B, B, B},
                                             {B, B, B, B, B, B}});
}

// The same staircase through Scale3x exercises the corner rules (E1 keeps E at (1, 1)
// because E = C; E5 and E7 take F and H on the first row and column).
TEST(VideoFilters, Scale3xSmoothsAStaircase) {
    std::vector<uint8_t> in = {A, A, B,
                               A, B, B,
                               B, B, B};
    expect_picture(run_filter(2, in, 3, 3), {{A, A, A, A, A, A, B, B, B},
                                             {A, A, A, A, A, B, B, B, B},
                                             {A, A, A, A, A, B, B, B, B},
                                             {A, A, A, A, B, B, B, B, B},
                                             {A, A, A, B, B, B, B, B, B},
                                             {A, B, B, B, B, B, B, B, B},
                                             {B, B, B, B, B, B, B, B, B},
                                             {B, B, B, B, B, B, B, B, B},
                                             {B, B, B, B, B, B, B, B, B}});
}

// One pixel of another colour on a plain background stays a plain block, and a one-colour
// frame stays one colour, for both scalers.
TEST(VideoFilters, ScalersKeepASinglePixelAndAPlainFrame) {
    for (int scale = 2; scale <= 3; scale++) {
        int32_t setting = scale - 1;
        filtered lone = run_filter(setting, {B, B, B, B, X, B, B, B, B}, 3, 3);
        filtered plain = run_filter(setting, {B, B, B, B, B, B, B, B, B}, 3, 3);
        for (int y = 0; y < 3 * scale; y++) {
            for (int x = 0; x < 3 * scale; x++) {
                bool inside = x / scale == 1 && y / scale == 1;
                EXPECT_EQ(lone.at(x, y), palette_pixel(inside ? X : B))
                    << "scale " << scale << " at (" << x << ", " << y << ")";
                EXPECT_EQ(plain.at(x, y), palette_pixel(B));
            }
        }
    }
}

TEST(VideoFilters, CrtRowLevels) {
    // A 1 x 1 white frame stretched over the whole output.
    filtered f = run_filter(3, {0x20}, 1, 1);
    ASSERT_EQ(f.size.w, CRT_W);
    ASSERT_EQ(f.size.h, CRT_H);
    const uint32_t by_row[3] = {0xFFFFFFFF, 0xFFE5E5E5, 0xFF6D6D6D};
    for (int y : {0, 1, 2, 3, 4, 5, 717, 718, 719})
        for (int x : {0, 1, 383, 767}) EXPECT_EQ(f.at(x, y), by_row[y % 3]) << x << ", " << y;
}

// Where a source pixel lands: a 3 x 3 block from 256 x 240, and 2 to 3 from 512 x 480
// (source columns 0 1 2 3 become output columns 0-1, 2, 3-4, 5).
TEST(VideoFilters, CrtSourceMapping) {
    struct row {
        uint64_t w, h;
        int src_x, src_y;
        int out_x0, out_x1, out_y0, out_y1;  // the block the pixel covers, inclusive
    } rows[] = {
        {256, 240, 1, 1, 3, 5, 3, 5},
        {256, 240, 255, 239, 765, 767, 717, 719},
        {512, 480, 1, 1, 2, 2, 2, 2},
        {512, 480, 2, 2, 3, 4, 3, 4},
        {512, 480, 511, 479, 766, 767, 766, 767},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> in(r.w * r.h, B);
        in[r.src_y * r.w + r.src_x] = 0x20;
        filtered f = run_filter(3, in, r.w, r.h);
        const uint32_t white[3] = {0xFFFFFFFF, 0xFFE5E5E5, 0xFF6D6D6D};
        for (int y = r.out_y0 - 1; y <= r.out_y1 + 1; y++) {
            for (int x = r.out_x0 - 1; x <= r.out_x1 + 1; x++) {
                if (x < 0 || y < 0 || x >= CRT_W || y >= CRT_H) continue;
                bool inside = x >= r.out_x0 && x <= r.out_x1 && y >= r.out_y0 && y <= r.out_y1;
                uint32_t got = f.at(x, y);
                if (inside)
                    EXPECT_EQ(got, white[y % 3]) << r.w << " wide, at " << x << ", " << y;
                else
                    EXPECT_NE(got & 0xFFFFFF, white[y % 3] & 0xFFFFFF) << x << ", " << y;
            }
        }
    }
}

// The two high bits of an index select nothing, in every filter; an unknown setting draws
// as no filter.
TEST(VideoFilters, HighIndexBitsAndUnknownSettings) {
    std::vector<uint8_t> high(4 * 4), low(4 * 4);
    for (size_t i = 0; i < high.size(); i++) {
        low[i] = uint8_t(i * 5 % 64);
        high[i] = uint8_t(low[i] | (i % 2 ? 0x40 : 0xC0));
    }
    for (int32_t setting = 0; setting < FILTER_COUNT; setting++)
        EXPECT_EQ(run_filter(setting, high, 4, 4).px, run_filter(setting, low, 4, 4).px)
            << "filter " << setting;
    EXPECT_EQ(run_filter(0, {0x41}, 1, 1).at(0, 0), 0xFF001FB2u);

    for (int32_t setting : {int32_t(FILTER_COUNT), FILTER_COUNT + 3, -1, INT32_MIN}) {
        filtered f = run_filter(setting, low, 4, 4);
        EXPECT_EQ(f.px, run_filter(0, low, 4, 4).px) << "filter " << setting;
    }
}

// ---- picture rectangle --------------------------------------------------------------

TEST(VideoRect, OutputSizes) {
    struct row {
        int out_w, out_h;
        bool integer;
        float x, y, w, h;
    } rows[] = {
        {1920, 1080, false, 384, 0, 1152, 1080},
        {1920, 1080, true, 448, 60, 1024, 960},
        {1024, 768, true, 128, 24, 768, 720},
        {1024, 768, false, 102.4f, 0, 819.2f, 768},
        {200, 200, false, 0, 6.25f, 200, 187.5f},
        {200, 200, true, 0, 6.25f, 200, 187.5f},  // below 1 nothing is rounded
        {300, 250, true, 22, 5, 256, 240},
        {0, 0, true, 0, 0, 0, 0},  // a minimised window
    };
    for (const row& r : rows) {
        SDL_FRect got = picture_rect(r.out_w, r.out_h, r.integer);
        std::string what = std::to_string(r.out_w) + " x " + std::to_string(r.out_h) +
                           (r.integer ? " integer" : "");
        EXPECT_FLOAT_EQ(got.x, r.x) << what;
        EXPECT_FLOAT_EQ(got.y, r.y) << what;
        EXPECT_FLOAT_EQ(got.w, r.w) << what;
        EXPECT_FLOAT_EQ(got.h, r.h) << what;
    }
}

// ---- upload and present under a software renderer -----------------------------------

namespace {

class VideoRenderer : public ::testing::Test {
protected:
    SDL_Surface* surface = nullptr;

    void SetUp() override {
        surface = SDL_CreateSurface(1024, 768, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        G.renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(G.renderer, nullptr) << SDL_GetError();
        G.texture = nullptr;
        G.texture_w = G.texture_h = 0;
        ui_config = UI_DEFAULTS;
        ui_config.bezel = 2;  // black bars: nothing but black around the picture
        ui_config.integer_scale = true;
        ui_config.filter = 0;
    }

    void TearDown() override {
        if (G.texture) SDL_DestroyTexture(G.texture);
        if (G.renderer) SDL_DestroyRenderer(G.renderer);
        SDL_DestroySurface(surface);
        G.texture = nullptr;
        G.renderer = nullptr;
        G.texture_w = G.texture_h = 0;
        ui_config = UI_DEFAULTS;
    }

    uint32_t output_pixel(int x, int y) {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        EXPECT_TRUE(SDL_ReadSurfacePixel(surface, x, y, &r, &g, &b, &a)) << SDL_GetError();
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }

    static SDL_ScaleMode scale_mode() {
        SDL_ScaleMode mode = SDL_SCALEMODE_LINEAR;
        EXPECT_TRUE(SDL_GetTextureScaleMode(G.texture, &mode)) << SDL_GetError();
        return mode;
    }
};

std::vector<uint8_t> frame_of(uint64_t w, uint64_t h, uint8_t index) {
    return std::vector<uint8_t>(w * h, index);
}

}  // namespace

// The texture follows the size the filter and input need, is kept while that size stays,
// and takes the scale mode of the current filter even when its size does not change.
TEST_F(VideoRenderer, TextureFollowsFilterAndInput) {
    std::vector<uint8_t> small = frame_of(256, 240, B), large = frame_of(512, 480, B);
    struct step {
        int32_t filter;
        const std::vector<uint8_t>* frame;
        int32_t w, h;
        SDL_ScaleMode mode;
        bool same_texture;  // kept from the step before
    } steps[] = {
        {0, &small, 256, 240, SDL_SCALEMODE_NEAREST, false},
        {0, &small, 256, 240, SDL_SCALEMODE_NEAREST, true},
        {2, &small, 768, 720, SDL_SCALEMODE_NEAREST, false},
        {3, &small, 768, 720, SDL_SCALEMODE_LINEAR, true},
        {2, &small, 768, 720, SDL_SCALEMODE_NEAREST, true},
        {2, &large, 1536, 1440, SDL_SCALEMODE_NEAREST, false},
        {3, &large, 768, 720, SDL_SCALEMODE_LINEAR, false},
        {3, &small, 768, 720, SDL_SCALEMODE_LINEAR, true},
        {7, &small, 256, 240, SDL_SCALEMODE_NEAREST, false},
    };
    SDL_Texture* before = nullptr;
    for (const step& s : steps) {
        ui_config.filter = s.filter;
        upload(s.frame->data(), s.frame == &small ? 256 : 512, s.frame == &small ? 240 : 480);
        std::string what = "filter " + std::to_string(s.filter) + " to " +
                           std::to_string(s.w) + " x " + std::to_string(s.h);
        ASSERT_NE(G.texture, nullptr) << what << ": " << SDL_GetError();
        float tw = 0, th = 0;
        SDL_GetTextureSize(G.texture, &tw, &th);
        EXPECT_EQ(G.texture_w, s.w) << what;
        EXPECT_EQ(G.texture_h, s.h) << what;
        EXPECT_EQ(int(tw), s.w) << what;
        EXPECT_EQ(int(th), s.h) << what;
        EXPECT_EQ(scale_mode(), s.mode) << what;
        if (s.same_texture) {
            EXPECT_EQ(G.texture, before) << what;
        }
        before = G.texture;
    }
}

// On a 1024 x 768 output with integer scaling the picture is 768 x 720 at (128, 24).
TEST_F(VideoRenderer, PresentDrawsThePictureLetterboxed) {
    std::vector<uint8_t> frame = frame_of(256, 240, B);
    frame[0] = A;                  // top-left pixel
    frame[256 * 240 - 1] = 0x41;   // bottom-right pixel, drawn as $01
    upload(frame.data(), 256, 240);
    present();

    struct probe {
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {128, 24, PALETTE[A]},  {130, 26, PALETTE[A]},  {131, 24, PALETTE[B]},
        {128, 27, PALETTE[B]},  {512, 384, PALETTE[B]}, {892, 740, PALETTE[B]},
        {893, 741, PALETTE[1]}, {895, 743, PALETTE[1]}, {127, 24, 0},
        {128, 23, 0},           {896, 743, 0},          {895, 744, 0},
    };
    for (const probe& p : probes)
        EXPECT_EQ(output_pixel(p.x, p.y), p.rgb) << "at (" << p.x << ", " << p.y << ")";
}

// A texture that cannot be locked keeps the picture it had; nothing else is disturbed.
TEST_F(VideoRenderer, LockFailureKeepsThePicture) {
    // A static texture of the right size cannot be locked.
    G.texture = SDL_CreateTexture(G.renderer, SDL_PIXELFORMAT_XRGB8888,
                                  SDL_TEXTUREACCESS_STATIC, 256, 240);
    ASSERT_NE(G.texture, nullptr) << SDL_GetError();
    G.texture_w = 256;
    G.texture_h = 240;
    std::vector<uint32_t> old(256 * 240, palette_pixel(X));
    ASSERT_TRUE(SDL_UpdateTexture(G.texture, nullptr, old.data(), 256 * 4));
    SDL_Texture* kept = G.texture;

    std::vector<uint8_t> frame = frame_of(256, 240, B);
    upload(frame.data(), 256, 240);
    present();
    EXPECT_EQ(G.texture, kept);
    EXPECT_EQ(output_pixel(512, 384), PALETTE[X]);
}

// A failed creation leaves no texture, present still draws the background, and the next
// upload tries again.
TEST_F(VideoRenderer, FailedCreationIsRetried) {
    std::vector<uint8_t> frame = frame_of(256, 240, A);
    upload(frame.data(), 256, 240);
    ASSERT_NE(G.texture, nullptr) << SDL_GetError();

    SDL_Renderer* renderer = G.renderer;
    G.renderer = nullptr;  // SDL_CreateTexture fails without a renderer
    ui_config.filter = 2;  // needs a new texture
    upload(frame.data(), 256, 240);
    EXPECT_EQ(G.texture, nullptr);
    EXPECT_EQ(G.texture_w, 0);
    EXPECT_EQ(G.texture_h, 0);

    G.renderer = renderer;
    present();
    EXPECT_EQ(output_pixel(512, 384), 0u);

    upload(frame.data(), 256, 240);
    ASSERT_NE(G.texture, nullptr) << SDL_GetError();
    EXPECT_EQ(G.texture_w, 768);
    EXPECT_EQ(G.texture_h, 720);
    present();
    EXPECT_EQ(output_pixel(512, 384), PALETTE[A]);
}
