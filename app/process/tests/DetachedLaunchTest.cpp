#include "app/process/DetachedLaunch.h"
#include "platform/process/StandardStreamsOnly.h"

#include <gtest/gtest.h>

#include "tests/support/ForkingHolders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Waits for the detached program to write its report; it is no child of ours, so its file is all we can wait on.
QStringList reportOf(const QString& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            if (text.endsWith(QLatin1Char('\n'))) return text.trimmed().split(QLatin1Char(' '));
        }
        QThread::msleep(10);
    }
    return {};
}

TEST(DetachedLaunch, StartsInASessionOfItsOwnOutsideOurChildrenAndOutput) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("report"));
    // pid, parent, session (field 6 of stat), where standard error goes, the working folder.
    const QString script = QStringLiteral(
        "set -- $(cut -d' ' -f6 /proc/$$/stat); "
        "printf '%s %s %s %s %s\\n' $$ $PPID \"$1\" \"$(readlink /proc/$$/fd/2)\" \"$(pwd)\" > report.part; "
        "mv report.part report");
    ASSERT_TRUE(plix::launchDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path()));

    const QStringList fields = reportOf(report);
    ASSERT_EQ(fields.size(), 5) << fields.join(u' ').toStdString();
    EXPECT_NE(fields[2].toLongLong(), qlonglong(::getsid(0))) << "the program is in a session of its own";
    EXPECT_NE(fields[1].toLongLong(), qlonglong(::getpid())) << "the program is no child of ours";
    EXPECT_EQ(fields[3], QStringLiteral("/dev/null"));
    EXPECT_EQ(QDir(fields[4]).canonicalPath(), QDir(folder.path()).canonicalPath());
}

// What this process holds open without close-on-exec (a listening socket, a store's file, a pipe) stays here: the
// program gets the standard streams alone, so a restart can bind its port again while the program runs.
TEST(DetachedLaunch, TheProgramHoldsOnlyTheStandardStreams) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int file =
        ::open(QFile::encodeName(folder.filePath(QStringLiteral("store"))).constData(), O_RDWR | O_CREAT, 0600);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    struct Closed {
        std::vector<int> fds;
        ~Closed() {
            for (int fd : fds) ::close(fd);
        }
    } closed{{listener, file, pipe[0], pipe[1]}};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    for (int fd : closed.fds) ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;

    // The shell's descriptors, its output replaced first, listed by a child of it: the listing's own descriptor
    // is the child's.
    const QString script = QStringLiteral("exec > report.part; ls /proc/$$/fd; mv report.part report");
    ASSERT_TRUE(plix::launchDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path()));
    EXPECT_EQ(reportOf(folder.filePath(QStringLiteral("report"))), QStringList({"0\n1\n2"}));
}

// A program run through QProcess with its streams connected to us gets those, and nothing else of this process.
TEST(DetachedLaunch, AStartedProcessGetsOnlyItsStandardStreams) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    ASSERT_EQ(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
    QProcess process;
    platform::process::passOnlyStandardStreams(process);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls /proc/$$/fd; echo done >&2")});
    ASSERT_TRUE(process.waitForFinished(30000)) << process.errorString().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), "0\n1\n2\n");
    EXPECT_EQ(process.readAllStandardError(), "done\n") << "its error stream is still ours";
}

// Another thread's fork that goes on without exec holds a copy of every descriptor this process had at that moment;
// a launch meanwhile still ends as soon as its program runs. The forks stand for a library's or a test's children:
// they only sleep (async-signal-safe) until the test ends them.
TEST(DetachedLaunch, ALaunchEndsWhileAnotherThreadsForksHoldOurDescriptors) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Ends the forks (and so frees what they hold) however the test ends.
    const plix::testing::ForkingHolders holders;
    for (int launch = 0; launch < 20; ++launch) {
        const QString name = QStringLiteral("ran-%1").arg(launch);
        auto started = std::async(std::launch::async, [&] {
            return plix::launchDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), "echo >" + name},
                                        folder.path());
        });
        // A launch that waited on what the forks hold would wait until they end: the holders end them.
        ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "launch " << launch;
        EXPECT_TRUE(started.get());
        EXPECT_EQ(reportOf(folder.filePath(name)), QStringList{QString()}) << "launch " << launch;
    }
}

TEST(DetachedLaunch, SaysWhenTheProgramCannotStart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_FALSE(plix::launchDetached(folder.filePath(QStringLiteral("missing-program")), {}));
    EXPECT_FALSE(plix::launchDetached(QStringLiteral("plix-no-such-program"), {}));
    // A working folder that is not there fails the start, as the program never runs.
    EXPECT_FALSE(plix::launchDetached(QStringLiteral("/bin/true"), {}, folder.filePath(QStringLiteral("gone"))));
}

}  // namespace
