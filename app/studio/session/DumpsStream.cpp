// The dumps stream of a site's Studio: every page of the site hears that dumps arrived; the pages that opened the
// widget's dumps view get each dump, the site's Studio dumps on subscribing, the capture settings and the clear.
// Writes to single sockets and to the subscribers go straight to the socket: a socket whose write fails stays
// until its disconnection is handled.
#include "app/studio/session/DevtoolsSession.h"

#include <mutex>

#include "app/foundation/AppState.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using Socket = DevtoolsSession::Socket;

std::mutex dumpCaptureLock;
DumpCaptureSettings dumpCapture;

// {"type":"dumps.payload","dump":…} as the encoder writes it, without copying the dump into a wrapper.
std::optional<QString> encodedPayload(const Json& dump) {
    auto text = encoded(dump);
    if (!text) return std::nullopt;
    return QStringLiteral(R"({"type":"dumps.payload","dump":)") + *text + QLatin1Char('}');
}

void writeAll(const QList<Socket>& sockets, const QString& text) {
    for (const Socket& socket : sockets) (void)writeWebSocketTextFrame(text, *socket);
}

Json statusMessage() {
    const DumpCaptureSettings settings = DumpCaptureSettings::current();
    return makeDumpsStatusMessage(settings.enabled, settings.minimumQueryDurationSeconds, settings.preserveLogs);
}

}  // namespace

DumpCaptureSettings DumpCaptureSettings::current() {
    std::lock_guard guard(dumpCaptureLock);
    return dumpCapture;
}

void DumpCaptureSettings::note(const DumpCaptureSettings& settings) {
    std::lock_guard guard(dumpCaptureLock);
    dumpCapture = settings;
}

void DevtoolsSession::broadcastDumps(const QList<Json>& dumps) {
    if (dumps.isEmpty()) return;
    sendJSON(Json{{"type", "dumps.activity"}});
    if (dumpSubscribers.isEmpty()) return;
    const QList<Socket> subscribed = dumpSubscribers;
    for (const Json& dump : dumps)
        if (auto text = encodedPayload(dump)) writeAll(subscribed, *text);
}

void DevtoolsSession::subscribeDumps(const Socket& socket) {
    if (socket && !dumpSubscribers.contains(socket)) dumpSubscribers.append(socket);
    sendDumpsStatus(socket);
    sendDumpsSnapshot(socket);
}

void DevtoolsSession::unsubscribeDumps(const Socket& socket) {
    if (socket) dumpSubscribers.removeAll(socket);
}

void DevtoolsSession::sendDumpsStatus(const Socket& socket) {
    if (!socket) return sendToDumpSubscribers(statusMessage());
    if (auto text = encoded(statusMessage())) (void)writeWebSocketTextFrame(*text, *socket);
}

void DevtoolsSession::sendDumpsSnapshot(const Socket& socket) {
    resolveSitePath();
    Json dumps = Json::array();
    if (sitePath)
        for (Json& dump : DevtoolsDumpStore::shared().studioDumps(sitePath->toStdString()))
            dumps.push_back(std::move(dump));
    const Json message{{"type", "dumps.snapshot"}, {"dumps", std::move(dumps)}};
    if (!socket) return sendToDumpSubscribers(message);
    if (auto text = encoded(message)) (void)writeWebSocketTextFrame(*text, *socket);
}

void DevtoolsSession::clearDumps() {
    resolveSitePath();
    if (!sitePath) return;
    DevtoolsDumpStore::shared().clearStudio(sitePath->toStdString());
    sendToDumpSubscribers(Json{{"type", "dumps.cleared"}});
}

void DevtoolsSession::setPreserveLogs(bool value) {
    // The setting lives on the main thread; its change handler stores it and has every session push the status.
    platform::dispatch::mainAsync([value, host = orchestrator] {
        AppState& state = AppState::shared();
        if (state.preservePayloads() == value) return;
        state.setPreservePayloads(value);
        if (auto studio = host.lock()) studio->preserveLogs();
    });
}

void DevtoolsSession::sendToDumpSubscribers(const Json& message) {
    if (dumpSubscribers.isEmpty()) return;
    if (auto text = encoded(message)) writeAll(QList<Socket>(dumpSubscribers), *text);
}

void DevtoolsSession::dumpsStatusChanged() { sendToDumpSubscribers(statusMessage()); }

}  // namespace plix
