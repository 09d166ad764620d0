/*
 * Serves git repositories to tests from one background thread and runs git commands for them. The
 * constructor binds the loopback socket and starts the thread, which gives each accepted
 * connection to its own git process. The destructor raises a stop flag, joins the thread and only
 * then closes the listener, so the thread never polls a closed descriptor.
 */
#include "app/newsite/tests/GitDaemon.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/process/Shell.h"
#include "platform/process/Task.h"

namespace plix::testing {

GitDaemon::GitDaemon(QString baseFolder) : base_(std::move(baseFolder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // A failed socket() leaves -1 here, so bind fails too. The early return starts no thread and
    // leaves the port 0, which is why the destructor checks joinable().
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        ADD_FAILURE() << "git daemon socket";
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        std::vector<std::shared_ptr<platform::Task>> served;
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 100 ms limit lets the loop see the stop flag even when no client connects.
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            auto task = platform::Task::create();
            task->launchPath = QStringLiteral("/usr/bin/git");
            task->arguments = {QStringLiteral("daemon"), QStringLiteral("--inetd"), QStringLiteral("--export-all"),
                               QStringLiteral("--base-path=") + base_, base_};
            task->standardInput = platform::FileDescriptor{connection};
            task->standardOutput = platform::FileDescriptor{connection};
            task->standardError = platform::NullDevice{};
            if (task->launch()) served.push_back(task);
            ::close(connection);
        }
        // Children still running get ten seconds each, one after another, before their process
        // group is killed, so destruction can block that long per child.
        for (auto& task : served) {
            if (!task->waitUntilExit(std::chrono::seconds(10)))
                task->signalProcessGroup(SIGKILL), task->waitUntilExit();
        }
    });
}

GitDaemon::~GitDaemon() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) ::close(listener_);
}

QString GitDaemon::url(const QString& name) const {
    return QStringLiteral("git://127.0.0.1:%1/%2").arg(port_).arg(name);
}

QString git(const QString& folder, const QStringList& arguments) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert("GIT_AUTHOR_NAME", "Test");
    environment.insert("GIT_AUTHOR_EMAIL", "test@example.invalid");
    environment.insert("GIT_COMMITTER_NAME", "Test");
    environment.insert("GIT_COMMITTER_EMAIL", "test@example.invalid");
    const ProgramRun run = runProgramToEnd("/usr/bin/git", arguments, folder, environment);
    // The expectation is non-fatal: after a failed command the caller still gets whatever was
    // printed.
    EXPECT_TRUE(run.succeeded()) << "git " << arguments.join(' ').toStdString() << ": " << run.errors.toStdString();
    return run.output;
}

}  // namespace plix::testing
