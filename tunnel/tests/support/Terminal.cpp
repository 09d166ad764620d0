/*
 * Runs a program as a child process, on pipes or on a pseudo-terminal, and collects its output and
 * exit status. The child rebuilds its environment and then calls execv, which does not search
 * PATH, so the first argument must be a path. The one-shot functions read to the end of output
 * before they wait for the status, so a child with much to print is not left blocked on a full
 * buffer. A session keeps its descriptor, pid, output and match position between calls.
 */
#include "tunnel/tests/support/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ravlin::testing {

namespace {

// The pointers borrow the strings' own storage, so args must outlive the result and stay
// unmodified; execv needs the closing null.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
    return out;
}

int statusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A normal exit with 3 gives 3, while death by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

pid_t startOnTerminal(std::vector<std::string>& args, Size size, int& master) {
    winsize window{};
    window.ws_col = size.columns;
    window.ws_row = size.rows;
    pid_t pid = forkpty(&master, nullptr, nullptr, &window);
    if (pid == 0) {
        termios mode{};
        tcgetattr(0, &mode);
        mode.c_oflag &= ~tcflag_t(OPOST);  // line feeds as written, no carriage returns added
        tcsetattr(0, TCSANOW, &mode);
        resetEnvironment(true, size);
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio flushing inherited
        // from the parent.
        _exit(127);
    }
    return pid;
}

}  // namespace

void resetEnvironment(bool terminal, Size size) {
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("TERM", terminal ? "xterm-256color" : "dumb", 1);
    setenv("COLUMNS", std::to_string(size.columns).c_str(), 1);
    setenv("LINES", std::to_string(size.rows).c_str(), 1);
}

Outcome onPipe(std::vector<std::string> args, const std::string& input) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        dup2(in[0], 0);
        close(out[0]);
        close(in[1]);
        resetEnvironment(false);
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end, readAll would never see the end of the pipe.
    close(out[1]);
    close(in[0]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome r;
    r.out = readAll(out[0]);
    close(out[0]);
    r.code = statusOf(pid);
    return r;
}

Outcome onTerminal(std::vector<std::string> args, Size size) {
    int master = -1;
    pid_t pid = startOnTerminal(args, size, master);
    Outcome r;
    r.out = readAll(master);
    close(master);
    r.code = statusOf(pid);
    return r;
}

TerminalSession::TerminalSession(std::vector<std::string> args, Size size) {
    pid_ = startOnTerminal(args, size, master_);
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        // Killing first keeps the wait from blocking on a program that is still running.
        kill(pid_, SIGKILL);
        statusOf(pid_);
    }
    if (master_ >= 0) close(master_);
}

bool TerminalSession::readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, std::size_t(n));
    return true;
}

bool TerminalSession::waitFor(std::string_view text) {
    while (true) {
        // Searching the accumulated output, not just the newest chunk, finds text split across two
        // reads.
        auto at = out.find(text, matched_);
        if (at != std::string::npos) {
            matched_ = at + text.size();
            return true;
        }
        if (!readSome(20000)) return false;
    }
}

void TerminalSession::send(std::string_view keys) { (void)!write(master_, keys.data(), keys.size()); }

bool TerminalSession::press(std::string_view keys, std::string_view expected) {
    // Output collected before the keys are sent can no longer satisfy the match.
    matched_ = out.size();
    send(keys);
    return waitFor(expected);
}

Outcome TerminalSession::finish() {
    Outcome r;
    while (readSome(20000)) {}
    r.out = out;
    r.code = statusOf(pid_);
    // The child has been reaped, so the destructor must not signal or wait for this pid again.
    pid_ = -1;
    return r;
}

}  // namespace ravlin::testing
