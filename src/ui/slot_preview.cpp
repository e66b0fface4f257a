// Slot previews: the picture, its file and its checks.
#include "slot_preview.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/cart.h"
#include "runtime/le_bytes.h"
#include "runtime/file_replace.h"
#include "runtime/regular_file.h"

// ---- data ---------------------------------------------------------------------------

static const uint8_t MAGIC[8] = {'V', 'C', 'S', 'L', 'O', 'T', 'P', '1'};
static const char EXTENSION[] = ".preview";
// No state file is this large; a larger slot file is no state of this program.
static const size_t STATE_FILE_MAX = 4u << 20;

// ---- interface ----------------------------------------------------------------------

bool slot_preview_path(const char* state_path, char* buf, size_t size) {
    // The dot is looked for only after the last slash of either kind, so a dot in a folder's name
    // does not count: "a.b/state1" becomes "a.b/state1.preview".
    const char* name = state_path;
    for (const char* p = state_path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    const size_t stem = size_t((dot ? dot : name + std::strlen(name)) - state_path);
    const int length = std::snprintf(buf, size, "%.*s%s", int(stem), state_path, EXTENSION);
    // snprintf returns the length it wanted without the terminator, so a length equal to size is
    // already cut: "state1.preview" has 14 characters and needs 15 bytes.
    return length >= 0 && size_t(length) < size;
}

void slot_preview_shrink(const uint32_t* frame, slot_preview* out) {
    for (int y = 0; y < PREVIEW_H; y++) {
        for (int x = 0; x < PREVIEW_W; x++) {
            // The last pixel, x = 127 and y = 119, starts at column 254 of row 238, so its block
            // ends exactly at the frame's last pixel.
            const uint32_t* top = frame + (2 * y) * 256 + 2 * x;
            const uint32_t block[4] = {top[0], top[1], top[256], top[257]};
            for (int c = 0; c < 3; c++) {
                const int shift = 16 - 8 * c;
                // Half the divisor is added first: samples 1, 1, 1, 0 give 5 / 4 = 1, not 0. Four
                // samples of 255 give 1022 / 4 = 255, which still fits a byte.
                uint32_t sum = 2;  // rounded to nearest
                for (uint32_t px : block) sum += px >> shift & 0xFF;
                out->rgb[y][x][c] = uint8_t(sum / 4);
            }
        }
    }
}

void slot_preview_encode(const slot_preview& preview, uint8_t* out) {
    std::memcpy(out, MAGIC, sizeof MAGIC);
    le_put(out + 8, preview.rom_crc32, 4);
    le_put(out + 12, preview.state_crc32, 4);
    le_put(out + 16, uint64_t(preview.saved_at), 8);
    le_put(out + 24, PREVIEW_W, 2);
    le_put(out + 26, PREVIEW_H, 2);
    std::memcpy(out + PREVIEW_PIXELS_AT, preview.rgb, sizeof preview.rgb);
    // Last, because the check covers every byte written above.
    le_put(out + PREVIEW_FILE_SIZE - 4, nes_crc32(out, PREVIEW_FILE_SIZE - 4), 4);
}

bool slot_preview_decode(const uint8_t* data, size_t size, slot_preview* out) {
    // The size comes first: the fixed offsets read below are only inside data once it holds.
    if (size != PREVIEW_FILE_SIZE || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) return false;
    if (le_get(data + 24, 2) != PREVIEW_W || le_get(data + 26, 2) != PREVIEW_H) return false;
    if (le_get(data + PREVIEW_FILE_SIZE - 4, 4) != nes_crc32(data, PREVIEW_FILE_SIZE - 4)) return false;
    // Nothing is stored in out before all checks have passed, which keeps it unchanged on failure.
    out->rom_crc32 = uint32_t(le_get(data + 8, 4));
    out->state_crc32 = uint32_t(le_get(data + 12, 4));
    out->saved_at = int64_t(le_get(data + 16, 8));
    std::memcpy(out->rgb, data + PREVIEW_PIXELS_AT, sizeof out->rgb);
    return true;
}

// Up to max bytes of a regular file into bytes; false when it is none, cannot be read,
// or holds more than max.
static bool read_at_most(const char* path, size_t max, std::vector<uint8_t>* bytes) {
    bool not_regular = false;
    FILE* f = nes_open_regular(path, "rb", &not_regular);
    if (!f) return false;
    // Room for one byte over the limit: a file that is too large shows as got == max + 1, without
    // its size being asked for.
    bytes->resize(max + 1);
    const size_t got = std::fread(bytes->data(), 1, max + 1, f);
    const bool ok = !std::ferror(f) && got <= max;
    std::fclose(f);
    bytes->resize(got);
    return ok;
}

bool slot_file_crc32(const char* state_path, uint32_t* crc) {
    std::vector<uint8_t> bytes;
    if (!read_at_most(state_path, STATE_FILE_MAX, &bytes)) return false;
    *crc = nes_crc32(bytes.data(), bytes.size());
    return true;
}

bool slot_preview_write(const char* path, const slot_preview& preview, char* msg, size_t size) {
    // Checked before the write: a FIFO here would take the bytes (or hold the game).
    bool not_regular = false;
    // A null here does not stop the write, since a slot's first save has no preview yet; only
    // not_regular does.
    if (FILE* existing = nes_open_regular(path, "rb", &not_regular)) std::fclose(existing);
    if (not_regular) {
        std::snprintf(msg, size, "%s is not a regular file", path);
        return false;
    }
    // Static keeps these 46112 bytes off the stack, but calls share them and must not overlap.
    static uint8_t bytes[PREVIEW_FILE_SIZE];
    slot_preview_encode(preview, bytes);
    nes_file_replace out;
    if (nes_replace_open(&out, path)) {
        const bool written = std::fwrite(bytes, 1, sizeof bytes, out.file) == sizeof bytes;
        // A short write is passed on as written = false; a failed open or commit ends at the
        // message below.
        if (nes_replace_commit(&out, path, written)) return true;
    }
    std::snprintf(msg, size, "%s: %s", path, std::strerror(out.error));
    return false;
}

bool slot_preview_read(const char* path, slot_preview* out) {
    std::vector<uint8_t> bytes;
    // A longer file fails in read_at_most, a shorter one at the decoder's size check.
    return read_at_most(path, PREVIEW_FILE_SIZE, &bytes) && slot_preview_decode(bytes.data(), bytes.size(), out);
}

bool slot_preview_matches(const slot_preview& preview, const char* state_path) {
    uint32_t crc = 0;
    // Reads and hashes the whole state file on each call; an unreadable one matches nothing.
    return slot_file_crc32(state_path, &crc) && crc == preview.state_crc32;
}
