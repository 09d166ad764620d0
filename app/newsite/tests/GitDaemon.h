#pragma once
// A loopback git daemon for tests: the test listens on a port of the kernel's choice and hands every connection
// to `git daemon --inetd`, which serves the bare repositories below the base folder.
#include <QString>

#include <atomic>
#include <thread>

namespace plix::testing {

class GitDaemon {
public:
    explicit GitDaemon(QString baseFolder);
    ~GitDaemon();
    int port() const { return port_; }
    // git://127.0.0.1:<port>/<name>
    QString url(const QString& name) const;

private:
    QString base_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

// Runs git with the arguments in the folder; fails the test on a non-zero status. Gives standard output.
QString git(const QString& folder, const QStringList& arguments);

}  // namespace plix::testing
