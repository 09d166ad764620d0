#pragma once
// What the Studio host keeps of one site's Studio session and asks of it. The orchestrator creates every session
// through its factory and calls it only on its own queue; the session holds the orchestrator weakly.
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "app/studio/host/DevtoolsFileWatcher.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class DevtoolsSessionOperations {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    struct Prompt {
        QString text;
        QString agent;  // empty: the sidecar's default agent
        std::optional<QString> model;
        bool operator==(const Prompt&) const = default;
    };

    explicit DevtoolsSessionOperations(QString site_) : site(std::move(site_)) {}
    virtual ~DevtoolsSessionOperations();

    const QString site;
    QList<Socket> subscribers;
    std::optional<QString> sitePath, repoId, worktreeId, branch, currentSessionId, cloudPromptToken, pageAddress;
    bool isNonGit = false, hasGitDir = false, reportedNonGit = false;
    bool isBuild = false;
    QList<Prompt> pendingPrompts;
    bool pendingViteStart = false, pendingLogsStart = false, pendingQueueStart = false, pendingDevStart = false,
         pendingAutoStartStop = false;
    std::unique_ptr<DevtoolsFileWatcher> fileWatcher;

    // Whether anything keeps the session busy: a browser, a queued prompt, a start or stop waiting.
    bool inUse() const;

    void addBrowser(const Socket& socket);
    void removeBrowser(const Socket& socket);
    // To every browser, or to the one given; a browser whose write fails is logged and dropped.
    void sendToBrowsers(const QString& text, const Socket& only = {});
    // Compact JSON through sendToBrowsers; a message that cannot be encoded is dropped.
    void sendJSON(const Json& message, const Socket& only = {});
    // Sends {"type": "session.focus", "sessionId"} when an id is given; whether a browser is there.
    bool sendSessionFocus(const std::optional<QString>& sessionId);

    // Fills sitePath once: the workspace record's folder or a parked folder named after the site.
    virtual void resolveSitePath() {}
    virtual void greetBrowser(const Socket& socket) = 0;
    virtual void requestSessionList() = 0;
    virtual void requestHistory(const QString& conversationId, const Socket& socket) = 0;
    virtual void sendProjectFiles() = 0;
    virtual void sendAgentStatus(const Socket& socket) = 0;
    virtual void resolveRepository() = 0;
    virtual Json makeSiteInfoMessage() = 0;
    virtual void sendWorkspaceList() = 0;
    virtual void sendGondalStatus() = 0;
    virtual void resetForSidecarLoss() = 0;
    virtual void setSessionRuns(bool sessionRuns) = 0;
    virtual void handleBrowserMessage(const Json& message, const Socket& socket) = 0;
    virtual void handleSidecarMessage(const Json& message) = 0;
    virtual void stopLanguageServer() = 0;
    virtual void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) = 0;
};

}  // namespace plix
