// The windowed program end to end: the real executable in an X server of its own (Xvfb)
// with a window manager (Openbox, which does fullscreen and closes windows the way desktop
// window managers do), driven by keys sent to that server (xdotool); its sound goes
// through SDL's disk audio driver into a file.
//
// Every run starts with a fresh data folder (XDG_DATA_HOME) and no settings file, so the
// defaults apply: fullscreen on, the window covering the 1024 x 768 screen; F11 then gives
// the window of --scale 2, 512 x 480. The game is the host_window fixture: a still picture
// with a red border, a steady tone, and a 16-bit frame counter in work RAM, which the
// --ram-log file shows frame by frame.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/palette.h"
#include "test_support.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// ---- fixture facts ------------------------------------------------------------------

const int FRAMES_LO = 0x22;  // the fixture's 16-bit frame counter in work RAM
const int SCREEN_W = 1024, SCREEN_H = 768;
const uint32_t BORDER = PALETTE[0x16];  // the colour of the picture's edge


// ---- waiting ------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& done, double seconds) {
    auto give_up = steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
        if (steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void pause_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- an X server of the test's own --------------------------------------------------

struct x_server {
    pid_t pid = -1;
    pid_t wm = -1;
    int announce = -1;  // the pipe on which the server told its display number
    std::string name;  // ":N"
    Display* display = nullptr;

    // Other programs on the machine may run X servers too, so a display number is tried
    // until one is free: Xvfb writes it to the pipe once it accepts clients, and exits
    // without writing when the number is taken.
    bool start() {
        // Windows may vanish between listing and asking (SDL makes short-lived ones while it
        // starts): such errors only mean "not this window".
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (int attempt = 0; attempt < 40; attempt++) {
            int number = 100 + int((getpid() * 31 + attempt * 17) % 800);
            if (start_on(number)) return start_window_manager();
        }
        return false;
    }

    // Ready once it has announced itself on the root window.
    bool start_window_manager() {
        wm = fork();
        if (wm == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("DISPLAY", name.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // It announces itself early in its start-up and drops the map requests that arrive
        // before its event loop runs: a probe window, mapped again until it is managed,
        // shows when windows can come.
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
        if (!wait_until([&] { return !windows(check).empty(); }, 10)) return false;
        Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        bool managed = false;
        for (int attempt = 0; attempt < 40 && !managed; attempt++) {
            XUnmapWindow(display, probe);
            XMapWindow(display, probe);
            XFlush(display);
            managed = wait_until([&] {
                std::vector<Window> list = windows(clients);
                return std::find(list.begin(), list.end(), probe) != list.end();
            }, 0.5);
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
        return managed;
    }

    // A window list property of the root window.
    std::vector<Window> windows(Atom property) {
        Atom type;
        int format;
        unsigned long count = 0, left;
        unsigned char* data = nullptr;
        std::vector<Window> list;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False,
                               XA_WINDOW, &type, &format, &count, &left, &data) == Success && data) {
            for (unsigned long i = 0; i < count; i++) list.push_back(reinterpret_cast<Window*>(data)[i]);
            XFree(data);
        }
        return list;
    }

    bool start_on(int number) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::string display_name(":");
        display_name += std::to_string(number);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test, however it ends
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            std::string screen = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
            execlp("Xvfb", "Xvfb", display_name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The pipe stays open while the server runs: a server that cannot write its whole
        // line stops with a fatal error.
        announce = fds[0];
        std::string written;
        char c;
        while (read(announce, &c, 1) == 1 && c != '\n') written += c;
        if (!written.empty() && std::atoi(written.c_str()) == number) {
            name = display_name;
            display = XOpenDisplay(name.c_str());
            if (display) return true;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(announce);
        pid = announce = -1;
        return false;
    }

    ~x_server() {
        if (display) XCloseDisplay(display);
        for (pid_t p : {wm, pid}) {
            if (p <= 0) continue;
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        if (announce >= 0) close(announce);
    }

    // The game's window: the managed window titled "Velvet Comet"; 0 while there is none.
    Window game_window() {
        for (Window w : windows(XInternAtom(display, "_NET_CLIENT_LIST", False))) {
            char* title = nullptr;
            bool found = XFetchName(display, w, &title) && title && std::string(title) == "Velvet Comet";
            if (title) XFree(title);
            if (found) return w;
        }
        return 0;
    }

    SDL_Rect geometry(Window w) {
        XWindowAttributes a = {};
        Window child;
        int x = 0, y = 0;
        XGetWindowAttributes(display, w, &a);
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // The screen's pixels in r as 0xRRGGBB.
    std::vector<uint32_t> capture(SDL_Rect r) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.w),
                                  unsigned(r.h), AllPlanes, ZPixmap);
        std::vector<uint32_t> px;
        if (!image) return px;
        for (int y = 0; y < r.h; y++)
            for (int x = 0; x < r.w; x++) px.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return px;
    }

    // The window icon's size (from _NET_WM_ICON: width, height, then the pixels), and
    // whether its pixels hold more than one colour; 0 x 0 without one.
    SDL_Point icon(Window w, bool* coloured) {
        Atom type;
        int format;
        unsigned long count = 0, left;
        unsigned char* data = nullptr;
        SDL_Point size = {0, 0};
        *coloured = false;
        if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &count, &left, &data) == Success && data) {
            const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
            if (count >= 2 && count >= 2 + v[0] * v[1]) {
                size = {int(v[0]), int(v[1])};
                for (unsigned long i = 3; i < 2 + v[0] * v[1]; i++) *coloured = *coloured || v[i] != v[2];
            }
            XFree(data);
        }
        return size;
    }

    // Asks the window manager to move and resize a managed window, as a player dragging it.
    void move_resize(Window w, int x, int y, int width, int height) {
        XMoveResizeWindow(display, w, x, y, unsigned(width), unsigned(height));
        XSync(display, False);
    }

    // Another program's window takes the focus.
    Window other_window() {
        Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 150, 0, 0, 0);
        XStoreName(display, other, "another program");
        XMapRaised(display, other);
        XSync(display, False);
        return other;
    }

    void focus(Window w) {
        XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }

    // Gives w the keyboard and waits until the server says it has it. (A window not yet
    // shown refuses the focus; a key sent then goes elsewhere, and one held down from then
    // on is never seen as pressed by the program, which learns of held keys only as they go
    // down.)
    bool take_focus(Window w) {
        return wait_until([&] {
            focus(w);
            Window now = 0;
            int revert = 0;
            XGetInputFocus(display, &now, &revert);
            return now == w;
        }, 10);
    }

    // The player closes the window: the request goes to the window manager, which asks the
    // program to close it (WM_DELETE_WINDOW), as a click on the title bar's close button does.
    void request_close(Window w) {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2;  // from a pager or a user action
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display, False);
    }

    // A key pressed and released on the focused window, through the XTEST extension.
    bool key(const std::string& name) {
        std::string command = "DISPLAY=" + this->name + " xdotool key " + name;
        return std::system(command.c_str()) == 0;
    }

    // A key pressed (down) or released, to hold it in between.
    bool key_state(const std::string& name, bool down) {
        std::string command = "DISPLAY=" + this->name + (down ? " xdotool keydown " : " xdotool keyup ") + name;
        return std::system(command.c_str()) == 0;
    }
};

// ---- the game -----------------------------------------------------------------------

struct game_run {
    std::string dir, data, work, audio, ram, stderr_path;
    pid_t pid = -1;
    int status = -1;
    steady_clock::time_point started;
    bool scale_given = true;  // --scale 2; without it the remembered window or the default

    explicit game_run(const std::string& test) {
        dir = temp_dir() + "/" + test;
        data = dir + "/data";
        work = dir + "/work";
        audio = dir + "/audio.raw";
        ram = dir + "/ram.log";
        stderr_path = dir + "/stderr.txt";
        fs::remove_all(dir);  // nothing left from an earlier run of the same test
        fs::create_directories(data);
        fs::create_directories(work);
        fs::create_directories(dir + "/runtime");
        chmod((dir + "/runtime").c_str(), 0700);
    }

    ~game_run() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string data_folder() const { return data + "/velvet-comet-recomp/velvet-comet/"; }
    std::string log() const { return read_text(data_folder() + "velvet-comet.log"); }

    void start(const x_server& x, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {VELVET_EXE, "--ram-log", ram};
        if (scale_given) args.insert(args.begin() + 1, {"--scale", "2"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(test_rom_path("host_window"));
        started = steady_clock::now();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("DISPLAY", x.name.c_str(), 1);
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
            setenv("SDL_AUDIO_DRIVER", "disk", 1);
            setenv("SDL_AUDIO_DISK_OUTPUT_FILE", audio.c_str(), 1);
            // Sanitizer builds: the system libraries under SDL's window and audio (D-Bus among
            // them) keep memory until exit, some of it where the leak checker cannot name
            // the library. The host's own code is leak-checked by the in-process tests.
            setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
            unsetenv("SDL_VIDEO_DRIVER");
            unsetenv("WAYLAND_DISPLAY");
            int in = open("/dev/null", O_RDONLY);
            int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(err, 1);
            dup2(err, 2);
            if (chdir(work.c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    bool running() {
        if (status >= 0) return false;
        int s;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return false;
        }
        return true;
    }

    // The exit status, or -1 when the program is still running after the given time.
    int wait_exit(double seconds) {
        wait_until([&] { return !running(); }, seconds);
        return status;
    }

    // Frames recorded so far, and the fixture's frame counter in each.
    size_t frames() const {
        std::error_code e;
        auto size = fs::file_size(ram, e);
        return e ? 0 : size_t(size / 2048);
    }
    std::vector<int> counters() const {
        std::vector<uint8_t> bytes = read_file(ram);
        std::vector<int> c;
        for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048)
            c.push_back(bytes[at + FRAMES_LO] | bytes[at + FRAMES_LO + 1] << 8);
        return c;
    }
};

// Status 0, or the SDL 3.2 race at SDL_Quit described at session::close, after everything
// was written.
bool normal_end(int status, const std::string& log) {
    if (status == 0) return true;
    size_t end = log.find("\nexiting normally\n");
    return status == 1 && end != std::string::npos &&
           log.find("X Error of failed request:  BadWindow", end) != std::string::npos &&
           log.find("(X_TranslateCoords)", end) != std::string::npos;
}

// Starts the game in the X server and waits until its window shows and the game runs.
struct session {
    x_server x;
    game_run game;
    Window window = 0;

    explicit session(const std::string& test) : game(test) {}

    bool start(const std::vector<std::string>& extra = {}) { return x.start() && run(extra); }

    // The game started (again, after an earlier run ended) in the same X server and data
    // folder.
    bool run(const std::vector<std::string>& extra = {}) {
        game.status = -1;
        std::error_code e;
        fs::remove(game.ram, e);
        game.start(x, extra);
        bool up = wait_until([&] { return (window = x.game_window()) != 0 && game.frames() > 20; }, 30);
        return up && x.take_focus(window);
    }

    // The game started as run() starts it, for a run that ends by itself (--frames): waits
    // for that end, however long a busy machine takes, rather than for the window, which may
    // come and go between two looks; true when it ended normally and had its window.
    bool run_to_end(const std::vector<std::string>& extra) {
        game.status = -1;
        std::error_code e;
        fs::remove(game.ram, e);
        game.start(x, extra);
        if (!ended_normally()) return false;
        const std::string log = game.log();
        const size_t this_run = log.rfind("\nVelvet Comet Dozoru ");
        return this_run != std::string::npos && log.find("\nvideo: x11, renderer: ", this_run) != std::string::npos;
    }

    // Sends a key and waits a few frames so that the game has handled it.
    void key(const std::string& name) {
        x.focus(window);
        EXPECT_TRUE(x.key(name)) << name;
        size_t seen = game.frames();
        wait_until([&] { return game.frames() >= seen + 6; }, 10);
    }

    // How long n of the game's frames take now, a busy machine as it is (from the RAM log);
    // a negative value when the game does not get so far in ten seconds.
    double seconds_for_frames(size_t n) {
        const size_t from = game.frames();
        const auto start = steady_clock::now();
        if (!wait_until([&] { return game.frames() >= from + n; }, 10)) return -1;
        return std::chrono::duration<double>(steady_clock::now() - start).count();
    }

    // Waits until the window's picture has not changed for `seconds`; false when it never
    // stood still so long.
    bool wait_still(double seconds) {
        const SDL_Rect g = x.geometry(window);
        std::vector<uint32_t> last = x.capture(g);
        auto since = steady_clock::now();
        return wait_until([&] {
            std::vector<uint32_t> now = x.capture(g);
            if (now != last) {
                last = std::move(now);
                since = steady_clock::now();
                return false;
            }
            return steady_clock::now() - since >= std::chrono::milliseconds(long(seconds * 1000));
        }, 20);
    }

    // A key for the menu, sent once the menu has taken the one before: each of these keys
    // changes the picture (the highlighted button, a page, a row waiting for a press, the
    // menu closed), and the menu then stands still for `still` seconds. (Opening the menu or
    // a page takes it a few frames of measuring and laying out the rows again; a key handled
    // meanwhile acts on rows about to move, and End, say, lands short of the last.)
    void menu_key(const std::string& name, double still) {
        const SDL_Rect g = x.geometry(window);
        const std::vector<uint32_t> before = x.capture(g);
        EXPECT_TRUE(x.key(name)) << name;
        EXPECT_TRUE(wait_until([&] { return x.capture(g) != before; }, 10)) << "the menu did not answer " << name;
        EXPECT_TRUE(wait_still(still)) << "the menu never stood still after " << name;
    }

    // Closes the window as a window manager would and waits for the program to end; true
    // when it ended normally, with status 0.
    //
    // SDL 3.2's X11 code has a race when a window manager takes the window down while SDL_Quit
    // hides it: a coordinate request on the vanished frame window fails and Xlib's default
    // handler ends the process with status 1 (SDL issue 16240, fixed in later SDL). It comes
    // after everything was written and SDL was told to quit, so this exact ending counts as
    // normal too; any other status or message does not.
    bool close() {
        x.request_close(window);
        return ended_normally();
    }

    // Waits for the program to end (by itself: --frames) and says whether it ended
    // normally, as close() judges it.
    bool ended_normally() {
        const int status = game.wait_exit(30);  // before the log is read: its last lines
        return normal_end(status, game.log());
    }
};

// ---- the picture in a capture -------------------------------------------------------

// The picture rectangle in an output of ow x oh (no integer scaling).
SDL_FRect picture_rect(int ow, int oh) {
    float s = std::min(float(ow) / 256.0f, float(oh) / 240.0f);
    return {(float(ow) - 256 * s) / 2, (float(oh) - 240 * s) / 2, 256 * s, 240 * s};
}

// Compares the centre of every source pixel on a grid of the frame with the capture.
int mismatches(const std::vector<uint32_t>& capture, int cw, const SDL_FRect& r, SDL_Surface* frame) {
    int bad = 0;
    float s = r.w / 256.0f;
    for (int y = 0; y < 240; y += 3) {
        for (int x = 0; x < 256; x += 3) {
            Uint8 red, green, blue, alpha;
            SDL_ReadSurfacePixel(frame, x, y, &red, &green, &blue, &alpha);
            uint32_t expected = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
            int sx = int(r.x + (float(x) + 0.5f) * s), sy = int(r.y + (float(y) + 0.5f) * s);
            if (capture[size_t(sy * cw + sx)] != expected) bad++;
        }
    }
    return bad;
}

bool one_colour(const std::vector<uint32_t>& px) {
    for (uint32_t p : px)
        if (p != px[0]) return false;
    return true;
}

}  // namespace

// ---- tests --------------------------------------------------------------------------

TEST(HostWindow, ShowsThePictureLetterboxedF12SavesAPngAndF11LeavesFullscreen) {
    session s("picture");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();

    // Fullscreen: the window covers the screen.
    SDL_Rect g;
    wait_until([&] { return (g = s.x.geometry(s.window)).w == SCREEN_W; }, 10);
    EXPECT_EQ(g.w, SCREEN_W);
    EXPECT_EQ(g.h, SCREEN_H);

    // F12: the frame as the game drew it, a PNG named after its frame, in the screenshots
    // folder of the data folder.
    s.key("F12");
    uint64_t frame = 0;
    std::string shot, folder = s.game.data_folder() + "screenshots";
    ASSERT_TRUE(wait_until([&] {
        std::error_code e;
        for (const auto& f : fs::directory_iterator(folder, e))
            if (std::sscanf(f.path().filename().c_str(), "screenshot-%lu.png", &frame) == 1) shot = f.path();
        return !shot.empty();
    }, 10)) << "no screenshot-N.png in " << folder;
    EXPECT_TRUE(fs::is_empty(s.game.work)) << "a file in the working folder";
    int png_w = 0, png_h = 0, channels = 0;
    stbi_uc* png = stbi_load(shot.c_str(), &png_w, &png_h, &channels, 3);
    ASSERT_NE(png, nullptr) << shot;
    SDL_Surface* bmp = SDL_CreateSurfaceFrom(png_w, png_h, SDL_PIXELFORMAT_RGB24, png, png_w * 3);
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    EXPECT_EQ(bmp->w, 256);
    EXPECT_EQ(bmp->h, 240);
    EXPECT_GT(frame, 20u);
    struct {
        int x, y;
        uint32_t colour;
    } fixture[] = {{0, 0, BORDER}, {255, 239, BORDER}, {40, 40, PALETTE[0x2A]}, {200, 40, PALETTE[0x30]},
                   {40, 200, PALETTE[0x16]}, {41, 200, PALETTE[0x21]}, {200, 200, PALETTE[0x21]}};
    for (const auto& p : fixture) {
        Uint8 red, green, blue, alpha;
        SDL_ReadSurfacePixel(bmp, p.x, p.y, &red, &green, &blue, &alpha);
        EXPECT_EQ(uint32_t(red) << 16 | uint32_t(green) << 8 | blue, p.colour) << p.x << ", " << p.y;
    }

    // The picture keeps its shape in the middle of the screen: 1024 x 768 gives scale 3.2,
    // 819.2 x 768 at (102.4, 0), with black or the background at the sides. First the toast
    // that names the file covers its lower left; then it goes.
    std::vector<uint32_t> screen = s.x.capture({0, 0, SCREEN_W, SCREEN_H});
    SDL_FRect full = picture_rect(SCREEN_W, SCREEN_H);
    EXPECT_GT(mismatches(screen, SCREEN_W, full, bmp), 0) << "no toast over the picture";
    wait_until([&] {
        screen = s.x.capture({0, 0, SCREEN_W, SCREEN_H});
        return mismatches(screen, SCREEN_W, full, bmp) == 0;
    }, 10);
    bool drawn = !one_colour(screen);
    EXPECT_TRUE(drawn) << "the screen shows one colour: nothing was drawn";
    if (drawn) {
        EXPECT_EQ(mismatches(screen, SCREEN_W, full, bmp), 0);
        for (int y = 0; y < SCREEN_H; y += 16) {
            EXPECT_NE(screen[size_t(y * SCREEN_W + 100)], BORDER) << "left of the picture, row " << y;
            EXPECT_EQ(screen[size_t(y * SCREEN_W + 104)], BORDER) << "picture's left edge, row " << y;
            EXPECT_EQ(screen[size_t(y * SCREEN_W + 920)], BORDER) << "picture's right edge, row " << y;
            EXPECT_NE(screen[size_t(y * SCREEN_W + 923)], BORDER) << "right of the picture, row " << y;
        }
    }

    // F11: the window of --scale 2, filled by the picture at scale 2.
    s.key("F11");
    ASSERT_TRUE(wait_until([&] { return s.x.geometry(s.window).w == 512; }, 10));
    // Drawn at the new size once the program has had the window's new size (a busy machine
    // takes a few frames longer).
    wait_until([&] {
        g = s.x.geometry(s.window);
        return g.w == 512 && g.h == 480 && (!drawn || mismatches(s.x.capture(g), 512, picture_rect(512, 480), bmp) == 0);
    }, 10);
    g = s.x.geometry(s.window);
    EXPECT_EQ(g.w, 512);
    EXPECT_EQ(g.h, 480);
    if (drawn) {
        EXPECT_EQ(mismatches(s.x.capture(g), 512, picture_rect(512, 480), bmp), 0);
    }
    SDL_DestroySurface(bmp);
    stbi_image_free(png);

    EXPECT_TRUE(s.close()) << s.game.log();
    EXPECT_TRUE(contains(s.game.log(), "\nscreenshot: " + shot + "\n")) << s.game.log();
}

TEST(HostWindow, F6CyclesTheSlotsF5SavesAndF9Restores) {
    session s("slots");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    std::string folder = s.game.data_folder();

    // Slot 1 at start; F6 moves on, F5 saves into the selected slot's file.
    for (int slot : {2, 3, 4, 1}) {
        s.key("F6");
        s.key("F5");
        std::string file = folder + "state" + std::to_string(slot) + ".sav";
        EXPECT_TRUE(wait_until([&] { return fs::exists(file); }, 10)) << file;
    }

    // Slot 1 again, saved last: F9 takes the game back to it, and the counter falls to
    // where it was when the save ran.
    size_t saved = s.game.frames();
    ASSERT_TRUE(wait_until([&] { return s.game.frames() >= saved + 40; }, 30));
    size_t before = s.game.frames();
    s.key("F9");
    pause_for(0.3);
    std::vector<int> c = s.game.counters();
    size_t back = 0;
    for (size_t i = before; i < c.size() && !back; i++)
        if (c[i] < c[i - 1]) back = i;
    ASSERT_NE(back, 0u) << "the frame counter never went back";
    int restored = c[back];
    EXPECT_LT(restored, c[before - 1] - 20);  // at least half a second back
    // The value had been seen once before, around the last F5.
    EXPECT_NE(std::find(c.begin(), c.begin() + long(before), restored - 1), c.begin() + long(before));
    EXPECT_TRUE(s.close()) << s.game.log();
}

TEST(HostWindow, EscapePausesTheGameAndResumesIt) {
    session s("pause");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    ASSERT_FALSE(contains(s.game.log(), "warning: menu unavailable\n")) << s.game.log();

    // From the frame that shows the menu on, the game waits (a negative, so a fixed wait).
    ASSERT_TRUE(s.x.take_focus(s.window));
    const SDL_Rect g = s.x.geometry(s.window);
    const std::vector<uint32_t> before = s.x.capture(g);
    ASSERT_TRUE(s.x.key("Escape"));
    ASSERT_TRUE(wait_until([&] { return s.x.capture(g) != before; }, 10)) << "no menu";
    size_t paused = s.game.frames();
    pause_for(1.0);
    EXPECT_EQ(s.game.frames(), paused) << "the game ran on with the menu open";

    // Resumed: the counter moves on again (slowly in an unoptimised sanitizer build).
    ASSERT_TRUE(s.x.key("Escape"));
    EXPECT_TRUE(wait_until([&] { return s.game.frames() > paused + 30; }, 10)) << "the game did not resume";
    EXPECT_TRUE(s.close()) << s.game.log();
}

TEST(HostWindow, ClosingTheWindowEndsNormallyAndTheSoundRanAt48kHz) {
    session s("close");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    // Three seconds of game, however long a busy machine takes for them.
    wait_until([&] { return s.game.frames() >= 200; }, 60);
    ASSERT_TRUE(s.close()) << s.game.log();

    std::string log = s.game.log();
    EXPECT_TRUE(contains(log, "\nwindow close requested at frame ")) << log;
    EXPECT_TRUE(contains(log, "\nquit requested by the system (SDL_EVENT_QUIT) at frame ")) << log;
    EXPECT_TRUE(contains(log, "\nexiting normally\nframes: ")) << log;
    EXPECT_TRUE(log.starts_with("\n==== ")) << log;
    EXPECT_TRUE(contains(log, "\nVelvet Comet Dozoru 0.2.0 on Linux, SDL ")) << log;
    EXPECT_TRUE(contains(log, "\nvideo: x11, renderer: ")) << log;

    // The game fed 48,000 samples for each second of game time: at 60.0988 frames a second,
    // 798.7 a frame. (The wall-clock rate of the file would show how fast a busy machine ran
    // the disk device, not what the program did.)
    unsigned long long fed = 0, frames = 0;
    size_t at = log.find("\naudio: ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "\naudio: %llu samples fed in %llu frames", &fed, &frames), 2)
        << log;
    ASSERT_GE(frames, 200u);
    EXPECT_NEAR(double(fed) / double(frames), 48000 / 60.0988, 48000 / 60.0988 * 0.01);
    // SDL opens the disk device with its default format widened to the stream's: 16-bit
    // stereo, the game's mono sound in both channels.
    std::vector<uint8_t> raw = read_file(s.game.audio);
    std::vector<int16_t> stereo(raw.size() / 2);
    std::memcpy(stereo.data(), raw.data(), stereo.size() * 2);
    std::vector<int16_t> samples;
    size_t differing = 0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        samples.push_back(stereo[i]);
        differing += stereo[i] != stereo[i + 1];
    }
    EXPECT_EQ(differing, 0u);
    // The tone is there, at its pitch: 10 ms windows of unbroken tone (it swings far, and
    // never holds a value the way inserted silence does) hold a 440 Hz square wave, so the
    // game's samples reach the device at 48,000 a second. How much of the run is unbroken
    // depends on the game keeping up with real time on this machine.
    size_t loud = 0, crossings = 0;
    for (size_t at = 0; at + 480 <= samples.size(); at += 480) {
        auto first = samples.begin() + long(at), last = first + 480;
        auto [lo, hi] = std::minmax_element(first, last);
        bool unbroken = *hi - *lo >= 2000;
        for (auto i = first; unbroken && i + 8 <= last; i++) unbroken = !std::equal(i + 1, i + 8, i);
        if (!unbroken) continue;
        loud++;
        int middle = (*hi + *lo) / 2;
        for (auto i = first + 1; i < last; i++) crossings += (i[-1] < middle) != (*i < middle);
    }
    ASSERT_GE(loud, 100u) << "less than a second of sound in " << samples.size() << " samples";
    double pitch = double(crossings) / 2 / (double(loud) * 0.01);
    EXPECT_NEAR(pitch, 440, 440 * 0.03);
}

TEST(HostWindow, HoldingRewindStepsBackFrameByFrameAndLettingGoPlaysOn) {
    // (R held for a second, with F5 pressed halfway; then held again, with F9.)
    session s("rewind");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    ASSERT_TRUE(wait_until([&] { return s.game.frames() > 150; }, 30));

    s.x.focus(s.window);
    const size_t before = s.game.frames();
    const uintmax_t played_to = fs::file_size(s.game.audio);
    ASSERT_TRUE(s.x.key_state("r", true));
    pause_for(0.5);
    // F5 while rewinding saves the frame shown, at once.
    const std::string slot = s.game.data_folder() + "state1.sav";
    ASSERT_TRUE(s.x.key("F5"));
    EXPECT_TRUE(wait_until([&] { return fs::exists(slot); }, 5));
    const uintmax_t held_from = fs::file_size(s.game.audio);
    pause_for(0.5);
    const uintmax_t held_to = fs::file_size(s.game.audio);
    const size_t while_held = s.game.frames();
    ASSERT_TRUE(s.x.key_state("r", false));

    // The game's tone was heard before the key; while it is held (once what was queued
    // before has played) nothing is fed, so the device plays silence. (16-bit samples.)
    std::vector<uint8_t> raw = read_file(s.game.audio);
    auto peak = [&](uintmax_t from, uintmax_t to) {
        int most = 0;
        for (uintmax_t at = from & ~uintmax_t{1}; at + 2 <= to && at + 2 <= raw.size(); at += 2)
            most = std::max(most, std::abs(int(int16_t(raw[at] | raw[at + 1] << 8))));
        return most;
    };
    const uintmax_t quarter_second = 48000 / 4 * 4;
    ASSERT_GT(played_to, quarter_second);
    EXPECT_GT(peak(played_to - quarter_second, played_to), 2000) << "no tone before the rewind";
    ASSERT_GT(held_to, held_from) << "the sound device stopped";
    EXPECT_EQ(peak(held_from, held_to), 0) << "sound while going back";
    ASSERT_TRUE(wait_until([&] { return s.game.frames() > while_held + 40; }, 10));
    // While it is held the game goes back, not forward: the frame callback (which writes
    // the RAM log) does not run, but for the frame in which the key was first seen and
    // what the log's buffer held.
    EXPECT_LE(while_held, before + 10);

    std::vector<int> c = s.game.counters();
    size_t back = 0;
    for (size_t i = 1; i < c.size() && !back; i++)
        if (c[i] < c[i - 1]) back = i;
    ASSERT_NE(back, 0u) << "the frame counter never went back";
    // About a second of frames back; fewer when a loaded machine drew them slowly.
    EXPECT_GE(c[back - 1] - c[back], 10);
    EXPECT_LE(c[back - 1] - c[back], 90);
    // The frame it went back to had been played, and play goes on from there frame by frame.
    EXPECT_NE(std::find(c.begin(), c.begin() + long(back), c[back] - 1), c.begin() + long(back));
    for (size_t i = back + 1; i < back + 30 && i < c.size(); i++) EXPECT_EQ(c[i], c[i - 1] + 1) << i;

    // F9 while rewinding loads the slot and ends the rewind: the game plays on from the
    // slot although the key is still held.
    ASSERT_TRUE(s.x.key_state("r", true));
    pause_for(0.3);
    const size_t before_load = s.game.frames();
    ASSERT_TRUE(s.x.key("F9"));
    EXPECT_TRUE(wait_until([&] { return s.game.frames() > before_load + 40; }, 10))
        << "the game did not play on after the load";
    ASSERT_TRUE(s.x.key_state("r", false));
    c = s.game.counters();
    for (size_t i = c.size() - 30; i < c.size(); i++) EXPECT_EQ(c[i], c[i - 1] + 1) << i;
    EXPECT_TRUE(s.close()) << s.game.log();
}

TEST(HostWindow, ARebindingMadeInTheMenuIsPlayedWithAndKeptForTheNextStart) {
    session s("rebind");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    const int PAD = 0x20;  // the fixture's copy of the controller byte
    auto last_pad = [&] {
        std::vector<uint8_t> bytes = read_file(s.game.ram);
        return bytes.size() < 2048 ? -1 : int(bytes[bytes.size() / 2048 * 2048 - 2048 + PAD]);
    };
    // Held, M reaches the game as A within a few frames.
    auto m_presses_a = [&] {
        EXPECT_TRUE(s.x.take_focus(s.window));
        EXPECT_TRUE(s.x.key_state("m", true));
        bool pressed = wait_until([&] { return last_pad() == 0x01; }, 5);
        EXPECT_TRUE(s.x.key_state("m", false));
        return pressed;
    };
    // Before: M is no button of the game (ten frames played with it held).
    ASSERT_TRUE(s.x.take_focus(s.window));
    ASSERT_TRUE(s.x.key_state("m", true));
    const size_t held_from = s.game.frames();
    ASSERT_TRUE(wait_until([&] { return s.game.frames() > held_from + 10; }, 10));
    EXPECT_EQ(last_pad(), 0);
    ASSERT_TRUE(s.x.key_state("m", false));

    // The menu, its last row, the row above it to its third button, "Controls...", then
    // "Add" on A's row (where the page starts) and M; Escape closes the menu and writes
    // the file. The menu is judged settled once it has stood still for sixteen frames, as
    // long as they take now, and 0.3 s at least.
    const double sixteen_frames = s.seconds_for_frames(16);
    ASSERT_GT(sixteen_frames, 0) << "the game does not run";
    ASSERT_TRUE(s.x.take_focus(s.window));
    for (const char* k : {"Escape", "End", "Up", "Right", "Right", "Return", "Return", "m", "Escape"})
        ASSERT_NO_FATAL_FAILURE(s.menu_key(k, std::max(sixteen_frames, 0.3)));
    const std::string file = s.game.data_folder() + "controls.ini";
    ASSERT_TRUE(wait_until([&] { return fs::exists(file); }, 5));
    EXPECT_TRUE(contains(read_text(file), "\na=X,K,pad:south,M\n")) << read_text(file);
    EXPECT_TRUE(m_presses_a());
    EXPECT_TRUE(s.close()) << s.game.log();

    // The next start plays with it too.
    ASSERT_TRUE(s.run()) << s.game.log();
    EXPECT_TRUE(m_presses_a());
    EXPECT_TRUE(s.close()) << s.game.log();
}

TEST(HostWindow, TheWindowComesBackWhereItWasAndAlwaysInsideTheScreen) {
    session s("place");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    bool coloured = false;
    SDL_Point icon = s.x.icon(s.window, &coloured);
    EXPECT_EQ(icon.x, 128);
    EXPECT_EQ(icon.y, 128);
    EXPECT_TRUE(coloured) << "an icon of one colour";

    // Out of fullscreen, then moved and resized by the player.
    s.key("F11");
    ASSERT_TRUE(wait_until([&] { return s.x.geometry(s.window).w == 512; }, 10));
    s.x.move_resize(s.window, 150, 110, 600, 500);
    SDL_Rect left;
    ASSERT_TRUE(wait_until([&] { return (left = s.x.geometry(s.window)).w == 600 && left.h == 500; }, 10));
    // The window manager may still move it after the resize: its place once it has held
    // still for ten looks (0.2 s).
    int still = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const SDL_Rect now = s.x.geometry(s.window);
            still = SDL_RectsEqual(&now, &left) ? still + 1 : 0;
            left = now;
            return still >= 10;
        },
        10));
    ASSERT_TRUE(s.close()) << s.game.log();
    std::string ini = read_text(s.game.data_folder() + "display.ini");
    EXPECT_EQ(ini, "window_x=" + std::to_string(left.x) + "\nwindow_y=" + std::to_string(left.y) +
                       "\nwindow_width=600\nwindow_height=500\ntext_size=0\npause_on_focus_loss=1\n"
                       "sync_to_display=1\nclean_sound=1\nresume=1\n");

    // Without --scale the next start opens it there again.
    s.game.scale_given = false;
    ASSERT_TRUE(s.run()) << s.game.log();
    SDL_Rect back = s.x.geometry(s.window);
    EXPECT_EQ(back.x, left.x);
    EXPECT_EQ(back.y, left.y);
    EXPECT_EQ(back.w, 600);
    EXPECT_EQ(back.h, 500);
    ASSERT_TRUE(s.close()) << s.game.log();

    // A window remembered on a display that is gone, larger than this screen; then a
    // --scale too large for it: both come up inside the screen, the title bar included.
    struct {
        std::vector<std::string> args;
        const char* why;
    } starts[] = {{{}, "a display that is gone"}, {{"--scale", "5"}, "--scale 5"}};
    for (const auto& start : starts) {
        write_text(s.game.data_folder() + "display.ini",
                   "window_x=3000\nwindow_y=2500\nwindow_width=2000\nwindow_height=1800\n");
        ASSERT_TRUE(s.run(start.args)) << s.game.log();
        SDL_Rect g = s.x.geometry(s.window);
        EXPECT_GT(g.y, 0) << start.why << ": no room for the title bar";
        EXPECT_GE(g.x, 0) << start.why;
        EXPECT_LE(g.x + g.w, SCREEN_W) << start.why;
        EXPECT_LE(g.y + g.h, SCREEN_H) << start.why;
        EXPECT_GT(g.h, SCREEN_H / 2) << start.why << ": shrunk more than needed";
        ASSERT_TRUE(s.close()) << s.game.log();
    }
}

TEST(HostWindow, LosingTheFocusPausesTheGameUnlessDisplayIniSaysNot) {
    session s("focus");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    Window other = s.x.other_window();
    ASSERT_TRUE(s.x.take_focus(other));
    // From the frame that notices the loss on, the game waits (a negative, so a fixed wait).
    ASSERT_TRUE(wait_until([&] { return contains(s.game.log(), "\npaused: the window lost the focus\n"); }, 10))
        << s.game.log();
    size_t paused = s.game.frames();
    pause_for(1.0);
    EXPECT_EQ(s.game.frames(), paused) << "the game ran on without the focus";
    s.x.focus(s.window);
    EXPECT_TRUE(wait_until([&] { return s.game.frames() > paused + 30; }, 10)) << "it did not resume";
    ASSERT_TRUE(s.close()) << s.game.log();

    write_text(s.game.data_folder() + "display.ini", "pause_on_focus_loss=0\n");
    ASSERT_TRUE(s.run()) << s.game.log();
    ASSERT_TRUE(s.x.take_focus(other));
    size_t unfocused = s.game.frames();
    EXPECT_TRUE(wait_until([&] { return s.game.frames() > unfocused + 30; }, 10)) << "paused anyway";
    ASSERT_TRUE(s.close()) << s.game.log();
}

// A remembered window too small (or too thin) to show the picture opens at least at the
// picture's size, the player cannot make it smaller, and it is remembered so.
TEST(HostWindow, TheWindowIsNeverSmallerThanThePictureAt1x) {
    session s("minimum");
    s.game.scale_given = false;
    ASSERT_TRUE(s.x.start());
    fs::create_directories(s.game.data_folder());
    write_text(s.game.data_folder() + "settings.ini", "fullscreen=0\n");
    for (const char* size : {"window_width=1\nwindow_height=1\n", "window_width=4000\nwindow_height=100\n"}) {
        SCOPED_TRACE(size);
        write_text(s.game.data_folder() + "display.ini", std::string("window_x=40\nwindow_y=40\n") + size);
        ASSERT_TRUE(s.run()) << s.game.log();
        SDL_Rect g = s.x.geometry(s.window);
        EXPECT_GE(g.w, 256);
        EXPECT_GE(g.h, 240);
        EXPECT_LE(g.x + g.w, SCREEN_W);
        EXPECT_LE(g.y + g.h, SCREEN_H);
        // Dragged smaller: the window manager keeps the minimum the program asked for.
        s.x.move_resize(s.window, 50, 50, 100, 60);
        pause_for(0.5);
        g = s.x.geometry(s.window);
        EXPECT_GE(g.w, 256);
        EXPECT_GE(g.h, 240);
        ASSERT_TRUE(s.close()) << s.game.log();
        std::string ini = read_text(s.game.data_folder() + "display.ini");
        int w = 0, h = 0;
        const char* at = std::strstr(ini.c_str(), "window_width=");
        ASSERT_NE(at, nullptr) << ini;
        ASSERT_EQ(std::sscanf(at, "window_width=%d\nwindow_height=%d", &w, &h), 2) << ini;
        EXPECT_GE(w, 256) << ini;
        EXPECT_GE(h, 240) << ini;
    }
}

// A second start on the same data folder says the game is already running and ends with
// status 1, leaving the first one and its log alone; headless runs (tests, tools) run
// beside it; once the first has crashed, the folder is free again.
TEST(HostWindow, OneGamePerDataFolder) {
    session s("one-game");
    ASSERT_TRUE(s.start()) << read_text(s.game.stderr_path) << s.game.log();
    const Window first = s.window;

    game_run second("one-game-second");
    second.data = s.game.data;
    second.start(s.x, {});
    // The message box, the one other window on the screen: Return closes it.
    Window box = 0;
    EXPECT_TRUE(wait_until([&] {
        for (Window w : s.x.windows(XInternAtom(s.x.display, "_NET_CLIENT_LIST", False)))
            if (w != first) box = w;
        return box != 0 || !second.running();
    }, 20)) << "neither a message box nor an end";
    if (box) {
        // Return closes it once it is drawn and listening; a key before that goes unheard,
        // so it is pressed again for as long as the program waits.
        wait_until([&] {
            s.x.focus(box);
            s.x.key("Return");
            return wait_until([&] { return !second.running(); }, 1);
        }, 20);
    }
    EXPECT_EQ(second.wait_exit(20), 1);
    s.x.focus(first);
    const std::string said = read_text(second.stderr_path);
    EXPECT_TRUE(contains(said, "error: Velvet Comet is already running with the data folder " +
                                   s.game.data_folder() + "\n")) << said;
    EXPECT_EQ(second.frames(), 0u);

    // The first plays on, its log its own.
    const size_t before = s.game.frames();
    EXPECT_TRUE(wait_until([&] { return s.game.frames() > before + 20; }, 10));
    const std::string log = s.game.log();
    EXPECT_EQ(log.find("\nVelvet Comet Dozoru"), log.rfind("\nVelvet Comet Dozoru")) << log;

    // A headless run on the same folder (its ROM found there) is not held up.
    fs::copy_file(test_rom_path("host_window"), s.game.data_folder() + "velvet-comet.nes");
    std::string out, err;
    setenv("XDG_DATA_HOME", s.game.data.c_str(), 1);
    EXPECT_EQ(run_program({VELVET_EXE, "--headless", "--frames", "5"}, &out, &err), 0) << err;
    unsetenv("XDG_DATA_HOME");

    // A crash leaves nothing locked.
    kill(s.game.pid, SIGKILL);
    EXPECT_EQ(s.game.wait_exit(10), 128 + SIGKILL);
    ASSERT_TRUE(s.run()) << read_text(s.game.stderr_path) << s.game.log();
    EXPECT_TRUE(s.close()) << s.game.log();
}

// Closing the game keeps it: the next start goes on with the frame after the one it ended
// on, as a game played without the break would have (the same work RAM every frame). With
// resume off in display.ini, a start is a power-on and the kept game is forgotten.
TEST(HostWindow, TheNextStartGoesOnWhereTheGameWasClosed) {
    session s("resume");
    ASSERT_TRUE(s.x.start());
    ASSERT_TRUE(s.run_to_end({"--frames", "90"})) << read_text(s.game.stderr_path) << s.game.log();
    const std::vector<uint8_t> first = read_file(s.game.ram);
    ASSERT_EQ(first.size(), 90u * 2048);
    const std::string kept = s.game.data_folder() + "suspend.sav";
    EXPECT_TRUE(contains(s.game.log(), "\nkept for the next start at frame 90: " + kept + "\n")) << s.game.log();

    ASSERT_TRUE(s.run_to_end({"--frames", "180"})) << s.game.log();
    const std::vector<uint8_t> resumed = read_file(s.game.ram);
    EXPECT_TRUE(contains(s.game.log(), "\nresumed at frame 90 from " + kept + "\n")) << s.game.log();
    ASSERT_EQ(resumed.size(), 90u * 2048);
    std::vector<int> c = s.game.counters();
    EXPECT_EQ(c.front(), (first[89 * 2048 + FRAMES_LO] | first[89 * 2048 + FRAMES_LO + 1] << 8) + 1);

    // The same 180 frames without a break, from power-on: resume off.
    write_text(s.game.data_folder() + "display.ini", "resume=0\n");
    ASSERT_TRUE(s.run_to_end({"--frames", "180"})) << s.game.log();
    const std::vector<uint8_t> whole = read_file(s.game.ram);
    ASSERT_EQ(whole.size(), 180u * 2048);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin())) << "the first 90 frames differ";
    EXPECT_TRUE(std::equal(resumed.begin(), resumed.end(), whole.begin() + 90 * 2048)) << "frames 91-180 differ";
    EXPECT_FALSE(fs::exists(kept)) << "kept although resume is off";
}

// A kept game of another ROM is passed over: that ROM starts from power-on.
TEST(HostWindow, AKeptGameOfAnotherRomIsPassedOver) {
    session s("resume-other");
    ASSERT_TRUE(s.x.start());
    ASSERT_TRUE(s.run_to_end({"--frames", "40"})) << read_text(s.game.stderr_path) << s.game.log();
    // The same data folder with another ROM: the host_game fixture.
    std::vector<std::string> args = {VELVET_EXE, "--scale", "2", "--frames", "30", test_rom_path("host_game")};
    std::string out, err;
    setenv("XDG_DATA_HOME", s.game.data.c_str(), 1);
    setenv("DISPLAY", s.x.name.c_str(), 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    const int status = run_program(args, &out, &err);
    for (const char* name : {"XDG_DATA_HOME", "DISPLAY", "SDL_AUDIO_DRIVER"}) unsetenv(name);
    const std::string log = s.game.log();
    EXPECT_TRUE(normal_end(status, log)) << status << ": " << log;
    EXPECT_TRUE(contains(log, "\nnot resumed: " + s.game.data_folder() + "suspend.sav: it was made with another ROM\n")) << log;
    EXPECT_TRUE(contains(log, "\nkept for the next start at frame 30: ")) << log;
}
