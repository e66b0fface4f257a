// The menu module. Minimal bodies until the overlay arrives: toasts go to the log, the
// menu never opens.
#include "ui.h"

#include <cstdio>

bool ui_init(SDL_Window*, SDL_Renderer*) { return false; }
void ui_shutdown() {}
bool ui_process_event(const SDL_Event*) { return false; }
bool ui_is_open() { return false; }
void ui_toggle() {}
int32_t ui_take_request() { return 0; }
void ui_toast(const char* text) { std::fprintf(stderr, "%s\n", text); }

int ui_state_path(int slot, char* buf, size_t size) {
    const char* dir = app_data_dir();
    return std::snprintf(buf, size, "%sstate%d.sav", dir ? dir : "", slot);
}

void ui_draw() {}
