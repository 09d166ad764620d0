#include "tests/support/ForeignListener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

extern char** environ;

namespace plix::testing {
namespace {

// How long the program may stay silent: its start, or its last words once let go.
constexpr int silenceLimitMs = 20000;

// One chunk of the program's output into `into`; false at its end, after an error, or after the limit.
bool readSome(int fd, std::string& into) {
    pollfd readable{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&readable, 1, silenceLimitMs)) < 0 && errno == EINTR) {}
    if (ready != 1) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, std::size_t(n));
    return true;
}

}  // namespace

ForeignListener::ForeignListener(uid_t uid, int port, int family, Serving serving, Bound bound) {
    // Close-on-exec: programs the test starts meanwhile must not hold either pipe open.
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string account = std::to_string(uid), number = std::to_string(port);
    const char* mode = serving == Serving::record ? "record" : serving == Serving::answer ? "answer" : "none";
    const std::string where = std::string(family == AF_INET6 ? "6" : "4") + (bound == Bound::everyAddress ? "any" : "");
    const char* arguments[] = {PLIX_FOREIGN_LISTENER, account.c_str(), number.c_str(), where.c_str(), mode, nullptr};
    const int spawned = ::posix_spawn(&program_, PLIX_FOREIGN_LISTENER, &actions, nullptr,
                                      const_cast<char* const*>(arguments), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stop_ = input[1];
    output_ = output[0];
    if (spawned != 0) {
        program_ = -1;
        return;
    }
    // Its first line says whether it holds the port; what follows is what it was sent.
    std::string said;
    while (said.find('\n') == std::string::npos && readSome(output_, said)) {}
    const std::size_t end = said.find('\n');
    listening_ = end != std::string::npos && said.compare(0, end, "listening") == 0;
    if (end != std::string::npos) heard_ = said.substr(end + 1);
}

ForeignListener::~ForeignListener() {
    leave();
    if (output_ >= 0) ::close(output_);
}

std::string ForeignListener::leave() {
    if (stop_ >= 0) ::close(std::exchange(stop_, -1));
    if (program_ <= 0) return heard_;
    while (readSome(output_, heard_)) {}
    // One that said nothing for that long is ended: the test goes on.
    if (::waitpid(program_, nullptr, WNOHANG) == 0) {
        ::kill(program_, SIGKILL);
        while (::waitpid(program_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    program_ = -1;
    return heard_;
}

}  // namespace plix::testing
