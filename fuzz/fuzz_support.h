// Small helpers shared by the fuzz targets: a private scratch folder, whole-file writes,
// and writing the starting corpus when VC_FUZZ_SEEDS names a folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A folder of this process's own, so that targets running side by side do not share files.
inline const std::string& fuzz_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vc-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) std::abort();
        dir = buffer.data();
    }
    return dir;
}

inline std::string fuzz_path(const char* name) { return fuzz_dir() + "/" + name; }

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

// The folder named by VC_FUZZ_SEEDS, or null when the target is fuzzing.
inline const char* seed_dir() { return std::getenv("VC_FUZZ_SEEDS"); }

inline void write_seed(const char* name, const std::vector<uint8_t>& bytes) {
    write_bytes(std::string(seed_dir()) + "/" + name, bytes.data(), bytes.size());
}

inline void write_seed(const char* name, const std::string& text) {
    write_seed(name, std::vector<uint8_t>(text.begin(), text.end()));
}
