// The host's side of the menu's Controls page: what only the host knows, handed down
// through controls_hooks (ui/bindings.h) so that the menu never reaches up into the host.
#pragma once

// Sets controls_hooks: the time controls take the page's settings, and the page reads the
// open gamepad. Called once, before ui_init.
void controls_connect();
