// The widget's code editor and the site's PHP language server: "lsp.tx" framed onto the server's input, each
// frame it writes back to every page as "lsp.rx". The pipes' threads only hop to the orchestrator's queue, which
// owns every field; writes are queued to the server's own writer, so a server that stops reading holds up no site.
#include "app/studio/session/DevtoolsSession.h"

#include "app/base/Paths.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "app/sites/TessikSite.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// The body "lsp.tx" carries: JSON text for an object or array, a string as it is, the text of a number or
// Boolean, "null" for null or no payload.
std::optional<QByteArray> rawText(const Json& payload) {
    if (payload.is_string()) return QByteArray::fromStdString(payload.get<std::string>());
    auto text = platform::json::encode(payload);
    if (!text) return std::nullopt;
    return QByteArray::fromStdString(*text);
}

}  // namespace

QString DevtoolsSession::languageServerProgram() { return Paths::resourcesDir() + QStringLiteral("/ventrolo_lsp"); }

bool DevtoolsSession::languageServerIsRunning() const { return ventroloProcess && ventroloProcess->isRunning(); }

void DevtoolsSession::startLanguageServer() {
    if (languageServerIsRunning()) return sendJSON(Json{{"type", "lsp.ready"}, {"alreadyInitialized", true}});
    const std::shared_ptr<TessikSite> record = findStudioSite(site);
    if (!record)
        return sendJSON(Json{{"type", "lsp.error"}, {"error", "Site not found \u2014 cannot start ventrolo_lsp"}});
    std::weak_ptr<DevtoolsOrchestrator> weakHost = orchestrator;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    // Each pipe event hops to the queue and is dropped there when the session is gone; without a host, at once.
    auto onQueue = [weakHost, weak](std::function<void(DevtoolsSession&)> work) {
        auto host = weakHost.lock();
        if (!host) return;
        host->queue().async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    };
    // A server from an earlier run still ending must not clear this one's fields.
    const std::uint64_t run = ++languageServerRun_;
    LanguageServerProcess::Handlers handlers;
    handlers.output = [onQueue, run](const QByteArray& bytes) {
        onQueue([bytes, run](DevtoolsSession& self) {
            if (self.languageServerRun_ == run) self.readLanguageServerOutput(bytes);
        });
    };
    handlers.errorText = [](const QString& text) {
        if (const QString trimmed = text.trimmed(); !trimmed.isEmpty())
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] ") + trimmed;
    };
    handlers.writeFailed = [onQueue, run](const QString& reason) {
        onQueue([reason, run](DevtoolsSession& self) {
            if (self.languageServerRun_ != run) return;
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] write failed: ") + reason;
            self.stopLanguageServer();
        });
    };
    handlers.terminated = [onQueue, run] {
        onQueue([run](DevtoolsSession& self) {
            if (self.languageServerRun_ == run) self.languageServerExited();
        });
    };
    auto launched = LanguageServerProcess::launch(languageServerProgram(), record->path(), std::move(handlers));
    if (!launched)
        return sendJSON(
            Json{{"type", "lsp.error"},
                 {"error", (QStringLiteral("Failed to start ventrolo_lsp: ") + launched.error()).toStdString()}});
    ventroloProcess = std::move(*launched);
    ventroloReadBuffer.clear();
    sendJSON(Json{{"type", "lsp.ready"}});
}

void DevtoolsSession::sendToLanguageServer(const Json& payload) {
    if (!ventroloProcess) return;
    const auto body = rawText(payload);
    if (!body) return;
    switch (ventroloProcess->send(*body)) {
    case PipeWriter::Queued::accepted:
    case PipeWriter::Queued::closed: return;
    case PipeWriter::Queued::full:
        qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] the language server of ") + site +
                                                 QStringLiteral(" stopped reading its input; it is stopped");
        ventroloProcess->kill();
        return;
    }
}

void DevtoolsSession::readLanguageServerOutput(const QByteArray& bytes) {
    QList<Json> bodies;
    const bool sound = ventroloReadBuffer.append(bytes, bodies);
    for (const Json& body : bodies) sendJSON(Json{{"type", "lsp.rx"}, {"payload", body}});
    if (sound) return;
    qCInfo(lcStudioSession).noquote()
        << QStringLiteral("[ventrolo_lsp] the language server of ") + site +
               QStringLiteral(
                   " wrote a frame length that cannot be read (negative, too large or without end); it is stopped");
    stopLanguageServer();
}

void DevtoolsSession::stopLanguageServer() {
    if (!languageServerIsRunning()) return;
    (void)ventroloProcess->send(QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"exit"})"));
    ventroloProcess->terminate();
}

void DevtoolsSession::languageServerExited() {
    ventroloProcess.reset();
    ventroloReadBuffer.clear();
    sendJSON(Json{{"type", "lsp.exit"}});
}

}  // namespace plix
