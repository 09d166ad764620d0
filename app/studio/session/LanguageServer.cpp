// The widget's code editor and the site's PHP language server: "lsp.tx" framed onto the server's input, each
// frame it writes back to every page as "lsp.rx". The pipes' threads only hop to the orchestrator's queue, which
// owns every field; writes are queued to the server's own writer, so a server that stops reading holds up no site.
#include "app/studio/session/StudioEditor.h"

#include "app/base/Paths.h"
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

QString StudioEditor::languageServerProgram() { return Paths::resourcesDir() + QStringLiteral("/ventrolo_lsp"); }

bool StudioEditor::languageServerIsRunning() const { return process_ && process_->isRunning(); }

void StudioEditor::startLanguageServer() {
    if (languageServerIsRunning()) return link_.send(Json{{"type", "lsp.ready"}, {"alreadyInitialized", true}});
    const std::shared_ptr<TessikSite> record = findStudioSite(link_.site());
    if (!record)
        return link_.send(Json{{"type", "lsp.error"}, {"error", "Site not found \u2014 cannot start ventrolo_lsp"}});
    // Each pipe event hops to the queue and is dropped there when the session is gone; without a host, at once.
    auto onQueue = link_.toQueue();
    const std::uint64_t run = ++languageServerRun_;
    LanguageServerProcess::Handlers handlers;
    handlers.output = [this, onQueue, run](const QByteArray& bytes) {
        onQueue([this, bytes, run] {
            if (languageServerRun_ == run) readLanguageServerOutput(bytes);
        });
    };
    handlers.errorText = [](const QString& text) {
        if (const QString trimmed = text.trimmed(); !trimmed.isEmpty())
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] ") + trimmed;
    };
    handlers.writeFailed = [this, onQueue, run](const QString& reason) {
        onQueue([this, reason, run] {
            if (languageServerRun_ != run) return;
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] write failed: ") + reason;
            stopLanguageServer();
        });
    };
    handlers.terminated = [this, onQueue, run] {
        onQueue([this, run] {
            if (languageServerRun_ == run) languageServerExited();
        });
    };
    auto launched = LanguageServerProcess::launch(languageServerProgram(), record->path(), std::move(handlers));
    if (!launched)
        return link_.send(
            Json{{"type", "lsp.error"},
                 {"error", (QStringLiteral("Failed to start ventrolo_lsp: ") + launched.error()).toStdString()}});
    process_ = std::move(*launched);
    readBuffer_.clear();
    link_.send(Json{{"type", "lsp.ready"}});
}

void StudioEditor::sendToLanguageServer(const Json& payload) {
    if (!process_) return;
    const auto body = rawText(payload);
    if (!body) return;
    switch (process_->send(*body)) {
    case PipeWriter::Queued::accepted:
    case PipeWriter::Queued::closed: return;
    case PipeWriter::Queued::full:
        qCInfo(lcStudioSession).noquote() << QStringLiteral("[ventrolo_lsp] the language server of ") + link_.site() +
                                                 QStringLiteral(" stopped reading its input; it is stopped");
        process_->kill();
        return;
    }
}

void StudioEditor::readLanguageServerOutput(const QByteArray& bytes) {
    QList<Json> bodies;
    const bool sound = readBuffer_.append(bytes, bodies);
    for (const Json& body : bodies) link_.send(Json{{"type", "lsp.rx"}, {"payload", body}});
    if (sound) return;
    qCInfo(lcStudioSession).noquote()
        << QStringLiteral("[ventrolo_lsp] the language server of ") + link_.site() +
               QStringLiteral(
                   " wrote a frame length that cannot be read (negative, too large or without end); it is stopped");
    stopLanguageServer();
}

void StudioEditor::stopLanguageServer() {
    if (!languageServerIsRunning()) return;
    (void)process_->send(QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"exit"})"));
    process_->terminate();
}

void StudioEditor::languageServerExited() {
    process_.reset();
    readBuffer_.clear();
    link_.send(Json{{"type", "lsp.exit"}});
}

void StudioEditor::rest() {
    if (!languageServerIsRunning()) return;
    const std::uint64_t ticket = ++nextGraceTicket_;
    graceTicket_ = ticket;
    link_.after(std::chrono::seconds(30), [this, ticket] {
        if (graceTicket_ != ticket) return;
        graceTicket_ = 0;
        if (link_.hasPages()) return;
        qCInfo(lcStudioSession).noquote()
            << QStringLiteral("[PlixDevtools] grace period over for ") + link_.site() + QStringLiteral(": lsp.stop");
        // Through the row's own stop, as the host's request.
        link_.dispatch(Json{{"type", "lsp.stop"}, {"auto", true}});
    });
}

}  // namespace plix
