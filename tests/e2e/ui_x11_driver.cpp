#include "ui_x11_driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <stb_image_write.h>

#include "test_support.h"

namespace {

// Windows come and go while the test looks at them (the program's own start-up, other
// programs on the same server); a request about one that is gone simply fails.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* display() {
    static Display* d = [] {
        XSetErrorHandler(ignore_x_error);
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// The _NET_WM_PID property SDL sets on its windows.
long window_pid(Window w) {
    Atom prop = XInternAtom(display(), "_NET_WM_PID", True);
    if (prop == None) return -1;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display(), w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

}  // namespace

void x_pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool x_picture::save_png(const std::string& path) const {
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); i++) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    return w > 0 && stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

bool x_program::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& working_dir, const std::string& out_path) {
    status = -1;
    window = 0;
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        exec_in_child(args, working_dir);
    }
    return pid > 0;
}

bool x_program::running() {
    if (pid <= 0 || status >= 0) return false;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) != pid) return true;
    status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return false;
}

bool x_program::wait_exit(int ms) {
    for (int waited = 0; running(); waited += 20) {
        if (waited >= ms) return false;
        x_pause(20);
    }
    return true;
}

bool x_program::find_window(int ms) {
    if (!display()) return false;
    for (int waited = 0; waited < ms && running(); waited += 50) {
        Window root = DefaultRootWindow(display()), parent, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display(), root, &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count && !window; i++) {
            XWindowAttributes a;
            if (window_pid(children[i]) == long(pid) &&
                XGetWindowAttributes(display(), children[i], &a) && a.map_state == IsViewable)
                window = children[i];
        }
        if (children) XFree(children);
        if (window) return true;
        x_pause(50);
    }
    return false;
}

void x_program::focus() {
    // Asked again until the server says the window has it: a window the server does not
    // show yet refuses the focus (quietly, as the errors here are ignored).
    for (int waited = 0; waited < 10000 && running(); waited += 50) {
        XRaiseWindow(display(), window);
        XSetInputFocus(display(), window, RevertToParent, CurrentTime);
        XSync(display(), False);
        Window now = 0;
        int revert = 0;
        XGetInputFocus(display(), &now, &revert);
        if (now == window) break;
        x_pause(50);
    }
    x_pause(100);
}

void x_program::key(const char* keysym_name, int times) {
    KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(keysym_name));
    for (int i = 0; i < times; i++) {
        for (int type : {KeyPress, KeyRelease}) {
            XKeyEvent e = {};
            e.type = type;
            e.display = display();
            e.window = window;
            e.root = DefaultRootWindow(display());
            // Real times: SDL takes a release and a press of the same key less than 2 ms
            // apart for the key being held down (auto-repeat).
            e.time = Time(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
            e.x = e.y = e.x_root = e.y_root = 1;
            e.keycode = code;
            e.same_screen = True;
            XSendEvent(display(), window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&e));
            XSync(display(), False);
            x_pause(60);  // a few frames each, so the program sees press and release apart
        }
    }
}

void x_program::close_window() {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display(), window, False, NoEventMask, &e);
    XSync(display(), False);
}

// A program that is still starting may set its own size again over ours; asking until the
// size has held for a while settles it.
void x_program::resize(int w, int h) {
    int held = 0;
    for (int tries = 0; tries < 20 && held < 3; tries++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display(), window, &a) && a.x == 0 && a.y == 0 &&
            a.width == w && a.height == h) {
            held++;
        } else {
            held = 0;
            XMoveResizeWindow(display(), window, 0, 0, unsigned(w), unsigned(h));
            XSync(display(), False);
        }
        x_pause(150);
    }
}

x_picture x_program::grab() {
    x_picture p;
    XWindowAttributes a;
    if (!window || !XGetWindowAttributes(display(), window, &a)) {
        // The program may have made its window anew (a renderer that would not start).
        window = 0;
        if (!find_window(2000) || !XGetWindowAttributes(display(), window, &a)) return p;
    }
    XImage* image = XGetImage(display(), window, 0, 0, unsigned(a.width), unsigned(a.height),
                              AllPlanes, ZPixmap);
    if (!image) return p;
    p.w = a.width;
    p.h = a.height;
    p.px.resize(size_t(p.w * p.h));
    // The usual 32-bit layout is read directly: XGetPixel per pixel takes longer than the
    // program needs to draw a frame.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < p.h; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
        for (int x = 0; x < p.w; x++)
            p.px[size_t(y * p.w + x)] = (direct ? row[x] : uint32_t(XGetPixel(image, x, y))) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return p;
}

int64_t x_program::pixel(int x, int y) {
    if (!window) return -1;
    XImage* image = XGetImage(display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return -1;
    const int64_t rgb = int64_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return rgb;
}

void x_program::kill_now() {
    if (running()) {
        kill(pid, SIGKILL);
        wait_exit(2000);
    }
}

x_program::~x_program() { kill_now(); }
