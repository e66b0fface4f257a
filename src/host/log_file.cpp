// The log file: reopening standard error on it, and the stream that keeps it to its size
// while the run writes.
#include "log_file.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "ui/save_file.h"

// ---- interface ----------------------------------------------------------------------

bool log_path(const char* dir, char* buf, size_t size) {
    int length = std::snprintf(buf, size, "%svelvet-comet.log", dir);
    return length >= 0 && size_t(length) < size;
}

const char* log_open_mode(bool exists, uint64_t size) {
    return exists && size > LOG_KEEP_BYTES ? "w" : "a";
}

// While the game runs, standard error goes through a stream that counts what this run
// writes: past LOG_KEEP_BYTES the file is started afresh, so a flood of messages cannot
// fill the disk (the size check at start-up only looks at what earlier runs left).
// Writes made past the stream (the sanitizers' reports) go to the file as they are.
#ifdef __GLIBC__
static uint64_t g_log_written;  // bytes this run has put into the log since it was last emptied

static void write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk: the line is lost, the game goes on
        bytes += n;
        size -= size_t(n);
    }
}

static ssize_t capped_log_write(void*, const char* bytes, size_t size) {
    static const char RESTARTED[] = "==== the log was started afresh: this run had written 262144 bytes ====\n";
    const int fd = STDERR_FILENO;
    if (g_log_written + size > LOG_KEEP_BYTES && ftruncate(fd, 0) == 0) {
        lseek(fd, 0, SEEK_SET);  // a log opened without O_APPEND
        write_all(fd, RESTARTED, sizeof RESTARTED - 1);
        g_log_written = sizeof RESTARTED - 1;
    }
    const size_t kept = std::min<uint64_t>(size, LOG_KEEP_BYTES - std::min(g_log_written, LOG_KEEP_BYTES));
    write_all(fd, bytes, kept);
    g_log_written += kept;
    return ssize_t(size);
}

static void cap_log_writes() {
    cookie_io_functions_t io = {nullptr, capped_log_write, nullptr, nullptr};
    FILE* capped = fopencookie(nullptr, "w", io);
    if (!capped) return;
    std::setvbuf(capped, nullptr, _IONBF, 0);
    stderr = capped;
}
#else
static void cap_log_writes() {}
#endif

void log_to_file(const char* dir) {
    if (!dir || isatty(STDERR_FILENO)) return;
    char path[1200];
    if (!log_path(dir, path, sizeof path)) return;
    SDL_PathInfo info;
    bool exists = SDL_GetPathInfo(path, &info);
    const char* mode = log_open_mode(exists, exists ? info.size : 0);
    // Only a regular file (a FIFO there would block the start); standard error moves to it
    // once it is open, so a failure leaves standard error as it was.
    FILE* log = open_regular_file(path, mode);
    if (!log) return;
    std::fflush(stderr);
    bool moved = dup2(fileno(log), STDERR_FILENO) >= 0;
    std::fclose(log);
    if (!moved) return;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    cap_log_writes();
    SDL_Time now;
    SDL_DateTime t;
    if (SDL_GetCurrentTime(&now) && SDL_TimeToDateTime(now, &t, true))
        std::fprintf(stderr, "\n==== %04d-%02d-%02d %02d:%02d:%02d ====\n", t.year, t.month, t.day,
                     t.hour, t.minute, t.second);
}

