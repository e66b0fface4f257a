// Fuzzes the slot preview reader. A file it takes must be exactly what writing its
// preview gives back (format, parse, format again: the same bytes), the file reader must
// agree with the byte reader, and the preview path of any slot path must sit beside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "ui/slot_preview.h"

// The machine is linked (for its CRC-32) but never runs.
void nes_frame_callback() {}

static std::string preview_file;

static void write_seeds() {
    std::mt19937 random(3);
    for (int n = 0; n < 3; n++) {
        static slot_preview p;
        p.rom_crc32 = random();
        p.state_crc32 = random();
        p.saved_at = int64_t(random()) * 1000000000;
        for (auto& row : p.rgb)
            for (auto& px : row)
                for (uint8_t& c : px) c = n == 0 ? 0 : uint8_t(random() % (n == 1 ? 4 : 256));
        std::vector<uint8_t> bytes(PREVIEW_FILE_SIZE);
        slot_preview_encode(p, bytes.data());
        write_seed(("preview_" + std::to_string(n)).c_str(), bytes);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    preview_file = fuzz_path("state1.preview");
    if (seed_dir()) {
        write_seeds();
        std::exit(0);
    }
    return 0;
}

static void check(const uint8_t* data, size_t size) {
    static slot_preview parsed, from_file;
    static uint8_t again[PREVIEW_FILE_SIZE];
    const bool taken = slot_preview_decode(data, size, &parsed);
    if (taken) {
        slot_preview_encode(parsed, again);
        if (size != PREVIEW_FILE_SIZE || std::memcmp(again, data, size) != 0) std::abort();
    }
    write_bytes(preview_file, data, size);
    const bool read = slot_preview_read(preview_file.c_str(), &from_file);
    if (read != taken) std::abort();
    if (read && std::memcmp(&from_file.rgb, &parsed.rgb, sizeof parsed.rgb) != 0) std::abort();

    // The bytes as a slot path: its preview's path ends in ".preview" and keeps the folder.
    const std::string path(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::vector<char> beside(path.size() + 16);
    if (!slot_preview_path(path.c_str(), beside.data(), beside.size())) std::abort();
    const std::string result = beside.data();
    if (result.size() < 8 || result.compare(result.size() - 8, 8, ".preview") != 0) std::abort();
    const size_t folder = path.find_last_of("/\\");
    if (folder != std::string::npos && result.compare(0, folder + 1, path, 0, folder + 1) != 0) std::abort();
}

// The bytes as they are, and with their check made right, so that changed pictures and
// headers get past it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    if (size < 4) return 0;
    std::vector<uint8_t> fixed(data, data + size);
    const uint32_t crc = nes_crc32(fixed.data(), size - 4);
    for (int i = 0; i < 4; i++) fixed[size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    check(fixed.data(), size);
    return 0;
}
