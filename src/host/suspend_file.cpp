// The suspend file's bytes.
#include "suspend_file.h"

#include <cstring>

#include "runtime/cart.h"
#include "runtime/le_bytes.h"

// ---- data ---------------------------------------------------------------------------

static const uint8_t MAGIC[8] = {'V', 'C', 'S', 'U', 'S', 'P', 'D', '1'};

// Offsets count from the start of the file, so out must point at its first byte, not past the
// magic. Each field ends where the next begins (8 + 16 = 24, 28 + 32 = 60), and get_identity reads
// the same offsets, so the two must change together.
static void put_identity(uint8_t* out, const suspend_identity& id) {
    std::memcpy(out + 8, id.version, sizeof id.version);
    le_put(out + 24, id.build_id_size, 4);
    std::memcpy(out + 28, id.build_id, sizeof id.build_id);
    le_put(out + 60, id.code_crc32, 4);
    le_put(out + 64, id.prg_crc32, 4);
    le_put(out + 68, id.chr_crc32, 4);
}

static suspend_identity get_identity(const uint8_t* in) {
    suspend_identity id = {};
    std::memcpy(id.version, in + 8, sizeof id.version);
    id.build_id_size = uint32_t(le_get(in + 24, 4));
    std::memcpy(id.build_id, in + 28, sizeof id.build_id);
    id.code_crc32 = uint32_t(le_get(in + 60, 4));
    id.prg_crc32 = uint32_t(le_get(in + 64, 4));
    id.chr_crc32 = uint32_t(le_get(in + 68, 4));
    return id;
}

// ---- interface ----------------------------------------------------------------------

std::vector<uint8_t> suspend_encode(const suspend_identity& identity, const suspend_image& image) {
    // The zero fill also supplies reserved bytes 73 to 75, which suspend_decode requires to be 0.
    // A 1000-byte state makes a file of 92 + 1000 + 4 = 1096 bytes.
    std::vector<uint8_t> out(SUSPEND_HEADER_SIZE + image.state_size + 4, 0);
    std::memcpy(out.data(), MAGIC, sizeof MAGIC);
    put_identity(out.data(), identity);
    // Must be 0 or 1: suspend_decode refuses a larger value.
    out[72] = image.irq_seen;
    le_put(out.data() + 76, image.frame, 8);
    le_put(out.data() + 84, image.state_size, 8);
    // An empty state may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (image.state_size) std::memcpy(out.data() + SUSPEND_HEADER_SIZE, image.state, image.state_size);
    const size_t body = out.size() - 4;
    // Comes last because the checksum covers every byte written above.
    le_put(out.data() + body, nes_crc32(out.data(), body), 4);
    return out;
}

suspend_refusal suspend_decode(const uint8_t* data, size_t size, const suspend_identity& expected,
                               suspend_image* image) {
    // The size test comes first: it keeps the reads below inside data and the subtractions from
    // wrapping. The shortest file accepted is 96 bytes, with an empty state.
    if (size < SUSPEND_HEADER_SIZE + 4 || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) return SUSPEND_NOT_ONE;
    const size_t body = size - 4;
    if (le_get(data + body, 4) != nes_crc32(data, body)) return SUSPEND_NOT_ONE;
    // For a 1096-byte file body is 1092, so the stored length must be 1000.
    if (le_get(data + 84, 8) != body - SUSPEND_HEADER_SIZE) return SUSPEND_NOT_ONE;
    if (data[72] > 1 || data[73] || data[74] || data[75]) return SUSPEND_NOT_ONE;
    const suspend_identity found = get_identity(data);
    // Another build of the same version takes it, as it takes a save slot: the native build
    // that the next make run makes after the interpreter build installed the ROM goes on
    // where that one was closed. The build and the code stay in the file, for the log.
    if (std::memcmp(found.version, expected.version, sizeof found.version) != 0) return SUSPEND_OTHER_PROGRAM;
    if (found.prg_crc32 != expected.prg_crc32 || found.chr_crc32 != expected.chr_crc32) return SUSPEND_OTHER_ROM;
    // Nothing is copied, so data must outlive image.
    image->state = data + SUSPEND_HEADER_SIZE;
    image->state_size = body - SUSPEND_HEADER_SIZE;
    image->irq_seen = data[72];
    image->frame = le_get(data + 76, 8);
    return SUSPEND_OK;
}

const char* suspend_refusal_text(suspend_refusal refusal) {
    switch (refusal) {
    case SUSPEND_OK: return "";
    case SUSPEND_NOT_ONE: return "it is no suspend file of this game, or it is damaged";
    case SUSPEND_OTHER_PROGRAM: return "it was made by another version of the game";
    case SUSPEND_OTHER_ROM: return "it was made with another ROM";
    }
    // Reached only by a value outside the enumeration.
    return "";
}
