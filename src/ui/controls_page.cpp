// The menu's Controls page.
//
// A binding is added by choosing "Add" on an action's row and then pressing the key or
// gamepad button (or pushing the stick or trigger) within a few seconds; the event is
// taken before the menu and the hot keys see it. Escape or the pad's east button cancels
// the wait; without one, the east button goes back to the options. Dear ImGui reads the gamepad's state on
// its own, so while a pad binding is made its gamepad navigation is off until the pad is
// released, or the press that was bound would also press the focused button.
#include "controls_page.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "bindings.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

static struct {
    bool open;
    int32_t capture = ACTION_NONE;  // the action waiting for its binding
    uint64_t capture_until;         // SDL_GetTicks when the wait ends
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT];  // the pad's axes as last seen while waiting
    bool pad_quiet;                 // Dear ImGui's gamepad navigation is off
    int32_t focus = ACTION_NONE;    // the "Add" button to focus at the next draw
} P;

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};

// ---- binding ------------------------------------------------------------------------

static void end_capture() { P.capture = ACTION_NONE; }

// The pressed binding goes to the action being bound, with a toast when it did anything
// other than add.
static void bind(binding b) {
    const int32_t action = P.capture;
    end_capture();
    char name[64], text[160];
    binding_label(b, name, sizeof name);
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
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    if (on) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
}

// The open gamepad's state now, through the host; false without one.
static bool read_pad(bool* buttons, int16_t* axes) {
    return controls_hooks.read_pad && controls_hooks.read_pad(buttons, axes);
}

static bool pad_at_rest() {
    bool buttons[SDL_GAMEPAD_BUTTON_COUNT];
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT];
    if (!read_pad(buttons, axes)) return true;
    for (bool held : buttons)
        if (held) return false;
    for (int16_t v : axes)
        if (v > STICK_THRESHOLD || v < -STICK_THRESHOLD) return false;
    return true;
}

static void start_capture(int32_t action) {
    P.capture = action;
    P.capture_until = SDL_GetTicks() + CAPTURE_MS;
    bool buttons[SDL_GAMEPAD_BUTTON_COUNT];
    if (!read_pad(buttons, P.axes))
        for (int16_t& v : P.axes) v = 0;
    P.pad_quiet = true;
    set_pad_navigation(false);
}

// The pad's east button (B on most pads) is its "back".
static bool is_pad_back(const SDL_Event* e) {
    return e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN && e->gbutton.button == SDL_GAMEPAD_BUTTON_EAST;
}

bool controls_page_takes_event(const SDL_Event* e) {
    if (P.capture == ACTION_NONE) {
        if (!P.open || !is_pad_back(e)) return false;
        P.open = false;  // back to the options
        return true;
    }
    if (is_pad_back(e)) {
        end_capture();
        return true;
    }
    switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
        if (e->key.repeat) return true;
        if (e->key.scancode == SDL_SCANCODE_ESCAPE) {
            end_capture();
            return true;
        }
        if (e->key.scancode == SDL_SCANCODE_UNKNOWN) return true;
        bind({BIND_KEY, 0, uint16_t(e->key.scancode)});
        return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        bind({BIND_BUTTON, 0, uint16_t(e->gbutton.button)});
        return true;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        if (e->gaxis.axis >= SDL_GAMEPAD_AXIS_COUNT) return true;
        binding b = axis_press(e->gaxis.axis, P.axes[e->gaxis.axis], e->gaxis.value);
        P.axes[e->gaxis.axis] = e->gaxis.value;
        if (b.kind != BIND_NONE) bind(b);
        return true;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN: end_capture(); return false;
    default: return false;
    }
}

int32_t controls_page_capturing() { return P.capture; }

void controls_page_focus_add(int32_t action) { P.focus = action; }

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
    for (const auto& n : NAMES)
        if (n.kind == b.kind && n.code == b.code && (b.kind != BIND_AXIS || n.sign == b.sign)) {
            std::snprintf(buf, size, "%s", n.name);
            return;
        }
    binding_label(b, buf, size);
}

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

void controls_menu_closed() {
    P.open = false;
    end_capture();
    if (controls_hooks.apply_time) controls_hooks.apply_time(controls.time, true);
    if (!save_controls()) std::fprintf(stderr, "warning: cannot write controls.ini: %s\n", SDL_GetError());
}

// The "Add" column's button, as wide while waiting as before.
static float add_button_width() {
    return ImGui::CalcTextSize("Add").x + ImGui::GetStyle().FramePadding.x * 2;
}

static void action_row(int32_t action) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(action_label(action));
    ImGui::TableNextColumn();
    ImGui::PushID(action);
    action_bindings& list = controls.actions[action];
    for (int32_t i = 0; i < list.count; i++) {
        char label[80];
        binding_label(list.list[i], label, sizeof label);
        ImGui::PushID(i);
        if (i > 0) ImGui::SameLine();
        if (ImGui::Button(label)) {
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
    if (P.focus == action) {
        ImGui::SetKeyboardFocusHere();
        ImGui::SetNavCursorVisible(true);  // shown as a keyboard or pad user expects
        P.focus = ACTION_NONE;
    }
    // The button keeps its width while its action waits, so the bindings beside it are
    // never cut; the prompt is the line above the table.
    const bool waiting = P.capture == action;
    if (waiting) ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
    if (ImGui::Button(waiting ? "...###add" : "Add###add", ImVec2(add_button_width(), 0)) && !waiting)
        start_capture(action);
    if (waiting) ImGui::PopStyleColor();
    ImGui::PopID();
}

// The line above the table: how to bind, or while a binding is awaited, for what and how
// long.
static void prompt_line() {
    if (P.capture == ACTION_NONE) {
        ImGui::TextDisabled("Add: then press the new key or pad button. A binding's button removes it.");
        return;
    }
    const uint64_t now = SDL_GetTicks();
    const int seconds = int((P.capture_until > now ? P.capture_until - now : 0) / 1000 + 1);
    ImGui::TextColored(AMBER, "Press a key or pad button for %s... %d s (Esc or pad B cancels)",
                       action_label(P.capture), seconds);
}

// A slider whose value stands beside it rather than under its grab, then its label.
static void setting_slider(const char* id, const char* label, int32_t* value, int32_t lo, int32_t hi,
                           const char* shown) {
    const float font = ImGui::GetFontSize();
    ImGui::SetNextItemWidth(font * 9.0f);
    ImGui::SliderInt(id, value, lo, hi, "", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    const float x = ImGui::GetCursorPosX();
    ImGui::TextUnformatted(shown);
    ImGui::SameLine(x + font * 5.0f);
    ImGui::TextUnformatted(label);
}

static void turbo_rate() {
    const float font = ImGui::GetFontSize();
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d presses/s", int(controls.turbo_rate));
    ImGui::SetNextItemWidth(font * 9.0f);
    if (ImGui::BeginCombo("Turbo rate", preview)) {
        for (int32_t rate : TURBO_RATES) {
            char label[32];
            std::snprintf(label, sizeof label, "%d presses/s", int(rate));
            if (ImGui::Selectable(label, controls.turbo_rate == rate)) controls.turbo_rate = rate;
        }
        ImGui::EndCombo();
    }
    ui_help_marker("While Turbo A or Turbo B is held, the game sees A or B pressed and released "
                   "this many times a second: down for the first half of each press, counted "
                   "in the game's frames, so a rewound moment presses as it did.");
}

static void time_settings() {
    ImGui::SeparatorText("Time controls");
    time_settings_t& t = controls.time;
    char shown[32];
    if (t.rewind_seconds) std::snprintf(shown, sizeof shown, "%d s", int(t.rewind_seconds));
    else std::snprintf(shown, sizeof shown, "off");
    setting_slider("##rewind", "Rewind length", &t.rewind_seconds, 0, REWIND_SECONDS_MAX, shown);
    char help[320];
    std::snprintf(help, sizeof help,
                  "Hold %s to step back through the last seconds of play, one frame at a time, "
                  "without sound; let go to play on from the moment shown. 0 turns rewind off. "
                  "The history is kept in memory (64 MB at most) and starts afresh when this changes.",
                  controls_key_and_pad_hint(ACTION_REWIND));
    ui_help_marker(help);
    std::snprintf(shown, sizeof shown, "%dx", int(t.fast_forward_speed));
    setting_slider("##fast_forward", "Fast-forward speed", &t.fast_forward_speed, FF_SPEED_MIN, FF_SPEED_MAX, shown);
    std::snprintf(help, sizeof help,
                  "Hold %s to run the game up to this many times faster, with the sound left out. "
                  "Unlike quick skip it presses no buttons: you keep playing.",
                  controls_key_and_pad_hint(ACTION_FAST_FORWARD));
    ui_help_marker(help);
    if (t.run_ahead) std::snprintf(shown, sizeof shown, "%d frame%s", int(t.run_ahead), t.run_ahead > 1 ? "s" : "");
    else std::snprintf(shown, sizeof shown, "off");
    setting_slider("##run_ahead", "Run-ahead", &t.run_ahead, 0, RUN_AHEAD_SETTING_MAX, shown);
    ui_help_marker("Shows the picture the game will draw this many frames from now, so it answers "
                "your presses sooner. The game itself plays exactly the same. 1 is rarely "
                "noticed; each frame costs the processor time of one more frame.");
}

void controls_page_draw() {
    // Time runs out on a wait for a binding.
    if (P.capture != ACTION_NONE && SDL_GetTicks() >= P.capture_until) end_capture();
    if (P.pad_quiet && P.capture == ACTION_NONE && pad_at_rest()) {
        P.pad_quiet = false;
        set_pad_navigation(true);
    }

    ImGui::SeparatorText("Controls");
    prompt_line();
    // No scrolling region of its own: keyboard and pad navigation could not leave one but
    // by the cancel button, which here goes back to the options.
    if (ImGui::BeginTable("bindings", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit,
                          ImVec2(ImGui::GetFontSize() * 48.0f, 0))) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFontSize() * 11.0f);
        ImGui::TableSetupColumn("Bindings", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Add", ImGuiTableColumnFlags_WidthFixed, add_button_width());
        for (int32_t a = 0; a < ACTION_COUNT; a++) action_row(a);
        ImGui::EndTable();
    }
    turbo_rate();
    time_settings();

    ImGui::Separator();
    if (ImGui::Button("Reset to defaults")) {
        end_capture();
        controls = controls_defaults();
        ui_toast("Controls reset to defaults");
    }
    ImGui::SameLine();
    if (ImGui::Button("Back")) {
        end_capture();
        P.open = false;
    }
    ImGui::SameLine();
    ImGui::TextDisabled("Pad B goes back. The gamepad's Back+Start always opens the menu.");
}
