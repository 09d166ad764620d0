// The sidecar's events of the conversations: the run bookkeeping, then one table turning each type into the messages
// the widget understands. Every message is built anew from the fields named; nothing of an event is passed on as it
// is. The agent's commit runs end here too.
#include "app/studio/session/StudioConversations.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include "app/foundation/AppState.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/foundation/StudioQuestions.h"
#include "app/base/ResourceFiles.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

// A missing or mistyped member becomes an empty string, so the messages built below keep the key.
// A number arrives as text: an id of 7 is sent as "7".
std::string field(const Json& event, const char* key) { return browserread::text(event, key).toStdString(); }

// Used only when it is a JSON string.
std::optional<std::string> stringField(const Json& event, const char* key) {
    auto value = browserread::string(event, key);
    return value ? std::optional(value->toStdString()) : std::nullopt;
}

// A member that is missing, null or of another type gives an empty object, so the receiver can
// read members of it without a check. The event is tested first, because only an object is asked
// for a member.
Json objectField(const Json& event, const char* key) {
    const Json value = event.is_object() ? event.value(key, Json(nullptr)) : Json(nullptr);
    return value.is_object() ? value : Json::object();
}

Json arrayField(const Json& event, const char* key) {
    const Json value = event.is_object() ? event.value(key, Json(nullptr)) : Json(nullptr);
    return value.is_array() ? value : Json::array();
}

// The stored form of an interaction. A message that cannot be encoded gives an empty object, not
// an error.
QJsonObject toQt(const Json& message) {
    const auto text = platform::json::encode(message);
    return text ? QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object() : QJsonObject();
}

// The result text of a tool: the first string of "result", "output" and "content", else the texts of the parts.
std::optional<QString> toolResultText(const Json& event) {
    // The first key that holds a string wins, even an empty one: with "result" as "" and "output"
    // as "done" the answer is "", and the caller then leaves the result out.
    for (const char* key : {"result", "output", "content"})
        if (auto value = browserread::string(event, key)) return value;
    QString joined;
    // The event is asked for members without a check. That holds because the caller comes here
    // only after reading "agent.tool_result" from its "type", so it is an object.
    const Json result = event.value("result", Json(nullptr));
    if (result.is_object() && result.value("content", Json(nullptr)).is_array())
        joined = contentPartTexts(result["content"]).join(QLatin1Char('\n'));
    // The event's own parts count only when those inside "result" gave no text; the two are not
    // combined.
    if (joined.isEmpty() && event.value("content", Json(nullptr)).is_array())
        joined = contentPartTexts(event["content"]).join(QLatin1Char('\n'));
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

// Counted in QString's UTF-16 units, not in bytes. A result of exactly 10000 units passes whole;
// one of 10001 is cut to 10000 and then gets the truncation mark, so what is sent is slightly
// longer than the limit.
constexpr qsizetype toolResultLimit = 10000;

}  // namespace

// Parts without a string "text" are skipped and leave no gap: a text part "a", an image part and a
// text part "b" give "a" and "b". Anything but an array gives an empty list.
QStringList contentPartTexts(const Json& parts) {
    QStringList texts;
    if (!parts.is_array()) return texts;
    for (const Json& part : parts)
        if (auto text = browserread::string(part, "text")) texts.append(*text);
    return texts;
}

// The booking comes first because its outcome decides whether dispatchEvent announces a finished
// run. It also means that pages get the busy and error markers before the event's own message. An
// empty "sessionId" is treated like a missing one.
void StudioConversations::handleEvent(const Json& event) {
    const QString type = browserread::text(event, "type");
    const SessionId sessionId = browserread::nonEmptyString(event, "sessionId");
    const RunOutcome outcome = bookAgentRun(type, sessionId, event);
    dispatchEvent(type, sessionId, event, outcome);
}

// Only the start, completion, error and clearing of a run change the books. The outcome is filled
// in by a completion alone; in the other cases it keeps its defaults.
StudioConversations::RunOutcome StudioConversations::bookAgentRun(const QString& type, const SessionId& sessionId,
                                                                  const Json& event) {
    RunOutcome outcome;
    auto toBrowsers = [&](const char* messageType, const QString& id) {
        link_.send(Json{{"type", messageType}, {"sessionId", id.toStdString()}});
    };
    // The commit runs are told of each start as well, as a commit is itself an agent run. A start
    // without a conversation is booked, but no page hears of it here.
    if (type == QLatin1String("agent.started")) {
        runs_.markStarted(sessionId);
        commitRuns_.markStarted(sessionId);
        if (sessionId) {
            toBrowsers("session.busy", *sessionId);
            toBrowsers("session.error.cleared", *sessionId);
        }
    } else if (type == QLatin1String("agent.completed")) {
        // An event without a conversation is taken as the owner's. The owner is read here, while
        // the run is still booked; markCompleted comes last in this branch.
        const SessionId target = sessionId ? sessionId : runs_.owner;
        if (target) toBrowsers("session.busy.cleared", *target);
        // With one run per worktree, the end of another conversation's run leaves the owner's questions waiting.
        if (runs_.sessionRuns || !sessionId || (runs_.owner && *sessionId == *runs_.owner))
            broadcastAttentionCleared(pendingInteractions_.take(sessionId));
        // Yields a run only when the completed one was a commit; an ordinary run passes by here.
        if (auto finished = commitRuns_.finish(sessionId)) handed_.commitEnded(*finished);
        // Asked before markCompleted for the same reason as the owner: the request belongs to the
        // run that is about to leave the books.
        outcome.stopRequested = runs_.isStopRequested(sessionId);
        handed_.runEnded(sessionId, outcome.stopRequested);
        outcome.finished = runs_.markCompleted(sessionId);
    } else if (type == QLatin1String("agent.error")) {
        // The agent's own words say what went wrong (a failed git step, nothing to write the message with).
        if (auto finished = commitRuns_.finish(sessionId))
            handed_.commitFailed(
                *finished,
                QString::fromStdString(
                    stringField(event, "error").value_or("The commit agent hit an error before finishing.")));
        handed_.runFailed(sessionId);
        // The conversation comes from the books here, not from the event. Without one, neither the
        // busy marker nor the waiting questions are cleared and no error marker is sent.
        if (const auto target = runs_.markFailed(sessionId)) {
            toBrowsers("session.busy.cleared", *target);
            toBrowsers("session.error", *target);
            broadcastAttentionCleared(pendingInteractions_.take(target));
        }
    } else if (type == QLatin1String("agent.cleared")) {
        runs_.markCleared(sessionId);
    } else {
        // Events that are no run's start or end leave before the busy state is published, so they
        // cannot change it.
        return outcome;
    }
    // The exchange stores the new state and hands back the old one, so publishAgentBusy can
    // compare the two. Calling it before the store would make it see the old state twice.
    const bool wasRunning = std::exchange(host_.agentRunning, runs_.isBusy());
    host_.publishAgentBusy(wasRunning);
    return outcome;
}

// The first matching branch takes the event, and a type that no branch names ends here without a
// message or an error. Branches that return a void call do so only to leave early.
void StudioConversations::dispatchEvent(const QString& type, const SessionId& sessionId, const Json& event,
                                        const RunOutcome& outcome) {
    const std::string t = type.toStdString();
    // Pages that know conversations get the message with its id; the others get it only while the
    // conversation is their current one.
    auto deliver = [&](const Json& message, bool evenIfNotCurrent = false) {
        sendSessionScoped(message, sessionId, evenIfNotCurrent);
    };

    // Stands above the adoption below, so a plan that waits for approval does not by itself have
    // its conversation adopted.
    if (t == "agent.plan_approval") {
        recordInteraction(Json{{"type", "agent.plan_approval"},
                               {"approvalId", field(event, "approvalId")},
                               {"plan", field(event, "plan")}},
                          sessionId);
        return;
    }
    // Must come before the deliveries below: the fan-out reads the host's current conversation at
    // the moment of sending, so a change made by the adoption has to be in place by then.
    if (type.startsWith(QLatin1String("agent.")) && sessionId) adoptConversationFromAgentEvent(*sessionId);
    if (t == "session.list") return handleSessionList(arrayField(event, "sessions"));
    if (t == "session.created") return handleSessionCreated(objectField(event, "session"));
    if (t == "session.deleted") return handleSessionDeleted(browserread::text(event, "sessionId"));
    if (t == "messages.list") return handleMessagesList(event, sessionId);
    if (t == "session.renamed") {
        const QString id = browserread::text(event, "sessionId"), name = browserread::text(event, "name");
        // The record kept here is changed first, then the pages are told. An id that no record has
        // changes nothing here, but the message still goes out.
        renameConversation(id, name);
        link_.send(Json{{"type", "session.renamed"}, {"sessionId", id.toStdString()}, {"name", name.toStdString()}});
        return;
    }
    if (t == "agent.message") {
        // Only the role "user" is held back; an event without a role is sent on as the agent's
        // text.
        if (browserread::text(event, "role") == QLatin1String("user")) return;
        return deliver(Json{{"type", "agent.message"}, {"text", field(event, "content")}, {"final", true}});
    }
    // The widget's names differ from the event's: "tool" becomes "name" and "input" becomes
    // "args". An input that is not an object arrives as an empty one.
    if (t == "agent.tool_use")
        return deliver(Json{{"type", "agent.tool_use"},
                            {"id", field(event, "id")},
                            {"name", field(event, "tool")},
                            {"args", objectField(event, "input")}});
    if (t == "agent.tool_result") {
        // The id goes out even when there is no text to show, so the widget can still match the
        // result to its tool call.
        Json message{{"type", "agent.tool_result"}, {"id", field(event, "id")}};
        // The trimming serves the test alone: blank output is left out, while any other text keeps
        // its leading and trailing space.
        if (auto result = toolResultText(event); result && !result->trimmed().isEmpty())
            message["result"] = (result->size() > toolResultLimit
                                     ? result->left(toolResultLimit) + QStringLiteral("\n\u2026 (truncated)")
                                     : *result)
                                    .toStdString();
        deliver(message);
        return handed_.refresh(250ms);
    }
    if (t == "agent.thinking") {
        if (const std::string content = field(event, "content"); !content.empty())
            deliver(Json{{"type", "agent.thinking"}, {"text", content}});
        return;
    }
    if (t == "agent.queued") {
        Json message{{"type", "agent.queued"}};
        // Put into the message itself, so pages without conversations see it too; for them
        // sendSessionScoped adds no id.
        if (auto id = stringField(event, "sessionId")) message["sessionId"] = *id;
        return deliver(message);
    }
    if (t == "agent.started") return deliver(Json{{"type", "agent.started"}});
    if (t == "agent.completed") {
        deliver(Json{{"type", "agent.completed"}});
        handed_.refresh(0ms);
        // Follows the delivery, so the completion is sent to the pages before the desktop
        // notification is queued. A completion the books do not count as finishing a run posts
        // none.
        if (outcome.finished) notifyAgentFinished(sessionId, outcome.stopRequested);
        return;
    }
    if (t == "agent.cleared") return deliver(Json{{"type", "agent.cleared"}});
    if (t == "agent.error") {
        Json message{{"type", "error"}, {"message", field(event, "error")}};
        // Passed on only as non-empty strings. A numeric "code" is dropped, unlike a numeric
        // "error", which would become text.
        for (const char* key : {"code", "providerId"})
            if (auto value = stringField(event, key); value && !value->empty()) message[key] = *value;
        return deliver(message);
    }
    if (t == "preview.request") {
        // Without a page nobody could answer, and the agent would be left waiting. The sidecar
        // therefore gets a failed response at once, under the same request id, with words the
        // agent can act on.
        if (link_.hasPages())
            return link_.send(Json{{"type", "preview.request"},
                                   {"requestId", field(event, "requestId")},
                                   {"action", objectField(event, "action")}});
        link_.sendToSidecar(Json{
            {"type", "preview.response"},
            {"requestId", field(event, "requestId")},
            {"success", false},
            {"error",
             "The Plix studio isn't open for this site, so the preview can't be reached. Skip preview verification, or ask the user to open the studio."}});
        return;
    }
    if (t == "ask_user.question") {
        // With one run per worktree the event's conversation is not used, and recordInteraction
        // falls back to the run's owner. A plan approval above passes its conversation in both
        // modes.
        recordInteraction(Json{{"type", "ask_user.question"},
                               {"questionId", field(event, "questionId")},
                               {"toolUseId", field(event, "toolUseId")},
                               {"questions", arrayField(event, "questions")}},
                          runs_.sessionRuns ? sessionId : std::nullopt);
        return;
    }
    auto takeAnswered = [&](const QString& key) {
        // With conversations, only the interaction with the answered id is taken out, so others
        // keep waiting; the key names the member both in the store and in the event. The pointers
        // from toLatin1() last only until the end of this statement.
        broadcastAttentionCleared(
            pendingInteractions_.sessionRuns
                ? pendingInteractions_.takeAnswered(sessionId.value_or(QString()), key.toLatin1().constData(),
                                                    browserread::text(event, key.toLatin1().constData()))
                : pendingInteractions_.take(std::nullopt));
    };
    if (t == "ask_user.refused") return deliver(Json{{"type", "error"}, {"message", field(event, "message")}});
    if (t == "ask_user.answered") {
        // With one run per worktree the answer clears nothing here; the waiting questions go when
        // the run completes or fails.
        if (runs_.sessionRuns) takeAnswered(QStringLiteral("questionId"));
        return;
    }
    if (t == "agent.plan_responded") {
        // The clearing depends on the mode, the message below does not. "approved" is read
        // leniently: "yes" or 1 counts as approval, a missing member as a refusal.
        if (runs_.sessionRuns) takeAnswered(QStringLiteral("approvalId"));
        return deliver(Json{{"type", "agent.plan_responded"},
                            {"approvalId", field(event, "approvalId")},
                            {"approved", browserread::flag(event, "approved")}});
    }
    if (t == "agent.system_prompt")
        return deliver(Json{
            {"type", "agent.system_prompt"}, {"label", field(event, "label")}, {"content", field(event, "content")}});
}

// ---- the fan-out by conversation ----

void StudioConversations::sendSessionScoped(const Json& message, const SessionId& sessionId, bool evenIfNotCurrent) {
    // Two texts are made of one message: the plain one for pages without conversations and one
    // with "sessionId" for the others. If either cannot be encoded, nothing is sent for a
    // conversation's message.
    const auto plain = encoded(message);
    if (!plain) return;
    const SessionId id = sessionId && !sessionId->isEmpty() ? sessionId : std::nullopt;
    if (!id) return link_.sendText(*plain);
    Json scoped = message;
    scoped["sessionId"] = id->toStdString();
    if (const auto text = encoded(scoped)) sendSessionScopedToBrowsers(id, evenIfNotCurrent, *text, *plain);
}

void StudioConversations::sendSessionScopedToBrowsers(const SessionId& sessionId, bool force, const QString& scoped,
                                                      const QString& plain) const {
    // Also what makes the dereference in the next line valid.
    if (!sessionId || sessionId->isEmpty()) return link_.sendText(plain);
    // Example: the current conversation is A and the message belongs to B. A page with
    // conversations gets the text with the id B, a legacy page gets nothing unless forced. While
    // no conversation is current, legacy pages get it too.
    const bool legacyGets = force || !host_.currentSessionId || *sessionId == *host_.currentSessionId;
    link_.fanOut([&](const Socket& socket) {
        if (link_.usesSessionRuns(socket)) return QStringList{scoped};
        return legacyGets ? QStringList{plain} : QStringList{};
    });
}

// An absent text, such as a message that could not be encoded, sends nothing.
void StudioConversations::sendToLegacyBrowsers(const std::optional<QString>& text) const {
    if (!text) return;
    link_.fanOut(
        [&](const Socket& socket) { return link_.usesSessionRuns(socket) ? QStringList{} : QStringList{*text}; });
}

void StudioConversations::sendToSessionRunsBrowsers(const QString& text) const {
    link_.fanOut(
        [&](const Socket& socket) { return link_.usesSessionRuns(socket) ? QStringList{text} : QStringList{}; });
}

// With two texts in perConversation and a single one, a page with conversations gets the two and a
// legacy page the single one. When the list is empty, both kinds get the single one, and without
// that nothing.
void StudioConversations::sendPerConversationToBrowsers(const QStringList& perConversation,
                                                        const std::optional<QString>& single) const {
    link_.fanOut([&](const Socket& socket) {
        if (link_.usesSessionRuns(socket) && !perConversation.isEmpty()) return perConversation;
        return single ? QStringList{*single} : QStringList{};
    });
}

void StudioConversations::broadcastAttentionCleared(const QStringList& conversations) {
    for (const QString& id : conversations)
        link_.send(Json{{"type", "session.attention.cleared"}, {"sessionId", id.toStdString()}});
    // An empty list must not reach StudioQuestions. The site and the ids are captured by value,
    // because the block runs later on the main thread.
    if (!conversations.isEmpty())
        platform::dispatch::mainAsync(
            [site = link_.site(), conversations] { StudioQuestions::shared().cleared(site, conversations); });
}

// ---- the commit runs ----

bool StudioConversations::hasCommitRun(const SessionId& sessionId) const { return commitRuns_.hasRun(sessionId); }

// Each mode keeps its commits in its own place, a map by conversation or one slot, so only the
// place of the current mode is asked.
bool StudioConversations::commitInProgress() const {
    return commitRuns_.sessionRuns ? !commitRuns_.runs.isEmpty() : commitRuns_.legacyRun.has_value();
}

// A commit without a conversation is kept under the empty key. Booking again under the same key
// replaces the earlier run. The third member records whether that conversation's agent run is
// already under way at this moment; without a conversation, and in the single slot, it is false.
void StudioConversations::bookCommitRun(const SessionId& sessionId, const QString& action, const QString& repository,
                                        const QString& headBefore) {
    const QString key = sessionId && !sessionId->isEmpty() ? *sessionId : QString();
    if (commitRuns_.sessionRuns)
        commitRuns_.runs.insert(
            key, {action, repository, !key.isEmpty() && runs_.runningSessionIds.contains(key), headBefore});
    else
        commitRuns_.legacyRun = DevtoolsCommitRuns::Run{action, repository, false, headBefore};
}

// The key must be formed as in bookCommitRun, a missing id becoming the empty key, or the run
// would stay booked and commitInProgress would go on saying yes. The single slot is emptied
// whatever the id.
void StudioConversations::dropCommitRun(const SessionId& sessionId) {
    if (commitRuns_.sessionRuns)
        commitRuns_.runs.remove(sessionId && !sessionId->isEmpty() ? *sessionId : QString());
    else
        commitRuns_.legacyRun.reset();
}

// ---- the runs as a merge sees them ----

StudioConversations::SessionId StudioConversations::runConversation() const {
    // With one run per worktree there is no conversation to name, even when the host has a current
    // one.
    return runs_.sessionRuns ? host_.currentSessionId : std::nullopt;
}

// Both the single conversations' requests and the one for all are dropped; clearing only the set
// would leave each run counted as stopped by the flag. With one run per worktree the requests stay
// as they are.
void StudioConversations::clearStopRequests() {
    if (!runs_.sessionRuns) return;
    runs_.stopRequestedSessions.clear();
    runs_.stopRequestedAll = false;
}

bool StudioConversations::stopRequested(const SessionId& sessionId) const { return runs_.isStopRequested(sessionId); }

// Stores the question, announces it on the desktop, then sends it to the pages. The first two
// happen before the encoding check, so they do not depend on it.
void StudioConversations::recordInteraction(const Json& message, const SessionId& sessionId) {
    // May still be empty when the run has no owner. Then there is no scoped text and no attention
    // marker, isCurrent stays true, and both kinds of page get the plain question.
    const SessionId id = sessionId && !sessionId->isEmpty() ? sessionId : runs_.owner;
    pendingInteractions_.put(toQt(message), id, host_.currentSessionId);
    {
        // Reached without any page too: the desktop's notification and the tray's Studio entry.
        QString asked;
        // Only the first question is quoted, by its "question" or else its "header". A plan
        // approval has no "questions", so its line is made from the type and an empty text.
        if (const auto questions = message.find("questions");
            questions != message.end() && questions->is_array() && !questions->empty() && (*questions)[0].is_object()) {
            asked = browserread::text((*questions)[0], "question");
            if (asked.isEmpty()) asked = browserread::text((*questions)[0], "header");
        }
        const QString line = studioQuestionLine(browserread::text(message, "type"), asked);
        platform::dispatch::mainAsync([site = link_.site(), conversation = id.value_or(QString()), line] {
            StudioQuestions::shared().asked(site, conversation, line);
        });
    }
    const auto plain = encoded(message);
    if (!plain) return;
    std::optional<QString> scoped, attention;
    bool isCurrent = true;
    if (id) {
        isCurrent = !host_.currentSessionId || *id == *host_.currentSessionId;
        Json withId = message;
        withId["sessionId"] = id->toStdString();
        scoped = encoded(withId);
        attention = encoded(Json{{"type", "session.attention"}, {"sessionId", id->toStdString()}});
    }
    // With A current and a question from B, a page with conversations gets the question with its
    // id and the attention marker, and a legacy page the marker alone. For a question from A the
    // legacy page gets the question without a marker.
    link_.fanOut([&](const Socket& socket) {
        QStringList texts;
        if (link_.usesSessionRuns(socket)) {
            texts.append(scoped.value_or(*plain));
            if (attention) texts.append(*attention);
        } else if (isCurrent) {
            texts.append(*plain);
        } else if (attention) {
            texts.append(*attention);
        }
        return texts;
    });
}

void StudioConversations::renameConversation(const QString& sessionId, const QString& name) {
    for (Json& record : sessions_)
        if (browserread::text(record, "id") == sessionId) record["name"] = name.toStdString();
}

// Absent for an unknown conversation and also for one whose name is not a string.
std::optional<QString> StudioConversations::conversationTitle(const QString& sessionId) const {
    for (const Json& record : sessions_)
        if (browserread::text(record, "id") == sessionId) return browserread::string(record, "name");
    return std::nullopt;
}

// Reads what it needs from the session here and hands the main thread copies only. The block
// captures no object, so it does not depend on this one still being there when it runs.
void StudioConversations::notifyAgentFinished(const SessionId& sessionId, bool stopRequested) {
    std::optional<QString> title;
    if (runs_.sessionRuns && sessionId)
        if (auto name = conversationTitle(*sessionId); name && !name->isEmpty()) title = name;
    std::optional<QString> link;
    QUrl url(link_.previewUrl());
    // Without a usable preview address the notification is still posted, only without a link.
    if (url.isValid() && !url.scheme().isEmpty()) {
        // Path and query of the preview address are replaced, not extended: "/about" with the
        // conversation "abc" becomes "/plix-studio?from=notification&session=abc".
        url.setPath(QStringLiteral("/plix-studio"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("from"), QStringLiteral("notification"));
        if (sessionId) query.addQueryItem(QStringLiteral("session"), *sessionId);
        url.setQuery(query);
        link = url.toString(QUrl::FullyEncoded);
    }
    // Decides only whether the notification's identifier is per conversation; the link and the
    // user info use sessionId in both modes.
    const SessionId runId = runs_.sessionRuns ? sessionId : std::nullopt;
    // The run may have changed the site: its preview snapshot is taken again, also after a stopped run.
    if (auto host = handed_.host.lock()) host->invalidatePreview(link_.site());
    platform::dispatch::mainAsync([site = link_.site(), stopRequested, title, link, sessionId, runId] {
        postAgentFinishedNotification(site, stopRequested, title, link, sessionId, runId);
    });
}

// One instance for the process, made on first use. Its center and delegate are overrides; left
// unset, the current center and the app's own delegate are used.
AgentFinishedNotifier& AgentFinishedNotifier::shared() {
    static AgentFinishedNotifier notifier;
    return notifier;
}

void StudioConversations::postAgentFinishedNotification(const QString& site, bool stopRequested,
                                                        const std::optional<QString>& sessionName,
                                                        const std::optional<QString>& studioUrl,
                                                        const SessionId& sessionId, const SessionId& runId) {
    platform::dispatch::assertMainThread();
    AgentFinishedNotifier& notifier = AgentFinishedNotifier::shared();
    // The setting is read when the notification is due, not when the run ended. The preview has
    // been invalidated by then, whatever is decided here.
    if (stopRequested || !AppState::shared().agentCompletionNotificationsEnabled()) return;
    platform::notify::Content content;
    content.title = QStringLiteral("Agent finished");
    content.body = sessionName ? site + QStringLiteral(" \u2014 ") + *sessionName + QStringLiteral(" finished running.")
                               : site + QStringLiteral(" \u2014 your coding agent finished running.");
    // Site and conversation are attached only together with a link.
    if (studioUrl) {
        content.userInfo.insert(notificationKeys::studioUrl, *studioUrl);
        content.userInfo.insert(notificationKeys::site, site);
        if (sessionId) content.userInfo.insert(notificationKeys::sessionId, *sessionId);
    }
    // For the site "shop" and the run "42" this is "agent.completed.shop.42". Without a run id it
    // is "agent.completed.shop", shared by all of the site's completions.
    QString identifier = QStringLiteral("agent.completed.") + site;
    if (runId) identifier += QLatin1Char('.') + *runId;
    platform::notify::UserNotificationCenter& center =
        notifier.center ? *notifier.center : platform::notify::UserNotificationCenter::current();
    // Set before the notification is added, so the delegate is in place when the center handles
    // it.
    center.setDelegate(notifier.delegate ? notifier.delegate : &PlixNotificationCenter::shared());
    (void)center.add({identifier, content});
}

}  // namespace plix
