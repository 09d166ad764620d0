#pragma once
// How a helper that is replaced passes its services' output on to the next one. A service's standard output and
// error are pipes whose read ends only a helper holds: once the last reader is gone the service's next write fails
// (EPIPE, or SIGPIPE ends it). So the leaving helper starts a holder, a short-lived copy of itself that keeps
// reading those pipes and keeps what they say; the next helper connects to the holder's root-only socket and
// receives the read ends and the collected output over SCM_RIGHTS, and the holder ends. A holder also ends when
// all of its pipes have ended.
#include <QString>
#include <QStringList>

#include <vector>

namespace plix::helper {

struct HandedOverService {
    QString name;
    qint64 pid = 0;
    int output = -1;  // read end of the output pipe, or -1
    int error = -1;  // read end of the error pipe, or -1
    QString log;  // what the service wrote so far, as the log keeps it
};

// The command line word that makes the helper executable a holder.
inline const QString kHoldOutputCommand = QStringLiteral("hold-output");

// Starts the holder on socketPath with the services' descriptors and waits until it listens; the descriptors
// stay open in the caller as well. False when no holder could be started.
bool startOutputHolder(const QString& socketPath, const std::vector<HandedOverService>& services);

// The holder's own program: arguments are the socket path, the descriptor of its state and the descriptor to
// report readiness on.
int runOutputHolder(const QStringList& arguments);

// What the holder on socketPath kept, its descriptors now the caller's (close-on-exec); none when no holder
// listens there or the one that does is not root's.
std::vector<HandedOverService> receiveHandedOverServices(const QString& socketPath);

}  // namespace plix::helper
