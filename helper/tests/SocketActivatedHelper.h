#pragma once
// Starts a helper binary the way systemd does: a socket listening at socketPath handed over as descriptor 3
// (LISTEN_FDS=1, LISTEN_PID naming the child), in a session of its own, its system root in root and its log in
// root/helper.log.
// Gives the child's PID, or -1 when the socket or the fork failed.
#include <QByteArray>
#include <QString>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/xpc/XpcServer.h"

namespace plix::helper::testing {

inline pid_t startSocketActivatedHelper(const QString& executable, const QString& root, const QString& socketPath) {
    auto fd = platform::xpc::listenOnPath(socketPath.toStdString());
    if (!fd) return -1;
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls run.
    // LISTEN_PID must name the child itself, so its digits are written in place once its PID is known.
    const QByteArray binary = executable.toLocal8Bit();
    const QByteArray logPath = (root + "/helper.log").toLocal8Bit();
    std::string listenPid = "LISTEN_PID=0000000000";
    std::string systemRoot = "PLIX_SYSTEM_ROOT=" + root.toLocal8Bit().toStdString();
    char listenFds[] = "LISTEN_FDS=1";
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {listenPid.data(), listenFds, systemRoot.data(), path, nullptr};
    char* argv[] = {const_cast<char*>(binary.constData()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own without a terminal, as the service manager starts it.
        ::setsid();
        char* digits = listenPid.data() + listenPid.size();
        for (pid_t p = ::getpid(); p > 0 || digits == listenPid.data() + listenPid.size(); p /= 10)
            *--digits = char('0' + p % 10);
        std::memmove(listenPid.data() + 11, digits, listenPid.data() + listenPid.size() - digits + 1);
        // dup2 onto itself keeps close-on-exec: a socket that already is descriptor 3 has the flag cleared instead.
        if (*fd == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(*fd, 3);
        int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDERR_FILENO);
        ::execve(binary.constData(), argv, envp);
        ::_exit(127);
    }
    ::close(*fd);
    return pid;
}

}  // namespace plix::helper::testing
