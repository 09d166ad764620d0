#pragma once
// The widget's code editor: the project's file list, the files it opens and saves through the sidecar, the search
// box, and the site's PHP language server (<resources>/ventrolo_lsp in the site's folder, one per session).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "app/studio/handlers/LanguageServerProcess.h"
#include "app/studio/session/ProjectSearch.h"
#include "app/studio/session/SessionPart.h"

namespace plix {

class StudioEditor {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    // refreshAfterSave: a saved file changes the file list and the changes view.
    StudioEditor(SessionLink link, std::function<void()> refreshAfterSave)
        : link_(link), refreshAfterSave_(std::move(refreshAfterSave)) {}

    void addRows(PartRows& rows);

    // The project folder walked on the shared pool, one "files" message per walk.
    void sendProjectFiles();

    static QString languageServerProgram();
    bool languageServerIsRunning() const;
    // The exit notification, then SIGTERM; the exit handler clears the fields.
    void stopLanguageServer();
    // The last page left: a running language server stops after 30 s without one. A page came: it stays.
    void rest();
    void wake() { graceTicket_ = 0; }
    bool graceArmed() const { return graceTicket_ != 0; }

    // What the tests look at: the server's process and its read buffer, the search in progress.
    LanguageServerProcess* languageServer() const { return process_.get(); }
    const LspFrameReader& languageServerInput() const { return readBuffer_; }
    bool searching() const { return activeSearch_ != nullptr; }

private:
    void sendFileList(const QStringList& files);
    void readFile(const Json& message);
    void saveFile(const Json& message);
    void notReady(const QString& path);

    void search(const Json& message);
    void deliverSearch(const std::shared_ptr<DevtoolsSearchToken>& token,
                       const std::expected<DevtoolsSearchResult, QString>& outcome, const QString& requestId);
    void sendSearchResults(const QString& requestId, const QList<DevtoolsSearchMatch>& matches, bool truncated);
    void sendSearchError(const QString& requestId, const QString& error);

    void startLanguageServer();
    void sendToLanguageServer(const Json& payload);
    void readLanguageServerOutput(const QByteArray& bytes);
    void languageServerExited();

    SessionLink link_;
    std::function<void()> refreshAfterSave_;
    // The search in progress; a new request cancels it.
    std::shared_ptr<DevtoolsSearchToken> activeSearch_;
    std::unique_ptr<LanguageServerProcess> process_;
    LspFrameReader readBuffer_;
    // A server from an earlier run still ending must not clear this one's fields.
    std::uint64_t languageServerRun_ = 0;
    std::uint64_t graceTicket_ = 0, nextGraceTicket_ = 0;
};

}  // namespace plix
