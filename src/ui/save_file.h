// The data folder's files: read only when they are regular files, written whole, and its
// settings files of "key=value" lines, which a save changes only where the game changed a
// value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes data to a temporary file of this process beside path, syncs it and renames it
// over path (a device or FIFO at path is written in place; a link is followed). On failure
// the temporary file is removed, any earlier file at path is left as it was, the reason is
// in SDL_GetError and the result is false.
bool save_file_atomically(const char* path, const void* data, size_t size);

// fopen for a regular file (modes "r", "rb", "w", "wb", "a", "ab"). A FIFO, device or
// folder in its place counts as missing, after the line "warning: <path> is not a regular
// file; ignored" on standard error (errno EINVAL). Null otherwise when it cannot be
// opened (errno set).
FILE* open_regular_file(const char* path, const char* mode);

// A "key=number" line: a key of 1 to key_size - 1 characters up to the first "=" (blanks
// belong to it), then a decimal integer (leading blanks allowed, anything after it
// ignored; one beyond long's range reads as LONG_MIN or LONG_MAX). False, with nothing
// written, for any other line.
bool split_number_line(const char* line, char* key, size_t key_size, long* value);

// ---- settings files kept line by line ----------------------------------------------

// Larger than this, a settings file is none of the program's: neither read nor written.
constexpr size_t SETTINGS_FILE_MAX = 1 << 20;

// How a settings file was found when it was read.
enum kept_state : int32_t {
    KEPT_MISSING,     // no file yet (the first run)
    KEPT_READ,
    KEPT_UNREADABLE,  // something is there that could not be read: it is never written
};

// A settings file as the program last read or wrote it. A save then writes only the lines
// of the values the game changed, into the file as it is by then, so comments, lines the
// reader skipped and values edited by hand meanwhile (in an editor, by another instance)
// stay, and a file whose values the game did not change is not written at all.
struct kept_file {
    int32_t state = KEPT_MISSING;  // kept_state
    std::string text;              // the file's text then
    std::string values;            // the program's values then, as its writer formats them
};

// The file at path whole into *text. KEPT_UNREADABLE, after a "warning: " line naming the
// file and the reason, for anything there that is no regular file, cannot be read or is
// larger than SETTINGS_FILE_MAX.
int32_t read_settings_text(const char* path, std::string* text);

// Each line of text, without its line end, to apply(line, length, number, user): line is
// NUL-terminated at length (a line holding a NUL byte has strlen(line) < length), number
// counts from 1. A line is never cut and never runs into the next.
using line_handler = void (*)(const char* line, size_t length, int number, void* user);
void for_each_line(const std::string& text, line_handler apply, void* user);

// The key of a "key=value" line: the text before the first "=" (without blanks at either
// end when trim); empty without one.
std::string line_key(const std::string& line, bool trim);

// current with the game's changes from before to now (texts of "key=value" lines as the
// writer formats them): for each line of now that is not in before, the last line of
// current with its key is replaced by it, or it is appended when there is none. Every
// other line of current stays as it is.
std::string merge_changes(const std::string& current, const std::string& before,
                          const std::string& now, bool trim_keys);

// Reads path into kept and hands its lines to apply (nothing when it is missing or
// unreadable); kept->values is left for the caller to set from the values read.
void read_kept_file(const char* path, kept_file* kept, line_handler apply, void* user);

// Saves now (the writer's whole text) to path as kept allows: never over a file that could
// not be read, in whole when there is no file, else the game's changes merged into the
// file as it is now, written only when that changes it. False, with the reason in
// SDL_GetError, when nothing could be written; kept then stays as it was.
bool save_kept_file(const char* path, kept_file* kept, const std::string& now, bool trim_keys);
