#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

static bool missing(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
}

void console_attach() {
    bool out_missing = missing(STD_OUTPUT_HANDLE);
    bool err_missing = missing(STD_ERROR_HANDLE);
    // A redirected stream stays as it is; only a missing one goes to the parent's console.
    if ((out_missing || err_missing) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (out_missing) std::freopen("CONOUT$", "w", stdout);
        if (err_missing) std::freopen("CONOUT$", "w", stderr);
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

#else

void console_attach() {}

#endif
