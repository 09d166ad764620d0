// The dumps stream of a site's Studio: the batches the host hands over, the subscriptions of the pages' dumps
// views, the snapshot from the dump store, the clear and the preserve setting.
#include "app/studio/session/StudioDumps.h"

#include <mutex>

#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/foundation/AppState.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using Socket = StudioDumps::Socket;

// One set of capture settings for the whole process, shared by the dumps parts of all sites. Every
// read and write takes the lock and copies the whole struct, so a reader never sees half of an
// update.
std::mutex dumpCaptureLock;
DumpCaptureSettings dumpCapture;

// {"type":"dumps.payload","dump":…} as the encoder writes it, without copying the dump into a wrapper.
std::optional<QString> encodedPayload(const Json& dump) {
    // The encoded dump is spliced in as it stands: a dump that encodes to {"a":1} gives
    // {"type":"dumps.payload","dump":{"a":1}}. A dump that does not encode yields none and is
    // skipped by the caller.
    auto text = encoded(dump);
    if (!text) return std::nullopt;
    return QStringLiteral(R"({"type":"dumps.payload","dump":)") + *text + QLatin1Char('}');
}

void writeAll(const QList<Socket>& sockets, const QString& text) {
    // The result of a write is ignored: one failing socket does not keep the text from the others,
    // and it stays in the list until it is unsubscribed or forgotten.
    for (const Socket& socket : sockets) (void)writeWebSocketTextFrame(text, *socket);
}

Json statusMessage() {
    // Taken once, so that the three values in the message belong to the same moment.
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

void StudioDumps::addRows(PartRows& rows) {
    rows.browser("dumps.subscribe", [this](const Json&, const Socket& socket) { subscribe(socket); });
    rows.browser("dumps.unsubscribe", [this](const Json&, const Socket& socket) {
        if (socket) subscribers_.removeAll(socket);
    });
    rows.browser("dumps.clear", [this](const Json&, const Socket&) { clear(); });
    rows.browser("dumps.status.request", [this](const Json&, const Socket& socket) { sendStatus(socket); });
    rows.browser("dumps.preserve.set",
                 [this](const Json& message, const Socket&) { setPreserveLogs(browserread::flag(message, "value")); });
}

void StudioDumps::broadcast(const QList<Json>& dumps) {
    if (dumps.isEmpty()) return;
    // Sent through the link and before the subscriber check, so a batch is announced even when no
    // dumps view is open; the dumps themselves go to subscribers only.
    link_.send(Json{{"type", "dumps.activity"}});
    if (subscribers_.isEmpty()) return;
    // The loop walks its own copy, so a change to subscribers_ during the writes cannot disturb
    // it.
    const QList<Socket> subscribed = subscribers_;
    for (const Json& dump : dumps)
        if (auto text = encodedPayload(dump)) writeAll(subscribed, *text);
}

void StudioDumps::subscribe(const Socket& socket) {
    // Subscribing twice adds no second entry, which would double each payload, but it does send
    // the status and the snapshot again. Without a socket nothing is added and both go to all
    // present subscribers.
    if (socket && !subscribers_.contains(socket)) subscribers_.append(socket);
    sendStatus(socket);
    sendSnapshot(socket);
}

void StudioDumps::forget(const Socket& socket) { subscribers_.removeAll(socket); }

void StudioDumps::sendStatus(const Socket& socket) {
    if (!socket) return sendToSubscribers(statusMessage());
    if (auto text = encoded(statusMessage())) (void)writeWebSocketTextFrame(*text, *socket);
}

void StudioDumps::sendSnapshot(const Socket& socket) {
    // Resolving comes before the path is read. If there is still no path, the snapshot goes out
    // with an empty list, so the page gets an answer either way.
    link_.resolveSitePath();
    const std::optional<QString>& sitePath = link_.sitePath();
    Json dumps = Json::array();
    if (sitePath)
        for (Json& dump : DevtoolsDumpStore::shared().studioDumps(sitePath->toStdString()))
            dumps.push_back(std::move(dump));
    const Json message{{"type", "dumps.snapshot"}, {"dumps", std::move(dumps)}};
    if (!socket) return sendToSubscribers(message);
    if (auto text = encoded(message)) (void)writeWebSocketTextFrame(*text, *socket);
}

void StudioDumps::clear() {
    link_.resolveSitePath();
    const std::optional<QString>& sitePath = link_.sitePath();
    // Without a folder there is no key to clear by, so the store stays untouched and no page is
    // told that its dumps are gone.
    if (!sitePath) return;
    DevtoolsDumpStore::shared().clearStudio(sitePath->toStdString());
    sendToSubscribers(Json{{"type", "dumps.cleared"}});
}

void StudioDumps::setPreserveLogs(bool value) {
    // The setting lives on the main thread; its change handler stores it and has every session push the status.
    platform::dispatch::mainAsync([value, changed = preserveLogsChanged_] {
        // The closure holds copies of the value and the handler and uses no member of this part on
        // the main thread. Setting the value it already has ends here, so the change handler does
        // not run.
        AppState& state = AppState::shared();
        if (state.preservePayloads() == value) return;
        state.setPreservePayloads(value);
        if (changed) changed();
    });
}

void StudioDumps::sendToSubscribers(const Json& message) {
    // Checked first to save the encoding; otherwise the message is encoded once and the same text
    // goes to each subscriber.
    if (subscribers_.isEmpty()) return;
    if (auto text = encoded(message)) writeAll(QList<Socket>(subscribers_), *text);
}

void StudioDumps::statusChanged() { sendToSubscribers(statusMessage()); }

}  // namespace plix
