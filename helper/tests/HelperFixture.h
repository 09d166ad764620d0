#pragma once
// The real helper binary, started the way systemd starts it: a listening socket handed over as descriptor 3,
// with its system root in a temporary folder and the test executable recorded as the authorized client.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "platform/xpc/XpcClient.h"
#include "helper/tests/SocketActivatedHelper.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plix::helper::testing {

using namespace platform::xpc;

// A loopback TCP port that was free a moment ago: one of the shared test ports, or, when privileged, the first free
// one below 1024 from a starting point that differs between test processes.
inline int freeLoopbackPort(bool privileged = false) {
    if (!privileged) return plix::testing::freeLoopbackPort();
    for (int attempt = 0; attempt < 1024; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (privileged) address.sin_port = htons(static_cast<uint16_t>(600 + (::getpid() + attempt) % 424));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t size = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        if (bound) return ntohs(address.sin_port);
    }
    return 0;
}

// The first line of the answer to a plain GET on the loopback port, or "" when nothing listens.
inline QString statusLine(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    QString line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
        (void)!::write(fd, request, sizeof(request) - 1);
        char buffer[256] = {};
        if (::read(fd, buffer, sizeof(buffer) - 1) > 0) line = QString::fromLatin1(buffer).section("\r\n", 0, 0);
    }
    ::close(fd);
    return line;
}

// A program of the build as the tests run it: as root from the run's private root-owned folder, so that the
// helper's ownership checks pass wherever the build lies.
inline QString builtProgram(const char* path) {
    if (geteuid() != 0) return QString::fromLocal8Bit(path);
    return QString::fromStdString(
        plix::testing::rootOwnedCopy(path, "bin/" + QFileInfo(path).fileName().toStdString()));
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
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the helper runs root commands and checks root-owned clients";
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
        if (!publicFolder.isEmpty()) QDir(publicFolder).removeRecursively();
    }

    // The test's own folders are private: other users reach the helper's socket in a folder anyone may enter.
    void publishSocket() {
        char pattern[] = "/tmp/plix-socket-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        ASSERT_EQ(::chmod(pattern, 0755), 0);
        publicFolder = pattern;
        socketPath = publicFolder + "/helper.sock";
    }

    void authorize(const QString& executable, const std::vector<uid_t>& users = {0}) {
        QString ids;
        for (uid_t user : users) ids += "<integer>" + QString::number(user) + "</integer>";
        plix::testing::writeFile((root + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                                 ("<plist><dict><key>ExecutablePath</key><string>" + executable +
                                  "</string><key>UserIDs</key><array>" + ids + "</array></dict></plist>")
                                     .toStdString());
    }

    void startHelper(const QString& executable = helperBinary()) {
        helperPid = startSocketActivatedHelper(executable, root, socketPath);
        ASSERT_GT(helperPid, 0);
    }

    // Empty until the helper has written its first line (a one-way message can be sent before that).
    QString helperLog() const {
        const std::string log = (root + "/helper.log").toStdString();
        return ::access(log.c_str(), F_OK) == 0 ? QString::fromStdString(plix::testing::readFile(log)) : QString();
    }
    XpcClient client() const { return XpcClient(ClientOptions{socketPath.toStdString(), 0, 30000}); }

    QString root;
    QString socketPath;
    QString publicFolder;
    pid_t helperPid = -1;
};

}  // namespace plix::helper::testing
