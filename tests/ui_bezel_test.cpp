// The background: the generated pattern, the placement arithmetic, and bezel_draw itself on
// SDL's software renderer (no window needed). Leaves a screenshot of each background.
#include <SDL3/SDL.h>
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/bezel.h"
#include "ui/rom.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

const std::string data_home = use_private_folders();

uint32_t rgb_of(uint32_t argb) { return argb & 0xFFFFFF; }
int channel(uint32_t rgb, int shift) { return int(rgb >> shift & 0xFF); }

std::vector<uint32_t> pattern(const pattern_triangle* t, int nt, const pattern_disc* d, int nd) {
    std::vector<uint32_t> px(PATTERN_SIZE * PATTERN_SIZE);
    render_pattern(px.data(), t, nt, d, nd);
    return px;
}

// A software renderer drawing into a surface of the given size.
struct canvas {
    SDL_Surface* surface;
    SDL_Renderer* renderer;
    canvas(int w, int h) {
        surface = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~canvas() {
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(surface);
    }
    uint32_t at(int x, int y) const {
        return rgb_of(static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x]);
    }
    void draw(int bezel, int fit, const SDL_FRect& picture) {
        bezel_draw(renderer, bezel, fit, &picture, surface->w, surface->h);
        SDL_RenderPresent(renderer);
    }
};

// The game picture on a 1920 x 1080 output: 1152 x 1080, centred.
const SDL_FRect PICTURE_1080 = {384, 0, 1152, 1080};

// Each channel within tolerance of the expected colour.
::testing::AssertionResult near_colour(uint32_t got, uint32_t want, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(channel(got, shift) - channel(want, shift)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got " << got << ", want " << want;
    return ::testing::AssertionSuccess();
}

uint32_t scaled(uint32_t rgb, int brightness) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) out |= uint32_t(channel(rgb, shift) * brightness / 255) << shift;
    return out;
}

// A one-colour picture file in the data folder.
void write_custom(const std::string& name, int w, int h, uint32_t rgb) {
    SDL_Surface* s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
    SDL_FillSurfaceRect(s, nullptr, rgb);
    ASSERT_TRUE(save_surface_png(s, std::string(app_data_dir()) + name));
    SDL_DestroySurface(s);
}

void remove_customs() {
    for (const char* name : {"bezel.png", "bezel.jpg", "bezel.jpeg"})
        fs::remove_all(std::string(app_data_dir()) + name);
    bezel_reload_custom();
}

}  // namespace

// ---- the pattern --------------------------------------------------------------------

TEST(BezelPattern, StripesAndShapes) {
    std::vector<uint32_t> px(PATTERN_SIZE * PATTERN_SIZE);
    make_pattern(px.data());
    struct {
        int row, col;
        uint32_t rgb;
    } cases[] = {
        {0, 0, 0x14103E},     // stripe value 0
        {20, 0, 0x1C1A5C},    // stripe value 20
        {0, 10, 0x14103E},    // (r + c) mod 32 = 10
        {0, 11, 0x1C1A5C},    // = 11
        {0, 16, 0x1C1A5C},    // bit 4 of c set: (r - c) mod 32 = 16
        {0, 28, 0x14103E},    // (0 - 28) mod 32 = 4
        {52, 48, 0xF8B800},   // the middle of disc 0: gold
        {52, 79, 0xFFFFFF},   // 31.5 from its centre: on the white rim
        {214, 232, 0x7A3CF0}, // inside triangle 3
        {120, 36, 0x22E8D8},  // inside triangle 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(rgb_of(px[c.row * PATTERN_SIZE + c.col]), c.rgb) << c.row << "," << c.col;
    for (uint32_t p : px) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST(BezelPattern, TileWrapsWithoutSeams) {
    // Shapes that cross the tile's edges continue on the opposite edges.
    const pattern_disc disc[] = {{250, 128, 20, 17}};
    const pattern_triangle tri[] = {{{100, 140, 120}, {-20, -20, 30}, 0xF020C8}};
    std::vector<uint32_t> px = pattern(tri, 1, disc, 1);
    EXPECT_EQ(rgb_of(px[128 * 256 + 250]), 0xF8B800u);
    EXPECT_EQ(rgb_of(px[128 * 256 + 5]), 0xF8B800u);   // 11.5 pixels right of the centre
    EXPECT_EQ(rgb_of(px[0 * 256 + 120]), 0xF020C8u);
    EXPECT_EQ(rgb_of(px[250 * 256 + 120]), 0xF020C8u); // the part above the top edge

    // A shape moved by a whole tile (staying within the eight neighbours) draws the same tile.
    for (auto [dx, dy] : {std::pair{-256.0f, 0.0f}, {0.0f, 256.0f}, {-256.0f, 256.0f}}) {
        pattern_disc d = disc[0];
        pattern_triangle t = tri[0];
        d.cx += dx;
        d.cy += dy;
        for (int i = 0; i < 3; i++) {
            t.x[i] += dx;
            t.y[i] += dy;
        }
        std::vector<uint32_t> moved = pattern(&t, 1, &d, 1);
        int worst = 0;  // the copies' coordinates round differently by at most a step
        for (size_t i = 0; i < px.size(); i++)
            for (int shift : {16, 8, 0})
                worst = std::max(worst, std::abs(channel(moved[i], shift) - channel(px[i], shift)));
        EXPECT_LE(worst, 1) << dx << "," << dy;
    }
}

// ---- placement ----------------------------------------------------------------------

TEST(BezelPlacement, NightCity) {
    // 1920 x 1080 with the picture at x = 384: scale max(1920/550, 1080/367) x 1.15.
    bezel_layout l = bezel_place_city(550, 367, 384, 1920, 1080);
    float s = 1080.0f / 367.0f * 1.15f;
    EXPECT_NEAR(s, 3.3842f, 1e-3);  // the height decides on 16:9
    s = std::max(1920.0f / 550.0f, 1080.0f / 367.0f) * 1.15f;
    EXPECT_NEAR(l.w, 550 * s, 0.01);
    EXPECT_NEAR(l.w, 2208.0, 0.5);
    EXPECT_NEAR(l.h, 367 * s, 0.01);
    EXPECT_EQ(l.y, 0);
    EXPECT_NEAR(l.x, -85.0, 0.5);
    EXPECT_NEAR(l.x + 69 * s, 192.0, 0.01);  // column 69 in the middle of the left space
    EXPECT_FALSE(l.repeat);

    // Held so that the picture always covers the output's width.
    EXPECT_EQ(bezel_place_city(550, 367, 1000, 1920, 1080).x, 0);      // would be above 0
    EXPECT_NEAR(bezel_place_city(550, 367, -2000, 1920, 1080).x, 1920 - 2208.0, 0.5);
}

TEST(BezelPlacement, CustomFits) {
    struct {
        const char* name;
        float tw, th;
        int fit;
        bezel_layout want;
    } cases[] = {
        // Auto: a square picture on a wide output repeats, one tile centred.
        {"auto square", 1000, 1000, FIT_AUTO, {-660, 0, 1080, 1080, true}},
        // Auto: a picture wider than the output fills, cropped equally left and right.
        {"auto wide", 3000, 1000, FIT_AUTO, {-660, 0, 3240, 1080, false}},
        {"fill square", 1000, 1000, FIT_FILL, {0, -420, 1920, 1920, false}},
        {"fill by any other value", 1000, 1000, 7, {0, -420, 1920, 1920, false}},
        {"repeat wide", 3000, 1000, FIT_REPEAT, {-660, 0, 3240, 1080, true}},
        {"same shape", 1920, 1080, FIT_AUTO, {0, 0, 1920, 1080, false}},
    };
    for (const auto& c : cases) {
        bezel_layout l = bezel_place_custom(c.tw, c.th, c.fit, 1920, 1080);
        EXPECT_NEAR(l.x, c.want.x, 0.01) << c.name;
        EXPECT_NEAR(l.y, c.want.y, 0.01) << c.name;
        EXPECT_NEAR(l.w, c.want.w, 0.01) << c.name;
        EXPECT_NEAR(l.h, c.want.h, 0.01) << c.name;
        EXPECT_EQ(l.repeat, c.want.repeat) << c.name;
    }
    // The square's tiles: -660, 420 (the middle one, centred) and 1500.
    bezel_layout l = bezel_place_custom(1000, 1000, FIT_AUTO, 1920, 1080);
    EXPECT_NEAR(l.x + l.w + l.w / 2, 960.0, 0.01);
}

// ---- drawing ------------------------------------------------------------------------

TEST(BezelDraw, BlackBarsAreBlackWithoutShadow) {
    canvas c(640, 360);
    c.draw(BEZEL_PATTERN, 0, {200, 0, 240, 360});  // something else first
    c.draw(BEZEL_BLACK, 0, {200, 0, 240, 360});
    for (int y = 0; y < 360; y += 7)
        for (int x = 0; x < 640; x += 3) ASSERT_EQ(c.at(x, y), 0u) << x << "," << y;
}

TEST(BezelDraw, ShadowRingsDarkenTheTwelvePixelsOutsideThePicture) {
    remove_customs();
    write_custom("bezel.png", 64, 64, 0xC8C8C8);
    canvas c(640, 360);
    const SDL_FRect picture = {200, 40, 240, 280};
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    const uint32_t lit = scaled(0xC8C8C8, 170);  // the custom picture's brightness
    EXPECT_TRUE(near_colour(c.at(100, 180), lit, 1));
    for (int i = 1; i <= 12; i++) {
        // Black at alpha 110 / i over the picture colour, left of and above the picture.
        uint32_t want = scaled(lit, 255 - 110 / i);
        EXPECT_TRUE(near_colour(c.at(200 - i, 180), want, 2)) << "ring " << i;
        EXPECT_TRUE(near_colour(c.at(320, 40 - i), want, 2)) << "ring " << i;
    }
    EXPECT_TRUE(near_colour(c.at(200 - 13, 180), lit, 1));
    remove_customs();
}

TEST(BezelDraw, PatternTilesAtTheOutputHeight) {
    remove_customs();
    canvas c(1024, 768);  // one 256-pixel tile per 256 pixels
    c.draw(BEZEL_PATTERN, 0, {1000, 0, 10, 10});
    std::vector<uint32_t> px(PATTERN_SIZE * PATTERN_SIZE);
    make_pattern(px.data());
    for (auto [x, y] : {std::pair{48, 52}, {48 + 256, 52 + 512}, {120, 30}, {700, 100}}) {
        uint32_t want = scaled(rgb_of(px[(y % 256) * 256 + x % 256]), 150);
        EXPECT_TRUE(near_colour(c.at(x, y), want, 2)) << x << "," << y;
    }
    // Background 1 without a file, and unknown values, draw the pattern too.
    for (int bezel : {int(BEZEL_CUSTOM), int(BEZEL_COUNT), BEZEL_COUNT + 3, -1}) {
        c.draw(bezel, 0, {1000, 0, 10, 10});
        EXPECT_TRUE(near_colour(c.at(48, 52), scaled(0xF8B800, 150), 2)) << bezel;
    }
}

TEST(BezelDraw, NightCityIsTheEmbeddedPictureScaledWithoutSmoothing) {
    int tw, th, n;
    stbi_uc* city = stbi_load_from_memory(night_city_png, night_city_png_len, &tw, &th, &n, 3);
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(tw, 550);
    EXPECT_EQ(th, 367);

    canvas c(1920, 1080);
    c.draw(BEZEL_NIGHT_CITY, 0, PICTURE_1080);
    bezel_layout l = bezel_place_city(550, 367, PICTURE_1080.x, 1920, 1080);
    float s = l.w / 550;
    for (auto [x, y] : {std::pair{5, 5}, {150, 400}, {300, 1000}, {1700, 200}, {1910, 700}}) {
        // The texture pixel under the centre of the output pixel.
        int u = int((float(x) + 0.5f - l.x) / s), v = int((float(y) + 0.5f) / s);
        const stbi_uc* p = city + (v * tw + u) * 3;
        uint32_t want = scaled(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], 200);
        EXPECT_TRUE(near_colour(c.at(x, y), want, 1)) << x << "," << y;
    }
    stbi_image_free(city);
}

TEST(BezelCustom, FileChoiceAndReload) {
    remove_customs();
    canvas c(320, 180);
    const SDL_FRect picture = {100, 0, 120, 180};
    EXPECT_FALSE(bezel_custom_available());

    // No file: the pattern. Adding one is seen only after a reload.
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    const uint32_t pattern_pixel = c.at(5, 5);
    write_custom("bezel.jpg", 16, 16, 0x0000FF);
    EXPECT_TRUE(bezel_custom_available());
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    EXPECT_EQ(c.at(5, 5), pattern_pixel);
    bezel_reload_custom();
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    EXPECT_TRUE(near_colour(c.at(5, 5), scaled(0x0000FF, 170), 1));

    // bezel.png wins over bezel.jpg; a folder of that name does not count.
    write_custom("bezel.png", 16, 16, 0xFF0000);
    bezel_reload_custom();
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    EXPECT_TRUE(near_colour(c.at(5, 5), scaled(0xFF0000, 170), 1));
    fs::remove(std::string(app_data_dir()) + "bezel.png");
    fs::create_directory(std::string(app_data_dir()) + "bezel.png");
    bezel_reload_custom();
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    EXPECT_TRUE(near_colour(c.at(5, 5), scaled(0x0000FF, 170), 1));

    // A file that is not a picture: the pattern.
    fs::remove_all(std::string(app_data_dir()) + "bezel.png");
    write_temp_text("junk", "not a picture");
    fs::copy_file(temp_dir() + "/junk", std::string(app_data_dir()) + "bezel.png");
    bezel_reload_custom();
    c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
    EXPECT_EQ(c.at(5, 5), pattern_pixel);
    // The menu then shows its notice, until "Reload" looks again.
    EXPECT_FALSE(bezel_custom_available());
    bezel_reload_custom();
    EXPECT_TRUE(bezel_custom_available());
    remove_customs();
}

// A PNG file's header: the signature and an IHDR chunk of an 8-bit grey picture of the
// given size, then IEND, without pixels (checksums are not read).
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
    const uint8_t rest[] = {8, 0, 0, 0, 0, 0, 0, 0, 0,  // depth, grey, ..., checksum
                            0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    b.insert(b.end(), rest, rest + sizeof rest);
    return b;
}

// A picture larger than 8192 pixels on a side is refused from its header, before it is
// decoded (a small file can claim 20000 x 20000 and take gigabytes): the pattern, a line in
// the log, and the menu's notice instead of the fit choices.
TEST(BezelCustom, APictureLargerThan8192OnASideIsRefusedBeforeDecoding) {
    struct size_case {
        int w, h;
        bool header_only;
        bool shown;
    } cases[] = {
        {8192, 1, false, true}, {8193, 1, false, false}, {1, 8193, false, false}, {20000, 20000, true, false},
    };
    // One line of output: the 8192 x 1 picture is drawn unscaled.
    canvas c(320, 1);
    const SDL_FRect picture = {100, 0, 120, 1};
    remove_customs();
    c.draw(BEZEL_PATTERN, FIT_FILL, picture);
    const uint32_t pattern_pixel = c.at(5, 0);
    const std::string path = std::string(app_data_dir()) + "bezel.png";
    for (const size_case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h));
        remove_customs();
        if (k.header_only) {
            fs::copy_file(write_temp_file("header.png", png_header_only(uint32_t(k.w), uint32_t(k.h))), path);
        } else {
            write_custom("bezel.png", k.w, k.h, 0x00FF00);
        }
        testing::internal::CaptureStderr();
        c.draw(BEZEL_CUSTOM, FIT_FILL, picture);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bezel_custom_available(), k.shown);
        if (k.shown) {
            EXPECT_TRUE(near_colour(c.at(5, 0), scaled(0x00FF00, 170), 1));
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(c.at(5, 0), pattern_pixel);
            EXPECT_EQ(log, "warning: " + path + " is " + std::to_string(k.w) + " x " + std::to_string(k.h) +
                               " pixels; pictures up to 8192 on a side are shown\n");
        }
    }
    remove_customs();
}

TEST(BezelNightCity, TheEmbeddedPictureIsWhatItsGeneratorDraws) {
    std::string generated = temp_dir() + "/generated_city.png";
    std::string out, err;
    ASSERT_EQ(run_program({MAKE_NIGHT_CITY, generated}, &out, &err), 0) << err;
    int w1, h1, n1, w2, h2, n2;
    stbi_uc* drawn = stbi_load(generated.c_str(), &w1, &h1, &n1, 3);
    stbi_uc* embedded = stbi_load_from_memory(night_city_png, night_city_png_len, &w2, &h2, &n2, 3);
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(n2, 3);  // 8-bit RGB
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    EXPECT_EQ(std::memcmp(drawn, embedded, size_t(w1) * size_t(h1) * 3), 0)
        << "assets/night_city.png differs from what tools/make_night_city.cpp draws";
    stbi_image_free(drawn);
    stbi_image_free(embedded);
}

// ---- screenshots --------------------------------------------------------------------

namespace {

// A 900 x 600 poster for the custom background: a sunset over hills.
void write_poster(const std::string& name) {
    const int w = 900, h = 600;
    SDL_Surface* s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
    auto* px = static_cast<uint32_t*>(s->pixels);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float t = float(y) / float(h);
            int r = int(40 + 200 * t), g = int(20 + 80 * t * t), b = int(90 - 40 * t);
            float dx = float(x - w / 5), dy = float(y - 330);
            if (dx * dx + dy * dy < 150.0f * 150.0f && (y < 300 || (y / 12) % 2 == 0)) {
                r = 255;
                g = 200 - (y - 180) / 2;
                b = 60;
            }
            float hill = 430 + 40 * std::sin(float(x) / 70.0f) + 20 * std::sin(float(x) / 23.0f);
            if (float(y) > hill) r = 30, g = 12, b = 50;
            px[y * s->pitch / 4 + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    ASSERT_TRUE(save_surface_png(s, std::string(app_data_dir()) + name));
    SDL_DestroySurface(s);
}

}  // namespace

// Each background at 1920 x 1080 around a stand-in game picture, left in the build folder
// as PNG files to look at.
TEST(BezelScreenshots, EachBackground) {
    remove_customs();
    write_poster("bezel.png");
    struct {
        const char* name;
        int bezel, fit;
    } shots[] = {
        {"background_night_city", BEZEL_NIGHT_CITY, FIT_AUTO},
        {"background_pattern", BEZEL_PATTERN, FIT_AUTO},
        {"background_custom_fill", BEZEL_CUSTOM, FIT_FILL},
        {"background_custom_repeat", BEZEL_CUSTOM, FIT_AUTO},  // 3:2 on 16:9 repeats
        {"background_black_bars", BEZEL_BLACK, FIT_AUTO},
    };
    canvas c(1920, 1080);
    SDL_Texture* game = stand_in_texture(c.renderer);
    ASSERT_NE(game, nullptr) << SDL_GetError();
    for (const auto& s : shots) {
        bezel_reload_custom();
        bezel_draw(c.renderer, s.bezel, s.fit, &PICTURE_1080, 1920, 1080);
        SDL_RenderTexture(c.renderer, game, nullptr, &PICTURE_1080);
        SDL_RenderPresent(c.renderer);
        EXPECT_TRUE(save_surface_png(c.surface, screenshot_dir() + "/" + s.name + ".png")) << s.name;
    }
    SDL_DestroyTexture(game);
    remove_customs();
}
