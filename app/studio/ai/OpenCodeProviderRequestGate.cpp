#include "app/studio/ai/OpenCodeProviderRequestGate.h"

#include <QUuid>

namespace plix::ai {

std::optional<QString> OpenCodeProviderRequestGate::begin(Time now) {
    // A start after now (a clock set back) blocks as well.
    if (requestId && requestedAt && now - *requestedAt < openFor) return std::nullopt;
    requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    requestedAt = now;
    return requestId;
}

bool OpenCodeProviderRequestGate::finish(const std::optional<QString>& id) {
    if (!requestId) return false;
    if (id && *id != *requestId) return false;
    requestId.reset();
    requestedAt.reset();
    return true;
}

}  // namespace plix::ai
