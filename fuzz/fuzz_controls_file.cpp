// Fuzzes controls.ini as a whole file in the data folder:
//   - the table read, written and read again is the same, and so is the text written;
//   - the menu always keeps a keyboard key;
//   - a save with nothing changed leaves the file's bytes as they were; a save after a
//     setting changed in the game reads back as the game's table and keeps every other
//     line of the file.
#include <cstdlib>
#include <string>

#include "fuzz_text.h"
#include "ui/bindings.h"

static std::string formatted(const controls_t& c) {
    char text[8192];
    const int length = controls_format(c, text, sizeof text);
    if (length < 0) std::abort();
    return std::string(text, size_t(length));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (seed_dir()) {
        write_seed("defaults", formatted(controls_defaults()));
        write_seed("edited", "# mine\na=M\nb=M\nmenu=pad:guide\nselect=,,Keypad ,,X\nturbo_a=pad:east,key:158\n"
                             "rewind_seconds=5\nturbo_rate=30\nturbo_rate=25\nfast_forward_speed=1\n");
        static const char garbage[] = "a=Q\0junk\nb=M\r\n\xff\xfe=\n=\n,,,\n";
        write_seed("garbage", std::string(garbage, sizeof garbage - 1));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz_path("controls.ini");
    write_bytes(path, data, size);
    controls_t c;
    controls_read_file(&c, path.c_str());
    if (!menu_keeps_a_key(c, binding{})) std::abort();

    const std::string text = formatted(c);
    write_bytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    controls_t back;
    controls_read_file(&back, path.c_str());
    if (!(back == c) || formatted(back) != text) std::abort();

    // Kept in the data folder.
    write_bytes(path, data, size);
    load_controls();
    if (!(controls == c)) std::abort();
    if (!save_controls() || text_of(read_bytes(path)) != input) std::abort();  // nothing changed
    controls.turbo_rate = controls.turbo_rate == TURBO_RATES[0] ? TURBO_RATES[1] : TURBO_RATES[0];
    if (!save_controls()) std::abort();
    controls_read_file(&back, path.c_str());
    if (!(back == controls)) std::abort();
    const std::vector<std::string> saved = text_lines(text_of(read_bytes(path)));
    for (const std::string& line : text_lines(input))
        if (!contains(saved, line) && line_key(line, true) != "turbo_rate") std::abort();
    return 0;
}
