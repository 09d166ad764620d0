// The widget's file list, and the files it opens and saves: read and written by the sidecar in the worktree.
#include "app/studio/session/StudioEditor.h"

#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = StudioEditor::Socket;
using namespace std::chrono_literals;

std::string toStd(const std::optional<QString>& value) { return value ? value->toStdString() : std::string(); }

// Used only when it is a JSON string.
std::optional<std::string> stringField(const Json& event, const char* key) {
    auto value = browserread::string(event, key);
    return value ? std::optional(value->toStdString()) : std::nullopt;
}

std::string field(const Json& event, const char* key) { return browserread::text(event, key).toStdString(); }

}  // namespace

void StudioEditor::addRows(PartRows& rows) {
    rows.browser("files.refresh", [this](const Json&, const Socket&) { sendProjectFiles(); });
    rows.browser("lsp.start", [this](const Json&, const Socket&) { startLanguageServer(); });
    rows.browser("lsp.stop", [this](const Json&, const Socket&) { stopLanguageServer(); });
    rows.browser("lsp.tx", [this](const Json& message, const Socket&) {
        sendToLanguageServer(message.is_object() ? message.value("payload", Json(nullptr)) : Json(nullptr));
    });
    rows.browser("file.read", [this](const Json& message, const Socket&) { readFile(message); });
    rows.browser("file.save", [this](const Json& message, const Socket&) { saveFile(message); });
    rows.browser("file.search", [this](const Json& message, const Socket&) { search(message); });
    rows.sidecar("file.result", [this](const Json& event) {
        Json message{{"type", "file.contents"}, {"path", field(event, "path")}, {"content", field(event, "content")}};
        if (auto base = stringField(event, "baseContent"); base && !link_.isNonGit()) message["baseContent"] = *base;
        link_.send(message);
    });
    rows.sidecar("file.save.result", [this](const Json& event) {
        link_.send(Json{{"type", "file.saved"}, {"path", field(event, "path")}});
        if (refreshAfterSave_) refreshAfterSave_();
    });
    rows.sidecar("file.save.error", [this](const Json& event) {
        link_.send(Json{{"type", "file.save_error"},
                        {"path", field(event, "path")},
                        {"error", stringField(event, "error").value_or("Save failed")}});
    });
}

void StudioEditor::sendProjectFiles() {
    const std::optional<QString>& sitePath = link_.sitePath();
    if (!sitePath) return;
    link_.offQueue([this, path = *sitePath, site = link_.site()]() -> std::function<void()> {
        ProjectFileList list = listProjectFiles(path);
        if (list.capped)
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] the file list of ") + site +
                                                     QStringLiteral(" stops at ") + QString::number(list.files.size()) +
                                                     QStringLiteral(" files; the rest of ") + path +
                                                     QStringLiteral(" is not listed");
        return [this, files = std::move(list.files)] { sendFileList(files); };
    });
}

void StudioEditor::sendFileList(const QStringList& files) {
    Json list = Json::array();
    for (const QString& file : files) list.push_back(file.toStdString());
    link_.send(Json{{"type", "files"}, {"files", std::move(list)}});
}

void StudioEditor::notReady(const QString& path) {
    link_.send(Json{{"type", "file.save_error"},
                    {"path", path.toStdString()},
                    {"error", "Worktree not ready yet \u2014 try again in a moment."}});
}

void StudioEditor::readFile(const Json& message) {
    const QString path = browserread::text(message, "path");
    if (path.isEmpty()) return;
    if (!link_.worktreeId()) return notReady(path);
    link_.sendToSidecar(
        Json{{"type", "file.get"}, {"worktreeId", toStd(link_.worktreeId())}, {"path", path.toStdString()}});
}

void StudioEditor::saveFile(const Json& message) {
    const QString path = browserread::text(message, "path");
    if (path.isEmpty()) return;
    // Saving a missing content would empty the file.
    if (!browserread::string(message, "content")) {
        link_.send(Json{{"type", "file.save_error"},
                        {"path", path.toStdString()},
                        {"error", "The save carried no file content; the file was left as it was."}});
        return;
    }
    if (!link_.worktreeId()) return notReady(path);
    link_.sendToSidecar(Json{{"type", "file.save"},
                             {"worktreeId", toStd(link_.worktreeId())},
                             {"path", path.toStdString()},
                             {"content", browserread::text(message, "content").toStdString()}});
}

}  // namespace plix
