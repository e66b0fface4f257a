// Scripted input: lines of "<frame> <buttons>", read once at start-up and played back by
// the frame callback. Button letters: A B s(elect) S(tart) U D L R; case matters.
#include "input.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "host.h"
#include "runtime/utf8_path.h"

// ---- data ---------------------------------------------------------------------------

static struct {
    uint64_t capacity;  // entries both script arrays have room for
} input;

static const char BUTTON_LETTERS[] = "ABsSUDLR";  // bit 0 .. bit 7

// ---- script reader ------------------------------------------------------------------

uint64_t script_capacity() { return input.capacity; }

static uint8_t buttons_of(const char* word) {
    uint8_t byte = 0;
    for (const char* c = word; *c; c++)
        for (int bit = 0; bit < 8; bit++)
            if (*c == BUTTON_LETTERS[bit]) byte |= uint8_t(1u << bit);
    return byte;
}

// Both arrays grow together: 64 entries at first, doubled whenever they are full.
static bool make_room() {
    if (G.script_count < input.capacity) return true;
    uint64_t capacity = input.capacity ? input.capacity * 2 : 64;
    auto* frames = static_cast<int64_t*>(std::realloc(G.script_frames, capacity * sizeof(int64_t)));
    if (!frames) return false;
    G.script_frames = frames;
    auto* buttons = static_cast<uint8_t*>(std::realloc(G.script_buttons, capacity));
    if (!buttons) return false;
    G.script_buttons = buttons;
    input.capacity = capacity;
    return true;
}

// Drops the rest of a line longer than the buffer, so that it never reads as a line of its
// own (a long comment's tail would otherwise become an entry).
static void skip_rest_of_line(const char* piece, FILE* f) {
    if (std::strchr(piece, '\n')) return;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
}

bool read_script(const char* path) {
    // Only a regular file: a folder would read as an empty script, a device or FIFO might
    // never end.
    FILE* f = is_regular_file(path) ? nes_fopen(path, "r") : nullptr;
    if (!f) return false;
    // A script read replaces any earlier one; the arrays start empty.
    std::free(G.script_frames);
    std::free(G.script_buttons);
    G.script_frames = nullptr;
    G.script_buttons = nullptr;
    G.script_count = G.script_pos = 0;
    input.capacity = 0;
    // A line is read up to 127 characters; the rest of a longer one is dropped.
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        skip_rest_of_line(line, f);
        if (line[0] == '#') continue;
        int64_t frame;
        char word[32] = "";
        if (std::sscanf(line, "%" SCNd64 " %31s", &frame, word) < 1) continue;
        if (!make_room()) break;  // out of memory: keep the entries read so far
        G.script_frames[G.script_count] = frame;
        G.script_buttons[G.script_count] = buttons_of(word);
        G.script_count++;
    }
    std::fclose(f);
    return true;
}

// ---- playback -----------------------------------------------------------------------

void play_script(int64_t frame) {
    while (G.script_pos < G.script_count && G.script_frames[G.script_pos] <= frame) {
        G.buttons = G.script_buttons[G.script_pos];
        G.script_pos++;
    }
}
