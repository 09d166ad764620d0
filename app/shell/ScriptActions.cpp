#include "app/shell/ScriptActions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <utility>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/shell/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

void performOpenMails(AppDelegate& delegate) {
    // A delegate gone by the later turn (the application quitting) opens nothing.
    platform::dispatch::mainAsync([target = QPointer<AppDelegate>(&delegate)] {
        if (target) target->showMails();
    });
}

QString performStopDumpSession(InternalAPIServer& api) {
    // Taken first: nothing received from here on joins the session.
    const std::optional<DebugCaptureSession> session = std::exchange(api.payloads().debugSession, std::nullopt);
    if (!session) return QStringLiteral("[]");
    // Only what the session itself switched on goes off; each switch saves the configuration on its own.
    AppState& state = AppState::shared();
    if (state.watchViaCLI() && !session->watchedCLIBefore) state.setWatchViaCLI(false);
    if (state.interceptDumps() && !session->interceptedBefore) state.setInterceptDumps(false);
    QJsonArray payloads;
    for (const QString& text : session->payloads) payloads.append(text);
    const QByteArray encoded = QJsonDocument(payloads).toJson(QJsonDocument::Indented);
    return encoded.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(encoded);
}

}  // namespace plix
