#pragma once
// The real helper binary, started the way systemd starts it: a listening socket handed over as descriptor 3,
// with its system root in a temporary folder and the test executable recorded as the authorized client.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "platform/xpc/XpcClient.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/TempHome.h"

namespace plix::helper::testing {

using namespace platform::xpc;

inline QString helperBinary() { return QStringLiteral(PLIX_HELPER_BINARY); }
inline QString ownExecutable() { return QFileInfo("/proc/self/exe").symLinkTarget(); }

// Waits for the end of a process, ours or not: its pidfd becomes readable when it exits.
inline bool awaitEnd(int pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 20000) == 1;
    ::close(fd);
    return ended;
}

// A child that a failed test leaves behind is killed, so that it holds no test output open.
struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class HelperProcessFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper runs root commands and checks root-owned clients";
        if (auto chain = checkRootOwnedChain(ownExecutable()); !chain) {
            GTEST_SKIP() << "the build must lie in root-owned folders: " << chain.error().toStdString();
        }
        root = QString::fromStdString(plix::testing::makeTempDir("sys"));
        socketPath = root + "/run/de.tarvimox.plix.helper.sock";
        QDir().mkpath(root + "/run");
        QDir().mkpath(root + "/etc/de.tarvimox.plix.helper");
        authorize(ownExecutable());
    }

    void TearDown() override {
        if (helperPid > 0) {
            ::kill(helperPid, SIGTERM);
            int status = 0;
            ::waitpid(helperPid, &status, 0);
        }
    }

    void authorize(const QString& executable) {
        plix::testing::writeFile((root + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                                 ("<plist><dict><key>ExecutablePath</key><string>" + executable +
                                  "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>")
                                     .toStdString());
    }

    void startHelper(const QString& executable = helperBinary()) {
        auto fd = listenOnPath(socketPath.toStdString());
        ASSERT_TRUE(fd);
        const QByteArray binary = executable.toLocal8Bit();
        const QByteArray rootBytes = root.toLocal8Bit();
        const QByteArray logPath = (root + "/helper.log").toLocal8Bit();
        // Everything the child needs is prepared before the fork: after it only async-signal-safe calls run.
        // LISTEN_PID must name the child itself, so its digits are written in place once its PID is known.
        std::string listenPid = "LISTEN_PID=0000000000";
        std::string systemRoot = "PLIX_SYSTEM_ROOT=" + rootBytes.toStdString();
        char listenFds[] = "LISTEN_FDS=1";
        char* envp[] = {listenPid.data(), listenFds, systemRoot.data(), nullptr};
        char* argv[] = {const_cast<char*>(binary.constData()), nullptr};
        helperPid = ::fork();
        ASSERT_GE(helperPid, 0);
        if (helperPid == 0) {
            char* digits = listenPid.data() + listenPid.size();
            for (pid_t p = ::getpid(); p > 0 || digits == listenPid.data() + listenPid.size(); p /= 10) *--digits = char('0' + p % 10);
            std::memmove(listenPid.data() + 11, digits, listenPid.data() + listenPid.size() - digits + 1);
            ::dup2(*fd, 3);
            int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDERR_FILENO);
            ::execve(binary.constData(), argv, envp);
            ::_exit(127);
        }
        ::close(*fd);
    }

    QString helperLog() const { return QString::fromStdString(plix::testing::readFile((root + "/helper.log").toStdString())); }
    XpcClient client() const { return XpcClient(ClientOptions{socketPath.toStdString(), 0, 30000}); }

    QString root;
    QString socketPath;
    pid_t helperPid = -1;
};


}  // namespace plix::helper::testing
