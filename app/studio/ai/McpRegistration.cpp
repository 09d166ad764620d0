#include "app/studio/ai/McpRegistration.h"

namespace plix {

McpRegistration& McpRegistration::shared() {
    static auto* registration = new McpRegistration;
    return *registration;
}

void McpRegistration::refresh(bool force) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!force && lastRefresh_ && lastRefresh_->msecsTo(now) < 5000) return;
    lastRefresh_ = now;
    if (globalAgents_.isEmpty()) return;
    globalAgents_.clear();
    emit globalAgentsChanged();
}

}  // namespace plix
