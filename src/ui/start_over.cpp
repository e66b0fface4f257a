/*
 * Keeps the host's function and queues it through nes_at_safe_point rather than calling it
 * directly.
 */
#include "start_over.h"

#include "runtime/run.h"

static void (*g_start_over)(void*);

void ui_set_start_over(void (*start)(void*)) { g_start_over = start; }

bool ui_can_start_over() { return g_start_over != nullptr; }

void ui_start_over() {
    if (g_start_over) nes_at_safe_point(g_start_over, nullptr);
}
