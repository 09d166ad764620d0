// The hand-over of a second start to the running instance: the socket lies in a folder of the user's alone, and
// neither side talks to another user's process.
#include <gtest/gtest.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/SingleInstance.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QString tempDir(const char* prefix) { return QString::fromStdString(testing::makeTempDir(prefix)); }

struct stat statOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

mode_t modeOf(const QString& path) { return statOf(path).st_mode & 07777; }

void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// A socket bound at the path (not listening unless asked): what a start that died leaves behind.
int boundSocket(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    return fd;
}

struct Listening {
    InstanceServer server;
    QStringList received;
    Listening() {
        server.onArgument = [this](const QString& argument) { received << argument; };
    }
    bool awaitArguments(qsizetype count) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, 10000);
    }
};

TEST(SingleInstance, HandsOverToTheRunningInstanceOfTheUser) {
    const QString runtime = tempDir("run");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto path = instanceSocketPath();
    ASSERT_TRUE(path) << path.error().toStdString();
    EXPECT_EQ(*path, runtime + "/plix-instance.sock");

    EXPECT_EQ(handToRunningInstance(*path, {"plix://x"}), false);  // nobody listens
    ::close(boundSocket(*path));
    EXPECT_EQ(handToRunningInstance(*path, {"plix://x"}), false);  // a dead start's socket

    Listening first;
    const auto listening = first.server.listen(*path);
    ASSERT_TRUE(listening) << listening.error().toStdString();
    EXPECT_EQ(modeOf(*path) & 077, 0u);
    EXPECT_EQ(handToRunningInstance(*path, {"plix://open?site=shop", "--second"}), true);
    ASSERT_TRUE(first.awaitArguments(2));
    EXPECT_EQ(first.received, (QStringList{"plix://open?site=shop", "--second"}));

    // A start without arguments is the user opening Plix again: a reopen, no argument; one with a link is not.
    int reopened = 0;
    Listening second;
    second.server.onReopen = [&reopened] { ++reopened; };
    ASSERT_TRUE(second.server.listen(*path));
    EXPECT_EQ(handToRunningInstance(*path, {}), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 10000));
    EXPECT_EQ(handToRunningInstance(*path, {"plix://applications"}), true);
    ASSERT_TRUE(second.awaitArguments(1));
    EXPECT_EQ(handToRunningInstance(*path, {}), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopened >= 2; }, 10000));
    // Handed over in order: once this one is here, every earlier hand-over has been taken.
    EXPECT_EQ(handToRunningInstance(*path, {"plix://settings"}), true);
    ASSERT_TRUE(second.awaitArguments(2));
    EXPECT_EQ(second.received, (QStringList{"plix://applications", "plix://settings"}));
    EXPECT_EQ(reopened, 2);
}

// $XDG_RUNTIME_DIR is used only when it is the user's alone; else a folder of the user's cache, made private and
// checked, never loosened or taken as it is.
TEST(SingleInstance, TheSocketFolderIsPrivate) {
    const QString cache = tempDir("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString fallback = cache + "/plix-runtime";

    qunsetenv("XDG_RUNTIME_DIR");
    auto path = instanceSocketPath();
    ASSERT_TRUE(path) << path.error().toStdString();
    EXPECT_EQ(*path, fallback + "/plix-instance.sock");
    EXPECT_EQ(modeOf(fallback), 0700u);
    {
        Listening first;
        ASSERT_TRUE(first.server.listen(*path));
        EXPECT_EQ(handToRunningInstance(*path, {"a"}), true);
        ASSERT_TRUE(first.awaitArguments(1));
    }

    const QString open = tempDir("open-run");
    setMode(open, 0755);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
    EXPECT_EQ(instanceSocketPath(), fallback + "/plix-instance.sock");

    setMode(fallback, 0777);
    path = instanceSocketPath();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), fallback + " is open to other users (mode 0777); it must be 0700");
    EXPECT_EQ(modeOf(fallback), 0777u);

    ASSERT_TRUE(QDir(fallback).removeRecursively());
    testing::writeFile(fallback.toStdString(), "not a folder");
    path = instanceSocketPath();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), fallback + " is not a folder");
}

class SingleInstanceForeignOwners : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root for fixtures of another user";
        const passwd* user = ::getpwnam("nobody");
        ASSERT_NE(user, nullptr);
        nobody = user->pw_uid;
        nogroup = user->pw_gid;
    }

    void chownToNobody(const QString& path) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), nobody, nogroup), 0);
    }

    // Runs the work in a child process as nobody; gives the child's pid.
    template <typename Work>
    pid_t runAsNobody(Work work) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(126);
            ::_exit(work());
        }
        return pid;
    }

    static int exitStatus(pid_t pid) {
        int status = 0;
        // A signal handler of the process (Qt's child reaper) interrupts the wait when the child ends meanwhile.
        pid_t waited = 0;
        while ((waited = ::waitpid(pid, &status, 0)) == -1 && errno == EINTR) {}
        if (waited != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    uid_t nobody = 0;
    gid_t nogroup = 0;
};

TEST_F(SingleInstanceForeignOwners, FoldersOfAnotherUserAreNotUsed) {
    const QString cache = tempDir("cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString runtime = tempDir("run");
    chownToNobody(runtime);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    EXPECT_EQ(instanceSocketPath(), cache + "/plix-runtime/plix-instance.sock");

    chownToNobody(cache + "/plix-runtime");
    const auto path = instanceSocketPath();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(),
              cache + QStringLiteral("/plix-runtime belongs to uid %1, not to this user (uid 0)").arg(nobody));
}

TEST_F(SingleInstanceForeignOwners, ASocketOfAnotherUserIsLeftAlone) {
    const QString path = tempDir("run") + "/plix-instance.sock";
    ::close(boundSocket(path));
    chownToNobody(path);
    const auto handed = handToRunningInstance(path, {"plix://x"});
    ASSERT_FALSE(handed);
    EXPECT_EQ(
        handed.error(),
        path + QStringLiteral(" belongs to uid %1, not to this user (uid 0): nothing was handed over").arg(nobody));
    Listening first;
    const auto listening = first.server.listen(path);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error(),
              path + QStringLiteral(" belongs to uid %1, not to this user (uid 0): it is left in place").arg(nobody));
    EXPECT_EQ(statOf(path).st_uid, nobody);
}

TEST_F(SingleInstanceForeignOwners, AServerOfAnotherUserGetsNothing) {
    const QString path = tempDir("run") + "/plix-instance.sock";
    const int listener = boundSocket(path);
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // The socket file is ours; the process listening on it is nobody's.
    const pid_t child = runAsNobody([&] {
        ::close(ready[0]);
        ::close(hold[1]);
        if (::listen(listener, 4) != 0) return 1;
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 1;
        while (::read(hold[0], &byte, 1) > 0) {}
        return 0;
    });
    ::close(listener);
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const auto handed = handToRunningInstance(path, {"plix://x"});
    ASSERT_FALSE(handed);
    EXPECT_EQ(
        handed.error(),
        QStringLiteral("The instance listening at %1 runs as uid %2, not as this user (uid 0): nothing was handed over")
            .arg(path)
            .arg(nobody));
    ::close(hold[1]);
    ::close(ready[0]);
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(SingleInstanceForeignOwners, AClientOfAnotherUserIsIgnored) {
    // In /tmp, so that nobody can reach it once it is opened below.
    QTemporaryDir runtime(QDir::tempPath() + "/plix-run-XXXXXX");
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.path() + "/plix-instance.sock";
    Listening first;
    ASSERT_TRUE(first.server.listen(path));
    setMode(runtime.path(), 0711);
    setMode(path, 0666);

    ::testing::internal::CaptureStdout();
    const QByteArray socketPath = QFile::encodeName(path);
    const pid_t stranger = runAsNobody([&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
        // The server's own thread may drop the connection before the line is sent: a closed pipe then is the
        // refusal under test, not a failure of the stranger.
        const char line[] = "plix://stranger\n";
        const ssize_t sent = ::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL);
        return sent == ssize_t(sizeof(line) - 1) || (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) ? 0 : 1;
    });
    ASSERT_EQ(exitStatus(stranger), 0);  // it did connect (and send, unless it was dropped first)

    // The stranger came first; only the user's own hand-over arrives.
    EXPECT_EQ(handToRunningInstance(path, {"plix://mine"}), true);
    ASSERT_TRUE(first.awaitArguments(1));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.received, QStringList{"plix://mine"});
    EXPECT_NE(printed.find("Ignored a hand-over from another user (uid " + std::to_string(nobody) + ")"),
              std::string::npos)
        << printed;
}

}  // namespace
}  // namespace plix
