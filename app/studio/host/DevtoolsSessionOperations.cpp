#include "app/studio/host/DevtoolsSessionOperations.h"

#include "app/foundation/ResourceFiles.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsFileWatcher.h"
#include "platform/defaults/UserDefaults.h"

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

void DevtoolsSessionOperations::publishAgentBusy(bool wasRunning) {
    if (agentRunning == wasRunning) return;
    if (reportAgentActivity) reportAgentActivity(agentRunning);
    sendJSON(Json{{"type", "worktree.busy"}, {"busy", agentRunning}});
}

void DevtoolsSessionOperations::stopAutoStartedDevStack() {
    if (!worktreeId) {
        pendingAutoStartStop = true;
        resolveRepository();
        return;
    }
    ++recordedAutoStartStops;
    printLine(QStringLiteral("[PlixDevtools] auto-start off for ") + site +
              QStringLiteral(": no dev stack handler in this session yet, the stop is recorded"));
}

void DevtoolsSessionOperations::rearmDevAutoStart() {
    pendingAutoStartStop = false;
    ++recordedAutoStartRearms;
    printLine(QStringLiteral("[PlixDevtools] auto-start re-armed for ") + site +
              QStringLiteral(": no dev stack handler in this session yet, the re-arm is recorded"));
}

void DevtoolsSessionOperations::sendAutoStartStatus(const Socket& only) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const DevServerAutoStartMode mode = storedDevServerAutoStartMode(site, defaults);
    const bool enabled = developerToolsSwitchIsOn() && effectiveDevServerAutoStart(site, defaults);
    sendJSON(Json{{"type", "autostart.status"},
                  {"mode", devServerAutoStartRawValue(mode).toStdString()},
                  {"default", devServerAutoStartDefault(defaults)},
                  {"enabled", enabled}},
             only);
}

}  // namespace plix
