// Waits until the screen of the X server in $DISPLAY shows a frame of the game: the
// 256 x 240 BMP that a headless run saved, drawn as the program draws it in a window that
// covers the screen (as large as fits, centred). The Windows check runs the program under
// wine and asks this whether its picture reached the screen.
//
//   screen_shows FRAME.bmp SECONDS
//
// Exit status 0 once every NES pixel shows its colour, 1 when SECONDS pass first (with the
// count of pixels that differ in the last look), 2 for bad arguments or no X server.
// Each NES pixel is read at the screen pixel holding its centre, which a nearest-pixel
// scaling fills with exactly its colour.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/video.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The frame's pixels as 0xRRGGBB, row by row.
bool load_frame(const char* path, std::vector<uint32_t>* out) {
    SDL_Surface* bmp = SDL_LoadBMP(path);
    if (!bmp) {
        std::fprintf(stderr, "screen_shows: %s: %s\n", path, SDL_GetError());
        return false;
    }
    bool ok = bmp->w == 256 && bmp->h == 240;
    for (int y = 0; ok && y < 240; y++) {
        for (int x = 0; x < 256; x++) {
            Uint8 r, g, b, a;
            SDL_ReadSurfacePixel(bmp, x, y, &r, &g, &b, &a);
            out->push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
        }
    }
    if (!ok) std::fprintf(stderr, "screen_shows: %s is not 256 x 240\n", path);
    SDL_DestroySurface(bmp);
    return ok;
}

// NES pixels whose centre on the screen shows another colour (all of them when the screen
// cannot be read).
int mismatches(Display* display, const std::vector<uint32_t>& frame) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 256 * 240;
    SDL_FRect r = picture_rect(attributes.width, attributes.height, false);
    float scale = r.w / 256.0f;
    int bad = 0;
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 256; x++) {
            int sx = int(r.x + (float(x) + 0.5f) * scale), sy = int(r.y + (float(y) + 0.5f) * scale);
            uint32_t shown = uint32_t(XGetPixel(image, sx, sy)) & 0xFFFFFF;
            if (shown != frame[size_t(y * 256 + x)]) bad++;
        }
    }
    XDestroyImage(image);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: screen_shows FRAME.bmp SECONDS\n", stderr);
        return 2;
    }
    std::vector<uint32_t> frame;
    if (!load_frame(argv[1], &frame)) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("screen_shows: cannot open the X display\n", stderr);
        return 2;
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    int bad;
    while ((bad = mismatches(display, frame)) != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XCloseDisplay(display);
    if (bad == 0) return 0;
    std::fprintf(stderr, "screen_shows: %d of the frame's %d pixels differ on the screen\n", bad, 256 * 240);
    return 1;
}
