#include "app/studio/host/DevtoolsSessionOperations.h"

#include "app/foundation/ResourceFiles.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsFileWatcher.h"

namespace plix {

DevtoolsSessionOperations::~DevtoolsSessionOperations() = default;

bool DevtoolsSessionOperations::inUse() const {
    return !subscribers.isEmpty() || !pendingPrompts.isEmpty() || pendingViteStart || pendingLogsStart || pendingQueueStart ||
           pendingDevStart || pendingAutoStartStop;
}

void DevtoolsSessionOperations::addBrowser(const Socket& socket) {
    if (!subscribers.contains(socket)) subscribers.append(socket);
}

void DevtoolsSessionOperations::removeBrowser(const Socket& socket) { subscribers.removeAll(socket); }

void DevtoolsSessionOperations::sendToBrowsers(const QString& text, const Socket& only) {
    for (auto it = subscribers.begin(); it != subscribers.end();) {
        if (only && *it != only) {
            ++it;
            continue;
        }
        if (auto written = writeWebSocketTextFrame(text, **it); !written) {
            printLine(QStringLiteral("[PlixDevtools] dropping a browser of ") + site + QStringLiteral(": ") +
                      QString::fromStdString(written.error().message()));
            it = subscribers.erase(it);
        } else {
            ++it;
        }
    }
}

void DevtoolsSessionOperations::sendJSON(const Json& message, const Socket& only) {
    auto encoded = platform::json::encode(message);
    if (!encoded) return;
    sendToBrowsers(QString::fromStdString(*encoded), only);
}

bool DevtoolsSessionOperations::sendSessionFocus(const std::optional<QString>& sessionId) {
    if (sessionId) sendJSON(Json{{"type", "session.focus"}, {"sessionId", sessionId->toStdString()}});
    return !subscribers.isEmpty();
}

}  // namespace plix
