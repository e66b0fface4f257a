// The controller byte from the keyboard and the gamepad: the mapping tables as plain
// functions, and a gamepad end to end through SDL's virtual joystick and the real frame
// callback (buttons reach nes_pad, the Back+Start combination, unplugging).
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/controls.h"
#include "host/host.h"
#include "runtime/machine.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "test_pad.h"
#include "test_support.h"
#include "ui/settings.h"

namespace {

uint8_t keys(std::initializer_list<SDL_Scancode> held) {
    bool array[SDL_SCANCODE_COUNT] = {};
    for (SDL_Scancode k : held) array[k] = true;
    return cancel_opposites(keyboard_buttons(array, SDL_SCANCODE_COUNT));
}

uint8_t pad(std::initializer_list<SDL_GamepadButton> held, int x = 0, int y = 0) {
    bool array[SDL_GAMEPAD_BUTTON_COUNT] = {};
    for (SDL_GamepadButton b : held) array[b] = true;
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT] = {};
    axes[SDL_GAMEPAD_AXIS_LEFTX] = int16_t(x);
    axes[SDL_GAMEPAD_AXIS_LEFTY] = int16_t(y);
    return gamepad_buttons(array, SDL_GAMEPAD_BUTTON_COUNT, axes);
}

}  // namespace

// ---- mapping ------------------------------------------------------------------------

TEST(HostControls, KeyboardTable) {
    struct {
        SDL_Scancode key;
        uint8_t bit;
    } cases[] = {
        {SDL_SCANCODE_X, PAD_A},          {SDL_SCANCODE_K, PAD_A},
        {SDL_SCANCODE_Z, PAD_B},          {SDL_SCANCODE_J, PAD_B},
        {SDL_SCANCODE_RSHIFT, PAD_SELECT}, {SDL_SCANCODE_BACKSPACE, PAD_SELECT},
        {SDL_SCANCODE_RETURN, PAD_START},
        {SDL_SCANCODE_UP, PAD_UP},        {SDL_SCANCODE_W, PAD_UP},
        {SDL_SCANCODE_DOWN, PAD_DOWN},    {SDL_SCANCODE_S, PAD_DOWN},
        {SDL_SCANCODE_LEFT, PAD_LEFT},    {SDL_SCANCODE_A, PAD_LEFT},
        {SDL_SCANCODE_RIGHT, PAD_RIGHT},  {SDL_SCANCODE_D, PAD_RIGHT},
        {SDL_SCANCODE_LSHIFT, 0},         {SDL_SCANCODE_SPACE, 0},
        {SDL_SCANCODE_KP_ENTER, 0},       {SDL_SCANCODE_ESCAPE, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keys({c.key}), c.bit) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(keys({SDL_SCANCODE_X, SDL_SCANCODE_Z, SDL_SCANCODE_RETURN, SDL_SCANCODE_W}), 0x1B);
    // A held-key array shorter than the table's scancodes: the missing keys count as up.
    bool few[SDL_SCANCODE_Z + 1] = {};
    few[SDL_SCANCODE_Z] = true;
    EXPECT_EQ(keyboard_buttons(few, SDL_SCANCODE_Z + 1), PAD_B);
}

TEST(HostControls, GamepadTableAndStickThreshold) {
    struct {
        SDL_GamepadButton button;
        uint8_t bit;
    } buttons[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, PAD_A},       {SDL_GAMEPAD_BUTTON_WEST, PAD_B},
        {SDL_GAMEPAD_BUTTON_EAST, PAD_B},        {SDL_GAMEPAD_BUTTON_BACK, PAD_SELECT},
        {SDL_GAMEPAD_BUTTON_START, PAD_START},   {SDL_GAMEPAD_BUTTON_DPAD_UP, PAD_UP},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, PAD_DOWN}, {SDL_GAMEPAD_BUTTON_DPAD_LEFT, PAD_LEFT},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, PAD_RIGHT}, {SDL_GAMEPAD_BUTTON_NORTH, 0},
        {SDL_GAMEPAD_BUTTON_GUIDE, 0},           {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0},
    };
    for (const auto& c : buttons) EXPECT_EQ(pad({c.button}), c.bit) << int(c.button);

    struct {
        int x, y;
        uint8_t bits;
    } sticks[] = {
        {-16000, 0, 0},     {-16001, 0, PAD_LEFT}, {16000, 0, 0},      {16001, 0, PAD_RIGHT},
        {0, -16000, 0},     {0, -16001, PAD_UP},   {0, 16000, 0},      {0, 16001, PAD_DOWN},
        {-32768, 32767, PAD_LEFT | PAD_DOWN},     {32767, -32768, PAD_RIGHT | PAD_UP},
    };
    for (const auto& c : sticks) EXPECT_EQ(pad({}, c.x, c.y), c.bits) << c.x << ", " << c.y;
}

TEST(HostControls, OppositeDirectionsCancel) {
    EXPECT_EQ(keys({SDL_SCANCODE_LEFT, SDL_SCANCODE_D}), 0);
    EXPECT_EQ(keys({SDL_SCANCODE_LEFT, SDL_SCANCODE_D, SDL_SCANCODE_UP}), PAD_UP);
    EXPECT_EQ(keys({SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_X}), PAD_A);
    // Up arrow with the stick pushed down: neither.
    EXPECT_EQ(cancel_opposites(keys({SDL_SCANCODE_UP}) | pad({}, 0, 20000)), 0);
    EXPECT_EQ(cancel_opposites(0xF0), 0);
    EXPECT_EQ(cancel_opposites(0xCF), 0x0F);
}

TEST(HostControls, TurboPressesForTheFirstHalfOfEachPeriod) {
    struct {
        int32_t rate;
        double hz;
        int32_t period;
    } periods[] = {
        {30, 60.0988, 2}, {20, 60.0988, 3}, {15, 60.0988, 4}, {12, 60.0988, 5}, {10, 60.0988, 6},
        {30, 50.007, 2},  {20, 50.007, 3},  {15, 50.007, 3},  {10, 50.007, 5},
        {0, 60.0, 2},     {1000, 60.0, 2},  // never a period without a release
    };
    for (const auto& c : periods) EXPECT_EQ(turbo_period(c.rate, c.hz), c.period) << c.rate << " at " << c.hz;

    const uint32_t a = 1u << ACTION_TURBO_A, b = 1u << ACTION_TURBO_B;
    struct {
        uint32_t held;
        int32_t period;
        const char* pattern;  // frames 0, 1, ...: the bits pressed, as hex digits
    } cases[] = {
        {a, 2, "10101010"},
        {a, 3, "100100100"},
        {b, 4, "22002200"},
        {a | b, 5, "3300033000"},
        {a | (1u << ACTION_A) | (1u << ACTION_MENU), 4, "11001100"},  // other actions press nothing here
        {0, 2, "0000"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (uint64_t frame = 0; frame < std::strlen(c.pattern); frame++)
            got += "0123"[turbo_bits(c.held, frame, c.period)];
        EXPECT_EQ(got, c.pattern) << c.held << " every " << c.period;
        // By the frame number alone: a frame played again presses as it did.
        EXPECT_EQ(turbo_bits(c.held, 1000000007ull * c.period, c.period), turbo_bits(c.held, 0, c.period));
    }
}

TEST(HostControls, ComboLatchHoldsSelectAndStartUntilBothAreReleased) {
    bool latch = true;
    // Start still held (fresh reading): masked, latch stays.
    EXPECT_EQ(apply_combo_latch(PAD_START | PAD_A, PAD_START | PAD_A, &latch), PAD_A);
    EXPECT_TRUE(latch);
    // The menu open (byte 0) while Select is held: the latch still holds.
    EXPECT_EQ(apply_combo_latch(0, PAD_SELECT, &latch), 0);
    EXPECT_TRUE(latch);
    // Both released: the latch opens, this frame is still masked (it had none anyway).
    EXPECT_EQ(apply_combo_latch(PAD_B, PAD_B, &latch), PAD_B);
    EXPECT_FALSE(latch);
    // Without the latch nothing is masked.
    EXPECT_EQ(apply_combo_latch(PAD_START | PAD_SELECT, PAD_START | PAD_SELECT, &latch),
              PAD_START | PAD_SELECT);
}

// ---- a gamepad through SDL's virtual joystick ---------------------------------------

namespace {

class HostGamepad : public ::testing::Test {
protected:
    SDL_JoystickID id = 0;
    SDL_Joystick* stick = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        load_rom_or_fail(test_rom_path("host_game"));
        power_on_default();
        G.headless = false;
        G.gamepad = nullptr;
        G.combo_latch = false;
        G.script_count = 0;
        G.max_frames = 0;
        G.frame_ns = 1000000;
        G.skip_active = G.skip_requested = false;
        nes_cpu_state.quit = 0;
        ui_config = UI_DEFAULTS;
        id = attach();
        frame();  // the added event opens it
        ASSERT_NE(G.gamepad, nullptr);
        stick = SDL_GetGamepadJoystick(G.gamepad);
        // The virtual pad's triggers rest halfway unless told; a real one's rest released.
        for (SDL_GamepadAxis a : {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER})
            SDL_SetJoystickVirtualAxis(stick, a, SDL_JOYSTICK_AXIS_MIN);
        frame();
    }

    void TearDown() override {
        if (G.gamepad) SDL_CloseGamepad(G.gamepad);
        G.gamepad = nullptr;
        for (SDL_JoystickID j : attached) SDL_DetachVirtualJoystick(j);
        SDL_Quit();
    }

    std::vector<SDL_JoystickID> attached;

    SDL_JoystickID attach() {
        SDL_JoystickID j = attach_test_pad();
        EXPECT_NE(j, 0u) << SDL_GetError();
        attached.push_back(j);
        return j;
    }

    // With every button present, the virtual pad's buttons are numbered as the gamepad
    // buttons they map to.
    void set(SDL_GamepadButton b, bool down) { SDL_SetJoystickVirtualButton(stick, int(b), down); }

    // One frame of the windowed loop: events (the pad's included), then the controls.
    static uint8_t frame() {
        static uint64_t f = 1;
        uint64_t size;
        nes_ppu_state(&size)->frame_count = ++f;
        G.next_deadline_ns = 0;
        nes_frame_callback();
        return nes_pad[0];
    }
};

}  // namespace

TEST_F(HostGamepad, ButtonsAndTheStickReachTheGame) {
    struct {
        SDL_GamepadButton button;
        uint8_t bit;
    } cases[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, PAD_A}, {SDL_GAMEPAD_BUTTON_EAST, PAD_B},
        {SDL_GAMEPAD_BUTTON_START, PAD_START}, {SDL_GAMEPAD_BUTTON_DPAD_LEFT, PAD_LEFT},
    };
    for (const auto& c : cases) {
        set(c.button, true);
        EXPECT_EQ(frame(), c.bit) << int(c.button);
        set(c.button, false);
        EXPECT_EQ(frame(), 0) << int(c.button);
    }
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFTY, 30000);
    EXPECT_EQ(frame(), PAD_DOWN);
    set(SDL_GAMEPAD_BUTTON_DPAD_UP, true);  // d-pad up against the stick down: neither
    EXPECT_EQ(frame(), 0);
    set(SDL_GAMEPAD_BUTTON_DPAD_UP, false);
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFTY, 0);
    EXPECT_EQ(frame(), 0);
}

TEST_F(HostGamepad, BackAndStartTogetherNeverReachTheGame) {
    set(SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(frame(), PAD_SELECT);  // back alone is Select
    set(SDL_GAMEPAD_BUTTON_START, true);
    EXPECT_EQ(frame(), 0);  // the combination: the menu's, not the game's
    EXPECT_TRUE(G.combo_latch);
    set(SDL_GAMEPAD_BUTTON_BACK, false);
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(frame(), PAD_A);  // start still held: still masked
    EXPECT_TRUE(G.combo_latch);
    set(SDL_GAMEPAD_BUTTON_START, false);
    EXPECT_EQ(frame(), PAD_A);
    EXPECT_FALSE(G.combo_latch);
    set(SDL_GAMEPAD_BUTTON_START, true);
    EXPECT_EQ(frame(), PAD_A | PAD_START);  // a fresh Start reaches the game
}

TEST_F(HostGamepad, RightShoulderAsksForQuickSkip) {
    ui_config.quick_skip = true;
    set(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    frame();
    EXPECT_TRUE(G.skip_active);
}

TEST_F(HostGamepad, UnpluggingClosesThePadAndTheNextOneIsTaken) {
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(frame(), PAD_A);
    SDL_JoystickID second = attach();  // a second pad is ignored while the first is open
    frame();
    EXPECT_EQ(SDL_GetGamepadID(G.gamepad), id);

    // Unplugged, the pad in use hands over to the one still plugged in.
    ASSERT_TRUE(SDL_DetachVirtualJoystick(id));
    attached.erase(attached.begin());
    EXPECT_EQ(frame(), 0);  // the new pad's buttons are up: nothing held over
    ASSERT_NE(G.gamepad, nullptr);
    EXPECT_EQ(SDL_GetGamepadID(G.gamepad), second);

    ASSERT_TRUE(SDL_DetachVirtualJoystick(second));
    attached.erase(attached.begin());
    EXPECT_EQ(frame(), 0);  // no pad: no buttons, and the game goes on
    EXPECT_EQ(G.gamepad, nullptr);

    // The next pad plugged in is opened.
    SDL_JoystickID third = attach();
    frame();
    ASSERT_NE(G.gamepad, nullptr);
    EXPECT_EQ(SDL_GetGamepadID(G.gamepad), third);
}

// The pad's north button is Turbo A: held, the game sees A pressed and released at the
// controls' rate, in step with the frame count; with A held as well, A stays down.
TEST_F(HostGamepad, TurboAOnTheNorthButtonPressesAndReleasesA) {
    const controls_t saved = controls;
    for (int32_t rate : {30, 15}) {
        controls.turbo_rate = rate;
        const int32_t period = turbo_period(rate, nes_frame_hz());
        set(SDL_GAMEPAD_BUTTON_NORTH, true);
        std::string got, expected;
        for (int i = 0; i < 8; i++) {
            got += frame() & PAD_A ? '1' : '0';
            expected += turbo_bits(1u << ACTION_TURBO_A, nes_ppu_frame_count(), period) ? '1' : '0';
        }
        EXPECT_EQ(got, expected) << rate;
        EXPECT_EQ(std::count(got.begin(), got.end(), '1'), 4) << got;  // down half the time
        set(SDL_GAMEPAD_BUTTON_SOUTH, true);
        for (int i = 0; i < 4; i++) EXPECT_EQ(frame(), PAD_A);
        set(SDL_GAMEPAD_BUTTON_SOUTH, false);
        set(SDL_GAMEPAD_BUTTON_NORTH, false);
        EXPECT_EQ(frame(), 0);
    }
    controls = saved;
}

TEST_F(HostGamepad, ARebindingReachesTheGameAndATriggerCanBeAHotKey) {
    const controls_t saved = controls;
    int32_t from;
    ASSERT_EQ(binding_add(&controls, ACTION_A, binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_NORTH}, &from), BIND_MOVED);
    EXPECT_EQ(from, ACTION_TURBO_A);
    const action_bindings& a = controls.actions[ACTION_A];
    for (int32_t i = 0; i < a.count; i++) {
        if (a.list[i] == binding{BIND_BUTTON, 0, SDL_GAMEPAD_BUTTON_SOUTH}) {
            ASSERT_TRUE(binding_remove(&controls, ACTION_A, i));
        }
    }
    set(SDL_GAMEPAD_BUTTON_NORTH, true);
    EXPECT_EQ(frame(), PAD_A);
    set(SDL_GAMEPAD_BUTTON_NORTH, false);
    set(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(frame(), 0);  // the old binding no longer presses A
    set(SDL_GAMEPAD_BUTTON_SOUTH, false);

    // Quick skip on the left trigger: pulling it asks for a skip.
    ui_config.quick_skip = true;
    ASSERT_EQ(binding_add(&controls, ACTION_QUICK_SKIP, binding{BIND_AXIS, 1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER}, &from),
              BIND_ADDED);
    frame();
    EXPECT_FALSE(G.skip_active);
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MAX);
    frame();
    EXPECT_TRUE(G.skip_active);
    SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    controls = saved;
}
