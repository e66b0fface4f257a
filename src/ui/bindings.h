// The player's bindings: which keys and gamepad buttons or stick directions press each of
// the eight NES buttons and each hot key, and their file, controls.ini in the data folder,
// which also keeps the time controls' settings.
//
// One line per action, "action=binding,binding,...": a keyboard binding is SDL's scancode
// name ("X", "Left Shift"; "key:" and the scancode's number for a key SDL names not at all
// or by another key's name), a gamepad one "pad:" and a button name ("pad:south") or a
// signed axis name ("pad:-leftx", "pad:+righttrigger"). A line names all of the action's
// bindings; actions without a line keep the defaults. A binding belongs to one action at
// most, and the menu action always keeps a keyboard key.
//
// The table lives below both the menu's Controls page and the host's input: the host reads
// the devices through it and hands the page what only the host knows (controls_hooks).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

enum control_action : int32_t {
    ACTION_UP, ACTION_DOWN, ACTION_LEFT, ACTION_RIGHT, ACTION_A, ACTION_B, ACTION_SELECT,
    ACTION_START,  // the eight NES buttons come first
    ACTION_TURBO_A, ACTION_TURBO_B,  // A or B pressed and released while held
    ACTION_MENU, ACTION_QUICK_SKIP, ACTION_SAVE_SLOT, ACTION_LOAD_SLOT, ACTION_NEXT_SLOT,
    ACTION_FULLSCREEN, ACTION_SCREENSHOT, ACTION_REWIND, ACTION_FAST_FORWARD,
    ACTION_COUNT,
    ACTION_NONE = -1,
};
constexpr int32_t NES_ACTION_COUNT = 8;

enum binding_kind : uint8_t { BIND_NONE, BIND_KEY, BIND_BUTTON, BIND_AXIS };

struct binding {
    uint8_t kind;   // binding_kind
    int8_t sign;    // BIND_AXIS: +1 or -1, the direction that presses
    uint16_t code;  // SDL scancode, gamepad button or gamepad axis

    bool operator==(const binding&) const = default;
};

constexpr int32_t MAX_BINDINGS = 8;  // per action

struct action_bindings {
    int32_t count;
    binding list[MAX_BINDINGS];
};

// Settings of the time controls the player keeps in controls.ini.
struct time_settings_t {
    int32_t rewind_seconds;      // 0-120; 0 turns rewinding off
    int32_t run_ahead;           // 0-2
    int32_t fast_forward_speed;  // 2-8 times normal speed
};

struct controls_t {
    action_bindings actions[ACTION_COUNT];
    time_settings_t time;
    int32_t turbo_rate;  // presses per second of the turbo actions, one of TURBO_RATES

    bool operator==(const controls_t&) const;
};

// The turbo rates offered, in presses per second: a press every 2 to 6 frames at 60 Hz.
constexpr int32_t TURBO_RATES[] = {30, 20, 15, 12, 10};
constexpr int32_t TURBO_RATE_DEFAULT = 15;

constexpr int32_t REWIND_SECONDS_MAX = 120;
constexpr int32_t RUN_AHEAD_SETTING_MAX = 2;
constexpr int32_t FF_SPEED_MIN = 2, FF_SPEED_MAX = 8;

// An axis presses its direction beyond this distance from the centre; everything from
// -16000 to 16000 is its dead zone (a trigger rests at 0).
constexpr int STICK_THRESHOLD = 16000;

// The bindings in use, edited by the Controls page and read by the host every frame.
extern controls_t controls;

// Full path of controls.ini; empty when there is no data folder.
extern char g_controls_path[1200];

// What the program around the menu does with the controls, set by the host before ui_init;
// a null hook does nothing (tests of the menu alone).
struct controls_hooks_t {
    // Puts the time settings in force: as read at start (from_menu false), and when the
    // menu closes (true: a run-ahead the player set on the page wins over the command line's).
    void (*apply_time)(const time_settings_t& settings, bool from_menu);
    // The open gamepad's buttons (SDL_GAMEPAD_BUTTON_COUNT) and axes (SDL_GAMEPAD_AXIS_COUNT)
    // now; false when no gamepad is open.
    bool (*read_pad)(bool* buttons, int16_t* axes);
};
extern controls_hooks_t controls_hooks;

// ---- interface: names ---------------------------------------------------------------

// "up", "a", "quick_skip", ... as in the file; null for anything else.
const char* action_name(int32_t action);
// "Up", "A", "Quick skip", ... as in the menu.
const char* action_label(int32_t action);
// The NES controller bit of one of the eight NES actions, or of the button a turbo action
// presses; else 0.
uint8_t action_bit(int32_t action);

// A binding from its name in the file; false for an unknown or empty name.
bool binding_from_name(const char* name, binding* out);
// The binding's name in the file into buf, which reads back as the same binding ("" for a
// gamepad button or axis SDL does not know); false when it does not fit.
bool binding_name(binding b, char* buf, size_t size);
// A short name for the menu: the key's name, or "Pad south", "Pad left stick left", ...
void binding_label(binding b, char* buf, size_t size);

// The axis direction that an axis moving from old_value to new_value has just pressed
// (kind BIND_NONE when none).
binding axis_press(int axis, int old_value, int new_value);

// ---- interface: the table -----------------------------------------------------------

// Today's bindings and the time controls' default settings.
const controls_t& controls_defaults();

// The action b belongs to in c, or ACTION_NONE.
int32_t bound_action(const controls_t& c, binding b);

// Whether the menu action would still have a keyboard key without b.
bool menu_keeps_a_key(const controls_t& c, binding b);

// Outcome of binding_add.
enum bind_result : int32_t { BIND_ADDED, BIND_MOVED, BIND_ALREADY, BIND_FULL, BIND_MENU_LAST_KEY };

// Adds b to the action; a binding that belonged to another action leaves it (*from says
// which, else ACTION_NONE). Refused when the action is full or b is the menu's last key.
bind_result binding_add(controls_t* c, int32_t action, binding b, int32_t* from);
// Removes the action's i-th binding; false when it is the menu's last key.
bool binding_remove(controls_t* c, int32_t action, int32_t index);

// ---- interface: the file ------------------------------------------------------------

// Warnings of one reading shown at most; the rest are counted in one line at its end.
constexpr int32_t CONTROLS_WARNINGS_SHOWN = 20;

// One line of the file into c. Unknown actions or settings, unknown names and malformed
// lines are skipped with one line on standard error beginning "warning: controls.ini"
// (CONTROLS_WARNINGS_SHOWN of them per reading); blank lines and lines starting with '#'
// are skipped quietly.
void controls_apply_line(controls_t* c, const char* line, int line_number);
// After the last line: how many warnings were left out, and the menu action gets its
// default keys back when the file left it without one (with a warning).
void controls_finish_reading(controls_t* c);

// The whole file's text into buf; its length, or -1 when it does not fit.
int controls_format(const controls_t& c, char* buf, size_t size);

// Reads path into c (defaults first, so a missing or unreadable file gives the defaults; a
// line holding a NUL byte is skipped, with a warning).
void controls_read_file(controls_t* c, const char* path);
// Writes c to path through a temporary file; false with the reason in SDL_GetError.
bool controls_write_file(const controls_t& c, const char* path);

// g_controls_path from the data folder, then the file into `controls`, and its time
// settings put in force through controls_hooks (a --run-ahead of the command line stays).
void load_controls();
// `controls` into g_controls_path as save_kept_file does (save_file.h): only the actions
// and settings changed since the file was read, into the file as it is now, never over a
// file that could not be read. False, with the reason in SDL_GetError, when not written.
bool save_controls();
