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
#include "helper/tests/SocketActivatedHelper.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plix::helper::testing {

using namespace platform::xpc;

// A program of the build as the tests run it: as root from the run's private root-owned folder, so that the
// helper's ownership checks pass wherever the build lies.
inline QString builtProgram(const char* path) {
    if (geteuid() != 0) return QString::fromLocal8Bit(path);
    return QString::fromStdString(plix::testing::rootOwnedCopy(path, "bin/" + QFileInfo(path).fileName().toStdString()));
}
inline QString helperBinary() { return builtProgram(PLIX_HELPER_BINARY); }
inline QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }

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
        if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper runs root commands and checks root-owned clients";
        auto chain = checkRootOwnedChain(ownExecutable());
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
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
        helperPid = startSocketActivatedHelper(executable, root, socketPath);
        ASSERT_GT(helperPid, 0);
    }

    QString helperLog() const { return QString::fromStdString(plix::testing::readFile((root + "/helper.log").toStdString())); }
    XpcClient client() const { return XpcClient(ClientOptions{socketPath.toStdString(), 0, 30000}); }

    QString root;
    QString socketPath;
    pid_t helperPid = -1;
};


}  // namespace plix::helper::testing
