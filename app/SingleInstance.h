#pragma once
// One running Plix per user: a second start hands its arguments (a plix:// address) to the running one over a local
// socket and exits. The socket lies in a folder of the user's alone, and both sides check that the other end runs as
// the same user: a shared /tmp name could be taken by anyone first.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <expected>
#include <functional>

namespace plix {

// The socket of the running instance of this user: "plix-instance.sock" in $XDG_RUNTIME_DIR when that folder is the
// user's own and closed to others (0700), else in "plix-runtime" of the user's cache folder, made 0700 on first use.
// An error when that folder is not the user's own or is open to others.
std::expected<QString, QString> instanceSocketPath();

// Hands the arguments, one per line, to the instance listening at the socket: true once handed over, false when none
// listens. An error, and nothing sent, when the socket or the process listening on it is another user's.
std::expected<bool, QString> handToRunningInstance(const QString& socketPath, const QStringList& arguments);

// Takes the hand-overs of later starts on a thread of its own, so that they are read while the launch still holds
// the main thread (the helper prompt blocks it), and prints each argument as "Opened by another start: …".
class InstanceServer {
public:
    InstanceServer();
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Replaces a stale socket of the user's own; another user's is left in place and is an error. Connections of
    // other users are dropped unread. Each handed-over argument also goes to onArgument, on the main thread.
    std::expected<void, QString> listen(const QString& socketPath);
    std::function<void(const QString& argument)> onArgument;
    // A start that handed over no argument at all (the user started Plix again from the desktop), on the main
    // thread.
    std::function<void()> onReopen;

private:
    QThread thread_;
    QObject* context_;  // lives on thread_, parent of the server and its peers
};

}  // namespace plix
