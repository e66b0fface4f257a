/*
 * Forges ROM images that pass as the supported version, supplies a still game picture, and runs
 * one shared window with the menu for a whole test program. The ROM path ends in force_crc32,
 * which solves for four PRG bytes once any trainer is in place. The picture starts as another
 * program's BMP, is turned back into colour indices, and is coloured again when a texture is
 * wanted. Window, renderer and gamepad live in the global G, so push_key needs the environment's
 * SetUp to have run first.
 */
#include "ui_support.h"

#include <filesystem>

#include "generated/recomp.h"
#include "host/host.h"
#include "host/palette.h"
#include "runtime/cart.h"
#include "test_support.h"
#include "ui/ui.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

std::string use_private_folders() {
    std::string runtime = temp_dir() + "/runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules ask for a runtime folder that only its owner can enter, hence mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string data = temp_dir() + "/xdg-data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    return data;
}

// CRC-32 is affine in the data for a fixed length: flipping a set of bits changes the CRC by
// the XOR of what each bit alone changes. Solving the 32 x 32 system over GF(2) gives the
// bits of the four bytes that reach any CRC.
void force_crc32(uint8_t* data, uint64_t length, uint64_t at, uint32_t crc) {
    // Clearing the four bytes first makes the result independent of what they held before.
    for (int i = 0; i < 4; i++) data[at + uint64_t(i)] = 0;
    const uint32_t base = nes_crc32(data, length);
    uint32_t effect[32];
    // Each pass flips one bit, records how the CRC moves, and flips it back, so the whole block is
    // hashed 33 times counting base.
    for (int b = 0; b < 32; b++) {
        data[at + uint64_t(b / 8)] ^= uint8_t(1 << (b % 8));
        effect[b] = nes_crc32(data, length) ^ base;
        data[at + uint64_t(b / 8)] ^= uint8_t(1 << (b % 8));
    }
    // Gaussian elimination: row b is effect[b], tracked with the set of bits that made it.
    uint32_t made_of[32];
    for (int b = 0; b < 32; b++) made_of[b] = 1u << b;
    // want is the CRC difference still to be produced; chosen collects the data bits to flip for
    // it.
    uint32_t want = crc ^ base, chosen = 0;
    for (int bit = 31, row = 0; bit >= 0; bit--) {
        int pivot = -1;
        for (int r = row; r < 32 && pivot < 0; r++)
            if (effect[r] >> bit & 1) pivot = r;
        if (pivot < 0) continue;
        std::swap(effect[row], effect[pivot]);
        std::swap(made_of[row], made_of[pivot]);
        // Clearing this bit from the other rows means later pivots cannot disturb a bit of want
        // that is already settled.
        for (int r = 0; r < 32; r++) {
            if (r != row && (effect[r] >> bit & 1)) {
                effect[r] ^= effect[row];
                made_of[r] ^= made_of[row];
            }
        }
        if (want >> bit & 1) {
            want ^= effect[row];
            chosen ^= made_of[row];
        }
        row++;
    }
    // Bit b of chosen is bit b % 8 of byte b / 8: b = 19 flips bit 3 of data[at + 2].
    for (int b = 0; b < 32; b++)
        if (chosen >> b & 1) data[at + uint64_t(b / 8)] ^= uint8_t(1 << (b % 8));
}

std::vector<uint8_t> as_supported(std::vector<uint8_t> rom) {
    // PRG starts at 16, or at 528 when flag 0x04 announces a 512-byte trainer. The image needs at
    // least one PRG bank, because the forged bytes lie inside it.
    const uint64_t prg = 16 + ((rom[6] & 0x04) ? 512 : 0);
    force_crc32(rom.data() + prg, uint64_t(rom[4]) * 16384, 0x100, nes_recomp_prg_crc32);
    return rom;
}

std::vector<uint8_t> make_supported_rom(int prg_banks, int chr_banks, uint8_t flags6) {
    std::vector<uint8_t> rom = make_ines(prg_banks, chr_banks, flags6);
    // This has to come before as_supported, which looks for PRG behind the trainer when the flag
    // is set.
    if (flags6 & 0x04) rom.insert(rom.begin() + 16, 512, uint8_t(0x55));  // the trainer
    return as_supported(rom);
}

std::string screenshot_dir() {
    std::string dir = UI_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

bool save_surface_png(SDL_Surface* surface, const std::string& path) {
    // The PNG writer is told 3 components, so pixels must be packed R, G, B; the pitch goes along
    // because surface rows may be padded.
    SDL_Surface* rgb = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGB24);
    if (!rgb) return false;
    bool ok = stbi_write_png(path.c_str(), rgb->w, rgb->h, 3, rgb->pixels, rgb->pitch) != 0;
    SDL_DestroySurface(rgb);
    return ok;
}

std::string save_screenshot_png(SDL_Renderer* renderer, const std::string& name) {
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    if (!shot) return "";
    std::string path = screenshot_dir() + "/" + name + ".png";
    bool ok = save_surface_png(shot, path);
    SDL_DestroySurface(shot);
    return ok ? path : "";
}

// The frame comes from the ROM runner's screenshot, so that no machine runs in the test's
// own process (a test that links the host gets the host's frame callback).
std::vector<uint8_t> stand_in_frame() {
    // Starts as all zeros and is returned that way on failure, so callers get 61440 entries in
    // either case.
    std::vector<uint8_t> frame(256 * 240);
    std::string bmp = temp_dir() + "/stand_in.bmp";
    std::string out, err;
    run_program({ROM_RUNNER, "--frames", "120", "--screenshot", bmp,
                 test_data_path("mapper/mmc1_a12.nes")},
                &out, &err);
    SDL_Surface* shot = SDL_LoadBMP(bmp.c_str());
    if (!shot || shot->w != 256 || shot->h != 240) {
        ADD_FAILURE() << "no stand-in frame: " << err;
        SDL_DestroySurface(shot);
        return frame;
    }
    // Back to colour indices: the first palette entry of each colour.
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 256; x++) {
            uint8_t r, g, b, a;
            SDL_ReadSurfacePixel(shot, x, y, &r, &g, &b, &a);
            uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            // If two entries share a colour the lower index wins, which still draws the same; a
            // colour not in the palette leaves index 0.
            for (uint8_t i = 0; i < 64; i++) {
                if ((PALETTE[i] & 0xFFFFFF) == rgb) {
                    frame[size_t(y * 256 + x)] = i;
                    break;
                }
            }
        }
    }
    SDL_DestroySurface(shot);
    return frame;
}

SDL_Texture* stand_in_texture(SDL_Renderer* renderer) {
    // Static, so the ROM runner is started once per process and later textures reuse its frame.
    static const std::vector<uint8_t> frame = stand_in_frame();
    std::vector<uint32_t> px(frame.size());
    for (size_t i = 0; i < px.size(); i++) px[i] = PALETTE[frame[i] & 0x3F];
    // The surface borrows px rather than copying it, so px must outlive it; the texture has its
    // own copy of the pixels.
    SDL_Surface* s = SDL_CreateSurfaceFrom(256, 240, SDL_PIXELFORMAT_XRGB8888, px.data(), 256 * 4);
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, s);
    SDL_DestroySurface(s);
    SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST);
    return t;
}

namespace {

struct MenuWindow : ::testing::Environment {
    int w, h;
    void (*ready)();
    void (*before_menu)();
    MenuWindow(int w_, int h_, void (*ready_)(), void (*before_menu_)())
        : w(w_), h(h_), ready(ready_), before_menu(before_menu_) {}
    void SetUp() override {
        // A failed ASSERT returns from SetUp at once, so no later step runs on a null window or
        // renderer.
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        G.window = SDL_CreateWindow("Velvet Comet", w, h, 0);
        ASSERT_NE(G.window, nullptr) << SDL_GetError();
        G.renderer = SDL_CreateRenderer(G.window, nullptr);
        ASSERT_NE(G.renderer, nullptr) << SDL_GetError();
        if (before_menu) before_menu();
        ASSERT_TRUE(ui_init(G.window, G.renderer));
        if (ready) ready();
    }
    void TearDown() override {
        // The menu goes first because it was started on this window and renderer; SDL_Quit comes
        // last, after everything made through SDL.
        ui_shutdown();
        if (G.gamepad) SDL_CloseGamepad(G.gamepad);
        G.gamepad = nullptr;
        SDL_DestroyRenderer(G.renderer);
        SDL_DestroyWindow(G.window);
        G.renderer = nullptr;
        G.window = nullptr;
        SDL_Quit();
    }
};

}  // namespace

::testing::Environment* menu_window_environment(int w, int h, void (*ready)(), void (*before_menu)()) {
    // GoogleTest takes ownership of the environment and deletes it, so callers must not.
    return ::testing::AddGlobalTestEnvironment(new MenuWindow(w, h, ready, before_menu));
}

void push_key(SDL_Scancode sc, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = SDL_GetWindowID(G.window);
    e.key.scancode = sc;
    // The key code follows from the current layout with no modifiers held. Pushing an event does
    // not change what SDL_GetKeyboardState reports.
    e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
    e.key.down = down;
    SDL_PushEvent(&e);
}
