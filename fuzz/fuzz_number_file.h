// One harness for the two files of "key=number" lines, settings.ini and display.ini: the
// target names the file's functions, and the checks are the same.
//
//   - Each line alone, read into the defaults, changes no value but its own key's.
//   - The values read, written and read again are the same, and so is the text written.
//   - A sentinel line after the input is read whatever the input holds: no line runs into
//     the next one.
//   - Kept in the data folder: a save with nothing changed leaves the file's bytes as they
//     were; a save after one change in the game gives a file that reads back as the game's
//     values, and keeps every other line of the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_text.h"

struct number_file {
    const char* name;                  // in the data folder
    void (*defaults)();                // the values before any reading
    void (*apply_line)(const char*);   // one line
    std::string (*format)();           // the writer's whole text
    void (*read_file)(const char*);    // a path, read whole
    void (*load)();                    // the data folder's file, kept
    bool (*save)();
    void (*change)();                  // one change in the game
    const char* sentinel;              // a line that sets a value...
    bool (*sentinel_read)();           // ...and whether it is in force
    const char* seeds[4];              // files to start from
};

inline void number_file_seeds(const number_file& f) {
    int n = 0;
    for (const char* seed : f.seeds)
        if (seed) write_seed(("seed" + std::to_string(n++)).c_str(), std::string(seed));
    f.defaults();
    write_seed("written", f.format());
}

inline void number_file_check(const number_file& f, const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Each line alone.
    f.defaults();
    const std::string defaults = f.format();
    for (const std::string& line : text_lines(input)) {
        if (line.find('\0') != std::string::npos) continue;  // skipped by the file's reader
        std::unique_ptr<char[]> exact = exact_line(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        f.defaults();
        f.apply_line(exact.get());
        if (!only_key_changed(defaults, f.format(), line_key(line, false), false)) std::abort();
    }

    // Read, written, read again.
    const std::string path = fuzz_path("input.ini");
    write_bytes(path, data, size);
    f.defaults();
    f.read_file(path.c_str());
    const std::string written = f.format();
    write_bytes(path, reinterpret_cast<const uint8_t*>(written.data()), written.size());
    f.defaults();
    f.read_file(path.c_str());
    if (f.format() != written) std::abort();

    // Nothing the input holds swallows the line after it.
    const std::string with_sentinel = input + "\n" + f.sentinel + "\n";
    write_bytes(path, reinterpret_cast<const uint8_t*>(with_sentinel.data()), with_sentinel.size());
    f.defaults();
    f.read_file(path.c_str());
    if (!f.sentinel_read()) std::abort();

    // Kept in the data folder.
    const std::string kept = fuzz_path(f.name);
    write_bytes(kept, data, size);
    f.defaults();
    f.load();
    const std::string loaded = f.format();
    if (!f.save() || text_of(read_bytes(kept)) != input) std::abort();  // nothing changed: not written
    f.change();
    const std::string changed = f.format();
    if (!f.save()) std::abort();
    const std::string saved = text_of(read_bytes(kept));
    f.defaults();
    f.read_file(kept.c_str());
    if (f.format() != changed) std::abort();
    // Every line of the input is still there, but one of the changed key.
    std::string changed_key;
    for (const std::string& line : text_lines(changed))
        if (!contains(text_lines(loaded), line)) changed_key = line_key(line, false);
    const std::vector<std::string> saved_lines = text_lines(saved);
    for (const std::string& line : text_lines(input))
        if (!contains(saved_lines, line) && line_key(line, false) != changed_key) std::abort();
}
