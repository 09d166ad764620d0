#include "app/workspaces/WorkspaceEngine.h"

#include <QUuid>

#include <cstdio>

namespace plix {

WorkspaceEngine& WorkspaceEngine::shared() {
    static WorkspaceEngine engine;
    return engine;
}

QString WorkspaceEngine::acquireLease(const QString& source) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    leases_.insert(token, Lease{source, QDateTime::currentDateTimeUtc()});
    return token;
}

bool WorkspaceEngine::releaseLease(const QString& token, const QDateTime& now) {
    auto lease = leases_.find(token);
    if (lease == leases_.end()) return false;
    std::printf("[WorkspaceEngine] %s lease released after %lld s\n", qPrintable(lease->source),
                static_cast<long long>(lease->acquiredAt.secsTo(now)));
    std::fflush(stdout);
    leases_.erase(lease);
    return true;
}

}  // namespace plix
