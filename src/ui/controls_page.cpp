// The menu's Controls page.
//
// A binding is added by choosing "Add" on an action's row and then pressing the key or
// gamepad button (or pushing the stick or trigger) within a few seconds; the event is
// taken before the menu and the hot keys see it. Dear ImGui reads the gamepad's state on
// its own, so while a pad binding is made its gamepad navigation is off until the pad is
// released, or the press that was bound would also press the focused button.
#include "controls_page.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "host/bindings.h"
#include "host/controls.h"
#include "host/host.h"
#include "host/time_controls.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

static struct {
    bool open;
    int32_t capture = ACTION_NONE;  // the action waiting for its binding
    // Only meaningful while capture holds an action.
    uint64_t capture_until;         // SDL_GetTicks when the wait ends
    // Each motion event is judged against the value stored here and then replaces it.
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT];  // the pad's axes as last seen while waiting
    // Outlives the capture: start_capture sets it, and controls_page_draw clears it once the wait
    // is over and the pad is at rest.
    bool pad_quiet;                 // Dear ImGui's gamepad navigation is off
    // Used up by the row that matches it, so the focus is moved once and not on every frame.
    int32_t focus = ACTION_NONE;    // the "Add" button to focus at the next draw
} P;

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};

// ---- binding ------------------------------------------------------------------------

static void end_capture() { P.capture = ACTION_NONE; }

// The pressed binding goes to the action being bound, with a toast when it did anything
// other than add.
static void bind(binding b) {
    // Copied first, because end_capture clears it. The wait ends whatever the outcome, so after a
    // refused binding the player has to choose "Add" again.
    const int32_t action = P.capture;
    end_capture();
    char name[64], text[160];
    binding_label(b, name, sizeof name);
    // Read only in the BIND_MOVED case, where it names the action that lost the binding.
    int32_t from;
    switch (binding_add(&controls, action, b, &from)) {
    case BIND_ADDED: return;
    case BIND_MOVED:
        std::snprintf(text, sizeof text, "%s moved from %s to %s", name, action_label(from), action_label(action));
        break;
    case BIND_ALREADY: std::snprintf(text, sizeof text, "%s is already bound to %s", name, action_label(action)); break;
    case BIND_FULL: std::snprintf(text, sizeof text, "%s has all its bindings: remove one first", action_label(action)); break;
    case BIND_MENU_LAST_KEY:
        std::snprintf(text, sizeof text, "%s is the menu's last key: it stays there", name);
        break;
    }
    ui_toast(text);
}

static void set_pad_navigation(bool on) {
    // ImGui::GetIO needs a context, so without one there is nothing to switch.
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    if (on) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
}

// No pad counts as at rest; otherwise unplugging it during a capture would leave navigation off
// for as long as it stays away.
static bool pad_at_rest() {
    if (!G.gamepad) return true;
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
        if (SDL_GetGamepadButton(G.gamepad, SDL_GamepadButton(b))) return false;
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++) {
        int v = SDL_GetGamepadAxis(G.gamepad, SDL_GamepadAxis(a));
        // Sticks seldom rest at exactly 0, so a deflection up to the threshold in either direction
        // is taken as released.
        if (v > STICK_THRESHOLD || v < -STICK_THRESHOLD) return false;
    }
    return true;
}

// Starts the wait for one action. The axes' present positions become the baseline, so a stick or
// trigger that is already off centre is compared with where it stands, not with 0. Navigation goes
// off even if a key ends up being bound, since the kind of input is not known yet.
static void start_capture(int32_t action) {
    P.capture = action;
    P.capture_until = SDL_GetTicks() + CAPTURE_MS;
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++)
        P.axes[a] = G.gamepad ? SDL_GetGamepadAxis(G.gamepad, SDL_GamepadAxis(a)) : 0;
    P.pad_quiet = true;
    set_pad_navigation(false);
}

// Returns true when the event is used up and must go no further. Only presses and axis motion are
// taken; key and button releases pass through, so whoever saw a key go down before the capture
// also sees it come up.
bool controls_page_takes_event(const SDL_Event* e) {
    if (P.capture == ACTION_NONE) return false;
    switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
        // The key that pressed "Add" may still be held; its repeats are swallowed so that it does
        // not bind itself.
        if (e->key.repeat) return true;
        // Escape cancels the wait, so it cannot be bound from this page.
        if (e->key.scancode == SDL_SCANCODE_ESCAPE) {
            end_capture();
            return true;
        }
        // Swallowed without ending the wait: the binding's button and the hints would have no name
        // to show.
        if (!SDL_GetScancodeName(e->key.scancode)[0]) return true;  // a key without a name
        bind({BIND_KEY, 0, uint16_t(e->key.scancode)});
        return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        bind({BIND_BUTTON, 0, uint16_t(e->gbutton.button)});
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        // An axis beyond the array would index past its end; the event is still used up.
        if (e->gaxis.axis >= SDL_GAMEPAD_AXIS_COUNT) return true;
        binding b = axis_press(e->gaxis.axis, P.axes[e->gaxis.axis], e->gaxis.value);
        // Stored even when the motion was no press, so that the next event is compared with this
        // one.
        P.axes[e->gaxis.axis] = e->gaxis.value;
        if (b.kind != BIND_NONE) bind(b);
        return true;
    }
    // A click cancels the wait but is passed on, so it still does what it was aimed at.
    case SDL_EVENT_MOUSE_BUTTON_DOWN: end_capture(); return false;
    default: return false;
    }
}

int32_t controls_page_capturing() { return P.capture; }

void controls_page_focus_add(int32_t action) { P.focus = action; }

// Joins the names of the action's first two keys, as in "Z / X", and skips pad bindings. The text
// lives in one of four static buffers used in turn: up to four results can be used together, and
// the fifth call overwrites the first. Callers must not keep the pointer.
const char* controls_keys_hint(int32_t action) {
    static char results[4][64];
    static int next;
    char* out = results[next++ % 4];
    out[0] = 0;
    const action_bindings& list = controls.actions[action];
    int keys = 0;
    for (int32_t i = 0; i < list.count && keys < 2; i++) {
        if (list.list[i].kind != BIND_KEY) continue;
        const char* name = SDL_GetScancodeName(SDL_Scancode(list.list[i].code));
        if (list.list[i].code == SDL_SCANCODE_ESCAPE) name = "Esc";  // as on the key
        const size_t used = std::strlen(out);
        // Appends after what is there; used is at most 63, so the remaining size never reaches 0
        // and a long name is cut short.
        std::snprintf(out + used, 64 - used, "%s%s", keys ? " / " : "", name);
        keys++;
    }
    return keys ? out : "no key";
}

// A pad binding as the labels on the pad say it, for hints.
static void pad_short_name(binding b, char* buf, size_t size) {
    static const struct {
        uint8_t kind;
        int8_t sign;
        uint16_t code;
        const char* name;
    } NAMES[] = {
        {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_SOUTH, "A"},       {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_EAST, "B"},
        {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_WEST, "X"},        {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_NORTH, "Y"},
        {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, "L1"}, {BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "R1"},
        {BIND_AXIS, 1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, "L2"},   {BIND_AXIS, 1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, "R2"},
    };
    // The sign matters only for an axis, where the two directions are separate bindings. Whatever
    // the table lacks, such as a stick direction, gets its full label below.
    for (const auto& n : NAMES)
        if (n.kind == b.kind && n.code == b.code && (b.kind != BIND_AXIS || n.sign == b.sign)) {
            std::snprintf(buf, size, "%s", n.name);
            return;
        }
    binding_label(b, buf, size);
}

// Takes the first key and the first pad binding in list order, whichever comes first: a key and
// the right trigger give "Tab / R2", one kind alone gives just its name. Its four buffers rotate
// as in controls_keys_hint but are separate from those.
const char* controls_key_and_pad_hint(int32_t action) {
    static char results[4][96];
    static int next;
    char* out = results[next++ % 4];
    const action_bindings& list = controls.actions[action];
    const char* key = nullptr;
    char pad[64] = "";
    for (int32_t i = 0; i < list.count; i++) {
        if (list.list[i].kind == BIND_KEY && !key) key = SDL_GetScancodeName(SDL_Scancode(list.list[i].code));
        if (list.list[i].kind != BIND_KEY && !pad[0]) pad_short_name(list.list[i], pad, sizeof pad);
    }
    if (key && pad[0]) std::snprintf(out, 96, "%s / %s", key, pad);
    else std::snprintf(out, 96, "%s", key ? key : pad[0] ? pad : "no key");
    return out;
}

// ---- the page -----------------------------------------------------------------------

void controls_page_open() {
    P.open = true;
    P.focus = ACTION_A;
}

bool controls_page_is_open() { return P.open; }

// The sliders only write into controls.time; this is where their values are applied and, with the
// bindings, saved. A failed save is only reported, and the settings stay in force for this run.
void controls_menu_closed() {
    P.open = false;
    end_capture();
    time_apply_settings(controls.time.rewind_seconds, controls.time.run_ahead,
                        controls.time.fast_forward_speed, true);
    if (!save_controls()) std::fprintf(stderr, "warning: cannot write controls.ini: %s\n", SDL_GetError());
}

static void action_row(int32_t action) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(action_label(action));
    ImGui::TableNextColumn();
    // Every row has a button with the ID "add"; the action number keeps the rows apart.
    ImGui::PushID(action);
    action_bindings& list = controls.actions[action];
    // The count is read again on each pass, so the loop stays within the list when a button below
    // removes an entry.
    for (int32_t i = 0; i < list.count; i++) {
        char label[80];
        binding_label(list.list[i], label, sizeof label);
        // Keeps two bindings with the same label from sharing an ID.
        ImGui::PushID(i);
        if (i > 0) ImGui::SameLine();
        if (ImGui::Button(label)) {
            // The label was filled in before the removal, so the toast and the tooltip still name
            // this binding and not the one that moved into its place.
            if (!binding_remove(&controls, action, i)) {
                char text[160];
                std::snprintf(text, sizeof text, "%s is the menu's last key: it stays", label);
                ui_toast(text);
            }
        }
        ImGui::SetItemTooltip("Remove %s from %s", label, action_label(action));
        ImGui::PopID();
    }
    ImGui::TableNextColumn();
    // Focus goes to the next widget submitted, so this has to stay directly before the "Add"
    // button.
    if (P.focus == action) {
        ImGui::SetKeyboardFocusHere();
        ImGui::SetNavCursorVisible(true);  // shown as a keyboard or pad user expects
        P.focus = ACTION_NONE;
    }
    // Kept in a variable because the button below can start a capture in this very frame; testing
    // P.capture again would then pop a colour that was never pushed.
    const bool waiting = P.capture == action;
    if (waiting) ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
    char add[96];
    if (waiting) {
        const uint64_t now = SDL_GetTicks();
        // Dear ImGui takes the ID from "###add" on, so the button stays the same widget while its
        // text counts down. Seconds are rounded up: 4200 ms left shows 5 and 300 ms shows 1. The
        // comparison keeps the unsigned difference from wrapping once the time has passed.
        std::snprintf(add, sizeof add, "Press a key or pad button... %d (Esc cancels)###add",
                      int((P.capture_until > now ? P.capture_until - now : 0) / 1000 + 1));
    } else {
        std::snprintf(add, sizeof add, "Add###add");
    }
    // Pressing it again during the wait does not extend the time.
    if (ImGui::Button(add) && !waiting) start_capture(action);
    if (waiting) ImGui::PopStyleColor();
    ImGui::PopID();
}

static void time_settings() {
    ImGui::SeparatorText("Time controls");
    time_settings_t& t = controls.time;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 12.0f);
    // The format has no number at 0, so the slider reads "off" there; run-ahead below does the
    // same.
    ImGui::SliderInt("Rewind length", &t.rewind_seconds, 0, REWIND_SECONDS_MAX, t.rewind_seconds ? "%d s" : "off");
    char help[320];
    std::snprintf(help, sizeof help,
                  "Hold %s to step back through the last seconds of play, one frame at a time, "
                  "without sound; let go to play on from the moment shown. 0 turns rewind off. "
                  "The history is kept in memory (64 MB at most) and starts afresh when this changes.",
                  controls_key_and_pad_hint(ACTION_REWIND));
    ui_help_marker(help);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 12.0f);
    ImGui::SliderInt("Fast-forward speed", &t.fast_forward_speed, FF_SPEED_MIN, FF_SPEED_MAX, "%dx");
    std::snprintf(help, sizeof help,
                  "Hold %s to run the game up to this many times faster, with the sound left out. "
                  "Unlike quick skip it presses no buttons: you keep playing.",
                  controls_key_and_pad_hint(ACTION_FAST_FORWARD));
    ui_help_marker(help);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 12.0f);
    ImGui::SliderInt("Run-ahead", &t.run_ahead, 0, RUN_AHEAD_MAX, t.run_ahead ? "%d frames" : "off");
    ui_help_marker("Shows the picture the game will draw this many frames from now, so it answers "
                "your presses sooner. The game itself plays exactly the same. 1 is rarely "
                "noticed; each frame costs the processor time of one more frame.");
}

void controls_page_draw() {
    // Time runs out on a wait for a binding.
    if (P.capture != ACTION_NONE && SDL_GetTicks() >= P.capture_until) end_capture();
    // Checked after the timeout, so a wait that has just expired can give navigation back in the
    // same frame. While the bound button is still down this is put off to a later frame.
    if (P.pad_quiet && P.capture == ACTION_NONE && pad_at_rest()) {
        P.pad_quiet = false;
        set_pad_navigation(true);
    }

    ImGui::SeparatorText("Controls");
    ImGui::TextDisabled("Add: then press the new key or pad button. A binding's button removes it.");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = ImGui::GetFrameHeight() + style.CellPadding.y * 2;
    const float most = ImGui::GetIO().DisplaySize.y * 0.55f;
    // Height 0 lets the table grow to its content; if the rows would take more than 55 % of the
    // display, it gets that height and scrolls. For instance, 16 rows of 30 pixels need 484: at a
    // display height of 1080 the limit is 594 and nothing scrolls, at 720 it is 396 and the table
    // does.
    const float height = row * float(ACTION_COUNT) + 4 < most ? 0.0f : most;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                  (height > 0 ? ImGuiTableFlags_ScrollY : 0);
    if (ImGui::BeginTable("bindings", 3, flags, ImVec2(ImGui::GetFontSize() * 48.0f, height))) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFontSize() * 11.0f);
        ImGui::TableSetupColumn("Bindings", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Add", ImGuiTableColumnFlags_WidthFixed);
        for (int32_t a = 0; a < ACTION_COUNT; a++) action_row(a);
        ImGui::EndTable();
    }
    time_settings();

    ImGui::Separator();
    if (ImGui::Button("Reset to defaults")) {
        // Ended first, so that the next press is not bound on top of the fresh defaults.
        end_capture();
        // Replaces the whole structure, so the time controls above go back to their defaults along
        // with the bindings.
        controls = controls_defaults();
        ui_toast("Controls reset to defaults");
    }
    ImGui::SameLine();
    // Leaves only this page; applying and saving wait for controls_menu_closed.
    if (ImGui::Button("Back")) {
        end_capture();
        P.open = false;
    }
    ImGui::SameLine();
    ImGui::TextDisabled("The gamepad's Back+Start always opens the menu.");
}
