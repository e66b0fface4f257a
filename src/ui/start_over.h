// The menu's "Start over": the game from power-on, in place of the one resumed or being
// played (the rewind history starts afresh too). The host, which knows the ROM and the
// command line's modes, hands over the function that does it; the menu asks the player
// first and then calls ui_start_over.
#pragma once

// ---- interface ----------------------------------------------------------------------

// Set by the host once the game runs (null: none).
void ui_set_start_over(void (*start)(void*));
// Whether there is a game to start over.
bool ui_can_start_over();
// Queues the start from power-on for the next safe point, between two instructions; it
// takes effect when the menu lets the game go on (or at once while the menu holds it).
void ui_start_over();
