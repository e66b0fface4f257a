// Player 1's controller byte from the keyboard and the one gamepad in use.
#include "controls.h"

#include <SDL3/SDL.h>

#include "host.h"

// ---- data ---------------------------------------------------------------------------

struct key_bit {
    int code;  // SDL scancode or gamepad button
    uint8_t bit;
};

// By physical key position, so the letters are those of a US layout.
static const key_bit KEYBOARD[] = {
    {SDL_SCANCODE_X, PAD_A},         {SDL_SCANCODE_K, PAD_A},
    {SDL_SCANCODE_Z, PAD_B},         {SDL_SCANCODE_J, PAD_B},
    {SDL_SCANCODE_RSHIFT, PAD_SELECT}, {SDL_SCANCODE_BACKSPACE, PAD_SELECT},
    {SDL_SCANCODE_RETURN, PAD_START},
    {SDL_SCANCODE_UP, PAD_UP},       {SDL_SCANCODE_W, PAD_UP},
    {SDL_SCANCODE_DOWN, PAD_DOWN},   {SDL_SCANCODE_S, PAD_DOWN},
    {SDL_SCANCODE_LEFT, PAD_LEFT},   {SDL_SCANCODE_A, PAD_LEFT},
    {SDL_SCANCODE_RIGHT, PAD_RIGHT}, {SDL_SCANCODE_D, PAD_RIGHT},
};

static const key_bit GAMEPAD[] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, PAD_A},
    {SDL_GAMEPAD_BUTTON_WEST, PAD_B},          {SDL_GAMEPAD_BUTTON_EAST, PAD_B},
    {SDL_GAMEPAD_BUTTON_BACK, PAD_SELECT},
    {SDL_GAMEPAD_BUTTON_START, PAD_START},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, PAD_UP},      {SDL_GAMEPAD_BUTTON_DPAD_DOWN, PAD_DOWN},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, PAD_LEFT},  {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, PAD_RIGHT},
};

// ---- mapping ------------------------------------------------------------------------

static uint8_t held_bits(const key_bit* table, int entries, const bool* held, int count) {
    uint8_t byte = 0;
    for (int i = 0; i < entries; i++)
        if (table[i].code < count && held[table[i].code]) byte |= table[i].bit;
    return byte;
}

uint8_t keyboard_buttons(const bool* held, int count) {
    return held_bits(KEYBOARD, int(SDL_arraysize(KEYBOARD)), held, count);
}

uint8_t gamepad_buttons(const bool* held, int count, int left_x, int left_y) {
    uint8_t byte = held_bits(GAMEPAD, int(SDL_arraysize(GAMEPAD)), held, count);
    if (left_y < -STICK_THRESHOLD) byte |= PAD_UP;
    if (left_y > STICK_THRESHOLD) byte |= PAD_DOWN;
    if (left_x < -STICK_THRESHOLD) byte |= PAD_LEFT;
    if (left_x > STICK_THRESHOLD) byte |= PAD_RIGHT;
    return byte;
}

uint8_t cancel_opposites(uint8_t byte) {
    if ((byte & (PAD_LEFT | PAD_RIGHT)) == (PAD_LEFT | PAD_RIGHT)) byte &= ~(PAD_LEFT | PAD_RIGHT);
    if ((byte & (PAD_UP | PAD_DOWN)) == (PAD_UP | PAD_DOWN)) byte &= ~(PAD_UP | PAD_DOWN);
    return byte;
}

uint8_t apply_combo_latch(uint8_t byte, uint8_t fresh, bool* latch) {
    if (!*latch) return byte;
    if (!(fresh & (PAD_SELECT | PAD_START))) *latch = false;
    return byte & ~(PAD_SELECT | PAD_START);
}

// ---- devices ------------------------------------------------------------------------

uint8_t read_keyboard() {
    int count = 0;
    const bool* keys = SDL_GetKeyboardState(&count);
    uint8_t byte = keys ? keyboard_buttons(keys, count) : 0;
    if (G.gamepad) {
        bool held[SDL_GAMEPAD_BUTTON_COUNT];
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
            held[b] = SDL_GetGamepadButton(G.gamepad, SDL_GamepadButton(b));
        byte |= gamepad_buttons(held, SDL_GAMEPAD_BUTTON_COUNT,
                                SDL_GetGamepadAxis(G.gamepad, SDL_GAMEPAD_AXIS_LEFTX),
                                SDL_GetGamepadAxis(G.gamepad, SDL_GAMEPAD_AXIS_LEFTY));
    }
    return cancel_opposites(byte);
}
