// Proves the whole dependency chain links: SDL3, Dear ImGui with both SDL3 backends, stb.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <stb_image.h>

TEST(Dependencies, ImGuiContextWithSdl3BackendsLinks) {
    int v = SDL_GetVersion();
    EXPECT_EQ(v / 1000000, 3);
    EXPECT_GE((v / 1000) % 1000, 2);

    ImGuiContext* ctx = ImGui::CreateContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ImGui::GetVersion(), IMGUI_VERSION);
    // The backends need a window to start; taking their addresses proves they link.
    EXPECT_NE(reinterpret_cast<void*>(&ImGui_ImplSDL3_InitForSDLRenderer), nullptr);
    EXPECT_NE(reinterpret_cast<void*>(&ImGui_ImplSDLRenderer3_RenderDrawData), nullptr);
    ImGui::DestroyContext(ctx);
}

TEST(Dependencies, StbImageRejectsGarbage) {
    const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int w, h, n;
    EXPECT_EQ(stbi_load_from_memory(junk, sizeof junk, &w, &h, &n, 4), nullptr);
}
