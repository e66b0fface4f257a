// The player's bindings and controls.ini.
#include "bindings.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "rom.h"
#include "save_file.h"

// ---- data ---------------------------------------------------------------------------

static const char* const ACTION_NAMES[ACTION_COUNT] = {
    "up", "down", "left", "right", "a", "b", "select", "start", "turbo_a", "turbo_b",
    "menu", "quick_skip", "save_slot", "load_slot", "next_slot", "fullscreen", "screenshot",
    "rewind", "fast_forward",
};

// Indexed by action like ACTION_NAMES, so entry i of both tables must belong to the same action.
// An action added to only one of them would leave a null pointer at the end of the other.
static const char* const ACTION_LABELS[ACTION_COUNT] = {
    "Up", "Down", "Left", "Right", "A", "B", "Select", "Start", "Turbo A", "Turbo B",
    "Menu", "Quick skip", "Save to slot", "Load from slot", "Next slot", "Fullscreen",
    "Screenshot", "Rewind (hold)", "Fast-forward (hold)",
};

// The eight NES actions' bits, then the buttons of the two turbo actions.
static const uint8_t ACTION_BITS[ACTION_TURBO_B + 1] = {0x10, 0x20, 0x40, 0x80, 0x01, 0x02, 0x04, 0x08, 0x01, 0x02};

// The face buttons by position, as SDL's button enum names them; SDL's own strings for
// them are the letters of one maker's layout.
static const char* const FACE_NAMES[] = {"south", "east", "west", "north"};

// The prefixes are arrays, not pointers, so that sizeof minus 1 gives their length: 4 for both
// "pad:" and "key:".
static const char PAD_PREFIX[] = "pad:";
static const char KEY_PREFIX[] = "key:";  // a key by its scancode's number
static const char CONTROLS_NAME[] = "controls.ini";

// Set by load_controls. An empty string stands for no data folder, or for a path too long for this
// buffer.
char g_controls_path[1200];
controls_hooks_t controls_hooks;

// controls.ini as last read or written, so that a save writes only what the game changed.
static kept_file g_kept;

static binding key(SDL_Scancode sc) { return {BIND_KEY, 0, uint16_t(sc)}; }
static binding button(SDL_GamepadButton b) { return {BIND_BUTTON, 0, uint16_t(b)}; }
static binding axis(SDL_GamepadAxis a, int sign) { return {BIND_AXIS, int8_t(sign), uint16_t(a)}; }

// Starts from an all-zero table, so an action without a line below, such as ACTION_TURBO_B, begins
// with no bindings.
static controls_t make_defaults() {
    controls_t c = {};
    // Appends without checking against MAX_BINDINGS, so every list below must fit; the longest
    // hold four. Nor does it look for a binding already given to another action, and bound_action
    // would find only the first of the two.
    auto set = [&](int32_t action, std::initializer_list<binding> list) {
        for (binding b : list) c.actions[action].list[c.actions[action].count++] = b;
    };
    set(ACTION_UP, {key(SDL_SCANCODE_UP), key(SDL_SCANCODE_W), button(SDL_GAMEPAD_BUTTON_DPAD_UP),
                    axis(SDL_GAMEPAD_AXIS_LEFTY, -1)});
    set(ACTION_DOWN, {key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_S),
                      button(SDL_GAMEPAD_BUTTON_DPAD_DOWN), axis(SDL_GAMEPAD_AXIS_LEFTY, +1)});
    set(ACTION_LEFT, {key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_A),
                      button(SDL_GAMEPAD_BUTTON_DPAD_LEFT), axis(SDL_GAMEPAD_AXIS_LEFTX, -1)});
    set(ACTION_RIGHT, {key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_D),
                       button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), axis(SDL_GAMEPAD_AXIS_LEFTX, +1)});
    set(ACTION_A, {key(SDL_SCANCODE_X), key(SDL_SCANCODE_K), button(SDL_GAMEPAD_BUTTON_SOUTH)});
    set(ACTION_B, {key(SDL_SCANCODE_Z), key(SDL_SCANCODE_J), button(SDL_GAMEPAD_BUTTON_WEST),
                   button(SDL_GAMEPAD_BUTTON_EAST)});
    set(ACTION_SELECT, {key(SDL_SCANCODE_RSHIFT), key(SDL_SCANCODE_BACKSPACE),
                        button(SDL_GAMEPAD_BUTTON_BACK)});
    set(ACTION_START, {key(SDL_SCANCODE_RETURN), button(SDL_GAMEPAD_BUTTON_START)});
    // No key of its own, and the one face button the NES buttons leave free.
    set(ACTION_TURBO_A, {button(SDL_GAMEPAD_BUTTON_NORTH)});
    set(ACTION_MENU, {key(SDL_SCANCODE_ESCAPE), key(SDL_SCANCODE_F1), button(SDL_GAMEPAD_BUTTON_GUIDE)});
    set(ACTION_QUICK_SKIP, {key(SDL_SCANCODE_TAB), button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER)});
    set(ACTION_SAVE_SLOT, {key(SDL_SCANCODE_F5)});
    set(ACTION_LOAD_SLOT, {key(SDL_SCANCODE_F9)});
    set(ACTION_NEXT_SLOT, {key(SDL_SCANCODE_F6)});
    set(ACTION_FULLSCREEN, {key(SDL_SCANCODE_F11)});
    set(ACTION_SCREENSHOT, {key(SDL_SCANCODE_F12)});
    set(ACTION_REWIND, {key(SDL_SCANCODE_R), button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER)});
    set(ACTION_FAST_FORWARD, {key(SDL_SCANCODE_F), axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, +1)});
    c.time = {60, 0, 4};
    c.turbo_rate = TURBO_RATE_DEFAULT;
    return c;
}

// Must stay above controls: objects in one source file are initialised in the order of their
// definitions, and controls copies this one.
static const controls_t DEFAULTS = make_defaults();
controls_t controls = DEFAULTS;  // headless runs and tests use the defaults

const controls_t& controls_defaults() { return DEFAULTS; }

// Order counts: the same bindings in another order make the tables unequal. Slots from count
// onwards are not compared, since remove_at leaves old entries there.
bool controls_t::operator==(const controls_t& o) const {
    for (int32_t a = 0; a < ACTION_COUNT; a++) {
        if (actions[a].count != o.actions[a].count) return false;
        for (int32_t i = 0; i < actions[a].count; i++)
            if (!(actions[a].list[i] == o.actions[a].list[i])) return false;
    }
    return time.rewind_seconds == o.time.rewind_seconds && time.run_ahead == o.time.run_ahead &&
           time.fast_forward_speed == o.time.fast_forward_speed && turbo_rate == o.turbo_rate;
}

// ---- names --------------------------------------------------------------------------

const char* action_name(int32_t action) {
    return action >= 0 && action < ACTION_COUNT ? ACTION_NAMES[action] : nullptr;
}

// Unlike action_name, gives an empty string and not null for an action out of range, so the result
// can be printed directly.
const char* action_label(int32_t action) {
    return action >= 0 && action < ACTION_COUNT ? ACTION_LABELS[action] : "";
}

// A turbo action gives the same bit as its plain button (turbo A and A are both 0x01), so the bit
// alone does not tell them apart. Actions after ACTION_TURBO_B give 0.
uint8_t action_bit(int32_t action) {
    return action >= 0 && action <= ACTION_TURBO_B ? ACTION_BITS[action] : 0;
}

// Both reading and writing take button names from here, so a name that is written reads back as
// the same button. Null for codes from SDL_GAMEPAD_BUTTON_COUNT up.
static const char* button_name(int b) {
    if (b >= 0 && b < 4) return FACE_NAMES[b];
    return b < SDL_GAMEPAD_BUTTON_COUNT ? SDL_GetGamepadStringForButton(SDL_GamepadButton(b)) : nullptr;
}

// A key that SDL names, by a name that reads back as that key: not "Return" for the
// second Return key, which SDL names as the first.
static const char* key_name(int scancode) {
    const char* n = SDL_GetScancodeName(SDL_Scancode(scancode));
    return n && n[0] && SDL_GetScancodeFromName(n) == scancode ? n : nullptr;
}

// "key:" and a scancode's decimal number, 1 to SDL_SCANCODE_COUNT - 1.
static bool key_by_number(const char* digits, binding* out) {
    // strtol would skip leading blanks and accept a sign; asking for a digit first refuses "key:
    // 40" and "key:+40".
    if (digits[0] < '0' || digits[0] > '9') return false;
    char* end;
    long v = std::strtol(digits, &end, 10);
    // An overflowing number needs no errno check: strtol then returns LONG_MAX, which fails the
    // upper bound.
    if (*end || v <= SDL_SCANCODE_UNKNOWN || v >= SDL_SCANCODE_COUNT) return false;
    *out = key(SDL_Scancode(v));
    return true;
}

// Tries the "key:" prefix first, then takes anything without "pad:" as an SDL key name. After
// "pad:" a sign means an axis direction and anything else a button. Case does not matter in the
// prefixes or the pad names. *out is written only on success.
bool binding_from_name(const char* name, binding* out) {
    if (!name[0]) return false;
    if (!SDL_strncasecmp(name, KEY_PREFIX, sizeof KEY_PREFIX - 1))
        return key_by_number(name + sizeof KEY_PREFIX - 1, out);
    if (SDL_strncasecmp(name, PAD_PREFIX, sizeof PAD_PREFIX - 1) != 0) {
        SDL_Scancode sc = SDL_GetScancodeFromName(name);
        if (sc == SDL_SCANCODE_UNKNOWN) return false;
        *out = key(sc);
        return true;
    }
    const char* rest = name + sizeof PAD_PREFIX - 1;
    // "pad:+leftx" gives sign 1 and is looked up as an axis; "pad:south" gives 0 and is looked up
    // as a button.
    int sign = rest[0] == '+' ? 1 : rest[0] == '-' ? -1 : 0;
    if (sign != 0) {
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++)
            if (!SDL_strcasecmp(rest + 1, SDL_GetGamepadStringForAxis(SDL_GamepadAxis(a)))) {
                *out = axis(SDL_GamepadAxis(a), sign);
                return true;
            }
        // A signed name that matches no axis is refused here and not tried as a button.
        return false;
    }
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++) {
        const char* n = button_name(b);
        if (n && !SDL_strcasecmp(rest, n)) {
            *out = button(SDL_GamepadButton(b));
            return true;
        }
    }
    return false;
}

// The text that binding_from_name reads back. An empty or unknown binding gives empty text and
// still returns true, so a caller must check for both false and an empty name, as controls_format
// does.
bool binding_name(binding b, char* buf, size_t size) {
    const char* n = nullptr;
    int length = -1;
    switch (b.kind) {
    case BIND_KEY:
        // Codes outside SDL's range become empty text; as "key:0" they would be refused by
        // key_by_number when read back.
        if (b.code == SDL_SCANCODE_UNKNOWN || b.code >= SDL_SCANCODE_COUNT) n = "";
        else n = key_name(b.code);
        // A key without a name of its own is written by number: the second Return key, scancode
        // 158, becomes "key:158".
        length = n ? std::snprintf(buf, size, "%s", n) : std::snprintf(buf, size, "%s%d", KEY_PREFIX, int(b.code));
        break;
    case BIND_BUTTON:
        n = button_name(b.code);
        length = n ? std::snprintf(buf, size, "%s%s", PAD_PREFIX, n) : std::snprintf(buf, size, "%s", "");
        break;
    case BIND_AXIS:
        n = b.code < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(SDL_GamepadAxis(b.code)) : nullptr;
        length = n ? std::snprintf(buf, size, "%s%c%s", PAD_PREFIX, b.sign < 0 ? '-' : '+', n)
                   : std::snprintf(buf, size, "%s", "");
        break;
    default: length = std::snprintf(buf, size, "%s", ""); break;
    }
    // snprintf returns the length it wanted to write. A length equal to size already means that
    // the last character was lost to the terminator.
    return length >= 0 && size_t(length) < size;
}

// Text for the player, which binding_from_name does not read back. Buttons outside the table fall
// back to "Pad" and button_name, and keys with a name of their own to binding_name.
void binding_label(binding b, char* buf, size_t size) {
    static const struct {
        int code;
        const char* label;
    } BUTTONS[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, "Pad south (A/Cross)"}, {SDL_GAMEPAD_BUTTON_EAST, "Pad east (B/Circle)"},
        {SDL_GAMEPAD_BUTTON_WEST, "Pad west (X/Square)"}, {SDL_GAMEPAD_BUTTON_NORTH, "Pad north (Y/Triangle)"},
        {SDL_GAMEPAD_BUTTON_BACK, "Pad Back"},            {SDL_GAMEPAD_BUTTON_GUIDE, "Pad Guide"},
        {SDL_GAMEPAD_BUTTON_START, "Pad Start"},          {SDL_GAMEPAD_BUTTON_LEFT_STICK, "Pad left stick press"},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, "Pad right stick press"},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, "Pad L1/LB"},  {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "Pad R1/RB"},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, "Pad d-pad up"},     {SDL_GAMEPAD_BUTTON_DPAD_DOWN, "Pad d-pad down"},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, "Pad d-pad left"}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, "Pad d-pad right"},
    };
    // Rows follow SDL's axis order: left x, left y, right x, right y, left trigger, right trigger.
    // Column 0 is the negative direction and column 1 the positive one.
    static const char* const AXES[SDL_GAMEPAD_AXIS_COUNT][2] = {
        {"Pad left stick left", "Pad left stick right"}, {"Pad left stick up", "Pad left stick down"},
        {"Pad right stick left", "Pad right stick right"}, {"Pad right stick up", "Pad right stick down"},
        {"Pad L2/LT (released)", "Pad L2/LT"},           {"Pad R2/RT (released)", "Pad R2/RT"},
    };
    if (b.kind == BIND_BUTTON)
        for (const auto& e : BUTTONS)
            if (e.code == b.code) {
                std::snprintf(buf, size, "%s", e.label);
                return;
            }
    if (b.kind == BIND_AXIS && b.code < SDL_GAMEPAD_AXIS_COUNT) {
        std::snprintf(buf, size, "%s", AXES[b.code][b.sign > 0]);
        return;
    }
    if (b.kind == BIND_BUTTON) {
        const char* n = button_name(b.code);
        std::snprintf(buf, size, "Pad %s", n ? n : "?");
        return;
    }
    if (b.kind == BIND_KEY && !key_name(b.code)) {  // named by SDL as another key, or not at all
        // SDL_GetScancodeName gives an empty string for a key it has no name for, and the label is
        // then just "Key" and the number. A name shared with another key gets the number added, as
        // in "Return (key 158)".
        const char* n = b.code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(b.code)) : "";
        if (n[0]) std::snprintf(buf, size, "%s (key %d)", n, int(b.code));
        else std::snprintf(buf, size, "Key %d", int(b.code));
        return;
    }
    binding_name(b, buf, size);
}

// Reports only the moment an axis crosses the threshold. With a threshold T, going from T to T + 1
// is a press, while moving further out from T + 1 gives an empty binding. A jump from one side
// straight to the other counts as a press of the new side.
binding axis_press(int axis, int old_value, int new_value) {
    if (new_value > STICK_THRESHOLD && old_value <= STICK_THRESHOLD) return {BIND_AXIS, 1, uint16_t(axis)};
    if (new_value < -STICK_THRESHOLD && old_value >= -STICK_THRESHOLD) return {BIND_AXIS, -1, uint16_t(axis)};
    return {};
}

// ---- the table ----------------------------------------------------------------------

int32_t bound_action(const controls_t& c, binding b) {
    // The first match is the only one as long as each binding belongs to a single action, which
    // binding_add and controls_apply_line ensure by calling unbind before they append.
    for (int32_t a = 0; a < ACTION_COUNT; a++)
        for (int32_t i = 0; i < c.actions[a].count; i++)
            if (c.actions[a].list[i] == b) return a;
    return ACTION_NONE;
}

// Whether the menu would still have a keyboard key if b were taken away. Pad buttons do not count,
// since a pad may not be connected. An empty binding as b asks whether the menu has a key at all.
bool menu_keeps_a_key(const controls_t& c, binding b) {
    const action_bindings& menu = c.actions[ACTION_MENU];
    for (int32_t i = 0; i < menu.count; i++)
        if (menu.list[i].kind == BIND_KEY && !(menu.list[i] == b)) return true;
    return false;
}

// Closes the gap and keeps the order of the rest. The index is not checked here; callers pass one
// below count.
static void remove_at(action_bindings* list, int32_t index) {
    for (int32_t i = index; i + 1 < list->count; i++) list->list[i] = list->list[i + 1];
    list->count--;
}

// Takes b away from whichever action has it.
static void unbind(controls_t* c, binding b) {
    // After a removal the next entry has slid into slot i, so i-- makes the loop look at that slot
    // again.
    for (action_bindings& list : c->actions)
        for (int32_t i = 0; i < list.count; i++)
            if (list.list[i] == b) remove_at(&list, i--);
}

// All refusals come before the first change, so a refused binding leaves the table as it was.
// *from is set in every case, which lets the caller name the action that has or had the binding.
bind_result binding_add(controls_t* c, int32_t action, binding b, int32_t* from) {
    *from = bound_action(*c, b);
    if (*from == action) return BIND_ALREADY;
    if (c->actions[action].count >= MAX_BINDINGS) return BIND_FULL;
    // Moving the menu's last key elsewhere would leave the keyboard no way to open the menu.
    if (*from == ACTION_MENU && !menu_keeps_a_key(*c, b)) return BIND_MENU_LAST_KEY;
    // Taking b from its old action before appending it keeps it from standing under two actions.
    unbind(c, b);
    action_bindings& list = c->actions[action];
    list.list[list.count++] = b;
    return *from == ACTION_NONE ? BIND_ADDED : BIND_MOVED;
}

bool binding_remove(controls_t* c, int32_t action, int32_t index) {
    action_bindings& list = c->actions[action];
    if (index < 0 || index >= list.count) return false;
    // A pad button of the menu may go as long as the menu has a key.
    if (action == ACTION_MENU && !menu_keeps_a_key(*c, list.list[index])) return false;
    remove_at(&list, index);
    return true;
}

// ---- reading ------------------------------------------------------------------------

static bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// text[0, *length) without blanks at either end.
static const char* trim(const char* text, size_t* length) {
    while (*length > 0 && is_blank(text[0])) text++, (*length)--;
    while (*length > 0 && is_blank(text[*length - 1])) (*length)--;
    // The result points into the caller's text and has no terminator at the new end, so callers
    // copy exactly *length bytes.
    return text;
}

// Warnings of the reading under way: a file of garbage would otherwise write a line to the
// log for every line it holds.
static int32_t g_warnings;

static void warn(int line_number, const char* what, const char* detail) {
    // Counts on past the limit, because controls_finish_reading reports how many warnings were
    // left out.
    if (g_warnings++ >= CONTROLS_WARNINGS_SHOWN) return;
    // What the file holds goes to the log as printable text only.
    std::string shown(detail);
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    std::fprintf(stderr, "warning: controls.ini line %d: %s%s; skipped\n", line_number, what, shown.c_str());
}

// The whole text must be one decimal number from lo to hi. On failure *out keeps its value, so a
// bad line leaves the setting as it was.
static bool setting_value(const char* text, long lo, long hi, int32_t* out) {
    char* end;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || errno == ERANGE || v < lo || v > hi) return false;
    *out = int32_t(v);
    return true;
}

static bool turbo_rate_value(const char* text, int32_t* out) {
    int32_t rate;
    // Uses the first entry of TURBO_RATES as the upper limit, so the table must begin with its
    // largest rate.
    if (!setting_value(text, 1, TURBO_RATES[0], &rate)) return false;
    for (int32_t offered : TURBO_RATES)
        if (rate == offered) {
            *out = rate;
            return true;
        }
    return false;
}

static bool apply_setting(controls_t* c, const char* key, const char* value) {
    if (!std::strcmp(key, "turbo_rate")) return turbo_rate_value(value, &c->turbo_rate);
    if (!std::strcmp(key, "rewind_seconds")) return setting_value(value, 0, REWIND_SECONDS_MAX, &c->time.rewind_seconds);
    if (!std::strcmp(key, "run_ahead")) return setting_value(value, 0, RUN_AHEAD_SETTING_MAX, &c->time.run_ahead);
    if (!std::strcmp(key, "fast_forward_speed"))
        return setting_value(value, FF_SPEED_MIN, FF_SPEED_MAX, &c->time.fast_forward_speed);
    return false;
}

// Must name the same keys as apply_setting. One missing here would be looked up as an action and
// reported as unknown.
static bool is_setting(const char* key) {
    return !std::strcmp(key, "rewind_seconds") || !std::strcmp(key, "run_ahead") ||
           !std::strcmp(key, "fast_forward_speed") || !std::strcmp(key, "turbo_rate");
}

// The names of a line's value, split at commas. The comma key's own name is ",": a name
// cannot be empty, so a comma where a name should start is that key.
static int split_names(const char* value, char names[][64], int most, int line_number) {
    int count = 0;
    const char* p = value;
    while (*p) {
        const char* start = p;
        // In "A,,", the first comma ends "A"; the second stands where a name should start and
        // becomes the comma key.
        const char* end = *p == ',' ? p + 1 : std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        size_t length = size_t(end - start);
        const char* name = trim(start, &length);
        // "Keypad ," holds a comma of its own.
        if (*end == ',' && length == 6 && !std::strncmp(name, "Keypad", 6)) length = size_t(++end - name);
        p = end;
        if (*p == ',') p++;  // the separator
        if (length == 0) continue;
        // 64 characters would leave no room for the terminator. Names past the limit are skipped
        // one by one, and the loop still runs to the end of the value.
        if (length >= 64 || count == most) {
            warn(line_number, "too many or too long names", "");
            continue;
        }
        std::memcpy(names[count], name, length);
        names[count][length] = 0;
        count++;
    }
    return count;
}

// Applies one line on top of what c holds. A line for an action replaces its whole list, and "a="
// with nothing after it clears the list. A line that cannot be used gives a warning and leaves c
// unchanged.
void controls_apply_line(controls_t* c, const char* line, int line_number) {
    size_t length = std::strlen(line);
    const char* text = trim(line, &length);
    if (length == 0 || text[0] == '#') return;
    char buf[512];
    if (length >= sizeof buf) return warn(line_number, "line too long", "");
    std::memcpy(buf, text, length);
    buf[length] = 0;

    char* eq = std::strchr(buf, '=');
    if (!eq) return warn(line_number, "no '=' in \"", (std::string(buf) + "\"").c_str());
    size_t key_length = size_t(eq - buf);
    const char* key = trim(buf, &key_length);
    char key_text[64];
    if (key_length == 0 || key_length >= sizeof key_text) return warn(line_number, "no action name", "");
    std::memcpy(key_text, key, key_length);
    key_text[key_length] = 0;
    // The value starts after the first '=', so in "a==" the second one is the name of the equals
    // key.
    size_t value_length = std::strlen(eq + 1);
    const char* value_start = trim(eq + 1, &value_length);
    std::string value(value_start, value_length);

    if (is_setting(key_text)) {
        if (!apply_setting(c, key_text, value.c_str()))
            warn(line_number, "value out of range for ", key_text);
        return;
    }
    int32_t action = ACTION_NONE;
    for (int32_t a = 0; a < ACTION_COUNT; a++)
        if (!std::strcmp(key_text, ACTION_NAMES[a])) action = a;
    if (action == ACTION_NONE) return warn(line_number, "unknown action ", key_text);

    // Twice what an action holds, so that repeated and unknown names do not at once push out
    // usable ones; the limit is applied to the known bindings further down.
    char names[MAX_BINDINGS * 2][64];
    int count = split_names(value.c_str(), names, MAX_BINDINGS * 2, line_number);
    binding found[MAX_BINDINGS * 2];
    int known = 0;
    for (int i = 0; i < count; i++) {
        binding b;
        if (!binding_from_name(names[i], &b)) {
            warn(line_number, "unknown name ", (std::string("\"") + names[i] + "\"").c_str());
            continue;
        }
        bool twice = false;
        // Drops repeats before the limit is checked, so that "X,X" takes one slot and not two.
        for (int j = 0; j < known; j++) twice = twice || found[j] == b;
        if (!twice) found[known++] = b;
    }
    if (count > 0 && known == 0) return;  // nothing usable: the action keeps what it had
    if (known > MAX_BINDINGS) {
        warn(line_number, "more bindings than an action holds for ", key_text);
        known = MAX_BINDINGS;
    }
    // Emptied first, so that the list has room for all of found and its order becomes the order in
    // the line.
    c->actions[action].count = 0;
    for (int i = 0; i < known; i++) {
        // The later line wins: after "a=X" and then "b=X", the X key belongs to b alone. This also
        // takes keys from defaults that the file has not mentioned.
        unbind(c, found[i]);
        c->actions[action].list[c->actions[action].count++] = found[i];
    }
}

// To be called once after the last line. It reports the warnings beyond the limit and resets their
// count, then makes sure that the menu can be opened from the keyboard. That check must wait for
// the end, since any later line may give the menu a key or take one away.
void controls_finish_reading(controls_t* c) {
    if (g_warnings > CONTROLS_WARNINGS_SHOWN)
        std::fprintf(stderr, "warning: controls.ini: %d more warnings left out\n",
                     int(g_warnings - CONTROLS_WARNINGS_SHOWN));
    g_warnings = 0;
    if (menu_keeps_a_key(*c, binding{})) return;
    std::fprintf(stderr, "warning: controls.ini leaves the menu without a key; Escape and F1 open it\n");
    const action_bindings& defaults = DEFAULTS.actions[ACTION_MENU];
    for (int32_t i = 0; i < defaults.count; i++) {
        if (defaults.list[i].kind != BIND_KEY) continue;
        // The file may have given Escape or F1 to another action, which loses it here.
        unbind(c, defaults.list[i]);
        action_bindings& menu = c->actions[ACTION_MENU];
        // A full list gives up its first entry. That is no loss of a key, as the menu gets here
        // only when it has none.
        if (menu.count == MAX_BINDINGS) remove_at(&menu, 0);
        menu.list[menu.count++] = defaults.list[i];
    }
}

// A line of the file, which may hold any bytes.
static void apply_file_line(const char* line, size_t length, int number, void* user) {
    // controls_apply_line takes a C string and would silently ignore everything after the NUL.
    if (std::strlen(line) != length) return warn(number, "a NUL byte in the line", "");
    controls_apply_line(static_cast<controls_t*>(user), line, number);
}

// The file into c over the defaults; kept says what was found.
static void read_into(controls_t* c, const char* path, kept_file* kept) {
    *c = DEFAULTS;
    // A reading that does not end in controls_finish_reading leaves its count behind, which would
    // use up the warnings of this one.
    g_warnings = 0;
    read_kept_file(path, kept, apply_file_line, c);
    if (kept->state == KEPT_READ) controls_finish_reading(c);
}

// Uses a kept_file of its own, so reading some other file does not disturb g_kept, on which
// save_controls relies.
void controls_read_file(controls_t* c, const char* path) {
    kept_file kept;
    read_into(c, path, &kept);
}

// ---- writing ------------------------------------------------------------------------

int controls_format(const controls_t& c, char* buf, size_t size) {
    size_t n = 0;
    auto put = [&](const char* text) {
        size_t length = std::strlen(text);
        // Copies a piece only if it fits with a terminator after it, but counts it either way.
        // Once a piece is left out, n is at least size, and the check at the end returns -1.
        if (n + length < size) std::memcpy(buf + n, text, length);
        n += length;
    };
    for (int32_t a = 0; a < ACTION_COUNT; a++) {
        put(ACTION_NAMES[a]);
        put("=");
        // Counts names written and not list positions: if the first binding has no name, the
        // second must not start with a comma.
        int written = 0;
        for (int32_t i = 0; i < c.actions[a].count; i++) {
            char name[64];
            if (!binding_name(c.actions[a].list[i], name, sizeof name) || !name[0]) continue;
            if (written++ > 0) put(",");
            put(name);
        }
        // An action without bindings still gets its line, "turbo_b=" for example. Read back, it
        // clears the action; without the line the defaults would return.
        put("\n");
    }
    char settings[160];
    std::snprintf(settings, sizeof settings,
                  "rewind_seconds=%d\nrun_ahead=%d\nfast_forward_speed=%d\nturbo_rate=%d\n",
                  int(c.time.rewind_seconds), int(c.time.run_ahead), int(c.time.fast_forward_speed),
                  int(c.turbo_rate));
    put(settings);
    if (n >= size) return -1;
    buf[n] = 0;
    return int(n);
}

// The writer's whole text; empty when it does not fit.
static std::string formatted(const controls_t& c) {
    char text[8192];
    int length = controls_format(c, text, sizeof text);
    // An empty string can stand for failure because a real text has at least a line for every
    // action.
    return length < 0 ? std::string() : std::string(text, size_t(length));
}

// Writes the full text to any path, without the merging with g_kept that save_controls asks for.
// SDL_SetError returns false, so the failures can be returned directly.
bool controls_write_file(const controls_t& c, const char* path) {
    if (!path || !path[0]) return SDL_SetError("there is no data folder");
    const std::string text = formatted(c);
    if (text.empty()) return SDL_SetError("the controls do not fit their buffer");
    return save_file_atomically(path, text.data(), text.size());
}

// ---- the file in the data folder ----------------------------------------------------

void load_controls() {
    g_controls_path[0] = 0;
    const char* dir = app_data_dir();
    if (dir) {
        // The folder and the name are joined with nothing between them, so app_data_dir must
        // return a path that ends in a separator.
        int length = std::snprintf(g_controls_path, sizeof g_controls_path, "%s%s", dir, CONTROLS_NAME);
        // A path cut short would name a different file, so it is dropped altogether.
        if (length < 0 || size_t(length) >= sizeof g_controls_path) g_controls_path[0] = 0;
    }
    read_into(&controls, g_controls_path, &g_kept);
    // Must follow read_into, so that the text recorded is that of the controls actually in use,
    // including a menu key put back by controls_finish_reading.
    g_kept.values = formatted(controls);
    // Runs last, when the time settings are final. The hook may be null, in which case the
    // settings are only stored.
    if (controls_hooks.apply_time) controls_hooks.apply_time(controls.time, false);
}

// Needs load_controls to have run, which sets both the path and g_kept.
bool save_controls() {
    const std::string text = formatted(controls);
    if (text.empty()) return SDL_SetError("the controls do not fit their buffer");
    return save_kept_file(g_controls_path, &g_kept, text, true);
}
