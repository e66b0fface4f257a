// Fuzzes the rewind history's change coder. Every input is used twice:
//   - as a change of any bytes, applied to a newer image: it is taken or refused, and
//     nothing is read or written outside the three buffers, each a block of exactly its
//     size;
//   - as a pair of images (its two halves, older and newer): the change coded from them
//     fits nes_delta_bound and builds the older image back exactly.
// The first two bytes give the image size of the first use (up to 4 KiB).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/rewind_delta.h"

// A block of exactly n bytes (at least one, so that an empty one is still a block).
static std::unique_ptr<uint8_t[]> block(const uint8_t* data, uint64_t n) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(b.get(), data, n);
    return b;
}

static void round_trip(const uint8_t* older_bytes, const uint8_t* newer_bytes, uint64_t size) {
    std::unique_ptr<uint8_t[]> older = block(older_bytes, size), newer = block(newer_bytes, size);
    const uint64_t room = nes_delta_bound(size);
    std::unique_ptr<uint8_t[]> change(new uint8_t[room]);
    for (nes_delta_kind kind : {NES_DELTA_PLAIN, NES_DELTA_TABLE, NES_DELTA_RECORDS, NES_DELTA_PICTURE, NES_DELTA_SAMPLES}) {
        const uint64_t length = nes_delta_code(older.get(), newer.get(), size, change.get(), kind, 1 + size % 97);
        if (length > room) std::abort();
        std::unique_ptr<uint8_t[]> built(new uint8_t[size ? size : 1]);
        if (!nes_delta_apply(change.get(), length, newer.get(), size, built.get())) std::abort();
        if (size && std::memcmp(built.get(), older.get(), size) != 0) std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (seed_dir()) {
        // Pairs: a few changed bytes, a picture scrolled by a row and a pixel, flat areas.
        std::vector<uint8_t> image(2048);
        for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7 % 13 + (i / 256) * 3);
        std::vector<uint8_t> changed = image;
        changed[5] ^= 1, changed[700] ^= 0x80, changed[2047] = 0;
        std::vector<uint8_t> scrolled(image.size());
        for (size_t i = 0; i < image.size(); i++) scrolled[i] = image[(i + 257) % image.size()];
        std::vector<uint8_t> flat(image.size(), 0x0F);
        for (const auto& pair : {changed, scrolled, flat}) {
            std::vector<uint8_t> seed = pair;
            seed.insert(seed.end(), image.begin(), image.end());
            static int n = 0;
            write_seed(("pair" + std::to_string(n++)).c_str(), seed);
        }
        // A change of an image of 16 bytes: size, then SAME 4, FILL 4 of 9, MATCH 8 from 4 back.
        write_seed("change", std::vector<uint8_t>{16, 0, 4 << 2 | 0, 4 << 2 | 2, 9, 8 << 2 | 3, 7});
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2) {
        const uint64_t image = (data[0] | uint64_t(data[1]) << 8) % 4097;
        std::vector<uint8_t> pattern(image);
        for (uint64_t i = 0; i < image; i++) pattern[i] = uint8_t(i * 31 + (i >> 8));
        std::unique_ptr<uint8_t[]> newer = block(pattern.data(), image), older(new uint8_t[image ? image : 1]);
        std::unique_ptr<uint8_t[]> change = block(data + 2, size - 2);
        nes_delta_apply(change.get(), size - 2, newer.get(), image, older.get());
    }
    round_trip(data, data + size / 2, size / 2);
    return 0;
}
