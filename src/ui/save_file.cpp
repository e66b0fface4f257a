/*
 * Reads and writes small data files so that a failed or partial operation does not pass for a good
 * one. A settings file is read into a kept record along with its state, and its lines go to a
 * handler; the caller then stores its own formatted values in that record. A later save reads the
 * file again, merges in the lines that differ from those stored values, and replaces the file in
 * one step. Reading must therefore come before saving, since the record decides what counts as
 * changed.
 */
#include "save_file.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/file_replace.h"
#include "runtime/regular_file.h"

bool save_file_atomically(const char* path, const void* data, size_t size) {
    nes_file_replace out;
    if (nes_replace_open(&out, path)) {
        bool written = std::fwrite(data, 1, size, out.file) == size;
        if (nes_replace_commit(&out, path, written)) return true;
    }
    // SDL_SetError returns false, so one statement both records the reason and reports failure.
    return SDL_SetError("%s", std::strerror(out.error));
}

FILE* open_regular_file(const char* path, const char* mode) {
    bool not_regular;
    FILE* f = nes_open_regular(path, mode, &not_regular);
    if (not_regular) {
        std::fprintf(stderr, "warning: %s is not a regular file; ignored\n", path);
        // Set after the fprintf, which may itself change errno. read_settings_text relies on
        // EINVAL to avoid warning twice about the same file.
        errno = EINVAL;
    }
    return f;
}

bool split_number_line(const char* line, char* key, size_t key_size, long* value) {
    const char* eq = std::strchr(line, '=');
    // Requiring the key length to be below key_size leaves room for the terminating NUL.
    if (!eq || eq == line || size_t(eq - line) >= key_size) return false;
    char* end;
    errno = 0;
    long v = std::strtol(eq + 1, &end, 10);
    if (end == eq + 1) return false;  // no number
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    // For "volume=80", eq - line is 6: six bytes are copied and key[6] ends the string.
    std::memcpy(key, line, size_t(eq - line));
    key[eq - line] = 0;
    *value = v;
    return true;
}

// ---- settings files kept line by line ----------------------------------------------

int32_t read_settings_text(const char* path, std::string* text) {
    text->clear();
    FILE* f = open_regular_file(path, "rb");
    if (!f) {
        if (errno == ENOENT) return KEPT_MISSING;
        // A FIFO or device was named by open_regular_file already.
        if (errno != EINVAL)
            std::fprintf(stderr, "warning: cannot read %s: %s; it is left as it is\n", path, std::strerror(errno));
        return KEPT_UNREADABLE;
    }
    char chunk[8192];
    size_t got;
    // The size test bounds memory: reading stops at most one chunk past the limit, enough to tell
    // an oversized file from one of exactly 1 MiB, which is accepted.
    while (text->size() <= SETTINGS_FILE_MAX && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text->append(chunk, got);
    const bool failed = std::ferror(f);
    // Saved before fclose, which may overwrite errno.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "warning: cannot read %s: %s; it is left as it is\n", path, std::strerror(error));
    } else if (text->size() > SETTINGS_FILE_MAX) {
        std::fprintf(stderr, "warning: %s is larger than %zu KiB, no settings file; it is left as it is\n",
                     path, SETTINGS_FILE_MAX / 1024);
    } else {
        return KEPT_READ;
    }
    // Drops the partial text, so a caller cannot mistake the start of a file for the whole.
    text->clear();
    return KEPT_UNREADABLE;
}

void for_each_line(const std::string& text, line_handler apply, void* user) {
    std::string line;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line.assign(text, start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        apply(line.c_str(), line.size(), ++number, user);
        start = end + 1;
    }
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string line_key(const std::string& line, bool trim) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    size_t start = 0, end = eq;
    if (trim) {
        while (start < end && is_blank(line[start])) start++;
        while (end > start && is_blank(line[end - 1])) end--;
    }
    return line.substr(start, end - start);
}

// The lines of text as they are (a "\r" before the line feed stays), without the feeds.
static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// With before "volume=80\nbezel=1\n", now "volume=50\nbezel=1\n" and current "#
// mine\nvolume=70\n", the result is "# mine\nvolume=50\n". The bezel line did not change, so it is
// not added.
std::string merge_changes(const std::string& current, const std::string& before,
                          const std::string& now, bool trim_keys) {
    std::vector<std::string> lines = lines_of(current);
    std::vector<std::string> keys;
    for (const std::string& line : lines) keys.push_back(line_key(line, trim_keys));
    const std::vector<std::string> old_values = lines_of(before);
    bool changed = false;
    for (const std::string& value : lines_of(now)) {
        bool unchanged = false;
        for (const std::string& old : old_values) unchanged = unchanged || old == value;
        if (unchanged) continue;
        const std::string key = line_key(value, trim_keys);
        // An index equal to lines.size() means that no line has this key.
        size_t at = lines.size();
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i] == key) at = i;  // the last one is the one the reader keeps
        if (at < lines.size() && lines[at] == value) continue;
        changed = true;
        if (at < lines.size()) {
            lines[at] = value;
        } else {
            lines.push_back(value);
            // Keeps keys parallel to lines, so an index found in one is valid in the other.
            keys.push_back(key);
        }
    }
    // Returns the exact bytes, because rebuilding would add a missing last line feed and
    // save_kept_file would then see a difference and write.
    if (!changed) return current;
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

void read_kept_file(const char* path, kept_file* kept, line_handler apply, void* user) {
    kept->state = path && path[0] ? read_settings_text(path, &kept->text) : KEPT_MISSING;
    if (kept->state == KEPT_READ) for_each_line(kept->text, apply, user);
}

bool save_kept_file(const char* path, kept_file* kept, const std::string& now, bool trim_keys) {
    if (!path || !path[0]) return SDL_SetError("there is no data folder");
    // An earlier unreadable result blocks saving for as long as this record holds it, even if the
    // file could be read by now.
    if (kept->state == KEPT_UNREADABLE) return SDL_SetError("%s could not be read, so it is left as it is", path);
    std::string current;
    const int32_t state = read_settings_text(path, &current);
    if (state == KEPT_UNREADABLE) return SDL_SetError("%s cannot be read now, so it is left as it is", path);
    std::string text = now;
    if (state == KEPT_READ) {
        text = merge_changes(current, kept->values, now, trim_keys);
        if (text == current) {  // nothing the game changed is missing from the file
            kept->state = KEPT_READ;
            kept->text = current;
            // The new values become the baseline even though nothing was written, so the next save
            // compares against them.
            kept->values = now;
            return true;
        }
        if (kept->state == KEPT_READ && current != kept->text)
            std::fprintf(stderr, "%s changed since it was read; the game's changes are merged into it\n", path);
    }
    // The record is updated only after the write succeeds. After a failure the old baseline
    // remains, and the next save finds the same changes again.
    if (!save_file_atomically(path, text.data(), text.size())) return false;
    kept->state = KEPT_READ;
    kept->text = text;
    kept->values = now;
    return true;
}
