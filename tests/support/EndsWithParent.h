#pragma once
// A test's helper process (a display server, a child run of the test binary) ends with the test process, even when
// that one crashes or is killed: the kernel sends it SIGTERM when its parent dies.
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace plix::testing {

inline void endWithParent(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between the fork and the line above.
        if (::getppid() != parent) ::_exit(1);
    });
}

}  // namespace plix::testing
