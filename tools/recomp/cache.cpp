// The build cache of `make run` (see cache.h).
#include "cache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "analysis.h"
#include "emit.h"
#include "runtime/cart.h"

namespace fs = std::filesystem;

namespace {

// Eight digits and the terminator fill the buffer exactly. Padding and upper case matter:
// recomp_is_cache_key accepts no other form, so folders_by_use would pass over a folder named
// differently.
std::string hex32(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(v));
    return text;
}

// The image the generator reads: the ROM's own header with the trainer flag cleared, then
// PRG and CHR ROM as the loader took them. Nothing past them is read or copied.
bool rom_image(const char* path, std::string* image, std::string* error) {
    recomp_rom_t rom;
    // Loading also fills nes_cart_state, which supplies the CHR data below and, once this returns,
    // the CRC for the key in recomp_stage.
    if (!recomp_load_rom(path, &rom, error)) return false;
    char header[16];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(header, sizeof header)) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    // Bit 2 of byte 6 announces 512 trainer bytes before PRG. The image holds none, so a reader
    // seeing the flag would skip the start of PRG.
    header[6] = char(header[6] & ~0x04);
    image->assign(header, sizeof header);
    image->append(reinterpret_cast<const char*>(rom.prg.data()), rom.prg.size());
    if (!nes_cart_state.chr_is_ram)
        image->append(reinterpret_cast<const char*>(nes_cart_state.chr), nes_cart_state.chr_size);
    return true;
}

// The entries of every trace that is there, sorted and without repeats, as lines.
bool trace_text(const std::vector<const char*>& traces, std::string* text, std::vector<std::string>* notes,
                std::string* error) {
    std::vector<uint32_t> keys;
    for (const char* t : traces) {
        struct stat st;
        // Only a missing file is excused; after another stat failure the path still goes to
        // recomp_read_trace, whose error ends the staging.
        if (stat(t, &st) != 0 && errno == ENOENT) {
            notes->push_back(std::string(t) + " does not exist yet: building without it");
            continue;
        }
        if (!recomp_read_trace(t, &keys, error)) return false;
    }
    // Makes the text, and so the CRC in the key, depend on the set of entries alone, not on their
    // order or on which trace held them.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    text->clear();
    for (uint32_t k : keys) {
        char line[16];
        // Key 0x03C123 becomes "03:C123".
        std::snprintf(line, sizeof line, "%02X:%04X\n", unsigned(k >> 16), unsigned(k & 0xFFFF));
        *text += line;
    }
    return true;
}

uint32_t crc_of(const std::string& bytes) {
    return nes_crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The order in which a folder was last chosen, from its "used" file (0 when there is none).
unsigned long long use_number(const fs::path& folder) {
    unsigned long long n = 0;
    std::ifstream(folder / "used") >> n;
    return n;
}

// The key folders under cache, most recently chosen first.
std::vector<fs::path> folders_by_use(const fs::path& cache) {
    std::vector<std::pair<unsigned long long, fs::path>> found;
    // With the error code, a cache folder that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(cache, ec))
        if (e.is_directory(ec) && recomp_is_cache_key(e.path().filename().string()))
            found.emplace_back(use_number(e.path()), e.path());
    // Equal numbers fall back to path order, so the result does not depend on how the directory is
    // enumerated.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<fs::path> folders;
    for (const auto& f : found) folders.push_back(f.second);
    return folders;
}

}  // namespace

// ---- interface ----------------------------------------------------------------------

bool recomp_is_cache_key(const std::string& name) {
    // Reads eight characters without a bounds check, so the size tests below must come first.
    auto hex = [&](size_t from) {
        for (size_t i = from; i < from + 8; i++)
            if (!std::isdigit(uint8_t(name[i])) && !(name[i] >= 'A' && name[i] <= 'F')) return false;
        return true;
    };
    if (name.size() == 8) return hex(0);
    return name.size() == 17 && name[8] == '-' && hex(0) && hex(9);
}

bool recomp_stage(const std::string& cache, const char* rom_path, const std::vector<const char*>& traces,
                  recomp_stage_result* result, std::string* error) {
    *result = recomp_stage_result{};
    std::string image, trace;
    if (!rom_image(rom_path, &image, error) || !trace_text(traces, &trace, &result->notes, error)) return false;
    result->key = hex32(nes_cart_state.prg_crc32);
    // Missing traces and traces without entries both give the plain CRC key, hence the same
    // folder.
    if (!trace.empty()) result->key += "-" + hex32(crc_of(trace));

    const fs::path dir = fs::path(cache) / result->key;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    if (!recomp_write_file_if_changed((dir / "rom.nes").string(), image, error)) return false;
    if (trace.empty()) fs::remove(dir / "trace.txt", ec);
    else if (!recomp_write_file_if_changed((dir / "trace.txt").string(), trace, error)) return false;
    // Chosen now: its number becomes the highest.
    std::vector<fs::path> folders = folders_by_use(cache);
    // Choosing the newest folder again leaves its number alone. Otherwise, with numbers 5, 4 and
    // 3, choosing the folder at 3 writes 6. The zero test covers a folder that leads only because
    // none has a number yet.
    if (folders.empty() || folders.front() != dir || use_number(dir) == 0) {
        const unsigned long long newest = folders.empty() ? 0 : use_number(folders.front());
        std::ofstream(dir / "used", std::ios::trunc) << newest + 1 << '\n';
        folders = folders_by_use(cache);
    }
    // The folder just staged leads the list, so it is not among those removed. A failed removal is
    // ignored, yet the folder still drops out of the index.
    for (size_t i = recomp_cache_keep; i < folders.size(); i++) fs::remove_all(folders[i], ec);
    folders.resize(std::min(folders.size(), size_t(recomp_cache_keep)));
    std::vector<std::string> keys;
    for (const fs::path& f : folders) keys.push_back(f.filename().string());
    // Ordering by name, not by use, keeps index.txt byte for byte the same when switching between
    // kept folders, so it is not rewritten.
    std::sort(keys.begin(), keys.end());
    std::string index;
    for (const std::string& k : keys) index += k + "\n";
    return recomp_write_file_if_changed((fs::path(cache) / "index.txt").string(), index, error);
}
