// Player 1's controller byte and the held hot keys, from the keyboard and the one gamepad
// in use, through the player's bindings (ui/bindings.h).
//
// The mapping is kept in plain functions over arrays of held keys, buttons and axis
// positions (indexed by SDL's scancode, gamepad button and axis numbers), so tests run it
// without a window or a pad.
#pragma once

#include <cstdint>

#include "ui/bindings.h"

// ---- data ---------------------------------------------------------------------------

// Bits of the controller byte, 1 = pressed.
enum : uint8_t {
    PAD_A = 0x01,
    PAD_B = 0x02,
    PAD_SELECT = 0x04,
    PAD_START = 0x08,
    PAD_UP = 0x10,
    PAD_DOWN = 0x20,
    PAD_LEFT = 0x40,
    PAD_RIGHT = 0x80,
};

// What is held on the devices: keys[scancode] (key_count entries), buttons[button]
// (button_count entries) and axes[axis] (SDL_GAMEPAD_AXIS_COUNT entries, or null).
struct held_input {
    const bool* keys;
    int key_count;
    const bool* buttons;
    int button_count;
    const int16_t* axes;
};

// ---- interface ----------------------------------------------------------------------

// Whether the binding is held.
bool binding_held(binding b, const held_input& in);

// One bit (1 << action) for every action of c with a binding held.
uint32_t held_actions(const controls_t& c, const held_input& in);

// The NES bits of the actions held in a mask of held_actions (the turbo actions' not).
uint8_t nes_byte_of(uint32_t actions);

// Frames from one turbo press to the next at rate presses per second in a game of frame_hz
// frames per second: the nearest whole number, at least 2 (a press, then a release).
int32_t turbo_period(int32_t rate, double frame_hz);
// The bits the turbo actions held in a mask of held_actions press at this frame: their
// button is down for the first half of every period (rounded down), periods counted from
// frame 0, so a frame played again (rewound, run ahead) presses as it did.
uint8_t turbo_bits(uint32_t actions, uint64_t frame, int32_t period);

// The bindings in use: the keyboard's bits for every held key; held[scancode], count entries.
uint8_t keyboard_buttons(const bool* held, int count);

// The bindings in use: the gamepad's bits, held[button] (count entries) and its axes.
uint8_t gamepad_buttons(const bool* held, int count, const int16_t* axes);

// Left with Right, then Up with Down: both cleared, so the game never sees both.
uint8_t cancel_opposites(uint8_t byte);

// While the menu combination's latch is set, Select and Start stay away from the game;
// the latch opens at the first reading (fresh) that has neither.
uint8_t apply_combo_latch(uint8_t byte, uint8_t fresh, bool* latch);

// The open gamepad's buttons (SDL_GAMEPAD_BUTTON_COUNT) and axes now; false when none is open.
bool read_pad(bool* buttons, int16_t* axes);

// The keyboard and the open gamepad at the picture unit's frame, turbo included, opposite
// directions cancelled. No side effects.
uint8_t read_keyboard();

// Whether one of the action's bindings is held on the keyboard or the open gamepad now.
bool controls_action_held(int32_t action);

// The action the binding belongs to now, or ACTION_NONE.
int32_t controls_action_of(binding b);
