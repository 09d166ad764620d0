#pragma once
// The process groups of this process's children end with it, however it ends (a crash or SIGKILL included), so
// that a restart starts clean. A small watcher process (/bin/sh, in a group of its own) holds one end of a socket
// pair and learns each child group as it starts and ends; when this process is gone the kernel closes the other
// end, and the watcher gives the groups still listed SIGTERM and, after 5 seconds, SIGKILL.
//
// Task and ChildProcessGroup report their groups here; nothing is kept until `enable` was called. Thread-safe.
#include <sys/types.h>

namespace platform {

class ChildGroupKeeper {
public:
    // From now on the child groups of this process end with it. Processes whose children must outlive them (the
    // helper's supervised servers) never call it.
    static void enable();
    static bool enabled();
    // The watcher's pid, -1 without one: a sweep of this process's child groups leaves it to do its work.
    static pid_t watcher();

    // A child that leads a new group has started; its group id is its pid.
    static void groupStarted(pid_t group);
    // The group's last process has ended: its id may be taken by an unrelated group from now on.
    static void groupEnded(pid_t group);
    // For a group whose leader has ended: forgets it once no process of it is left.
    static void leaderEnded(pid_t group);

    static constexpr int killGraceSeconds = 5;
};

}  // namespace platform
