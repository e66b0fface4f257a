// Windowed start-up and shutdown.
#include "window.h"

#include <SDL3/SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host.h"
#include "ui/save_file.h"
#include "ui/ui.h"

// ---- data ---------------------------------------------------------------------------

static const char TITLE[] = "Velvet Comet";
static const char VERSION[] = VC_VERSION;  // the project's version, from the build

// Any of these set: the game was started by Steam.
static const char* const STEAM_VARIABLES[] = {
    "SteamGameId", "SteamAppId", "SteamClientLaunch", "SteamEnv",
    "STEAM_COMPAT_CLIENT_INSTALL_PATH", "STEAM_RUNTIME",
};

// Logged when set, in this order: what a report about a window that never opened needs.
static const char* const LOGGED_VARIABLES[] = {
    "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "SteamDeck", "SteamGameId", "SteamAppId",
    "SteamClientLaunch", "STEAM_RUNTIME", "GAMESCOPE_WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER",
    "APPIMAGE", "PWD",
};

// SDL's own choice first, then the two drivers of Linux desktops by name.
static const char* const VIDEO_ATTEMPTS[] = {"(default)", "x11", "wayland"};

// ---- the log ------------------------------------------------------------------------

bool log_path(const char* dir, char* buf, size_t size) {
    int length = std::snprintf(buf, size, "%svelvet-comet.log", dir);
    return length >= 0 && size_t(length) < size;
}

const char* log_open_mode(bool exists, uint64_t size) {
    return exists && size > LOG_KEEP_BYTES ? "w" : "a";
}

void log_to_file(const char* dir) {
    if (!dir || isatty(fileno(stderr))) return;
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
    bool moved = dup2(fileno(log), fileno(stderr)) >= 0;
    std::fclose(log);
    if (!moved) return;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SDL_Time now;
    SDL_DateTime t;
    if (SDL_GetCurrentTime(&now) && SDL_TimeToDateTime(now, &t, true))
        std::fprintf(stderr, "\n==== %04d-%02d-%02d %02d:%02d:%02d ====\n", t.year, t.month, t.day,
                     t.hour, t.minute, t.second);
}

static void print_version_lines() {
    int v = SDL_GetVersion();
    std::fprintf(stderr, "Velvet Comet Dozoru %s on %s, SDL %d.%d.%d\n", VERSION, SDL_GetPlatform(),
                 v / 1000000, (v / 1000) % 1000, v % 1000);
    bool steam = false;
    for (const char* name : STEAM_VARIABLES) steam = steam || std::getenv(name);
    std::fprintf(stderr, "  started by Steam: %s\n", steam ? "yes" : "no");
    for (const char* name : LOGGED_VARIABLES)
        if (const char* value = std::getenv(name)) std::fprintf(stderr, "  %s=%s\n", name, value);
}

// ---- window and renderer ------------------------------------------------------------

// One attempt with the video driver SDL currently selects: the window, then SDL's first
// renderer or else the software one.
static bool try_video_driver(const char* attempt, int scale) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "video driver %s: %s\n", attempt, SDL_GetError());
        return false;
    }
    const char* name = SDL_GetCurrentVideoDriver();
    // Hidden until the renderer, the menu and fullscreen are set up: a renderer may make
    // SDL replace the native window (for OpenGL), which would show one window, close it and
    // open another.
    G.window = SDL_CreateWindow(TITLE, scale * 256, scale * 240,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!G.window) {
        std::fprintf(stderr, "video driver %s: window: %s\n", name, SDL_GetError());
        return false;
    }
    G.renderer = SDL_CreateRenderer(G.window, nullptr);
    if (!G.renderer) {
        std::fprintf(stderr, "video driver %s: renderer: %s; trying software\n", name, SDL_GetError());
        G.renderer = SDL_CreateRenderer(G.window, SDL_SOFTWARE_RENDERER);
    }
    if (!G.renderer) {
        std::fprintf(stderr, "video driver %s: software renderer: %s\n", name, SDL_GetError());
        SDL_DestroyWindow(G.window);
        G.window = nullptr;
        return false;
    }
    return true;
}

static bool open_window(int scale) {
    for (size_t i = 0; i < SDL_arraysize(VIDEO_ATTEMPTS); i++) {
        if (i > 0) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, VIDEO_ATTEMPTS[i], SDL_HINT_OVERRIDE);
        }
        if (try_video_driver(VIDEO_ATTEMPTS[i], scale)) return true;
    }
    std::fputs("error: could not open a window with any video driver\n", stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, TITLE,
                             "Could not open a window. See velvet-comet.log in the game's data folder.",
                             nullptr);
    return false;
}

// ---- start-up and shutdown ----------------------------------------------------------

// SDL's own handler turns SIGTERM into its quit event but lets other signals pass.
// (Windows has no hang-up signal: closing the console ends the program there.)
#ifdef SIGHUP
static void hang_up(int) { std::raise(SIGTERM); }
#endif

void treat_hang_up_as_termination() {
#ifdef SIGHUP
    // Started to ignore hang-ups (nohup): so it stays.
    struct sigaction before;
    if (sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    std::signal(SIGHUP, hang_up);
#endif
}

bool start_windowed(int scale) {
    treat_hang_up_as_termination();
    log_to_file(app_data_dir());
    print_version_lines();

    if (!SDL_Init(SDL_INIT_GAMEPAD)) std::fprintf(stderr, "warning: no gamepad support: %s\n", SDL_GetError());
    if (!G.no_audio && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        std::fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
        G.no_audio = true;
    }

    if (!open_window(scale)) return false;
    std::fprintf(stderr, "video: %s, renderer: %s\n", SDL_GetCurrentVideoDriver(),
                 SDL_GetRendererName(G.renderer));
    SDL_SetRenderVSync(G.renderer, 0);  // the frame loop paces itself

    // The settings file is read here: its values win over the command line's.
    if (!ui_init(G.window, G.renderer)) std::fputs("warning: menu unavailable\n", stderr);
    if (ui_config.fullscreen) SDL_SetWindowFullscreen(G.window, true);
    SDL_ShowWindow(G.window);
    return true;
}

void open_audio_stream() {
    if (G.no_audio) return;
    const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 1, 48000};
    G.audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!G.audio_stream) {
        std::fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
        return;
    }
    SDL_ResumeAudioStreamDevice(G.audio_stream);
}

void end_windowed() {
    ui_shutdown();
    SDL_Quit();
}
