// On-screen indicators, drawn in the menu module's Dear ImGui frame (ui_set_overlay), so
// that they take its text size and never start a frame of their own.
#include "indicators.h"

#include <imgui.h>

#include <cstdio>
#include <initializer_list>

#include "runtime/ppu.h"
#include "runtime/run.h"
#include "ui/ui.h"
#include "window.h"

// ---- data ---------------------------------------------------------------------------

static struct {
    bool installed;
    bool rewinding;       // this frame
    bool was_rewinding;   // the frame before
    uint64_t rewind_from; // the frame count where this rewind began
    bool fast_forward;
    // Meaningful only while fast_forward is set; indicators_frame_start leaves the old value in
    // place.
    int32_t speed;
} I;

static const ImU32 MARK_COLOUR = IM_COL32(255, 255, 255, 230);

// ---- what shows ---------------------------------------------------------------------

indicator indicator_for(bool rewinding, uint64_t frames_back, double game_hz, bool fast_forward,
                        int32_t speed, bool paused) {
    indicator d = {INDICATOR_NONE, ""};
    if (rewinding) {
        d.kind = INDICATOR_REWIND;
        // 90 frames back at 60 Hz give "-1.5 s". A rate of zero or less would make the division
        // meaningless, so it shows "-0.0 s".
        std::snprintf(d.text, sizeof d.text, "-%.1f s", game_hz > 0 ? double(frames_back) / game_hz : 0.0);
    } else if (fast_forward) {
        d.kind = INDICATOR_FAST_FORWARD;
        std::snprintf(d.text, sizeof d.text, "%dx", int(speed));
    } else if (paused) {
        d.kind = INDICATOR_PAUSED;
        std::snprintf(d.text, sizeof d.text, "Paused");
    }
    return d;
}

// The rewind and fast-forward flags hold what the current frame marked, while the focus pause is
// asked afresh on each call, so it can show without a new frame starting.
indicator indicators_now() {
    const uint64_t now = nes_ppu_frame_count();
    // The counts are unsigned: without the test, a count at or past the starting point would wrap
    // to a huge distance instead of giving 0.
    const uint64_t back = I.rewind_from > now ? I.rewind_from - now : 0;
    return indicator_for(I.rewinding, back, nes_frame_hz(), I.fast_forward, I.speed, window_focus_paused());
}

// ---- drawing ------------------------------------------------------------------------

// The mark, a square of side h at (x, y).
static void draw_mark(ImDrawList* list, indicator_kind kind, float x, float y, float h) {
    const float half = h / 2;
    switch (kind) {
    case INDICATOR_REWIND:
        // Two triangles, each half the square wide: with h = 20 they start at x and x + 10 and
        // together fill the square.
        for (float left : {x, x + half})
            list->AddTriangleFilled(ImVec2(left + half, y), ImVec2(left + half, y + h), ImVec2(left, y + half),
                                    MARK_COLOUR);
        break;
    case INDICATOR_FAST_FORWARD:
        for (float left : {x, x + half})
            list->AddTriangleFilled(ImVec2(left, y), ImVec2(left, y + h), ImVec2(left + half, y + half), MARK_COLOUR);
        break;
    case INDICATOR_PAUSED:
        // With h = 20 the bars cover x + 2 to x + 8 and x + 12 to x + 18, which leaves equal
        // margins on both sides.
        list->AddRectFilled(ImVec2(x + h * 0.1f, y), ImVec2(x + h * 0.4f, y + h), MARK_COLOUR);
        list->AddRectFilled(ImVec2(x + h * 0.6f, y), ImVec2(x + h * 0.9f, y + h), MARK_COLOUR);
        break;
    case INDICATOR_NONE: break;
    }
}

// Makes the same choice as draw_indicator, so both agree on whether there is a mark.
static bool indicator_due() { return indicators_now().kind != INDICATOR_NONE; }

static void draw_indicator() {
    const indicator d = indicators_now();
    if (d.kind == INDICATOR_NONE) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot (1, 0) places the window's upper right corner, so longer text grows to the left:
    // in a viewport 800 wide at the origin, the right edge stays at 788.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x - INDICATOR_MARGIN, vp->Pos.y + INDICATOR_MARGIN),
                            ImGuiCond_Always, ImVec2(1, 0));
    // Sized here rather than fitted to what was drawn last time: a mark that comes back
    // with other words is not cut for a frame.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = ImGui::GetTextLineHeight();
    // The width adds up what is laid out below: padding, the square mark, the gap SameLine leaves,
    // the text, padding.
    ImGui::SetNextWindowSize(ImVec2(2 * style.WindowPadding.x + h + style.ItemSpacing.x + ImGui::CalcTextSize(d.text).x,
                                    2 * style.WindowPadding.y + h));
    ImGui::SetNextWindowBgAlpha(0.6f);
    ImGui::Begin("##indicator", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    draw_mark(ImGui::GetWindowDrawList(), d.kind, at.x, at.y, h);
    // Drawing into the list does not move the layout cursor; this reserves the mark's square so
    // that the text lands beside it, not on it.
    ImGui::Dummy(ImVec2(h, h));
    ImGui::SameLine();
    ImGui::TextUnformatted(d.text);
    ImGui::End();
}

// ---- the frame loop -----------------------------------------------------------------

void indicators_frame_start() {
    if (!I.installed) {
        ui_set_overlay(indicator_due, draw_indicator);
        I.installed = true;
    }
    // Must be copied before the flags are cleared: it tells indicators_rewinding whether a rewind
    // goes on or begins.
    I.was_rewinding = I.rewinding;
    I.rewinding = I.fast_forward = false;
}

void indicators_rewinding() {
    // Only the first frame of a rewind sets the starting point, so the distance keeps growing; a
    // single frame not rewound starts a new measurement.
    if (!I.was_rewinding) I.rewind_from = nes_ppu_frame_count();
    I.rewinding = true;
}

void indicators_fast_forward(int32_t speed) {
    I.fast_forward = true;
    I.speed = speed;
}
