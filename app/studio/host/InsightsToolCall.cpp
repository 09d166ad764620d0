// A coding agent's call of the Insights tool, forwarded by the sidecar as "host.tool.call": the session of the
// call's worktree (or of the one site with an open browser) is found, its folder looked up once, and the tool's
// text or the reason it failed goes back as "host.tool.response" with the call's id.
#include "app/base/SiteText.h"
#include "app/foundation/AppState.h"
#include "app/insights/RequestInsightsStore.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsOrchestrator.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// The call id as text: a number or Boolean by its text form, anything else empty.
QString callIdText(const Json& message) {
    const Json id = message.is_object() ? message.value("callId", Json(nullptr)) : Json(nullptr);
    if (id.is_string()) return QString::fromStdString(id.get<std::string>());
    if (id.is_number() || id.is_boolean()) return QString::fromStdString(DevtoolsDumpTool::stringValue(&id));
    return {};
}

}  // namespace

std::shared_ptr<DevtoolsSessionOperations> DevtoolsOrchestrator::sessionForToolCall(
    const std::optional<QString>& worktreeId) const {
    std::vector<SessionCandidate> candidates;
    for (const QString& key : sessionOrder_) {
        const auto& session = sessions_.value(key);
        candidates.push_back({session->site.toStdString(),
                              session->worktreeId ? std::optional(session->worktreeId->toStdString()) : std::nullopt,
                              !session->subscribers.isEmpty()});
    }
    const auto chosen = DevtoolsDumpTool::selectCandidate(
        worktreeId ? std::optional(worktreeId->toStdString()) : std::nullopt, candidates);
    if (!chosen) return nullptr;
    return existingSession(QString::fromStdString(chosen->site));
}

void DevtoolsOrchestrator::handleInsightsToolCall(const Json& message) {
    const QString callId = callIdText(message);
    const Json worktree = message.is_object() ? message.value("worktreeId", Json(nullptr)) : Json(nullptr);
    const auto session = sessionForToolCall(
        worktree.is_string() ? std::optional(QString::fromStdString(worktree.get<std::string>())) : std::nullopt);
    if (!session)
        return sendToolResponse(
            callId, std::nullopt,
            "Plix could not tell which site to read Insights for. Open the site in Plix Studio and try again.");
    session->resolveSitePath();
    if (!session->sitePath)
        return sendToolResponse(callId, std::nullopt, session->site.toStdString() + " is not a site Plix manages.");

    const DevtoolsDumpTool::Capture capture =
        options_.captureSwitches
            ? options_.captureSwitches()
            : DevtoolsDumpTool::Capture{AppState::shared().interceptDumps(), AppState::shared().watchViaCLI()};
    if (!options_.insights) return sendToolResponse(callId, std::nullopt, "Insights are not available in this Plix.");
    RequestInsightsStore& insights = *options_.insights;
    const Json args = message.is_object() ? message.value("args", Json(nullptr)) : Json(nullptr);
    const auto answer = DevtoolsDumpTool::answer(session->site.toStdString(), session->sitePath->toStdString(),
                                                 args.is_object() ? args : Json::object(), capture,
                                                 DevtoolsDumpStore::shared(), insights);
    if (answer)
        sendToolResponse(callId, *answer, std::nullopt);
    else
        sendToolResponse(callId, std::nullopt, answer.error());
}

void DevtoolsOrchestrator::sendToolResponse(const QString& callId, const std::optional<std::string>& text,
                                            const std::optional<std::string>& error) {
    Json response{{"type", "host.tool.response"}, {"callId", callId.toStdString()}, {"success", !error}};
    if (error)
        response["error"] = *error;
    else
        // What the site's requests captured is the site's text.
        response["content"] =
            Json::array({Json{{"type", "text"}, {"text", quotedSiteText("Insights", text.value_or(""), 64000)}}});
    // A closed socket drops the answer: the sidecar gives up on the call by itself.
    sendToSidecar(response);
}

}  // namespace plix
