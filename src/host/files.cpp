// File checks of the host.
#include "files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool is_regular_file(const char* path) {
    std::error_code error;
    return fs::is_regular_file(fs::path(path), error);
}

bool same_file(const char* a, const char* b) {
    std::error_code error;
    return fs::equivalent(fs::path(a), fs::path(b), error) && !error;
}

bool write_replacing(const char* path, bool (*write)(const char* temp, void* user), void* user) {
    std::string temp = std::string(path) + ".tmp";
    if (!write(temp.c_str(), user)) {
        std::remove(temp.c_str());
        return false;
    }
    std::error_code error;
    fs::rename(temp, path, error);
    if (error) std::remove(temp.c_str());
    return !error;
}
