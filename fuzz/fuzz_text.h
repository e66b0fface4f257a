// What the settings-file targets share: the text of a file line by line, a byte buffer
// of exactly a line's size (so that reading past the line is an overflow the address
// sanitizer reports), and the checks every reader of "key=value" lines must pass.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ui/save_file.h"

// The bytes as a NUL-terminated string in a heap block of exactly size + 1 bytes.
inline std::unique_ptr<char[]> exact_line(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    if (size) std::memcpy(line.get(), data, size);
    line[size] = 0;
    return line;
}

// The lines of text as the readers see them (for_each_line), each in an exact block.
inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    for_each_line(text, [](const char* line, size_t length, int, void* user) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line, length);
    }, &lines);
    return lines;
}

inline std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Every line of `after` that is not a line of `before` has the key `key` (line_key, as
// the reader takes keys): one line changed nothing but its own key.
inline bool only_key_changed(const std::string& before, const std::string& after, const std::string& key,
                             bool trim) {
    const std::vector<std::string> old_lines = text_lines(before);
    for (const std::string& line : text_lines(after))
        if (!contains(old_lines, line) && line_key(line, trim) != key) return false;
    return true;
}
