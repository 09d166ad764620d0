#pragma once
// The spawn attributes of every child we start: each signal at its default disposition, none blocked (whatever
// the starting thread blocks or ignores), and a process group of its own, so that one kill of the group ends the
// child with everything it starts and a terminal's signals to our group never reach it.
#include <signal.h>
#include <spawn.h>

namespace platform {

class OwnGroupSpawnAttributes {
public:
    OwnGroupSpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~OwnGroupSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    OwnGroupSpawnAttributes(const OwnGroupSpawnAttributes&) = delete;
    OwnGroupSpawnAttributes& operator=(const OwnGroupSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace platform
