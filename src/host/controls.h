// Player 1's controller byte from the keyboard and the one gamepad in use.
//
// The mapping is kept in plain functions over arrays of held keys and buttons (indexed by
// SDL's scancode and gamepad button numbers), so tests run it without a window or a pad.
#pragma once

#include <cstdint>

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

// The left stick counts as a direction beyond this distance from the centre; everything
// from -16000 to 16000 is its dead zone.
constexpr int STICK_THRESHOLD = 16000;

// ---- interface ----------------------------------------------------------------------

// The OR of the keyboard table's bits for every held key; held[scancode], count entries.
uint8_t keyboard_buttons(const bool* held, int count);

// The gamepad table's bits: held[button], count entries, and the left stick's axes.
uint8_t gamepad_buttons(const bool* held, int count, int left_x, int left_y);

// Left with Right, then Up with Down: both cleared, so the game never sees both.
uint8_t cancel_opposites(uint8_t byte);

// While the menu combination's latch is set, Select and Start stay away from the game;
// the latch opens at the first reading (fresh) that has neither.
uint8_t apply_combo_latch(uint8_t byte, uint8_t fresh, bool* latch);

// The keyboard and the open gamepad, opposite directions cancelled. No side effects.
uint8_t read_keyboard();
