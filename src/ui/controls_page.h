// The menu's Controls page: every action with its bindings, adding one by pressing the
// key or pad button, removing one, the defaults back, and the time controls' settings.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

// How long the page waits for the key or button to bind, in milliseconds.
constexpr uint64_t CAPTURE_MS = 6000;

// ---- interface ----------------------------------------------------------------------

// Shows the page in place of the options (its "Back" returns to them).
void controls_page_open();
bool controls_page_is_open();
// The page's rows, inside the options window.
void controls_page_draw();

// Every event goes here before the menu and the hot keys: true when the page took it, as
// the key or button being bound (Escape cancels; a mouse click cancels and goes on).
bool controls_page_takes_event(const SDL_Event* e);

// The action waiting for its new binding, or ACTION_NONE.
int32_t controls_page_capturing();

// Moves the keyboard focus to the action's "Add" button at the next draw.
void controls_page_focus_add(int32_t action);

// The first two keyboard keys of an action for the menu's hints ("F5", "Esc / F1"), or
// "no key". Four results stay valid at a time.
const char* controls_keys_hint(int32_t action);

// The first keyboard key and the first pad binding of an action, short ("Tab / R1"); either
// alone when the other has none, or "no key". Four results stay valid at a time.
const char* controls_key_and_pad_hint(int32_t action);

// The menu closed: back to the options next time, the time settings in force, and
// controls.ini written.
void controls_menu_closed();
