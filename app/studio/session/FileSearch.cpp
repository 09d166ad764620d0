// The widget's search box: one search at a time per site, on the shared pool; a new request cancels the one in
// progress, whose answer then never comes, and every answer carries the request's own id.
#include "app/studio/session/DevtoolsSession.h"

#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// Absent or not a number: 2000; a Boolean counts as 1 or 0; otherwise clamped to 1...5000.
int maximumResults(const Json& message) {
    const auto found = message.is_object() ? message.find("maxResults") : message.end();
    if (!message.is_object() || found == message.end()) return 2000;
    double value = 0;
    if (found->is_boolean())
        value = found->get<bool>() ? 1 : 0;
    else if (found->is_number())
        value = found->get<double>();
    else
        return 2000;
    return int(std::clamp(value, 1.0, 5000.0));
}

}  // namespace

void DevtoolsSession::handleFileSearch(const Json& message) {
    const QString requestId = browserread::text(message, "requestId");
    const QString query = browserread::text(message, "query");
    if (activeSearch) activeSearch->cancel();
    activeSearch.reset();
    if (query.isEmpty()) return sendFileSearchResults(requestId, {}, false);
    if (!sitePath)
        return sendFileSearchError(requestId,
                                   QStringLiteral("Plix is still resolving this site \u2014 try again in a moment."));
    DevtoolsSearchOptions options;
    options.query = query;
    options.isRegex = browserread::flag(message, "isRegex");
    options.caseSensitive = browserread::flag(message, "caseSensitive");
    options.wholeWord = browserread::flag(message, "wholeWord");
    options.include = browserread::string(message, "include").value_or(QString());
    options.maxResults = maximumResults(message);
    const QString root = resolvedRealPath(*sitePath);
    auto token = std::make_shared<DevtoolsSearchToken>();
    activeSearch = token;
    std::weak_ptr<DevtoolsOrchestrator> weakHost = orchestrator;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    platform::dispatch::globalAsync([root, options, token, requestId, weakHost, weak] {
        auto outcome =
            searchProjectFiles(root, studioIgnoredDirectoryNames(), studioIgnoredFileNames(), options, *token);
        auto host = weakHost.lock();
        if (token->isCancelled() || !host) return;
        host->queue().async([weak, token, requestId, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) self->deliverFileSearch(token, outcome, requestId);
        });
    });
}

void DevtoolsSession::deliverFileSearch(const std::shared_ptr<DevtoolsSearchToken>& token,
                                        const std::expected<DevtoolsSearchResult, QString>& outcome,
                                        const QString& requestId) {
    if (activeSearch == token) activeSearch.reset();
    if (!outcome) return sendFileSearchError(requestId, outcome.error());
    sendFileSearchResults(requestId, outcome->matches, outcome->truncated);
}

void DevtoolsSession::sendFileSearchResults(const QString& requestId, const QList<DevtoolsSearchMatch>& matches,
                                            bool truncated) {
    Json list = Json::array();
    for (const DevtoolsSearchMatch& match : matches)
        list.push_back(Json{{"path", match.path.toStdString()},
                            {"line", match.line},
                            {"column", match.column},
                            {"length", match.length},
                            {"preview", match.preview.toStdString()}});
    sendJSON(Json{{"type", "file.search.results"},
                  {"requestId", requestId.toStdString()},
                  {"matches", std::move(list)},
                  {"truncated", truncated}});
}

void DevtoolsSession::sendFileSearchError(const QString& requestId, const QString& error) {
    sendJSON(
        Json{{"type", "file.search.error"}, {"requestId", requestId.toStdString()}, {"error", error.toStdString()}});
}

}  // namespace plix
