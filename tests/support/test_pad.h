// A virtual gamepad for tests that drive the host's pad handling without a device.
#pragma once

#include <SDL3/SDL.h>

// Attaches a pad with every standard button and axis, so SDL maps it as a gamepad and
// numbers its buttons as the gamepad buttons they stand for; 0 on failure (SDL_GetError).
inline SDL_JoystickID attach_test_pad() {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    desc.name = "Test pad";
    return SDL_AttachVirtualJoystick(&desc);
}
