#include "projecttool/src/main/Signal.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "projecttool/src/style/Style.h"

namespace quandor::signal {
namespace {

sem_t wake;
std::once_flag installed;
volatile std::sig_atomic_t signalled = 0;

std::mutex mode_mutex;
bool mode_saved = false;
int mode_fd = -1;
termios saved_mode{};

extern "C" void release_handler(int) {
    int saved_errno = errno;
    signalled = 1;
    ::sem_post(&wake);
    errno = saved_errno;
}

void install_once() {
    if (::sem_init(&wake, 0, 0) != 0) return;
    // The thread comes first: a handler that posts to a semaphore nobody waits on would swallow the signal.
    try {
        std::thread([] {
            while (true) {
                while (::sem_wait(&wake) != 0) {}
                on_ctrlc();
            }
        }).detach();
    } catch (...) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = release_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(number, &action, nullptr) != 0) return;
}

}  // namespace

void install_ctrlc() { std::call_once(installed, install_once); }

bool interrupted() { return signalled != 0; }

void on_ctrlc() {
    // The handler thread and the main thread (whose child died of the same interrupt) can both get here.
    static std::atomic<bool> ending = false;
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    std::string last;
    {
        std::lock_guard lock(mode_mutex);
        if (mode_saved) {
            // A prompt was in raw mode with its own cursor hidden: give the terminal back as it was.
            ::tcsetattr(mode_fd, TCSANOW, &saved_mode);
            last += "\x1b[?25h";
        }
    }
    last += style::take_show_cursor();
    last += "\n";
    style::write_stderr_last(last);
    ::_exit(130);
}

void remember_terminal_mode(int fd, const termios& mode) {
    std::lock_guard lock(mode_mutex);
    mode_fd = fd;
    saved_mode = mode;
    mode_saved = true;
}

void forget_terminal_mode() {
    std::lock_guard lock(mode_mutex);
    mode_saved = false;
}

}  // namespace quandor::signal
