// Windowed start-up and shutdown.
#include "window.h"

#include <SDL3/SDL.h>

#include <stb_image.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host.h"
#include "instance_lock.h"
#include "log_file.h"
#include "ui/display_settings.h"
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

static bool g_had_focus;           // the window has had the focus since it opened
static bool g_focus_lost;          // another window took it
static uint64_t g_last_motion_ms;  // SDL_GetTicks of the mouse's last movement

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

// ---- the window's place, icon, cursor and focus -------------------------------------

// The usable areas of the displays, the primary one first; at most max of them.
static int display_areas(SDL_Rect* areas, int max) {
    int count = 0, listed = 0;
    SDL_DisplayID primary = SDL_GetPrimaryDisplay();
    if (primary && SDL_GetDisplayUsableBounds(primary, &areas[0])) count = 1;
    SDL_DisplayID* ids = SDL_GetDisplays(&listed);
    for (int i = 0; ids && i < listed && count < max; i++)
        if (ids[i] != primary && SDL_GetDisplayUsableBounds(ids[i], &areas[count])) count++;
    SDL_free(ids);
    return count;
}

// The area that holds the box's centre; the primary display's when none does.
static const SDL_Rect& area_holding(const window_box& box, const SDL_Rect* areas, int count) {
    const int64_t cx = int64_t(box.x) + box.w / 2, cy = int64_t(box.y) + box.h / 2;
    for (int i = 0; i < count; i++) {
        const SDL_Rect& a = areas[i];
        if (cx >= a.x && cy >= a.y && cx < int64_t(a.x) + a.w && cy < int64_t(a.y) + a.h) return a;
    }
    return areas[0];
}

// Size and place before the window shows: the remembered window where it still fits the
// displays, else the scale's size fitted to the primary display. The title bar and frame
// are not yet known here; the window manager keeps them on screen.
static void place_window(int scale) {
    SDL_Rect areas[16];
    int count = display_areas(areas, 16);
    if (count == 0) return;  // no display to measure: SDL's own choice stands
    const display_config_t& d = display_config;
    if (scale == 0 && d.window_w > 0 && d.window_h > 0) {
        const window_box saved = {d.window_x, d.window_y, std::max(d.window_w, WINDOW_MIN_W),
                                  std::max(d.window_h, WINDOW_MIN_H)};
        window_box box = place_remembered(saved, areas, count);
        // Fitted to a display with its shape kept, a thin window may come out thinner.
        box = window_at_least_picture(box, area_holding(box, areas, count));
        SDL_SetWindowSize(G.window, box.w, box.h);
        SDL_SetWindowPosition(G.window, box.x, box.y);
        return;
    }
    int s = scale > 0 ? scale : DEFAULT_SCALE;
    window_box box = fit_size(s * 256, s * 240, areas[0]);
    SDL_SetWindowSize(G.window, box.w, box.h);
}

// Once the window shows and its frame is known: a window that reaches past its display's
// usable area with the title bar and frame (a size fitted before they were known) is
// shrunk and moved inside it.
static void keep_window_inside() {
    if (SDL_GetWindowFlags(G.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) return;
    SDL_Rect area;
    int top = 0, left = 0, bottom = 0, right = 0, x, y, w, h;
    SDL_SyncWindow(G.window);
    if (!SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(G.window), &area) ||
        !SDL_GetWindowBordersSize(G.window, &top, &left, &bottom, &right) ||
        !SDL_GetWindowPosition(G.window, &x, &y) || !SDL_GetWindowSize(G.window, &w, &h))
        return;
    SDL_Rect inner = {area.x + left, area.y + top, area.w - left - right, area.h - top - bottom};
    if (inner.w < 256 || inner.h < 240) return;  // a frame that leaves no room is no measure
    window_box box = fit_size(w, h, inner);
    window_box placed = place_remembered({x, y, box.w, box.h}, &inner, 1);
    if (placed == window_box{x, y, w, h}) return;
    SDL_SetWindowSize(G.window, placed.w, placed.h);
    SDL_SetWindowPosition(G.window, placed.x, placed.y);
    SDL_SyncWindow(G.window);
}

// The place and size of the window as the player left it, while it is neither fullscreen
// nor maximised nor minimised (those have their own sizes, not the one to come back to).
static void remember_window() {
    SDL_WindowFlags flags = SDL_GetWindowFlags(G.window);
    if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;
    display_config_t& d = display_config;
    int x, y, w, h;
    if (SDL_GetWindowPosition(G.window, &x, &y) && SDL_GetWindowSize(G.window, &w, &h) && w > 0 && h > 0) {
        d.window_x = x;
        d.window_y = y;
        d.window_w = w;
        d.window_h = h;
    }
}

window_box window_at_least_picture(window_box box, const SDL_Rect& area) {
    const int32_t w = std::max(box.w, std::min(WINDOW_MIN_W, area.w));
    const int32_t h = std::max(box.h, std::min(WINDOW_MIN_H, area.h));
    // Grown towards the area's inside where it would reach past its far edge.
    if (w > box.w && int64_t(box.x) + w > int64_t(area.x) + area.w) box.x = std::max(area.x, area.x + area.w - w);
    if (h > box.h && int64_t(box.y) + h > int64_t(area.y) + area.h) box.y = std::max(area.y, area.y + area.h - h);
    box.w = w;
    box.h = h;
    return box;
}

bool cut_icon(const uint8_t* rgba, int w, int h, uint8_t* out) {
    if (w < ICON_LEFT + ICON_SIDE || h < ICON_TOP + ICON_SIDE) return false;
    for (int y = 0; y < ICON_SIDE; y++)
        std::memcpy(out + size_t(y) * ICON_SIDE * 4, rgba + (size_t(ICON_TOP + y) * size_t(w) + ICON_LEFT) * 4,
                    size_t(ICON_SIDE) * 4);
    return true;
}

static void set_window_icon() {
    int w = 0, h = 0, channels = 0;
    stbi_uc* picture = stbi_load_from_memory(night_city_png, night_city_png_len, &w, &h, &channels, 4);
    static uint8_t icon[ICON_SIDE * ICON_SIDE * 4];
    if (picture && cut_icon(picture, w, h, icon)) {
        SDL_Surface* surface = SDL_CreateSurfaceFrom(ICON_SIDE, ICON_SIDE, SDL_PIXELFORMAT_RGBA32, icon, ICON_SIDE * 4);
        if (!surface || !SDL_SetWindowIcon(G.window, surface))
            std::fprintf(stderr, "warning: no window icon: %s\n", SDL_GetError());
        SDL_DestroySurface(surface);
    }
    stbi_image_free(picture);
}

bool cursor_hidden(bool fullscreen, bool menu_open, uint64_t now_ms, uint64_t last_motion_ms) {
    return fullscreen && !menu_open && now_ms - last_motion_ms >= CURSOR_IDLE_MS;
}

void window_note_event(const SDL_Event* event) {
    switch (event->type) {
    case SDL_EVENT_WINDOW_MOVED:
    case SDL_EVENT_WINDOW_RESIZED: remember_window(); break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        // A window started behind others never had it to lose: the game runs until the
        // player has turned to it once.
        g_focus_lost = g_had_focus;
        if (window_focus_paused()) std::fputs("paused: the window lost the focus\n", stderr);
        break;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
        if (window_focus_paused()) std::fputs("resumed: the window has the focus again\n", stderr);
        g_focus_lost = false;
        g_had_focus = true;
        break;
    case SDL_EVENT_MOUSE_MOTION: g_last_motion_ms = SDL_GetTicks(); break;
    default: break;
    }
}

void window_focus_reset() {
    g_had_focus = false;
    g_focus_lost = false;
}

void window_after_events() {
    bool hide = cursor_hidden(ui_config.fullscreen, ui_is_open(), SDL_GetTicks(), g_last_motion_ms);
    if (hide == !SDL_CursorVisible()) return;
    if (hide)
        SDL_HideCursor();
    else
        SDL_ShowCursor();
}

bool window_focus_paused() {
    return g_focus_lost && display_config.pause_on_focus_loss && G.script_count == 0;
}

// ---- start-up and shutdown ----------------------------------------------------------

// The data folder's lock, before anything in the folder is written (a second start would
// otherwise append to the first's log, or start it afresh under its feet). False, after
// the message, when another instance holds it.
static bool one_game_per_data_folder(char* problem, size_t size) {
    const char* dir = app_data_dir();
    if (!dir) return true;  // nothing kept, nothing to share
    switch (instance_lock_take(dir, problem, size)) {
    case INSTANCE_LOCK_HELD: return true;
    case INSTANCE_LOCK_MISSING: return true;  // said once the log is open; the game runs
    case INSTANCE_LOCK_TAKEN: break;
    }
    std::fprintf(stderr, "error: Velvet Comet is already running with the data folder %s\n", dir);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, TITLE,
                             "Velvet Comet is already running. Switch to its window, or end it "
                             "before starting the game again.",
                             nullptr);
    return false;
}

bool start_windowed(int scale) {
    treat_hang_up_as_termination();
    char lock_problem[1400] = "";
    if (!one_game_per_data_folder(lock_problem, sizeof lock_problem)) return false;
    log_to_file(app_data_dir());
    print_version_lines();
    if (lock_problem[0])
        std::fprintf(stderr, "warning: %s; another start could run beside this one\n", lock_problem);

    if (!SDL_Init(SDL_INIT_GAMEPAD)) std::fprintf(stderr, "warning: no gamepad support: %s\n", SDL_GetError());
    if (!G.no_audio && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        std::fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
        G.no_audio = true;
    }

    load_display_settings();
    if (!open_window(scale > 0 ? scale : DEFAULT_SCALE)) return false;
    window_focus_reset();
    // Smaller, the picture would be cut below 1x (and a 1 x 1 window is hard to grab).
    SDL_SetWindowMinimumSize(G.window, WINDOW_MIN_W, WINDOW_MIN_H);
    place_window(scale);
    set_window_icon();
    std::fprintf(stderr, "video: %s, renderer: %s\n", SDL_GetCurrentVideoDriver(),
                 SDL_GetRendererName(G.renderer));
    SDL_SetRenderVSync(G.renderer, 0);  // the frame loop paces itself

    // The settings file is read here: its values win over the command line's.
    if (!ui_init(G.window, G.renderer)) std::fputs("warning: menu unavailable\n", stderr);
    if (ui_config.fullscreen) SDL_SetWindowFullscreen(G.window, true);
    SDL_ShowWindow(G.window);
    keep_window_inside();
    g_last_motion_ms = SDL_GetTicks();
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
    remember_window();
    if (!save_display_settings()) std::fprintf(stderr, "warning: display.ini not written: %s\n", SDL_GetError());
    ui_shutdown();
    SDL_Quit();
}
