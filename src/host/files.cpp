// File checks of the host.
#include "files.h"

#include <filesystem>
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
