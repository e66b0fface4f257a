// Player 1's controller byte and the held hot keys, through the player's bindings.
#include "controls.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <initializer_list>

#include "host.h"
#include "runtime/ppu.h"
#include "runtime/run.h"

// ---- mapping ------------------------------------------------------------------------

bool binding_held(binding b, const held_input& in) {
    switch (b.kind) {
    // The count check comes before the lookup, so a key_count of 0 also covers a null keys
    // pointer.
    case BIND_KEY: return b.code < in.key_count && in.keys[b.code];
    case BIND_BUTTON: return in.buttons && b.code < in.button_count && in.buttons[b.code];
    case BIND_AXIS:
        if (!in.axes || b.code >= SDL_GAMEPAD_AXIS_COUNT) return false;
        // The comparison is strict: a stick resting exactly at the threshold is not held. A sign
        // of 0 counts as the positive direction.
        return b.sign < 0 ? in.axes[b.code] < -STICK_THRESHOLD : in.axes[b.code] > STICK_THRESHOLD;
    default: return false;
    }
}

// Bit a of the result stands for action a. One held binding is enough, so the rest of that
// action's list is skipped.
uint32_t held_actions(const controls_t& c, const held_input& in) {
    uint32_t mask = 0;
    for (int32_t a = 0; a < ACTION_COUNT; a++)
        for (int32_t i = 0; i < c.actions[a].count; i++)
            if (binding_held(c.actions[a].list[i], in)) {
                mask |= 1u << a;
                break;
            }
    return mask;
}

uint8_t nes_byte_of(uint32_t actions) {
    uint8_t byte = 0;
    for (int32_t a = 0; a < NES_ACTION_COUNT; a++)
        if (actions & (1u << a)) byte |= action_bit(a);
    return byte;
}

// Frames in one press-and-release cycle, never below 2, since a press and a release need a frame
// each. At 60 Hz a rate of 15 gives 4 and a rate of 24 gives 3 (2.5 rounded up); a rate of 60, or
// of 0 or less, gives 2.
int32_t turbo_period(int32_t rate, double frame_hz) {
    const double frames = rate > 0 ? std::round(frame_hz / rate) : 0;
    return frames > 2 ? int32_t(frames) : 2;
}

uint8_t turbo_bits(uint32_t actions, uint64_t frame, int32_t period) {
    // Period 4 presses on frames 0 and 1 and releases on 2 and 3; an odd period of 3 presses on
    // frame 0 only. The period must be at least 2: 0 would divide by zero and 1 would never press.
    if (frame % uint64_t(period) >= uint64_t(period / 2)) return 0;  // the released half
    uint8_t byte = 0;
    for (int32_t a : {ACTION_TURBO_A, ACTION_TURBO_B})
        if (actions & (1u << a)) byte |= action_bit(a);
    return byte;
}

uint8_t keyboard_buttons(const bool* held, int count) {
    return nes_byte_of(held_actions(controls, {held, count, nullptr, 0, nullptr}));
}

uint8_t gamepad_buttons(const bool* held, int count, const int16_t* axes) {
    return nes_byte_of(held_actions(controls, {nullptr, 0, held, count, axes}));
}

uint8_t cancel_opposites(uint8_t byte) {
    if ((byte & (PAD_LEFT | PAD_RIGHT)) == (PAD_LEFT | PAD_RIGHT)) byte &= ~(PAD_LEFT | PAD_RIGHT);
    if ((byte & (PAD_UP | PAD_DOWN)) == (PAD_UP | PAD_DOWN)) byte &= ~(PAD_UP | PAD_DOWN);
    return byte;
}

uint8_t apply_combo_latch(uint8_t byte, uint8_t fresh, bool* latch) {
    if (!*latch) return byte;
    // The latch opens once fresh has neither button, but this call still masks byte; Select and
    // Start pass from the next call on.
    if (!(fresh & (PAD_SELECT | PAD_START))) *latch = false;
    return byte & ~(PAD_SELECT | PAD_START);
}

// ---- devices ------------------------------------------------------------------------

bool read_pad(bool* buttons, int16_t* axes) {
    if (!G.gamepad) return false;
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
        buttons[b] = SDL_GetGamepadButton(G.gamepad, SDL_GamepadButton(b));
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++) axes[a] = SDL_GetGamepadAxis(G.gamepad, SDL_GamepadAxis(a));
    return true;
}

static uint32_t device_actions() {
    held_input in = {};
    in.keys = SDL_GetKeyboardState(&in.key_count);
    bool buttons[SDL_GAMEPAD_BUTTON_COUNT];
    int16_t axes[SDL_GAMEPAD_AXIS_COUNT];
    if (read_pad(buttons, axes)) {
        in.buttons = buttons;
        in.button_count = SDL_GAMEPAD_BUTTON_COUNT;
        in.axes = axes;
    }
    // Without a key array the count must be 0, or binding_held would index a null pointer.
    if (!in.keys) in.key_count = 0;
    return held_actions(controls, in);
}

uint8_t read_keyboard() {
    const uint32_t actions = device_actions();
    const int32_t period = turbo_period(controls.turbo_rate, nes_frame_hz());
    // Turbo is merged by OR, so a button also held through its plain binding stays down during the
    // released half. The phase follows the emulated frame count, not the clock.
    return cancel_opposites(nes_byte_of(actions) | turbo_bits(actions, nes_ppu_frame_count(), period));
}

bool controls_action_held(int32_t action) {
    // The range check must come first, as a shift by a negative or too large action is undefined.
    return action >= 0 && action < ACTION_COUNT && (device_actions() & (1u << action));
}

int32_t controls_action_of(binding b) { return bound_action(controls, b); }
