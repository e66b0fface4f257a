// Helpers shared by the menu, ROM and background tests.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Points the data folder (XDG_DATA_HOME) and SDL's runtime folder (XDG_RUNTIME_DIR) at
// folders of this test run, before anything asks for them; returns XDG_DATA_HOME.
std::string use_private_folders();

// An iNES image whose PRG CRC-32 is the one the generated code was made from (the supported
// version): make_ines with four PRG bytes chosen to give that CRC.
std::vector<uint8_t> make_supported_rom(int prg_banks = 2, int chr_banks = 1, uint8_t flags6 = 0);
// The same change to any iNES image: PRG bytes $100-$103 (free filler in the fixtures).
std::vector<uint8_t> as_supported(std::vector<uint8_t> rom);

// Sets the 4 bytes at data[at..at+3] so that nes_crc32 over data gives crc.
void force_crc32(uint8_t* data, uint64_t length, uint64_t at, uint32_t crc);

// The folder under the build folder where the tests leave their screenshots.
std::string screenshot_dir();
// Writes what the renderer has drawn so far (before SDL_RenderPresent) as a PNG file in
// screenshot_dir(); returns its path, or "" on failure.
std::string save_screenshot_png(SDL_Renderer* renderer, const std::string& name);
// The same for a surface.
bool save_surface_png(SDL_Surface* surface, const std::string& path);

// A 256 x 240 frame of colour indices standing in for the game: a frame of a colourful
// public test ROM.
std::vector<uint8_t> stand_in_frame();
// The same in colour as a texture for the renderer, scaled without smoothing.
SDL_Texture* stand_in_texture(SDL_Renderer* renderer);

// The one window of a test program that draws the menu, made before its first test and
// closed after its last: SDL with video and gamepads, a w x h window and its renderer (in
// G.window and G.renderer, where the host's video output finds them) and the menu on it;
// then `ready`, for what the program adds. `before_menu` runs before the menu starts (the
// host's hooks that the menu's first reading of controls.ini calls). Register it at
// namespace scope:
//     const auto* const environment = menu_window_environment(1280, 720);
::testing::Environment* menu_window_environment(int w, int h, void (*ready)() = nullptr,
                                                void (*before_menu)() = nullptr);

// Puts a key event for the window of G.window into SDL's queue, as the keyboard would.
void push_key(SDL_Scancode sc, bool down);
