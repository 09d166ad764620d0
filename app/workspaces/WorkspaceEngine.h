#pragma once
// The keeper of the workspace sidecar while clients work on workspaces: each client (the command-line tool, the
// inspector, the coding-agent bridge) holds a lease for as long as it needs the engine. Main thread only.
#include <QDateTime>
#include <QHash>
#include <QString>

namespace plix {

class WorkspaceEngine {
public:
    static WorkspaceEngine& shared();

    struct Lease {
        QString source;  // "cli", "inspector" or "mcp"
        QDateTime acquiredAt;
    };

    // A new lease for the source; its token.
    QString acquireLease(const QString& source);
    // Ends the lease; an unknown token changes nothing. Whether it was held.
    bool releaseLease(const QString& token, const QDateTime& now);
    bool hasLeases() const { return !leases_.isEmpty(); }
    const QHash<QString, Lease>& leases() const { return leases_; }

private:
    QHash<QString, Lease> leases_;
};

}  // namespace plix
