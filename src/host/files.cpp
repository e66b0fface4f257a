// File checks of the host.
#include "files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// The program's paths are UTF-8: said so, the library converts them for Windows' wide
// calls instead of reading them in the local code page. (Elsewhere the bytes pass as
// they are.)
static fs::path file_path(const char* path) {
#ifdef _WIN32
    return fs::path(reinterpret_cast<const char8_t*>(path));
#else
    return fs::path(path);
#endif
}

bool is_regular_file(const char* path) {
    std::error_code error;
    return fs::is_regular_file(file_path(path), error);
}

bool regular_or_absent(const char* path) {
    std::error_code error;
    fs::file_status status = fs::status(file_path(path), error);
    return status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular;
}

bool same_file(const char* a, const char* b) {
    std::error_code error;
    return fs::equivalent(file_path(a), file_path(b), error) && !error;
}
