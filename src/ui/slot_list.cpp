// The menu's save-state slots with their pictures.
//
// The slot files are looked at every menu frame (a path query each); what they hold is read
// only when a file's size or time changed: the header's ROM, and the preview with the check
// that it belongs to the slot file as it is now (which reads that file once).
#include "slot_list.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "display_page.h"
#include "runtime/cart.h"
#include "save_file.h"
#include "settings.h"
#include "slot_preview.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

// The save-state file's first bytes: its magic, then the PRG CRC-32 of its ROM.
static const uint8_t STATE_MAGIC[8] = {'N', 'E', 'S', 'R', 'T', 'S', 'V', '1'};
constexpr size_t STATE_HEADER_SIZE = 12;

// A file as last seen: whether it was there, its size and time.
struct file_seen {
    bool there;
    uint64_t size;
    SDL_Time modified;

    bool operator==(const file_seen&) const = default;
};

struct slot_cache {
    bool looked;               // read at least once
    file_seen state, preview;  // as they were when last read
    slot_view view;
    SDL_Texture* texture;      // made once, on the first picture; holds the last one read
    SDL_Renderer* renderer;    // the renderer it belongs to
    bool texture_current;      // it holds the slot's picture as read
};

static slot_cache g_slots[SLOT_COUNT];
static slot_preview g_read;  // the preview being read, one at a time (46 KiB)

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};

// ---- reading ------------------------------------------------------------------------

bool state_file_rom(const char* path, uint32_t* crc) {
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info) || info.type != SDL_PATHTYPE_FILE) return false;
    FILE* f = open_regular_file(path, "rb");
    if (!f) return false;
    uint8_t header[STATE_HEADER_SIZE];
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    if (!whole || std::memcmp(header, STATE_MAGIC, sizeof STATE_MAGIC) != 0) return false;
    *crc = uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 |
           uint32_t(header[11]) << 24;
    return true;
}

static file_seen look_at(const char* path) {
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info) || info.type != SDL_PATHTYPE_FILE) return {false, 0, 0};
    return {true, info.size, info.modify_time};
}

// The picture just read into the slot's texture (made the first time), where there is a
// renderer to make it with.
static void fill_texture(slot_cache& c, const slot_preview& picture) {
    SDL_Renderer* renderer = ui_renderer();
    c.texture_current = false;
    if (!renderer) return;
    if (c.texture && c.renderer != renderer) c.texture = nullptr;  // that renderer is gone
    if (!c.texture) {
        c.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC,
                                      PREVIEW_W, PREVIEW_H);
        c.renderer = renderer;
        if (!c.texture) return;
        SDL_SetTextureScaleMode(c.texture, SDL_SCALEMODE_LINEAR);
    }
    c.texture_current = SDL_UpdateTexture(c.texture, nullptr, picture.rgb, PREVIEW_W * 3);
}

// Reads slot n again when its files changed.
static void refresh(int n) {
    slot_cache& c = g_slots[n - 1];
    char state[1200], preview[1200];
    const int length = ui_state_path(n, state, sizeof state);
    const bool named = length > 0 && size_t(length) < sizeof state &&
                       slot_preview_path(state, preview, sizeof preview);
    const file_seen s = named ? look_at(state) : file_seen{};
    const file_seen p = named && s.there ? look_at(preview) : file_seen{};
    if (c.looked && s == c.state && p == c.preview) return;
    c.looked = true;
    c.state = s;
    c.preview = p;
    c.view = {};
    c.texture_current = false;
    c.view.exists = s.there;
    if (!s.there) return;
    c.view.is_state = state_file_rom(state, &c.view.rom_crc32);
    c.view.has_picture = p.there && slot_preview_read(preview, &g_read) && slot_preview_matches(g_read, state);
    if (c.view.has_picture) fill_texture(c, g_read);
}

const slot_view& slot_list_view(int slot) {
    refresh(slot);
    slot_cache& c = g_slots[slot - 1];
    // The ROM in use can change (another one chosen from the menu) while the files stay.
    c.view.other_rom = c.view.is_state && c.view.rom_crc32 != nes_cart_state.prg_crc32;
    return c.view;
}

static SDL_Texture* current_texture(int n) {
    const slot_cache& c = g_slots[n - 1];
    return c.view.has_picture && c.texture_current && c.renderer == ui_renderer() ? c.texture : nullptr;
}

SDL_Texture* slot_list_texture(int slot) {
    slot_list_view(slot);
    return current_texture(slot);
}

// ---- drawing ------------------------------------------------------------------------

// The picture, or an empty frame where there is none; a click chooses the slot.
static void draw_picture(int n, const slot_view& v, ImVec2 size) {
    SDL_Texture* texture = current_texture(n);
    if (texture) {
        const ImVec4 tint = v.other_rom ? ImVec4(0.55f, 0.55f, 0.55f, 1.0f) : ImVec4(1, 1, 1, 1);
        ImGui::ImageWithBg(ImTextureRef(ImTextureID(uintptr_t(texture))), size, ImVec2(0, 0),
                           ImVec2(1, 1), ImVec4(0, 0, 0, 0), tint);
    } else {
        ImGui::Dummy(size);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(a, b, IM_COL32(255, 255, 255, 12));
        draw->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border));
    }
    if (ImGui::IsItemClicked()) ui_config.state_slot = n;
}

// Over the picture or the slot's button (also when the keyboard or the pad is there): the
// picture at its full size, with what the slot holds.
static void slot_tooltip(int n, const slot_view& v, const char* label) {
    if (!v.exists || !ImGui::BeginItemTooltip()) return;  // an empty slot: its label says it all
    SDL_Texture* texture = current_texture(n);
    const float k = 1.5f * ImGui::GetFontSize() / 13.0f;  // 1.5 times the stored picture at scale 1
    if (texture) ImGui::Image(ImTextureRef(ImTextureID(uintptr_t(texture))), ImVec2(PREVIEW_W * k, PREVIEW_H * k));
    ImGui::TextUnformatted(label);
    if (v.other_rom) {
        ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
        ImGui::TextUnformatted("Saved with another ROM: it loads only with that one.");
        ImGui::PopStyleColor();
    } else if (v.exists && !v.is_state) {
        ImGui::TextUnformatted("This file is no save state of this game.");
    } else if (v.exists && !texture) {
        ImGui::TextUnformatted("No picture: saved by an earlier version, or by something else.");
    }
    ImGui::EndTooltip();
}

void slot_list_draw() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Two rows of widgets high, in the picture's shape.
    const float h = ImGui::GetFrameHeightWithSpacing() + ImGui::GetFrameHeight();
    const ImVec2 size(h * 256.0f / 240.0f, h);
    for (int n = 1; n <= SLOT_COUNT; n++) {
        const slot_view& v = slot_list_view(n);
        char label[96];
        ui_slot_label(n, label, sizeof label);
        const char* mark = v.other_rom ? "saved with another ROM" : "";
        if (n > 1) {
            const float width = size.x + style.ItemSpacing.x + ImGui::GetFrameHeight() +
                                style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
            // Odd slots start a row; an even one joins its neighbour where there is room.
            if (n % 2 == 0) same_line_if_room(width + style.ItemSpacing.x * 2);
        }
        ImGui::BeginGroup();
        ImGui::PushID(n);
        draw_picture(n, v, size);
        slot_tooltip(n, v, label);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::RadioButton(label, &ui_config.state_slot, n);
        slot_tooltip(n, v, label);
        if (mark[0]) {
            ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
            ImGui::TextUnformatted(mark);
            ImGui::PopStyleColor();
        }
        ImGui::EndGroup();
        ImGui::PopID();
        ImGui::EndGroup();
    }
}
