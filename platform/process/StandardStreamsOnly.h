#pragma once
// A program this process starts with QProcess gets the standard streams Qt sets up for it and nothing else: Qt
// hands a child every descriptor without close-on-exec (a library's listening socket, a store's file, a pipe),
// which would keep a port of ours bound while the child runs.
#include <QProcess>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::process {

// Between a fork and its exec (async-signal-safe): every descriptor above the standard streams closes on the exec.
// Where the kernel has no close_range, each one below the limit (taken before the fork) is marked.
inline void closeAboveStandardStreamsOnExec(int descriptorLimit) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < descriptorLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

inline void passOnlyStandardStreams(QProcess& process) {
    // Run in the child after Qt set up its streams, just before the exec; Qt's own report pipe is close-on-exec
    // already, so marking every descriptor above the streams leaves the start's error reporting as it was.
    process.setChildProcessModifier([limit = int(::sysconf(_SC_OPEN_MAX))] { closeAboveStandardStreamsOnExec(limit); });
}

}  // namespace platform::process
