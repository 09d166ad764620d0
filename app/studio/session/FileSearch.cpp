// The widget's search box: one search at a time per site, on the shared pool; a new request cancels the one in
// progress, whose answer then never comes, and every answer carries the request's own id.
#include "app/studio/session/StudioEditor.h"

#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// Absent or not a number: 2000; a Boolean counts as 1 or 0; otherwise clamped to 1...5000.
int maximumResults(const Json& message) {
    // find is called on an object only; any other message takes the default below.
    const auto found = message.is_object() ? message.find("maxResults") : message.end();
    if (!message.is_object() || found == message.end()) return 2000;
    double value = 0;
    if (found->is_boolean())
        value = found->get<bool>() ? 1 : 0;
    else if (found->is_number())
        value = found->get<double>();
    else
        return 2000;
    // The clamp covers Booleans too and the fraction is cut off: 0 and false give 1, 12.7 gives
    // 12, 9000 gives 5000.
    return int(std::clamp(value, 1.0, 5000.0));
}

}  // namespace

void StudioEditor::search(const Json& message) {
    const QString requestId = browserread::text(message, "requestId");
    const QString query = browserread::text(message, "query");
    // Cancelling comes before any check of the new request, so an emptied search box or a site
    // without a folder also stops the search in progress.
    if (activeSearch_) activeSearch_->cancel();
    activeSearch_.reset();
    // An empty query is answered at once with no matches, under the request's id, so the widget
    // can clear its list without a search being started.
    if (query.isEmpty()) return sendSearchResults(requestId, {}, false);
    const std::optional<QString> folder = link_.sitePath();
    if (!folder)
        return sendSearchError(requestId,
                               QStringLiteral("Plix is still resolving this site \u2014 try again in a moment."));
    DevtoolsSearchOptions options;
    options.query = query;
    options.isRegex = browserread::flag(message, "isRegex");
    options.caseSensitive = browserread::flag(message, "caseSensitive");
    options.wholeWord = browserread::flag(message, "wholeWord");
    options.include = browserread::string(message, "include").value_or(QString());
    options.maxResults = maximumResults(message);
    // The folder is read and resolved before the work is handed over, so the worker needs nothing
    // from the link.
    const QString root = resolvedRealPath(*folder);
    auto token = std::make_shared<DevtoolsSearchToken>();
    activeSearch_ = token;
    // Two halves: the outer closure does the slow search and uses only its captured copies, and
    // the closure it returns delivers the result and touches the members. Keep member access out
    // of the first half, since activeSearch_ has no lock.
    link_.offQueue([this, root, options, token, requestId]() -> std::function<void()> {
        auto outcome =
            searchProjectFiles(root, studioIgnoredDirectoryNames(), studioIgnoredFileNames(), options, *token);
        // A cancelled search answers nothing.
        if (token->isCancelled()) return [] {};
        return [this, token, requestId, outcome = std::move(outcome)] { deliverSearch(token, outcome, requestId); };
    });
}

void StudioEditor::deliverSearch(const std::shared_ptr<DevtoolsSearchToken>& token,
                                 const std::expected<DevtoolsSearchResult, QString>& outcome,
                                 const QString& requestId) {
    // Cleared only if it still belongs to this search. A late delivery that reset it regardless
    // would drop the token of a newer search, which the next request could then no longer cancel.
    if (activeSearch_ == token) activeSearch_.reset();
    if (!outcome) return sendSearchError(requestId, outcome.error());
    sendSearchResults(requestId, outcome->matches, outcome->truncated);
}

void StudioEditor::sendSearchResults(const QString& requestId, const QList<DevtoolsSearchMatch>& matches,
                                     bool truncated) {
    // Started as an array, so that a search without matches sends [] and not null.
    Json list = Json::array();
    for (const DevtoolsSearchMatch& match : matches)
        list.push_back(Json{{"path", match.path.toStdString()},
                            {"line", match.line},
                            {"column", match.column},
                            {"length", match.length},
                            {"preview", match.preview.toStdString()}});
    link_.send(Json{{"type", "file.search.results"},
                    {"requestId", requestId.toStdString()},
                    {"matches", std::move(list)},
                    {"truncated", truncated}});
}

void StudioEditor::sendSearchError(const QString& requestId, const QString& error) {
    link_.send(
        Json{{"type", "file.search.error"}, {"requestId", requestId.toStdString()}, {"error", error.toStdString()}});
}

}  // namespace plix
