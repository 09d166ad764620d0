#include "platform/process/ChildGroupKeeper.h"
#include "platform/process/SpawnAttributes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

extern char** environ;

namespace platform {
namespace {

// Reads "+<group>" and "-<group>" lines from descriptor 3 until end of file, then ends the groups still listed.
// Lines that are not a sign and digits are ignored. It survives the hang-up and interrupt of a terminal session.
const char* const keeperScript = R"(trap '' HUP INT PIPE
groups=
while read -r line; do
  case $line in
    +*[!0-9]*|-*[!0-9]*) ;;
    +?*) groups="$groups ${line#+}" ;;
    -?*) kept=; for g in $groups; do [ "$g" = "${line#-}" ] || kept="$kept $g"; done; groups=$kept ;;
  esac
done <&3
[ -n "$groups" ] || exit 0
for g in $groups; do kill -TERM -$g 2>/dev/null; done
tries=0
while [ $tries -lt $1 ]; do
  left=; for g in $groups; do kill -0 -$g 2>/dev/null && left="$left $g"; done
  groups=$left
  [ -n "$groups" ] || exit 0
  sleep 0.1; tries=$((tries + 1))
done
for g in $groups; do kill -KILL -$g 2>/dev/null; done
)";

struct State {
    std::mutex lock;
    bool enabled = false;
    int socket = -1;  // our end; close-on-exec, so no child holds it
    pid_t keeper = -1;
    std::set<pid_t> groups;
};

State& state() {
    // Leaked on purpose: children may be reported while static objects are being destroyed.
    static auto* shared = new State();
    return *shared;
}

// Starts a watcher; false when it cannot be started (the groups then are ended only by their owners).
bool startKeeper(State& s) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    // Nothing else of ours stays open in the watcher: a pipe it held would never reach its end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // A group of its own: a kill of ours, or a terminal's, must not end the watcher before it has done its work.
    const OwnGroupSpawnAttributes attributes;
    const std::string tries = std::to_string(ChildGroupKeeper::killGraceSeconds * 10);
    char* const argv[] = {const_cast<char*>("/bin/sh"),     const_cast<char*>("-c"),
                          const_cast<char*>(keeperScript),  const_cast<char*>("plix-child-keeper"),
                          const_cast<char*>(tries.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return false;
    }
    s.socket = ends[0];
    s.keeper = pid;
    return true;
}

bool sendLine(int fd, const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// Tells the watcher; a watcher that is gone (ended by someone) is replaced and learns every group again.
void tell(State& s, const std::string& line) {
    if (s.socket >= 0 && sendLine(s.socket, line)) return;
    if (s.socket >= 0) {
        ::close(s.socket);
        s.socket = -1;
        ::waitpid(s.keeper, nullptr, WNOHANG);
    }
    if (!startKeeper(s)) return;
    std::string all;
    for (pid_t group : s.groups) all += '+' + std::to_string(group) + '\n';
    if (!sendLine(s.socket, all)) {
        ::close(s.socket);
        s.socket = -1;
    }
}

}  // namespace

void ChildGroupKeeper::enable() {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.enabled) return;
    s.enabled = true;
    startKeeper(s);
}

bool ChildGroupKeeper::enabled() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.enabled;
}

pid_t ChildGroupKeeper::watcher() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.socket >= 0 ? s.keeper : -1;
}

void ChildGroupKeeper::groupStarted(pid_t group) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.enabled || group <= 0 || !s.groups.insert(group).second) return;
    tell(s, '+' + std::to_string(group) + '\n');
}

void ChildGroupKeeper::groupEnded(pid_t group) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.enabled || s.groups.erase(group) == 0) return;
    tell(s, '-' + std::to_string(group) + '\n');
}

void ChildGroupKeeper::leaderEnded(pid_t group) {
    // While a process of the group is left, the kernel keeps the id for it; the group still ends with us.
    if (group <= 0 || ::kill(-group, 0) == 0 || errno != ESRCH) return;
    groupEnded(group);
}

}  // namespace platform
