// The display options in the menu and the menu's scale.
//
// Dear ImGui scales sizes in place (ImGuiStyle::ScaleAllSizes), so the style as it stood
// before the first scaling is kept and every new scale starts from it.
#include "display_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <cmath>

#include <cstdio>

#include "display_settings.h"
#include "settings.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

static const int32_t TEXT_SIZES[] = {TEXT_SIZE_AUTO, 75, 100, 125, 150, 200};
static const char* const TEXT_SIZE_NAMES[] = {"Automatic", "75%", "100%", "125%", "150%", "200%"};

// A screen's size at scale 1, from its last measurement; 0 until measured.
struct screen_units {
    float w, h;       // with the normal rows
    float compact_h;  // with the tighter rows
};

static ImGuiStyle g_base_style;   // the style before any scaling
static float g_base_scale;        // the font scale it came with; 0 until kept
static float g_applied = 1.0f;    // the scale in use
static int g_frames_at_scale;     // frames drawn since it was applied
static float g_full_rows_scale;   // the scale of the last options frame with normal rows
static screen_units g_units[2];
// The smallest scale at which the options were drawn taller than the window (with their
// tighter rows, or measured too tall to keep), since its size or the text size last
// changed: the automatic size does not grow back to it, which it
// otherwise could, from a smaller scale whose measure promised room (text wraps and sizes
// round to whole pixels, so heights do not follow the scale exactly).
static float g_too_tall = 1e9f;
static int g_too_tall_out_w, g_too_tall_out_h, g_too_tall_text_size;

// A larger scale is taken only with this much room beyond it: a new scale re-wraps text and
// rounds sizes, which changes the measured size a little.
static const float SCALE_STEP = 0.04f;
// The tighter rows' height as a share of the normal rows' (0.77 for the options), rounded
// up so that the estimate errs on the large side.
static const float COMPACT_SHARE = 0.8f;
// Dear ImGui's default font, in pixels at scale 1.
static const float MENU_FONT_PIXELS = 13.0f;
// The share of the window a screen may fill when it has to be made smaller.
static const float FIT_SHARE = 0.97f;

// ---- the arithmetic -----------------------------------------------------------------

float wanted_menu_scale(float display_scale, int32_t text_size, float out_h) {
    float d = display_scale > 0 ? display_scale : 1.0f;
    if (text_size != TEXT_SIZE_AUTO) return d * float(text_size) / 100.0f;
    float by_height = out_h / AUTO_TEXT_HEIGHT;
    return by_height > d ? by_height : d;
}

float fitted_menu_scale(float wanted, float unit_w, float unit_h, float out_w, float out_h) {
    float s = wanted;
    if (unit_w > 0 && out_w / unit_w < s) s = out_w / unit_w;
    if (unit_h > 0 && out_h / unit_h < s) s = out_h / unit_h;
    return s > MENU_SCALE_MIN ? s : MENU_SCALE_MIN;
}

// ---- the scale ----------------------------------------------------------------------

static void apply_scale(float s) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = g_base_style;
    style.ScaleAllSizes(s / g_base_scale);
    style.FontScaleDpi = s;  // this Dear ImGui's place for the global font scale
    g_applied = s;
    g_frames_at_scale = 0;
}

void menu_scale_update(int screen) {
    if (!ImGui::GetCurrentContext() || !ui_renderer()) return;
    SDL_Window* window = SDL_GetRenderWindow(ui_renderer());
    int out_w = 0, out_h = 0;
    if (!window || !SDL_GetWindowSize(window, &out_w, &out_h) || out_w <= 0 || out_h <= 0) return;
    if (g_base_scale <= 0) {
        g_base_style = ImGui::GetStyle();
        g_base_scale = g_base_style.FontScaleDpi > 0 ? g_base_style.FontScaleDpi : 1.0f;
        g_applied = g_base_scale;
    }
    const screen_units& u = g_units[screen == SCREEN_WELCOME ? 1 : 0];
    // The options take their tighter rows when the normal ones do not fit, so those rows set
    // the limit; until they have been measured, an estimate from the normal rows stands in.
    // The welcome screen has no tighter rows. A text size the player chose is kept: the
    // options then scroll, and their rows wrap to the window's width.
    float unit_h = screen == SCREEN_WELCOME ? u.h : u.compact_h > 0 ? u.compact_h : u.h * COMPACT_SHARE;
    if (screen == SCREEN_OPTIONS && display_config.text_size != TEXT_SIZE_AUTO) unit_h = 0;
    float wanted = wanted_menu_scale(SDL_GetWindowDisplayScale(window), display_config.text_size, float(out_h));
    // The options' rows wrap to the window, down to the width of their widest fixed row: a
    // larger text size than that allows would make them wider than the window.
    if (screen == SCREEN_OPTIONS) wanted = std::min(wanted, float(out_w) / MENU_MIN_WIDTH);
    // A little room to spare: sizes round to whole pixels, and the measure lags a frame.
    float fit = fitted_menu_scale(wanted, u.w, unit_h, float(out_w) * FIT_SHARE, float(out_h) * FIT_SHARE);
    // Whole pixels of text: sizes then change with every step, so a measure at one step
    // does not call for another, slightly different one.
    float s = std::floor(fit * MENU_FONT_PIXELS + 0.01f) / MENU_FONT_PIXELS;
    if (s < MENU_SCALE_MIN) s = MENU_SCALE_MIN;
    // Smaller at once (the menu must fit); larger only when clearly room for it, so that
    // the estimate's error cannot swing it between two steps.
    if (out_w != g_too_tall_out_w || out_h != g_too_tall_out_h || display_config.text_size != g_too_tall_text_size) {
        g_too_tall = 1e9f;
        g_too_tall_out_w = out_w;
        g_too_tall_out_h = out_h;
        g_too_tall_text_size = display_config.text_size;
    }
    const bool shrink = s < g_applied * 0.99f;
    // Measured at the scale in use and found too large: the automatic size does not grow
    // back to it either, which a measure at the smaller scale could promise.
    if (shrink && screen == SCREEN_OPTIONS && g_frames_at_scale >= 3 && g_applied < g_too_tall) g_too_tall = g_applied;
    // A small step up needs room beyond it, which a measure's error cannot take away. The
    // options also take a large one, as from a small window to a 1080p one: where its measure
    // then finds them too tall, they come down a step and do not go back up.
    const bool room_beyond = fit >= wanted || fit >= s * (1 + SCALE_STEP);
    const bool large_step = screen == SCREEN_OPTIONS && s >= g_applied * (1 + SCALE_STEP);
    bool grow = s > g_applied * 1.01f && (room_beyond || large_step) &&
                (screen != SCREEN_OPTIONS || s < g_too_tall * 0.99f);
    if (shrink || grow) apply_scale(s);
    g_frames_at_scale++;
}

void menu_scale_measured(int screen, bool compact, bool held_short) {
    const ImGuiStyle& style = ImGui::GetStyle();
    screen_units& u = g_units[screen == SCREEN_WELCOME ? 1 : 0];
    if (!compact && screen == SCREEN_OPTIONS) g_full_rows_scale = g_applied;
    // Too tall with the tighter rows too (the normal ones only call for those). The
    // window's size follows its rows a frame later.
    if (screen == SCREEN_OPTIONS && compact && !held_short && g_frames_at_scale >= 2 && ImGui::GetScrollMaxY() > 0 &&
        g_applied < g_too_tall)
        g_too_tall = g_applied;
    // The first frames at a new scale still hold sizes of the old one.
    if (g_frames_at_scale < 3) return;
    float h = (ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y) / g_applied;
    if (compact) {
        u.compact_h = h;
        return;
    }
    // Neither screen is limited by its width: the welcome window takes a share of the
    // window's, and the options wrap their rows to it.
    u.h = h;
}

// Measured at the third frame, judged at the fourth.
bool menu_scale_settled() { return g_frames_at_scale > 4; }

bool menu_rows_compact(float full_height, float out_h) {
    float s = g_full_rows_scale > 0 ? g_applied / g_full_rows_scale : 1.0f;
    return full_height * s > out_h;
}

void same_line_if_fits(const char* text) {
    float after = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (after + ImGui::CalcTextSize(text).x <= right) ImGui::SameLine();
}

// ---- rows that wrap to the window ---------------------------------------------------

// The right edge of the rows of the widest window the output holds, in screen coordinates,
// with room for a scroll bar. Not the window's own width, which follows its rows: a row
// wrapped by that would keep the window narrow for good; nor where it stands, which follows
// its width.
static float room_right() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImGui::GetWindowPos().x - ImGui::GetScrollX() + menu_room().x - style.WindowPadding.x -
           style.ScrollbarSize;
}

ImVec2 menu_room() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return vp->Size;
}

bool same_line_if_room(float width) {
    float after = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    if (after + width > room_right()) return false;
    ImGui::SameLine();
    return true;
}

float room_left() { return room_right() - ImGui::GetCursorScreenPos().x; }

bool same_line_if_room(const char* text) { return same_line_if_room(ImGui::CalcTextSize(text).x); }

bool same_line_if_room_for_button(const char* label) {
    return same_line_if_room(ImGui::CalcTextSize(label, nullptr, true).x +
                             ImGui::GetStyle().FramePadding.x * 2);
}

// Where text wraps, on the screen: within the window as its other rows make it, as
// ImGui::TextWrapped wraps; and within the room, which that does not see once the window is
// as wide as the output.
static float wrap_right(float reserve) {
    const float window_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    return std::min(room_right(), window_right) - reserve;
}

void text_wrapped_in_room(const char* text, float reserve) {
    ImGui::PushTextWrapPos(wrap_right(reserve) - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void wrap_to_width(const char* text, float width, char* out, size_t size) {
    const char* end = text + std::strlen(text);
    size_t used = 0;
    out[0] = 0;
    for (const char* line = text; line < end && used + 1 < size;) {
        const char* cut =
            ImGui::GetFont()->CalcWordWrapPosition(ImGui::GetFontSize(), line, end, std::max(width, 1.0f));
        if (cut <= line) cut = line + 1;  // not even one character fits: one a line
        const char* last = cut;
        while (last > line && last[-1] == ' ') last--;
        int n = std::snprintf(out + used, size - used, "%s%.*s", used ? "\n" : "", int(last - line), line);
        if (n < 0) break;
        used = std::min(size - 1, used + size_t(n));
        line = cut;
        while (line < end && *line == ' ') line++;
    }
}

bool button_in_room(const char* label) {
    char shown[160], id[200];
    wrap_to_width(label, room_left() - ImGui::GetStyle().FramePadding.x * 2, shown, sizeof shown);
    std::snprintf(id, sizeof id, "%s###%s", shown, label);
    return ImGui::Button(id);
}

float text_last_line_width(const char* text, float reserve) {
    // The lines as Dear ImGui breaks them for the same width (blanks at a break dropped).
    const float width = std::max(wrap_right(reserve) - ImGui::GetCursorScreenPos().x, 1.0f);
    const char* end = text + std::strlen(text);
    const char* line = text;
    for (;;) {
        const char* cut = ImGui::GetFont()->CalcWordWrapPosition(ImGui::GetFontSize(), line, end, width);
        if (cut >= end || cut <= line) break;
        line = cut;
        while (line < end && (*line == ' ' || *line == '\n')) line++;
    }
    return ImGui::CalcTextSize(line, end).x;
}

// ---- the menu's rows ----------------------------------------------------------------

void window_scale_button(SDL_Window* window, int n) {
    SDL_Rect area;
    SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    if (!display || !SDL_GetDisplayUsableBounds(display, &area)) {
        SDL_SetWindowSize(window, 256 * n, 240 * n);
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;  // the frame, where SDL knows it
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right)) {
        area.w -= left + right;
        area.h -= top + bottom;
    }
    window_box box = fit_size(256 * n, 240 * n, area);
    SDL_SetWindowSize(window, box.w, box.h);
    // Still inside the display after growing.
    int x = 0, y = 0;
    if (SDL_GetWindowPosition(window, &x, &y)) {
        SDL_Rect inner = {area.x + left, area.y + top, area.w, area.h};
        int nx = x + box.w > inner.x + inner.w ? inner.x + inner.w - box.w : x;
        int ny = y + box.h > inner.y + inner.h ? inner.y + inner.h - box.h : y;
        if (nx < inner.x) nx = inner.x;
        if (ny < inner.y) ny = inner.y;
        if (nx != x || ny != y) SDL_SetWindowPosition(window, nx, ny);
    }
}

void display_page_rows() {
    int current = 0;
    for (int i = 0; i < int(IM_ARRAYSIZE(TEXT_SIZES)); i++)
        if (TEXT_SIZES[i] == display_config.text_size) current = i;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 15.0f);
    if (ImGui::Combo("Text size", &current, TEXT_SIZE_NAMES, IM_ARRAYSIZE(TEXT_SIZE_NAMES)))
        display_config.text_size = TEXT_SIZES[current];
    ui_help_marker("The size of this menu's text. Automatic follows your display's scale and "
                   "grows with a taller window. A window too small for the menu draws it "
                   "smaller.");
    ImGui::Checkbox("Pause when the window loses focus", &display_config.pause_on_focus_loss);
}
