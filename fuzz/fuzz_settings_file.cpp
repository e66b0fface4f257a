// Fuzzes settings.ini: its lines, its whole file and the save that keeps what the game did
// not change (the checks of fuzz_number_file.h).
#include <cstring>
#include <string>

#include "fuzz_number_file.h"
#include "generated/game_tables.h"
#include "runtime/machine.h"
#include "ui/settings.h"

static std::string formatted() {
    char text[4096];
    const int length = settings_format(text, sizeof text);
    if (length < 0) std::abort();
    return std::string(text, size_t(length));
}

// The change step wraps within 0 to 100: 35 becomes 36 and 100 becomes 0, so a volume in that
// range always changes. The null last seed is skipped by number_file_seeds.
static const number_file SETTINGS = {
    "settings.ini",
    [] {
        ui_config = UI_DEFAULTS;
        // The cheats are held outside ui_config, so they need their own reset; otherwise a cheat
        // set by one line or input would carry over into the next check.
        std::memset(nes_cheats, 0, sizeof nes_cheats);
    },
    settings_apply_line,
    formatted,
    settings_read_file,
    [] {
        // The path is set up before load_settings on every load.
        settings_init_path();
        load_settings();
    },
    save_settings,
    [] { ui_config.volume = (ui_config.volume + 1) % 101; },
    "state_slot=3",
    [] { return ui_config.state_slot == 3; },
    {"volume=35\nfilter=2\n# a comment\ncheat.stage_select=7\nbezel=9\n",
     "volume =10\n volume=10\nvolume=abc\n=5\nvolume=99999999999999999999\r\nfullscreen=0",
     "cheat.invincible=1\ncheat.flying=1\ncheat.=1\nstate_slot=4\nstate_slot=0\nquick_skip=1\n",
     nullptr},
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A seed run ends here, before any input is tried.
    if (seed_dir()) {
        number_file_seeds(SETTINGS);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    number_file_check(SETTINGS, data, size);
    return 0;
}
