// The pseudo-terminal form of a task: a session of its own on a new terminal, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "platform/process/Task.h"

using namespace platform;

namespace {

// Collects what the terminal delivers until the end. A read interrupted by a signal is tried
// again; any other error ends the loop and keeps the data so far.
QByteArray readAll(int fd) {
    QByteArray data;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the child's side is closed
        data.append(buffer, n);
    }
    return data;
}

}  // namespace

TEST(PseudoTerminalLaunch, ChildLeadsASessionOnTheTerminalAndItsEndIsReported) {
    auto task = Task::create();
    task->launchPath = "/bin/sh";
    // Opening /dev/tty needs a controlling terminal, so the first command proves there is one. The
    // read fails at once on an input at its end, which triggers the echo; input from the terminal
    // would keep it waiting, as the test writes nothing.
    task->arguments = {"-c", "stty size </dev/tty; ps -o pid=,sid=,pgid= -p $$; read x || echo stdin-at-end; exit 5"};
    bool handled = false;
    task->setTerminationHandler([&](Task&) { handled = true; });
    // Columns come first here, while stty prints rows first: 90 and 30 read back as "30 90".
    auto primary = task->launchInPseudoTerminal(90, 30);
    ASSERT_TRUE(primary) << primary.error().message.toStdString();
    const QString pid = QString::number(task->processIdentifier());
    // The terminal turns each newline the child writes into CR LF, hence the separator.
    const QStringList lines = QString::fromUtf8(readAll(*primary)).split("\r\n", Qt::SkipEmptyParts);
    ::close(*primary);
    // Returns after the handler has run, so the plain bool can be read.
    task->waitUntilExit();
    EXPECT_TRUE(handled);
    EXPECT_EQ(task->terminationReason(), TerminationReason::exit);
    EXPECT_EQ(task->terminationStatus(), 5);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "30 90");
    EXPECT_EQ(lines[1].simplified(), pid + " " + pid + " " + pid);  // session and group leader
    EXPECT_EQ(lines[2], "stdin-at-end");
}

TEST(PseudoTerminalLaunch, AFailedExecOrFolderIsAnErrorAndNothingRuns) {
    const struct {
        QString launchPath;
        // The second program exists, so its ENOENT can come only from the folder.
        std::optional<QString> directory;
    } cases[] = {{"/nonexistent/program", std::nullopt}, {"/bin/true", QString("/nonexistent/folder")}};
    for (const auto& c : cases) {
        auto task = Task::create();
        task->launchPath = c.launchPath;
        task->currentDirectory = c.directory;
        auto primary = task->launchInPseudoTerminal(80, 24);
        ASSERT_FALSE(primary);
        EXPECT_EQ(primary.error().code, ENOENT);
        EXPECT_FALSE(task->isRunning());
        EXPECT_EQ(task->processIdentifier(), 0);
    }
}
