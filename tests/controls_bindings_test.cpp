// controls.ini and the rules of the bindings: lines read into the table (a table of lines
// and what each leaves), the file the writer makes and reading it back, a file that is
// missing or garbage, and the rules the menu edits by (a binding moves, the menu keeps a
// key). Then the game's byte through the bindings: the new key presses, the old does not.
#include <SDL3/SDL.h>

#include <filesystem>
#include <string>

#include "host/controls.h"
#include "host/controls_link.h"
#include "host/time_controls.h"
#include "test_support.h"
#include "ui/controls_page.h"

namespace {

// The writer's line for one action of c ("a=M,K").
std::string line_of(const controls_t& c, int32_t action) {
    char text[8192];
    EXPECT_GE(controls_format(c, text, sizeof text), 0);
    std::string all = text, start = std::string(action_name(action)) + "=";
    size_t at = all.find("\n" + start);
    at = all.compare(0, start.size(), start) == 0 ? 0 : at + 1;
    return all.substr(at, all.find('\n', at) - at);
}

int warnings_in(const std::string& text) {
    int n = 0;
    for (size_t at = 0; (at = text.find("warning: controls.ini", at)) != std::string::npos; at++) n++;
    return n;
}

// The lines read into the defaults as a file would be; the warnings written meanwhile.
controls_t read_lines(std::initializer_list<const char*> lines, int* warnings) {
    controls_t c = controls_defaults();
    testing::internal::CaptureStderr();
    int number = 0;
    for (const char* line : lines) controls_apply_line(&c, line, ++number);
    controls_finish_reading(&c);
    *warnings = warnings_in(testing::internal::GetCapturedStderr());
    return c;
}

uint8_t keyboard(std::initializer_list<SDL_Scancode> held) {
    bool array[SDL_SCANCODE_COUNT] = {};
    for (SDL_Scancode k : held) array[k] = true;
    return keyboard_buttons(array, SDL_SCANCODE_COUNT);
}

}  // namespace

// ---- the file -----------------------------------------------------------------------

TEST(ControlsFile, TheDefaultsAsWrittenAreTodaysBindings) {
    char text[8192];
    ASSERT_GT(controls_format(controls_defaults(), text, sizeof text), 0);
    EXPECT_STREQ(text,
                 "up=Up,W,pad:dpup,pad:-lefty\n"
                 "down=Down,S,pad:dpdown,pad:+lefty\n"
                 "left=Left,A,pad:dpleft,pad:-leftx\n"
                 "right=Right,D,pad:dpright,pad:+leftx\n"
                 "a=X,K,pad:south\n"
                 "b=Z,J,pad:west,pad:east\n"
                 "select=Right Shift,Backspace,pad:back\n"
                 "start=Return,pad:start\n"
                 "turbo_a=pad:north\n"
                 "turbo_b=\n"
                 "menu=Escape,F1,pad:guide\n"
                 "quick_skip=Tab,pad:rightshoulder\n"
                 "save_slot=F5\n"
                 "load_slot=F9\n"
                 "next_slot=F6\n"
                 "fullscreen=F11\n"
                 "screenshot=F12\n"
                 "rewind=R,pad:leftshoulder\n"
                 "fast_forward=F,pad:+righttrigger\n"
                 "rewind_seconds=60\n"
                 "run_ahead=0\n"
                 "fast_forward_speed=4\n"
                 "turbo_rate=15\n");
}

TEST(ControlsFile, LinesAndWhatTheyLeave) {
    struct {
        std::initializer_list<const char*> lines;
        int32_t action;
        const char* expected;  // the action's line as written afterwards
        int warnings;
    } cases[] = {
        // A line names all of an action's bindings.
        {{"a=M"}, ACTION_A, "a=M", 0},
        {{"a=m"}, ACTION_A, "a=M", 0},  // names are matched without case
        {{"b=Left Shift,pad:north"}, ACTION_B, "b=Left Shift,pad:north", 0},
        {{"  a = M , K  \r\n"}, ACTION_A, "a=M,K", 0},
        {{"up=pad:-lefty"}, ACTION_UP, "up=pad:-lefty", 0},
        {{"fast_forward=pad:+lefttrigger,G"}, ACTION_FAST_FORWARD, "fast_forward=pad:+lefttrigger,G", 0},
        {{"a="}, ACTION_A, "a=", 0},  // no binding at all
        {{"a=pad:south,pad:SOUTH,X"}, ACTION_A, "a=pad:south,X", 0},
        // The comma key is ",", and a keypad key holds one too.
        {{"select=,"}, ACTION_SELECT, "select=,", 0},
        {{"select=,,Keypad ,,X"}, ACTION_SELECT, "select=,,Keypad ,,X", 0},
        {{"start=="}, ACTION_START, "start==", 0},
        // A later line takes a binding from an earlier one.
        {{"a=M", "b=M"}, ACTION_A, "a=", 0},
        {{"a=Z"}, ACTION_B, "b=J,pad:west,pad:east", 0},
        // What is not understood is skipped, with one warning each.
        {{"a=M,Foo"}, ACTION_A, "a=M", 1},
        {{"a=Foo"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"a=pad:+south"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"a=pad:leftx"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"jump=M"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"a M"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"=M"}, ACTION_A, "a=X,K,pad:south", 1},
        {{"# a=M", "", "   "}, ACTION_A, "a=X,K,pad:south", 0},
        {{"run_ahead=3", "fast_forward_speed=1", "rewind_seconds=-1", "rewind_seconds=5x", "turbo_rate=25"},
         ACTION_A, "a=X,K,pad:south", 5},
        // A key by its number, as the writer names one that SDL names not at all or
        // by another key's name.
        {{"turbo_b=key:158,key:4"}, ACTION_TURBO_B, "turbo_b=key:158,A", 0},
        {{"turbo_b=key:0", "turbo_b=key:512", "turbo_b=key:x"}, ACTION_TURBO_B, "turbo_b=", 3},
        // The menu keeps a keyboard key: a file that leaves it none gives it its own back.
        {{"a=Escape"}, ACTION_MENU, "menu=F1,pad:guide", 0},
        {{"a=Escape", "b=F1"}, ACTION_MENU, "menu=pad:guide,Escape,F1", 1},
        {{"a=Escape", "b=F1"}, ACTION_A, "a=", 1},
        {{"menu=pad:guide"}, ACTION_MENU, "menu=pad:guide,Escape,F1", 1},
    };
    for (const auto& c : cases) {
        int warnings = 0;
        controls_t read = read_lines(c.lines, &warnings);
        std::string first = *c.lines.begin();
        EXPECT_EQ(line_of(read, c.action), c.expected) << first;
        EXPECT_EQ(warnings, c.warnings) << first;
    }
}

TEST(ControlsFile, TimeSettingsAreRead) {
    int warnings = 0;
    controls_t c = read_lines({"rewind_seconds=0", "run_ahead=2", "fast_forward_speed=8", "turbo_rate=20"}, &warnings);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(c.time.rewind_seconds, 0);
    EXPECT_EQ(c.time.run_ahead, 2);
    EXPECT_EQ(c.time.fast_forward_speed, 8);
    EXPECT_EQ(c.turbo_rate, 20);
}

// Every binding there is, written into the file and read back, is itself.
TEST(ControlsFile, EveryBindingReadsBackAsItself) {
    std::vector<binding> all;
    for (int sc = 1; sc < SDL_SCANCODE_COUNT; sc++) all.push_back({BIND_KEY, 0, uint16_t(sc)});
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++) all.push_back({BIND_BUTTON, 0, uint16_t(b)});
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++)
        for (int sign : {-1, 1}) all.push_back({BIND_AXIS, int8_t(sign), uint16_t(a)});
    for (binding b : all) {
        char name[64];
        ASSERT_TRUE(binding_name(b, name, sizeof name));
        binding back = {};
        EXPECT_TRUE(binding_from_name(name, &back) && back == b) << int(b.kind) << " " << b.code << " \"" << name << "\"";
        // In a line of its own, and after another binding.
        controls_t c = controls_defaults();
        int32_t from;
        binding_add(&c, ACTION_TURBO_B, b, &from);
        binding_add(&c, ACTION_TURBO_B, binding{BIND_KEY, 0, SDL_SCANCODE_COMMA}, &from);
        int warnings = 0;
        std::string line = line_of(c, ACTION_TURBO_B);
        controls_t read = read_lines({line.c_str()}, &warnings);
        EXPECT_EQ(line_of(read, ACTION_TURBO_B), line) << name;
        EXPECT_EQ(warnings, 0) << line;
    }
}

TEST(ControlsFile, ABindingWithoutANameLeavesNoEmptyNameBehind) {
    controls_t c = controls_defaults();
    c.actions[ACTION_A].count = 0;
    int32_t from;
    for (binding b : {binding{BIND_BUTTON, 0, 200}, binding{BIND_AXIS, 1, 99}, binding{BIND_KEY, 0, SDL_SCANCODE_M},
                      binding{BIND_BUTTON, 0, 201}, binding{BIND_KEY, 0, SDL_SCANCODE_N}})
        binding_add(&c, ACTION_A, b, &from);
    EXPECT_EQ(line_of(c, ACTION_A), "a=M,N");
}

TEST(ControlsFile, AFileOfGarbageWarnsAFewTimesAndSaysHowManyItLeftOut) {
    std::vector<std::string> lines(500, "no equals sign here");
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    std::string path = write_temp_text("many-warnings.ini", text);
    controls_t c;
    testing::internal::CaptureStderr();
    controls_read_file(&c, path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings_in(err), CONTROLS_WARNINGS_SHOWN + 1) << err;
    EXPECT_NE(err.find("warning: controls.ini: " + std::to_string(500 - CONTROLS_WARNINGS_SHOWN) +
                       " more warnings left out\n"),
              std::string::npos)
        << err;
    // The next reading counts afresh.
    testing::internal::CaptureStderr();
    controls_read_file(&c, write_temp_text("one-warning.ini", "jump=M\n").c_str());
    EXPECT_EQ(warnings_in(testing::internal::GetCapturedStderr()), 1);
}

TEST(ControlsFile, WrittenAndReadBackTheSame) {
    controls_t c = controls_defaults();
    int32_t from;
    for (binding b : {binding{BIND_KEY, 0, SDL_SCANCODE_COMMA}, binding{BIND_KEY, 0, SDL_SCANCODE_KP_COMMA},
                      binding{BIND_KEY, 0, SDL_SCANCODE_EQUALS}, binding{BIND_AXIS, -1, SDL_GAMEPAD_AXIS_RIGHTY}})
        EXPECT_EQ(binding_add(&c, ACTION_SELECT, b, &from), BIND_ADDED);
    EXPECT_EQ(binding_add(&c, ACTION_A, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_NORTH}, &from), BIND_MOVED);
    EXPECT_EQ(binding_add(&c, ACTION_TURBO_B, binding{BIND_KEY, 0, SDL_SCANCODE_RETURN2}, &from), BIND_ADDED);
    c.time = {15, 1, 3};
    c.turbo_rate = 30;
    std::string path = temp_dir() + "/controls.ini";
    ASSERT_TRUE(controls_write_file(c, path.c_str())) << SDL_GetError();
    controls_t back;
    testing::internal::CaptureStderr();
    controls_read_file(&back, path.c_str());
    EXPECT_EQ(warnings_in(testing::internal::GetCapturedStderr()), 0);
    EXPECT_TRUE(back == c);
}

TEST(ControlsFile, MissingOrGarbageFilesGiveTheDefaults) {
    controls_t c = {};
    controls_read_file(&c, (temp_dir() + "/no-such-controls.ini").c_str());
    EXPECT_TRUE(c == controls_defaults());

    std::string garbage;
    for (int i = 0; i < 5000; i++) garbage += char((i * 7919) % 251 + 1);
    std::string path = write_temp_text("garbage-controls.ini", garbage);
    testing::internal::CaptureStderr();
    controls_read_file(&c, path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(menu_keeps_a_key(c, binding{}));
    EXPECT_GE(c.time.fast_forward_speed, FF_SPEED_MIN);

    // A folder in its place is not a file.
    std::filesystem::create_directories(temp_dir() + "/folder-controls.ini");
    testing::internal::CaptureStderr();
    controls_read_file(&c, (temp_dir() + "/folder-controls.ini").c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c == controls_defaults());
}

// ---- the menu's rules ---------------------------------------------------------------

TEST(ControlsRules, AddingMovesRemovingKeepsTheMenusLastKey) {
    const binding M = {BIND_KEY, 0, SDL_SCANCODE_M}, X = {BIND_KEY, 0, SDL_SCANCODE_X},
                  ESC = {BIND_KEY, 0, SDL_SCANCODE_ESCAPE}, F1 = {BIND_KEY, 0, SDL_SCANCODE_F1};
    controls_t c = controls_defaults();
    int32_t from;
    EXPECT_EQ(binding_add(&c, ACTION_A, M, &from), BIND_ADDED);
    EXPECT_EQ(from, ACTION_NONE);
    EXPECT_EQ(binding_add(&c, ACTION_A, M, &from), BIND_ALREADY);
    EXPECT_EQ(binding_add(&c, ACTION_B, X, &from), BIND_MOVED);
    EXPECT_EQ(from, ACTION_A);
    EXPECT_EQ(bound_action(c, X), ACTION_B);
    EXPECT_EQ(binding_add(&c, ACTION_A, ESC, &from), BIND_MOVED);
    EXPECT_EQ(from, ACTION_MENU);
    // F1 is now the menu's only key: it can be neither moved nor removed.
    EXPECT_EQ(binding_add(&c, ACTION_B, F1, &from), BIND_MENU_LAST_KEY);
    EXPECT_EQ(bound_action(c, F1), ACTION_MENU);
    const action_bindings& menu = c.actions[ACTION_MENU];
    int f1 = menu.list[0] == F1 ? 0 : 1;
    EXPECT_FALSE(binding_remove(&c, ACTION_MENU, f1));
    EXPECT_TRUE(binding_remove(&c, ACTION_MENU, 1 - f1));  // the pad's guide button may go
    EXPECT_EQ(c.actions[ACTION_MENU].count, 1);
    // An action holds at most MAX_BINDINGS.
    for (int k = 0; c.actions[ACTION_START].count < MAX_BINDINGS; k++)
        binding_add(&c, ACTION_START, binding{BIND_KEY, 0, uint16_t(SDL_SCANCODE_1 + k)}, &from);
    EXPECT_EQ(binding_add(&c, ACTION_START, binding{BIND_KEY, 0, SDL_SCANCODE_Q}, &from), BIND_FULL);
}

// ---- the game sees the bindings in use ----------------------------------------------

TEST(ControlsRules, TheGameSeesTheNewKeyAndNotTheOld) {
    const controls_t saved = controls;
    int warnings = 0;
    controls = read_lines({"a=M", "start=Space,Return"}, &warnings);
    EXPECT_EQ(keyboard({SDL_SCANCODE_M}), PAD_A);
    EXPECT_EQ(keyboard({SDL_SCANCODE_X}), 0);
    EXPECT_EQ(keyboard({SDL_SCANCODE_K}), 0);
    EXPECT_EQ(keyboard({SDL_SCANCODE_SPACE, SDL_SCANCODE_Z}), PAD_START | PAD_B);
    // The pad's A button was A's by default; the line for A leaves it out.
    bool buttons[SDL_GAMEPAD_BUTTON_COUNT] = {};
    buttons[SDL_GAMEPAD_BUTTON_SOUTH] = true;
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT] = {};
    EXPECT_EQ(gamepad_buttons(buttons, SDL_GAMEPAD_BUTTON_COUNT, axes), 0);
    controls = saved;
}

TEST(ControlsRules, AnAxisPressesOnceAsItCrossesTheThreshold) {
    struct {
        int old_value, new_value;
        int sign;  // 0: no press
    } cases[] = {
        {0, 16001, 1},      {0, 16000, 0},  {16001, 32767, 0}, {20000, 10000, 0},
        {0, -16001, -1},    {-16000, -16001, -1}, {-20000, -30000, 0}, {30000, -30000, -1},
    };
    for (const auto& c : cases) {
        binding b = axis_press(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, c.old_value, c.new_value);
        EXPECT_EQ(b.kind, c.sign ? BIND_AXIS : BIND_NONE) << c.old_value << " -> " << c.new_value;
        if (c.sign) {
            EXPECT_EQ(b.sign, c.sign);
        }
    }
}

// ---- the time settings ----------------------------------------------------------------

TEST(ControlsFile, TheCommandLinesRunAheadStaysUntilTheMenuChangesIt) {
    const time_config_t saved = time_config;
    time_config = TIME_DEFAULTS;
    time_config.run_ahead = 2;
    time_config.run_ahead_given = true;
    time_apply_settings(30, 0, 6, false);  // the file read at start
    EXPECT_EQ(time_config.run_ahead, 2);
    EXPECT_EQ(time_config.rewind_seconds, 30);
    EXPECT_EQ(time_config.fast_forward_speed, 6);
    time_apply_settings(30, 0, 6, true);  // the menu closed, run-ahead untouched
    EXPECT_EQ(time_config.run_ahead, 2);
    time_apply_settings(30, 1, 6, true);  // changed in the menu
    EXPECT_EQ(time_config.run_ahead, 1);
    time_config.run_ahead_given = false;
    time_apply_settings(30, 0, 6, false);
    EXPECT_EQ(time_config.run_ahead, 0);
    time_config = saved;
}

// The same through the Controls page and the host's hooks: the page's run-ahead is in
// force as soon as the menu closes, --run-ahead given or not.
TEST(ControlsFile, RunAheadChangedOnThePageCountsWhenTheMenuCloses) {
    const time_config_t saved = time_config;
    const controls_t saved_controls = controls;
    controls_connect();
    for (bool given : {true, false}) {
        SCOPED_TRACE(given);
        time_config = TIME_DEFAULTS;
        time_config.run_ahead = 2;
        time_config.run_ahead_given = given;
        controls = controls_defaults();
        controls.time.run_ahead = given ? 0 : 2;
        controls_hooks.apply_time(controls.time, false);  // controls.ini read at start
        EXPECT_EQ(time_config.run_ahead, 2);
        controls.time.run_ahead = 1;  // on the page
        testing::internal::CaptureStderr();
        controls_menu_closed();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(time_config.run_ahead, 1);
    }
    controls_hooks = {};
    controls = saved_controls;
    time_config = saved;
}
