/*
 * Fills the menu's hook table with a forwarder that unpacks the page's time settings and with the
 * host's gamepad reader.
 */
#include "controls_link.h"

#include "controls.h"
#include "time_controls.h"
#include "ui/bindings.h"

static_assert(RUN_AHEAD_SETTING_MAX == RUN_AHEAD_MAX, "the Controls page offers what run-ahead can do");

static void apply_time(const time_settings_t& t, bool from_menu) {
    time_apply_settings(t.rewind_seconds, t.run_ahead, t.fast_forward_speed, from_menu);
}

// Filled by position, so the order here must follow that of the hooks' fields.
void controls_connect() { controls_hooks = {apply_time, read_pad}; }
