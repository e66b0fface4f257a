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
#include <imgui_internal.h>  // ScrollToRect

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bindings.h"
#include "display_page.h"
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

// What the table's layout is chosen from, at the text size in use.
struct table_widths {
    float name;     // the widest action name
    float binding;  // the widest binding's button
    float add;      // the "Add" button
};

static table_widths measure_table() {
    table_widths w = {0, 0, add_button_width()};
    const float padding = ImGui::GetStyle().FramePadding.x * 2;
    for (int32_t a = 0; a < ACTION_COUNT; a++) {
        w.name = std::max(w.name, ImGui::CalcTextSize(action_label(a)).x);
        const action_bindings& list = controls.actions[a];
        for (int32_t i = 0; i < list.count; i++) {
            char label[80];
            binding_label(list.list[i], label, sizeof label);
            w.binding = std::max(w.binding, ImGui::CalcTextSize(label).x + padding);
        }
    }
    return w;
}

// The action's bindings as buttons, side by side while they fit short of right (a screen
// position), the next ones on the lines below; a label wider than the room is wrapped
// inside its button.
static void binding_buttons(int32_t action, float right) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float room = right - ImGui::GetCursorScreenPos().x;
    action_bindings& list = controls.actions[action];
    for (int32_t i = 0; i < list.count; i++) {
        char name[80], shown[96], label[112];
        binding_label(list.list[i], name, sizeof name);
        wrap_to_width(name, room - style.FramePadding.x * 2, shown, sizeof shown);
        const float width = ImGui::CalcTextSize(shown).x + style.FramePadding.x * 2;
        if (i > 0 && ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
        std::snprintf(label, sizeof label, "%s###binding", shown);
        ImGui::PushID(i);
        if (ImGui::Button(label)) {
            if (!binding_remove(&controls, action, i)) {
                char text[160];
                std::snprintf(text, sizeof text, "%s is the menu's last key: it stays", name);
                ui_toast(text);
            }
        }
        ImGui::SetItemTooltip("Remove %s from %s", name, action_label(action));
        ImGui::PopID();
    }
}

// The "Add" button, keeping its width while its action waits so that the bindings beside it
// are never cut.
static void add_button(int32_t action) {
    if (P.focus == action) {
        ImGui::SetKeyboardFocusHere();
        ImGui::SetNavCursorVisible(true);  // shown as a keyboard or pad user expects
        P.focus = ACTION_NONE;
    }
    const bool waiting = P.capture == action;
    if (waiting) ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
    if (ImGui::Button(waiting ? "...###add" : "Add###add", ImVec2(add_button_width(), 0)) && !waiting)
        start_capture(action);
    if (waiting) ImGui::PopStyleColor();
}

// Under the bindings of the action waiting for its new one: for what and how long, wrapped
// to the column; kept in view with the row's top, wherever the page is scrolled.
static void prompt_under(int32_t action, float row_top) {
    if (P.capture != action) return;
    const uint64_t now = SDL_GetTicks();
    const int seconds = int((P.capture_until > now ? P.capture_until - now : 0) / 1000 + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
    ImGui::TextWrapped("Press a key or pad button for %s... %d s (Esc or pad B cancels)", action_label(action),
                       seconds);
    ImGui::PopStyleColor();
    const ImRect shown(ImVec2(ImGui::GetItemRectMin().x, row_top), ImGui::GetItemRectMax());
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), shown, ImGuiScrollFlags_KeepVisibleEdgeY);
}

// Name, bindings and "Add" side by side.
static void action_row(int32_t action) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(action_label(action));
    ImGui::TableNextColumn();
    ImGui::PushID(action);
    binding_buttons(action, ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x);
    prompt_under(action, top);
    ImGui::TableNextColumn();
    add_button(action);
    ImGui::PopID();
}

// Where the three do not fit side by side: the name with "Add" beside it, the bindings on
// the lines below.
static void action_row_stacked(int32_t action) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::PushID(action);
    ImGui::AlignTextToFramePadding();
    ImGui::TextWrapped("%s", action_label(action));
    const float indent = ImGui::GetFontSize();
    ImGui::Indent(indent);
    binding_buttons(action, ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x);
    prompt_under(action, top);
    ImGui::Unindent(indent);
    ImGui::TableNextColumn();
    add_button(action);
    ImGui::PopID();
}

// The table of actions, as wide as the window allows: name, bindings and "Add" side by side
// where the widest binding fits beside the names, else each name above its bindings. No
// scrolling region of its own: keyboard and pad navigation could not leave one but by the
// cancel button, which here goes back to the options.
static void bindings_table() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    const table_widths w = measure_table();
    const float width = std::min(font * 48.0f, room_left());
    const float gaps = style.CellPadding.x * 4 + style.ItemSpacing.x;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (w.name + w.binding + w.add + gaps <= width) {
        if (!ImGui::BeginTable("bindings", 3, flags, ImVec2(width, 0))) return;
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, w.name);
        ImGui::TableSetupColumn("Bindings", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Add", ImGuiTableColumnFlags_WidthFixed, w.add);
        for (int32_t a = 0; a < ACTION_COUNT; a++) action_row(a);
    } else {
        if (!ImGui::BeginTable("bindings_stacked", 2, flags, ImVec2(width, 0))) return;
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Add", ImGuiTableColumnFlags_WidthFixed, w.add);
        for (int32_t a = 0; a < ACTION_COUNT; a++) action_row_stacked(a);
    }
    ImGui::EndTable();
}

// The widest an item may be with `after` pixels beside it on its line: preferred, or less
// where the window would otherwise pass the output's edge, but never under four text heights.
static float fitted_width(float preferred, float after) {
    return std::max(std::min(preferred, room_left() - after), ImGui::GetFontSize() * 4.0f);
}

static float help_marker_width() {
    return ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize("(?)").x;
}

// Greyed text wrapped short of the window's edge.
static void text_disabled_in_room(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text_wrapped_in_room(text);
    ImGui::PopStyleColor();
}

// The sliders' labels stand in a column beside their values, this far from the values' start.
static float slider_value_width() { return ImGui::GetFontSize() * 5.0f; }

// A slider of this width whose value stands beside it rather than under its grab, then its
// label (under the slider where the row would pass the window's edge) and its help.
static void setting_slider(float width, const char* id, const char* label, int32_t* value, int32_t lo,
                           int32_t hi, const char* shown, const char* help) {
    ImGui::SetNextItemWidth(width);
    ImGui::SliderInt(id, value, lo, hi, "", ImGuiSliderFlags_AlwaysClamp);
    ui_help_when_focused(help);  // the label stands between the slider and its "(?)"
    ImGui::SameLine();
    const float x = ImGui::GetCursorPosX();
    const bool beside = room_left() >= slider_value_width() + ImGui::CalcTextSize(label).x + help_marker_width();
    ImGui::TextUnformatted(shown);
    if (beside) {
        ImGui::SameLine(x + slider_value_width());
        ImGui::TextUnformatted(label);
    } else {
        text_wrapped_in_room(label, help_marker_width());
    }
    ui_help_marker(help);
}

// The combo with its label beside it, or under it where the row would pass the window's edge.
static void turbo_rate() {
    const float font = ImGui::GetFontSize();
    static const char LABEL[] = "Turbo rate";
    const float after = ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(LABEL).x + help_marker_width();
    const bool beside = room_left() >= font * 4.0f + after;
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d presses/s", int(controls.turbo_rate));
    ImGui::SetNextItemWidth(fitted_width(font * 9.0f, beside ? after : help_marker_width()));
    if (ImGui::BeginCombo("##turbo_rate", preview)) {
        for (int32_t rate : TURBO_RATES) {
            char label[32];
            std::snprintf(label, sizeof label, "%d presses/s", int(rate));
            if (ImGui::Selectable(label, controls.turbo_rate == rate)) controls.turbo_rate = rate;
        }
        ImGui::EndCombo();
    }
    static const char HELP[] = "While Turbo A or Turbo B is held, the game sees A or B pressed and released "
                               "this many times a second: down for the first half of each press, counted "
                               "in the game's frames, so a rewound moment presses as it did.";
    ui_help_when_focused(HELP);  // the label stands between the combo and its "(?)"
    if (beside) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(LABEL);
    } else {
        text_wrapped_in_room(LABEL, help_marker_width());
    }
    ui_help_marker(HELP);
}

static void time_settings() {
    ImGui::SeparatorText("Time controls");
    // One width for the three, so that their values and labels stand in columns.
    const float width = fitted_width(ImGui::GetFontSize() * 9.0f,
                                     ImGui::GetStyle().ItemSpacing.x + slider_value_width() +
                                         ImGui::CalcTextSize("Fast-forward speed").x + help_marker_width());
    time_settings_t& t = controls.time;
    char shown[32], help[320];
    if (t.rewind_seconds) std::snprintf(shown, sizeof shown, "%d s", int(t.rewind_seconds));
    else std::snprintf(shown, sizeof shown, "off");
    std::snprintf(help, sizeof help,
                  "Hold %s to step back through the last seconds of play, one frame at a time, "
                  "without sound; let go to play on from the moment shown. 0 turns rewind off. "
                  "The history is kept in memory (64 MB at most) and starts afresh when this changes.",
                  controls_key_and_pad_hint(ACTION_REWIND));
    setting_slider(width, "##rewind", "Rewind length", &t.rewind_seconds, 0, REWIND_SECONDS_MAX, shown, help);
    std::snprintf(shown, sizeof shown, "%dx", int(t.fast_forward_speed));
    std::snprintf(help, sizeof help,
                  "Hold %s to run the game up to this many times faster. The sound goes on at its "
                  "normal pitch, made of the frames that fit in it. Unlike quick skip it presses no "
                  "buttons: you keep playing.",
                  controls_key_and_pad_hint(ACTION_FAST_FORWARD));
    setting_slider(width, "##fast_forward", "Fast-forward speed", &t.fast_forward_speed, FF_SPEED_MIN, FF_SPEED_MAX,
                   shown, help);
    if (t.run_ahead) std::snprintf(shown, sizeof shown, "%d frame%s", int(t.run_ahead), t.run_ahead > 1 ? "s" : "");
    else std::snprintf(shown, sizeof shown, "off");
    setting_slider(width, "##run_ahead", "Run-ahead", &t.run_ahead, 0, RUN_AHEAD_SETTING_MAX, shown,
                   "Shows the picture the game will draw this many frames from now, so it answers "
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
    text_disabled_in_room("Add: then press the new key or pad button. A binding's button removes it.");
    bindings_table();
    turbo_rate();
    time_settings();

    ImGui::Separator();
    if (button_in_room("Reset to defaults")) {
        end_capture();
        controls = controls_defaults();
        ui_toast("Controls reset to defaults");
    }
    same_line_if_room_for_button("Back");
    if (ImGui::Button("Back")) {
        end_capture();
        P.open = false;
    }
    static const char HINT[] = "Pad B goes back. The gamepad's Back+Start always opens the menu.";
    if (same_line_if_room(HINT)) ImGui::TextDisabled("%s", HINT);
    else text_disabled_in_room(HINT);
}
