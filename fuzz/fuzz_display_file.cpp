// Fuzzes display.ini: its lines, its whole file and the save that keeps what the game did
// not change (the checks of fuzz_number_file.h).
#include <string>

#include "fuzz_number_file.h"
#include "ui/display_settings.h"

// A negative length aborts the run; otherwise the string takes exactly the length reported,
// without looking for a terminator.
static std::string formatted() {
    char text[512];
    const int length = display_format(text, sizeof text);
    if (length < 0) std::abort();
    return std::string(text, size_t(length));
}

// Entries are positional, in number_file's field order. The change step turns a text_size of 100
// into 150 and any other into 100, so the value always differs from the loaded one. The sentinel
// line and its test must agree on 175.
static const number_file DISPLAY = {
    "display.ini",
    [] { display_config = DISPLAY_DEFAULTS; },
    display_apply_line,
    formatted,
    display_read_file,
    load_display_settings,
    save_display_settings,
    [] { display_config.text_size = display_config.text_size == 100 ? 150 : 100; },
    "text_size=175",
    [] { return display_config.text_size == 175; },
    {"window_x=-1920\nwindow_y=40\nwindow_width=1100\nwindow_height=900\ntext_size=125\n",
     "pause_on_focus_loss=0\nsync_to_display=0\nclean_sound=0\nresume=0\n# kept\n",
     "window_width=-5\nwindow_height=70000\ntext_size=10\ntext_size = 150\ntext_size=\nvolume=5\r\n",
     nullptr},
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (seed_dir()) {
        number_file_seeds(DISPLAY);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    number_file_check(DISPLAY, data, size);
    return 0;
}
