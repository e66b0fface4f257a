// Driving the real program in a window on the X server of the test (a virtual one under
// xvfb-run): starting it, finding its window, sending keys and reading what it shows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What the window shows, 0xRRGGBB row by row.
struct x_picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y * w + x)]; }
    bool save_png(const std::string& path) const;
};

// The program running in the background with its own environment.
struct x_program {
    pid_t pid = -1;
    int status = -1;            // exit status once it has ended (128 + signal for a crash)
    unsigned long window = 0;   // its top-level window, once found

    // Starts `args` (program first) in working_dir with these extra environment variables
    // ("NAME=value"); standard output and error go to out_path.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& working_dir, const std::string& out_path);
    // Waits up to ms for the program's window to be shown; false when it never was.
    bool find_window(int ms);
    // Waits up to ms for the program to end; false when it is still running.
    bool wait_exit(int ms);
    bool running();
    void kill_now();

    // Gives the window the keyboard, as a click on it would, and waits until it has it.
    void focus();
    // Presses and releases a key (an X keysym name, e.g. "Escape", "Down", "space").
    void key(const char* keysym_name, int times = 1);
    // Asks the window to close, as its close button does.
    void close_window();
    // Moves the window to the screen's corner with this size (no window manager refuses),
    // and waits until the size holds.
    void resize(int w, int h);
    // What the window shows; empty when it cannot be read.
    x_picture grab();
    // The colour of one pixel of the window (0xRRGGBB), read alone: quick enough to watch
    // the program's frames go by; -1 when it cannot be read.
    int64_t pixel(int x, int y);
    ~x_program();
};

// Sleeps ms milliseconds.
void x_pause(int ms);
