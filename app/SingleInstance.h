#pragma once
// One running Plix per user: a second start hands its arguments (a plix:// address) to the running one over a local
// socket and exits.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <expected>
#include <functional>

namespace plix {

// The local socket name of the running instance of this user.
QString instanceName();

// Hands the arguments, one per line, to the instance listening at name; false when none accepts them.
bool handToRunningInstance(const QString& name, const QStringList& arguments);

// Takes the hand-overs of later starts on a thread of its own, so that they are read while the launch still holds
// the main thread (the helper prompt blocks it), and prints each argument as "Opened by another start: …".
class InstanceServer {
public:
    InstanceServer();
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Each handed-over argument also goes to onArgument, on the main thread.
    std::expected<void, QString> listen(const QString& name);
    std::function<void(const QString& argument)> onArgument;

private:
    QThread thread_;
    QObject* context_;  // lives on thread_, parent of the server and its peers
};

}  // namespace plix
