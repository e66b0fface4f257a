// The dependency chain as built: SDL3 of the 3.2 series or later, Dear ImGui of the
// headers it was compiled with, stb_image. (The SDL3 backends of Dear ImGui link into
// the program itself, whose build fails without them.)
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

TEST(Dependencies, ImGuiContextWithSdl3BackendsLinks) {
    int v = SDL_GetVersion();
    EXPECT_EQ(v / 1000000, 3);
    EXPECT_GE((v / 1000) % 1000, 2);

    ImGuiContext* ctx = ImGui::CreateContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ImGui::GetVersion(), IMGUI_VERSION);
    ImGui::DestroyContext(ctx);
}

TEST(Dependencies, StbImageRejectsGarbage) {
    const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int w, h, n;
    EXPECT_EQ(stbi_load_from_memory(junk, sizeof junk, &w, &h, &n, 4), nullptr);
}
