#include "file_replace.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

bool nes_replace_open(nes_file_replace* r, const char* path) {
    r->file = nullptr;
    r->error = 0;
    const int length = std::snprintf(r->temp, sizeof r->temp, "%s.tmp", path);
    if (length < 0 || size_t(length) >= sizeof r->temp) {
        r->error = ENAMETOOLONG;
        return false;
    }
    errno = 0;
    r->file = std::fopen(r->temp, "wb");
    if (!r->file) r->error = errno ? errno : EIO;
    return r->file != nullptr;
}

bool nes_replace_commit(nes_file_replace* r, const char* path, bool writes_ok) {
    errno = 0;
    bool ok = writes_ok && std::fflush(r->file) == 0 && !std::ferror(r->file);
    if (!ok) r->error = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(r->file) != 0 && ok) {
        ok = false;
        r->error = errno ? errno : EIO;
    }
    r->file = nullptr;
    if (ok) {
        // Replaces the target in one step (also where the platform's rename would refuse to).
        std::error_code error;
        std::filesystem::rename(r->temp, path, error);
        if (error) {
            ok = false;
            r->error = error.value();
        }
    }
    if (!ok) std::remove(r->temp);
    return ok;
}
