// A hang-up (SIGHUP: the terminal closed, the session ended) ends the game the way a
// termination request does: once SDL runs, both become its quit event, and the frame loop
// ends the run normally (a save in progress first, then the settings). Each case runs in a
// child, since it changes the process's signal handling.
#include <SDL3/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/window.h"
#include "test_support.h"

namespace {

// In a child: sets up the signals (the hang-up first ignored when asked), starts SDL's
// events, raises the signal and reports whether SDL queued its quit event (exit status 0
// or 1); a signal that ends the child shows as 128 + its number.
int quit_event_after(int signal, bool ignored_before) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        if (ignored_before) std::signal(SIGHUP, SIG_IGN);
        treat_hang_up_as_termination();
        if (!SDL_Init(SDL_INIT_EVENTS)) _exit(3);
        std::raise(signal);
        SDL_PumpEvents();
        SDL_Event event;
        _exit(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_QUIT, SDL_EVENT_QUIT) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(HostHangUp, AHangUpBecomesTheQuitEventLikeATermination) {
    EXPECT_EQ(quit_event_after(SIGTERM, false), 0);
    EXPECT_EQ(quit_event_after(SIGHUP, false), 0);
}

// Started with hang-ups ignored (nohup): the game goes on.
TEST(HostHangUp, AnIgnoredHangUpStaysIgnored) {
    EXPECT_EQ(quit_event_after(SIGHUP, true), 1);
}
