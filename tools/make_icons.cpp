// Cuts the program's icons out of the built-in background picture and writes them as RGBA
// PNG files, one per size of the desktop's icon theme:
//
//   make_icons assets/night_city.png OUTDIR      writes OUTDIR/velvet-comet-SIZE.png
//                                                and OUTDIR/velvet-comet.ico
//
// The .ico holds every size as a PNG image (which Windows has read since Vista), for the
// Windows program's icon in Explorer and on the taskbar.
//
// Each icon is a square of the picture around the moon and the stepped tower under it,
// with rounded corners. The picture is pixel art, so a square is only ever scaled by a
// whole factor: enlarged by repeating pixels, reduced by averaging blocks. The small sizes
// cut closer around the moon, which would otherwise shrink to a few pixels.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// ---- data ---------------------------------------------------------------------------

// A square of the picture (left, top, side) and the icon size it becomes; side and size
// are whole multiples of each other.
struct icon_cut {
    int size;
    int left, top, side;
};

const icon_cut CUTS[] = {
    {256, 410, 38, 128}, {128, 410, 38, 128}, {64, 410, 38, 128},
    {48, 420, 26, 96},   {32, 436, 28, 64},   {16, 436, 28, 64},
};

// Corner radius as a share of the icon's side.
constexpr float CORNER = 0.14f;

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// ---- the icon -----------------------------------------------------------------------

// How much of pixel (x, y) of a size x size square lies inside its rounded outline,
// 0..1, from 4 x 4 samples.
float coverage(int x, int y, int size) {
    const float r = CORNER * float(size);
    int inside = 0;
    for (int sy = 0; sy < 4; sy++) {
        for (int sx = 0; sx < 4; sx++) {
            float px = float(x) + (float(sx) + 0.5f) / 4.0f;
            float py = float(y) + (float(sy) + 0.5f) / 4.0f;
            // Distance beyond the inner square whose corners are the arcs' centres.
            float dx = std::fmax(std::fmax(r - px, px - (float(size) - r)), 0.0f);
            float dy = std::fmax(std::fmax(r - py, py - (float(size) - r)), 0.0f);
            if (dx * dx + dy * dy <= r * r) inside++;
        }
    }
    return float(inside) / 16.0f;
}

std::vector<uint8_t> cut_icon(const picture& pic, const icon_cut& c) {
    std::vector<uint8_t> out(size_t(c.size) * size_t(c.size) * 4);
    const bool enlarge = c.size >= c.side;
    const int factor = enlarge ? c.size / c.side : c.side / c.size;
    for (int y = 0; y < c.size; y++) {
        for (int x = 0; x < c.size; x++) {
            int sum[3] = {0, 0, 0}, n = 0;
            int x0 = enlarge ? x / factor : x * factor, y0 = enlarge ? y / factor : y * factor;
            int block = enlarge ? 1 : factor;
            for (int by = 0; by < block; by++) {
                for (int bx = 0; bx < block; bx++) {
                    const uint8_t* p =
                        &pic.rgb[(size_t(c.top + y0 + by) * size_t(pic.w) + size_t(c.left + x0 + bx)) * 3];
                    for (int k = 0; k < 3; k++) sum[k] += p[k];
                    n++;
                }
            }
            uint8_t* o = &out[(size_t(y) * size_t(c.size) + size_t(x)) * 4];
            for (int k = 0; k < 3; k++) o[k] = uint8_t((sum[k] + n / 2) / n);
            o[3] = uint8_t(std::lround(coverage(x, y, c.size) * 255.0f));
        }
    }
    return out;
}

// ---- the .ico file ----------------------------------------------------------------------

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

struct ico_image {
    int size;
    std::vector<uint8_t> png;
};

// The icon directory (reserved 0, type 1, the count), one 16-byte entry per image (a side
// of 256 is written as 0; 32 bits per pixel; the PNG's length and where it starts), then
// the PNG files one after the other. All numbers little-endian.
std::vector<uint8_t> ico_file(const std::vector<ico_image>& images) {
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, unsigned(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const ico_image& im : images) {
        out.push_back(uint8_t(im.size >= 256 ? 0 : im.size));
        out.push_back(uint8_t(im.size >= 256 ? 0 : im.size));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // colour planes
        put16(out, 32);  // bits per pixel
        put32(out, uint32_t(im.png.size()));
        put32(out, offset);
        offset += uint32_t(im.png.size());
    }
    for (const ico_image& im : images) out.insert(out.end(), im.png.begin(), im.png.end());
    return out;
}

bool cut_fits(const picture& pic, const icon_cut& c) {
    bool whole = c.size >= c.side ? c.size % c.side == 0 : c.side % c.size == 0;
    return whole && c.left >= 0 && c.top >= 0 && c.left + c.side <= pic.w && c.top + c.side <= pic.h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons PICTURE.png OUTDIR\n");
        return 2;
    }
    picture pic;
    int channels = 0;
    uint8_t* data = stbi_load(argv[1], &pic.w, &pic.h, &channels, 3);
    if (!data) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    pic.rgb.assign(data, data + size_t(pic.w) * size_t(pic.h) * 3);
    stbi_image_free(data);

    std::vector<ico_image> images;
    for (const icon_cut& c : CUTS) {
        if (!cut_fits(pic, c)) {
            std::fprintf(stderr, "the %d-pixel icon's square does not fit %s\n", c.size, argv[1]);
            return 1;
        }
        std::string path = std::string(argv[2]) + "/velvet-comet-" + std::to_string(c.size) + ".png";
        std::vector<uint8_t> icon = cut_icon(pic, c);
        ico_image image{c.size, {}};
        if (!stbi_write_png(path.c_str(), c.size, c.size, 4, icon.data(), c.size * 4) ||
            !stbi_write_png_to_func(append_bytes, &image.png, c.size, c.size, 4, icon.data(), c.size * 4)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        images.push_back(std::move(image));
    }
    const std::string ico_path = std::string(argv[2]) + "/velvet-comet.ico";
    const std::vector<uint8_t> ico = ico_file(images);
    FILE* f = std::fopen(ico_path.c_str(), "wb");
    const bool written = f && std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    if (!f || std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", ico_path.c_str());
        return 1;
    }
    return 0;
}
