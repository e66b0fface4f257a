// Fuzzes controls.ini's line reader (controls_apply_line) on one line of any bytes, in a
// block of exactly its size:
//   - the line changes nothing but its own action or setting: another action can only
//     lose bindings, and only to the line's action;
//   - the table it leaves, written and read back, is itself, and writes the same text;
//   - lines after it are read as they are, whatever it holds.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_text.h"
#include "ui/bindings.h"

static const char* const SETTINGS[] = {"rewind_seconds", "run_ahead", "fast_forward_speed", "turbo_rate"};

static std::string formatted(const controls_t& c) {
    char text[8192];
    const int length = controls_format(c, text, sizeof text);
    if (length < 0) std::abort();
    return std::string(text, size_t(length));
}

// The text's lines into c over the defaults, as the file's reader takes them.
static controls_t read_text(const std::string& text) {
    controls_t c = controls_defaults();
    for_each_line(text, [](const char* line, size_t length, int number, void* user) {
        if (std::strlen(line) == length) controls_apply_line(static_cast<controls_t*>(user), line, number);
    }, &c);
    controls_finish_reading(&c);
    return c;
}

// The key the reader takes from the line (blanks around it dropped), "" for none.
static std::string key_of(const char* line) {
    const std::string text(line);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] == '#') return "";
    return line_key(text.substr(first), true);
}

static bool has(const action_bindings& list, binding b) {
    for (int32_t i = 0; i < list.count; i++)
        if (list.list[i] == b) return true;
    return false;
}

// `after` is `before` with some bindings taken out, in the same order, each now bound to
// `to`.
static bool only_lost_to(const action_bindings& before, const action_bindings& after, const action_bindings& to) {
    int32_t j = 0;
    for (int32_t i = 0; i < before.count; i++) {
        if (j < after.count && after.list[j] == before.list[i]) j++;
        else if (!has(to, before.list[i])) return false;
    }
    return j == after.count;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (seed_dir()) {
        const char* const lines[] = {
            "a=M", "  b = Left Shift , pad:north  \r\n", "select=,,Keypad ,,X", "start==",
            "fast_forward=pad:+lefttrigger,G", "turbo_b=key:158,pad:misc1", "menu=pad:guide",
            "rewind_seconds=15", "turbo_rate=20", "run_ahead=3", "# a=M", "a M", "jump=M",
            "up=pad:-lefty,pad:dpup,Up,W,S,D,A,Q,E",
        };
        int n = 0;
        for (const char* line : lines) write_seed(("line" + std::to_string(n++)).c_str(), std::string(line));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line = exact_line(data, size);
    const controls_t before = controls_defaults();
    controls_t c = before;
    controls_apply_line(&c, line.get(), 1);

    const std::string key = key_of(line.get());
    int32_t own = ACTION_NONE;
    for (int32_t a = 0; a < ACTION_COUNT; a++)
        if (key == action_name(a)) own = a;
    for (int32_t a = 0; a < ACTION_COUNT; a++) {
        if (a == own) continue;
        const action_bindings none = {};
        if (!only_lost_to(before.actions[a], c.actions[a], own == ACTION_NONE ? none : c.actions[own])) std::abort();
    }
    const int32_t* const fields[] = {&c.time.rewind_seconds, &c.time.run_ahead, &c.time.fast_forward_speed,
                                     &c.turbo_rate};
    const int32_t* const old_fields[] = {&before.time.rewind_seconds, &before.time.run_ahead,
                                         &before.time.fast_forward_speed, &before.turbo_rate};
    for (int i = 0; i < 4; i++)
        if (key != SETTINGS[i] && *fields[i] != *old_fields[i]) std::abort();
    controls_finish_reading(&c);

    // Written and read back.
    const std::string text = formatted(c);
    const controls_t back = read_text(text);
    if (!(back == c) || formatted(back) != text) std::abort();

    // Lines after it.
    const controls_t after = read_text(std::string(reinterpret_cast<const char*>(data), size) +
                                       "\nselect=F7\nturbo_rate=12\n");
    if (bound_action(after, binding{BIND_KEY, 0, SDL_SCANCODE_F7}) != ACTION_SELECT || after.turbo_rate != 12)
        std::abort();
    return 0;
}
