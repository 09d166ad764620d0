// The conversations of the session's worktree: the sidecar's list with one current conversation, creations that a
// repeated widget request does not make twice, switches and deletions, the history in the widget's own format, and
// the live run state replayed to a widget that attaches while agents run.
#include "app/studio/session/StudioConversations.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QJsonDocument>

#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// Gives null both for a missing key and for a value that is not an object, so callers can chain
// lookups on untrusted shapes without checking each level first.
Json member(const Json& object, const char* key) {
    return object.is_object() ? object.value(key, Json(nullptr)) : Json(nullptr);
}

// The "metadata" member, also when the sidecar sent it as JSON text.
Json messageMetadata(const Json& message) {
    const Json metadata = member(message, "metadata");
    if (!metadata.is_string()) return metadata;
    // Text that does not parse becomes null, which callers treat the same as a message without
    // metadata.
    return platform::json::parse(metadata.get<std::string>()).value_or(Json(nullptr));
}

// Turns one stored message into the entry the widget shows, chosen by role. A null result means
// the message has nothing to show, and conversationHistoryEntries leaves it out. Empty assistant
// and thinking messages are dropped this way, while a user message gives an entry even when its
// text is empty.
Json historyEntry(const Json& message) {
    const QString role = browserread::text(message, "role");
    const QString content = browserread::text(message, "content");
    if (role == QLatin1String("user")) {
        const Json metadata = messageMetadata(message);
        // A system prompt is shown by its label in place of its full text. Without a label it
        // falls through and becomes an ordinary user entry.
        if (browserread::flag(metadata, "systemPrompt"))
            if (auto label = browserread::nonEmptyString(metadata, "label"))
                return Json{{"kind", "system"}, {"text", label->toStdString()}};
        Json entry{{"kind", "user"}, {"text", stripContextBlocks(content).toStdString()}};
        // Waiting for the run before it: shown below that run's answer.
        if (browserread::flag(metadata, "queued")) entry["queued"] = true;
        // Elements that are not objects are skipped, and the member is left out when no image
        // remains, so an entry never carries an empty images array.
        Json images = Json::array();
        if (const Json given = member(metadata, "images"); given.is_array())
            for (const Json& image : given)
                if (image.is_object()) images.push_back(image);
        if (!images.empty()) entry["images"] = images;
        return entry;
    }
    if (role == QLatin1String("assistant"))
        return content.isEmpty() ? Json(nullptr) : Json{{"kind", "agent"}, {"text", content.toStdString()}};
    if (role == QLatin1String("thinking"))
        return content.isEmpty() ? Json(nullptr) : Json{{"kind", "thinking"}, {"text", content.toStdString()}};
    if (role == QLatin1String("tool_use")) {
        // The content of a tool_use message is itself JSON text. Content with tool "Read" and an
        // object as input gives an entry with name "Read" and that object as args. If the content
        // does not parse, call is null and the fallbacks below supply the rest.
        const Json call = platform::json::parse(content.toStdString()).value_or(Json(nullptr));
        // The name comes from the content first, then from the metadata, and last is the plain
        // word "tool", so the entry has a name in every case.
        std::optional<QString> name = browserread::string(call, "tool");
        if (!name) name = browserread::string(messageMetadata(message), "tool");
        const Json input = member(call, "input");
        return Json{{"kind", "tool"},
                    {"name", name.value_or(QStringLiteral("tool")).toStdString()},
                    {"args", input.is_object() ? input : Json::object()}};
    }
    // Any other role has no form in the widget's history.
    return nullptr;
}

// Converts between the two JSON types by way of compact text. The last argument turns exceptions
// off, so a parse failure yields a discarded value instead of a throw.
Json fromQt(const QJsonObject& object) {
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
}

}  // namespace

// Keeps the order of the messages. Input that is not an array gives an empty array, the same as an
// empty history, so a caller that must tell the two apart has to check before calling, as
// replayHistory does.
Json conversationHistoryEntries(const Json& messages) {
    Json entries = Json::array();
    if (!messages.is_array()) return entries;
    for (const Json& message : messages)
        if (Json entry = historyEntry(message); !entry.is_null()) entries.push_back(std::move(entry));
    return entries;
}

StudioConversations::StudioConversations(SessionLink link, HostFields fields, Handed handed)
    : link_(link), host_(std::move(fields)), handed_(std::move(handed)) {}

// Binds each browser message type and sidecar event to its handler. The handlers capture this
// object by pointer, so it has to live for as long as the rows can still be called.
void StudioConversations::addRows(PartRows& rows) {
    using browserread::nonEmptyString;
    using browserread::text;
    rows.browser("prompt", [this](const Json& message, const Socket&) { handlePrompt(message); });
    rows.browser("stop", [this](const Json& message, const Socket&) { stop(message); });
    rows.browser("clear", [this](const Json& message, const Socket&) { clear(message); });
    rows.browser("session.new",
                 [this](const Json& message, const Socket& socket) { newConversation(message, socket); });
    rows.browser("session.switch", [this](const Json& message, const Socket& socket) {
        switchConversation(text(message, "sessionId"), socket);
    });
    rows.browser("session.delete", [this](const Json& message, const Socket&) { deleteConversation(message); });
    rows.browser("session.list", [this](const Json&, const Socket&) { requestSessionList(); });
    // Nothing but the answer that they are not there.
    for (const char* type : {"accept", "decline"})
        rows.browser(type, [this](const Json&, const Socket&) {
            link_.send(Json{{"type", "system"}, {"message", "Accept/Decline not implemented yet (Phase 2)."}});
        });
    // The requestId goes back unchanged so the sidecar can match the response to its request; data
    // and error are added just when the message has them.
    rows.browser("preview.response", [this](const Json& message, const Socket&) {
        Json request{{"type", "preview.response"},
                     {"requestId", text(message, "requestId").toStdString()},
                     {"success", browserread::flag(message, "success")}};
        if (auto data = browserread::string(message, "data")) request["data"] = data->toStdString();
        if (auto error = browserread::string(message, "error")) request["error"] = error->toStdString();
        link_.sendToSidecar(request);
    });
    rows.browser("ask_user.answer", [this](const Json& message, const Socket&) {
        // A true result also covers an answer that was refused with its own error message, so the
        // offline message below is sent only when the answer could not be handed to the sidecar.
        if (answerReachesItsQuestion(
                message, "questionId",
                Json{{"type", "ask_user.answer"}, {"answer", text(message, "answer").toStdString()}}))
            return;
        link_.send(Json{{"type", "error"},
                        {"message", "Your answer could not reach the agent \u2014 the AI service is offline."}});
    });
    rows.browser("plan.respond", [this](const Json& message, const Socket&) {
        Json request{{"type", "plan.respond"}, {"approved", browserread::flag(message, "approved")}};
        if (auto feedback = nonEmptyString(message, "feedback")) request["feedback"] = feedback->toStdString();
        if (answerReachesItsQuestion(message, "approvalId", request)) return;
        link_.send(Json{{"type", "error"},
                        {"message", "Your plan response could not reach the agent \u2014 the AI service is offline."}});
    });
    rows.browser("host.tool.response", [this](const Json& message, const Socket&) {
        Json request{{"type", "host.tool.response"},
                     {"callId", text(message, "callId").toStdString()},
                     {"success", browserread::flag(message, "success")}};
        // Content in any other shape than an array is left out of the request rather than passed
        // on.
        if (message.is_object() && message.contains("content") && message["content"].is_array())
            request["content"] = message["content"];
        if (auto error = browserread::string(message, "error")) request["error"] = error->toStdString();
        link_.sendToSidecar(request);
    });

    const auto event = [this](const Json& e) { handleEvent(e); };
    for (const char* type : {"session.list", "session.created", "session.deleted", "session.renamed", "messages.list",
                             "preview.request", "ask_user.question", "ask_user.refused", "ask_user.answered"})
        rows.sidecar(type, event);
    // Every agent event: its run's bookkeeping, and the conversation it names when none is current.
    rows.sidecar("agent.", event);
}

// Stops the conversation the message names, or the current one when it names none.
void StudioConversations::stop(const Json& message) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    const SessionId conversation = browserread::nonEmptyString(message, "sessionId")
                                       ? browserread::nonEmptyString(message, "sessionId")
                                       : host_.currentSessionId;
    // The tracker records the stop before the worktree check and before the request goes out, so
    // the stop is already known when the sidecar's events for that run arrive.
    runs_.requestStop(conversation);
    if (!worktreeId) return;
    Json request{{"type", "agent.stop"}, {"worktreeId", worktreeId->toStdString()}};
    if (conversation) request["sessionId"] = conversation->toStdString();
    link_.sendToSidecar(request);
}

// Picks its conversation as stop does, but changes nothing locally: it just passes the request on,
// and without a worktree it does nothing.
void StudioConversations::clear(const Json& message) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) return;
    const SessionId conversation = browserread::nonEmptyString(message, "sessionId")
                                       ? browserread::nonEmptyString(message, "sessionId")
                                       : host_.currentSessionId;
    Json request{{"type", "agent.clear"}, {"worktreeId", worktreeId->toStdString()}};
    if (conversation) request["sessionId"] = conversation->toStdString();
    link_.sendToSidecar(request);
}

void StudioConversations::newConversation(const Json& message, const Socket& socket) {
    const std::optional<QString> requestId = browserread::nonEmptyString(message, "requestId");
    // The lookup has to come before requestNewConversation, which may enter this request in the
    // ledger. Done afterwards, a first request would look like a repeated one and would not be
    // counted.
    if (std::holds_alternative<DevtoolsSessionCreateLedger::NotFound>(createLedger_.lookup(requestId)))
        sendStudioEvent(QStringLiteral("devtools_session_new"), {});
    requestNewConversation(requestId, socket);
}

// This just asks the sidecar. The list, the current conversation and the run state change in
// handleSessionDeleted.
void StudioConversations::deleteConversation(const Json& message) {
    const QString id = browserread::text(message, "sessionId");
    if (!id.isEmpty()) link_.sendToSidecar(Json{{"type", "session.delete"}, {"sessionId", id.toStdString()}});
}

// An answer names its conversation and its question: the session clears that question alone, and the sidecar hands
// the answer to that conversation's run only while it still waits for it. A widget of the form without
// conversations answers what it shows, the current conversation's question.
bool StudioConversations::answerReachesItsQuestion(const Json& message, const char* key, Json request) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    const QString id = browserread::text(message, key);
    const SessionId conversation = browserread::nonEmptyString(message, "sessionId")
                                       ? browserread::nonEmptyString(message, "sessionId")
                                       : host_.currentSessionId;
    // With session runs, an answer must name both its conversation and its question. The return
    // value is true although nothing was delivered, because the error has been sent here and the
    // caller would otherwise add the offline message to it.
    if (pendingInteractions_.sessionRuns && (!conversation || id.isEmpty())) {
        link_.send(Json{{"type", "error"}, {"message", "The answer names no conversation or question."}});
        return true;
    }
    // Without session runs there is one pending interaction at most to clear, so it is taken
    // without comparing ids.
    broadcastAttentionCleared(pendingInteractions_.sessionRuns
                                  ? pendingInteractions_.takeAnswered(*conversation, key, id)
                                  : pendingInteractions_.take(std::nullopt));
    // The routing members are filled in here, so callers pass just the type and the answer itself.
    // The key is both the member read from the browser's message and the one written to the
    // request, such as "questionId" or "approvalId".
    if (worktreeId) request["worktreeId"] = worktreeId->toStdString();
    if (conversation) request["sessionId"] = conversation->toStdString();
    request[key] = id.toStdString();
    return link_.sendToSidecar(request);
}

void StudioConversations::requestSessionList() {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (worktreeId) link_.sendToSidecar(Json{{"type", "session.list"}, {"worktreeId", worktreeId->toStdString()}});
}

// Stores the tracker's present state and hands the earlier one to the host in one step. Call it
// after the tracker has changed, or the old state is published again.
void StudioConversations::publishBusy() {
    const bool wasRunning = std::exchange(host_.agentRunning, runs_.isBusy());
    host_.publishAgentBusy(wasRunning);
}

// Switches between one run per conversation and a single run, and returns whether anything
// changed. Switching replaces the trackers, so runs and pending interactions recorded under the
// former mode are dropped.
bool StudioConversations::setSessionRuns(bool enabled) {
    if (runs_.sessionRuns == enabled) return false;
    // The browsers must be told before the replacement below, since the list of conversations with
    // a pending interaction is gone after it.
    for (const auto& [conversation, interaction] : pendingInteractions_.all())
        link_.send(Json{{"type", "session.attention.cleared"}, {"sessionId", conversation.toStdString()}});
    runs_ = DevtoolsRunTracker(enabled);
    pendingInteractions_ = DevtoolsPendingInteractions(enabled);
    commitRuns_ = DevtoolsCommitRuns(enabled);
    publishBusy();
    return true;
}

// Ends what depended on the sidecar: runs, creations in flight and awaited histories. Browsers are
// then told that the runs are over, since no completion will come from the sidecar for them.
void StudioConversations::sidecarLost() {
    QStringList ended;
    if (runs_.sessionRuns) {
        // Copied before the clearing below, because the ids are needed at the end to report each
        // run as completed.
        ended = runs_.runOrder;
        runs_.runningSessionIds.clear();
        runs_.runOrder.clear();
        runs_.owner.reset();
        runs_.stopRequestedSessions.clear();
        runs_.stopRequestedAll = false;
    } else {
        runs_.legacyRunning = false;
    }
    if (commitRuns_.sessionRuns) commitRuns_.runs.clear();
    // The answers to these requests are no longer coming. Entries left here could be matched to a
    // later, unrelated answer.
    createLedger_.inFlight.clear();
    historyRequesters_.clear();
    historyBroadcasts_.clear();
    // This check reads the state from before the loss, so it has to precede publishBusy, which
    // overwrites it. If no agent was running, there is no completion to report.
    if (!host_.agentRunning) return;
    publishBusy();
    QStringList perConversation;
    // Runs in conversations a and b give two messages that name a and b, plus one without an id
    // for browsers that know no conversations. Without session runs the list is empty and only the
    // plain message remains.
    for (const QString& id : ended)
        if (auto text = encoded(Json{{"type", "agent.completed"}, {"sessionId", id.toStdString()}}))
            perConversation.append(*text);
    sendPerConversationToBrowsers(perConversation, encoded(Json{{"type", "agent.completed"}}));
}

// Sockets are remembered by address alone. A closed one must be removed from every set, or a new
// socket at the same address could receive a history it did not ask for.
void StudioConversations::forget(Identity socket) {
    for (auto& requesters : historyRequesters_) requesters.remove(socket);
}

// A browser without session runs learns here whether the current conversation is running, along
// with the prompt that started it. One with session runs gets just the busy flag, as its runs are
// reported by replayRunsToBrowser.
void StudioConversations::sendRunSnapshot(const Socket& socket) {
    auto write = [&](const Json& message) {
        if (auto text = encoded(message)) (void)writeWebSocketTextFrame(*text, *socket);
    };
    if (!link_.usesSessionRuns(socket)) {
        const std::optional<QString>& current = host_.currentSessionId;
        bool running = false;
        if (runs_.sessionRuns)
            running = current && runs_.runningSessionIds.contains(*current);
        else
            running = runs_.legacyRunning && !(runs_.owner && current && *runs_.owner != *current);
        if (running) {
            write(Json{{"type", "agent.started"}});
            if (auto echo = runs_.promptEcho(current))
                write(Json{{"type", "chat.user_message"}, {"text", echo->toStdString()}});
        }
    }
    write(Json{{"type", "worktree.busy"}, {"busy", host_.agentRunning}});
}

// Builds the widget's view of a sidecar record: created_at becomes createdAt, a missing status
// becomes "idle", and an empty name is left out. Busy and attention come from the session's own
// state, not from the record.
Json StudioConversations::conversationSummary(const Json& record) const {
    const QString id = browserread::text(record, "id");
    const bool busy = runs_.sessionRuns ? runs_.runningSessionIds.contains(id) : runs_.owner && *runs_.owner == id;
    Json summary{{"id", id.toStdString()},
                 {"status", browserread::string(record, "status").value_or(QStringLiteral("idle")).toStdString()},
                 {"createdAt", browserread::string(record, "created_at").value_or(QString()).toStdString()},
                 {"busy", busy},
                 {"attention", pendingInteractions_.hasPending(id)}};
    if (auto name = browserread::nonEmptyString(record, "name")) summary["name"] = name->toStdString();
    return summary;
}

// The summaries are built anew for each send, so busy and attention are those of this moment and
// not of when the sidecar delivered the list.
void StudioConversations::sendSessionList(const Socket& socket) {
    Json list = Json::array();
    for (const Json& record : sessions_) list.push_back(conversationSummary(record));
    link_.send(Json{{"type", "session.list"},
                    {"sessions", list},
                    {"currentSessionId",
                     host_.currentSessionId ? Json(host_.currentSessionId->toStdString()) : Json(nullptr)}},
               socket);
}

// Notes who wants the history before asking, because the request to the sidecar does not name the
// browser. With a socket the answer is meant for that browser; with null it is for all of them.
// handleMessagesList uses up these notes.
void StudioConversations::requestHistory(const QString& conversationId, const Socket& socket) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) return;
    if (socket)
        historyRequesters_[conversationId].insert(socket.get());
    else
        historyBroadcasts_.insert(conversationId);
    link_.sendToSidecar(Json{{"type", "messages.list"},
                             {"worktreeId", worktreeId->toStdString()},
                             {"sessionId", conversationId.toStdString()}});
}

void StudioConversations::handleMessagesList(const Json& event, const SessionId& sessionId) {
    // An answer that names no conversation is taken as the current one's. If there is no current
    // one either, it goes just to browsers that know no conversations.
    const SessionId id = sessionId ? sessionId : host_.currentSessionId;
    const Json messages = member(event, "messages");
    if (!id) return replayHistoryWithoutConversation(messages);
    // Taking the notes out makes the first answer serve everyone who waited. If two browsers asked
    // for the same conversation before it came, both get it, and the second answer finds neither
    // of them waiting.
    const QSet<Identity> requesters = historyRequesters_.take(*id);
    const bool broadcast = historyBroadcasts_.remove(*id);
    const bool isCurrent = host_.currentSessionId && *host_.currentSessionId == *id;
    replayHistory(messages, *id, isCurrent, broadcast, requesters);
}

void StudioConversations::replayHistory(const Json& messages, const QString& sessionId, bool isCurrent, bool broadcast,
                                        const QSet<Identity>& requesters) {
    if (!messages.is_array()) return;
    const auto text = encoded(Json{{"type", "history.replay"},
                                   {"messages", conversationHistoryEntries(messages)},
                                   {"sessionId", sessionId.toStdString()}});
    if (!text) return;
    link_.fanOut([&](const Socket& socket) {
        // A browser with session runs gets the history if it asked or if it is meant for all. Any
        // other browser shows one conversation, so it gets the current one's and no other, whoever
        // asked.
        const bool wanted = link_.usesSessionRuns(socket) ? broadcast || requesters.contains(socket.get()) : isCurrent;
        return wanted ? QStringList{*text} : QStringList{};
    });
}

void StudioConversations::replayHistoryWithoutConversation(const Json& messages) {
    if (!messages.is_array()) return;
    sendToLegacyBrowsers(encoded(
        Json{{"type", "history.replay"}, {"messages", conversationHistoryEntries(messages)}, {"sessionId", nullptr}}));
}

void StudioConversations::handleSessionList(const Json& list) {
    sessions_.clear();
    if (list.is_array())
        for (const Json& record : list)
            if (record.is_object()) sessions_.append(record);
    // Set for an empty list too: it records that the sidecar has answered, and replayRunsToBrowser
    // sends no list before that.
    sessionsLoaded_ = true;
    // A conversation that is already current stays so, even if the new list does not contain it.
    // Otherwise the first record is chosen, before the list is sent, so that the list names it as
    // current.
    if (!host_.currentSessionId && !sessions_.isEmpty())
        if (const QString first = browserread::text(sessions_.first(), "id"); !first.isEmpty()) {
            host_.currentSessionId = first;
            requestHistory(first, nullptr);
        }
    sendSessionList();
    // With no conversation to show, an empty replay clears what the widget may still display.
    if (!host_.currentSessionId)
        link_.send(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}});
}

void StudioConversations::handleSessionCreated(const Json& record) {
    const QString id = browserread::text(record, "id");
    if (id.isEmpty()) return;
    sessions_.prepend(record);
    // The create request carries no request id, so the ledger matches this conversation to the
    // next creation waiting. This relies on inFlight being kept in the order the requests were
    // sent.
    const auto origin = createLedger_.resolveNext(id);
    host_.currentSessionId = id;
    sendSessionList();
    link_.send(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", id.toStdString()}});
    if (origin) {
        Json focus{{"type", "session.focus"}, {"sessionId", id.toStdString()}};
        const auto* widget = std::get_if<DevtoolsSessionCreateLedger::Widget>(&*origin);
        if (widget && widget->requestId) focus["requestId"] = widget->requestId->toStdString();
        // A focus goes out for creations that did not come from a widget and for widget requests
        // with an id, which is echoed. A widget request without an id gets none.
        if (!widget || widget->requestId)
            if (auto text = encoded(focus)) sendToSessionRunsBrowsers(*text);
    }
    // Comes last, so that waiting prompts find the new conversation already current and the
    // browsers have its empty history before any message of the run.
    flushPendingPrompts();
}

void StudioConversations::handleSessionDeleted(const QString& id) {
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&](const Json& record) { return browserread::text(record, "id") == id; }),
                    sessions_.end());
    // When the current conversation is deleted, the first remaining one takes its place and its
    // history goes to all browsers. Deleting a from a list of a and b makes b current; deleting
    // the last one leaves none, and the empty replay at the end clears the view.
    if (host_.currentSessionId == id) {
        host_.currentSessionId.reset();
        if (!sessions_.isEmpty())
            if (const QString first = browserread::text(sessions_.first(), "id"); !first.isEmpty()) {
                host_.currentSessionId = first;
                requestHistory(first, nullptr);
            }
    }
    broadcastAttentionCleared(pendingInteractions_.take(id));
    // State kept per conversation goes with it, so that a deleted conversation cannot keep the
    // session busy or be replayed to a browser that attaches later.
    if (runs_.sessionRuns) {
        runs_.removeRunning(id);
        runs_.stopRequestedSessions.remove(id);
        runs_.promptEchoes.remove(id);
    } else if (runs_.owner == id) {
        runs_.owner.reset();
    }
    if (commitRuns_.sessionRuns) commitRuns_.runs.remove(id);
    createLedger_.removeResolved(id);
    historyRequesters_.remove(id);
    historyBroadcasts_.remove(id);
    // Has to follow the removals above, because the deleted conversation may have held the last
    // run.
    const bool wasRunning = std::exchange(host_.agentRunning, runs_.isBusy());
    host_.publishAgentBusy(wasRunning);
    link_.send(Json{{"type", "interaction.cleared"}, {"sessionId", id.toStdString()}});
    link_.send(Json{{"type", "session.deleted"}, {"sessionId", id.toStdString()}});
    sendSessionList();
    if (!host_.currentSessionId)
        link_.send(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}});
}

// The ledger decides among three cases. An id whose conversation exists gets a focus on it again,
// one still in flight gets nothing because handleSessionCreated will answer it, and an unknown one
// starts a creation.
void StudioConversations::requestNewConversation(const std::optional<QString>& requestId, const Socket& socket) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    const auto found = createLedger_.lookup(requestId);
    if (const auto* created = std::get_if<DevtoolsSessionCreateLedger::Created>(&found)) {
        Json focus{{"type", "session.focus"}, {"sessionId", created->sessionId.toStdString()}};
        if (requestId) focus["requestId"] = requestId->toStdString();
        if (socket) return link_.send(focus, socket);
        if (auto text = encoded(focus)) sendToSessionRunsBrowsers(*text);
        return;
    }
    if (std::holds_alternative<DevtoolsSessionCreateLedger::Pending>(found)) return;
    // The entry is made only once the request was handed over. A failed send leaves no trace, so
    // the same request id can be tried again.
    if (worktreeId && link_.sendToSidecar(Json{{"type", "session.create"}, {"worktreeId", worktreeId->toStdString()}}))
        createLedger_.inFlight.append(DevtoolsSessionCreateLedger::Widget{requestId});
}

// Returns a copy and leaves the interaction pending, so it can be shown again on later switches
// until it is answered or cleared.
std::optional<Json> StudioConversations::pendingInteraction(const QString& sessionId) const {
    if (pendingInteractions_.sessionRuns) {
        if (const auto found = pendingInteractions_.bySession.constFind(sessionId);
            found != pendingInteractions_.bySession.constEnd())
            return fromQt(*found);
        return std::nullopt;
    }
    if (pendingInteractions_.legacySlot && pendingInteractions_.legacySlot->first == sessionId)
        return fromQt(pendingInteractions_.legacySlot->second);
    return std::nullopt;
}

void StudioConversations::switchConversation(const QString& sessionId, const Socket& socket) {
    if (sessionId.isEmpty()) return;
    const std::optional<Json> pending = pendingInteraction(sessionId);
    if (link_.usesSessionRuns(socket)) {
        // Compared before the assignment below, after which the two would be equal every time.
        const bool changed = host_.currentSessionId != sessionId;
        host_.currentSessionId = sessionId;
        // Asked for even when the conversation was already current, since this browser may not
        // have its history yet. Browsers without session runs also receive the answer, because the
        // conversation is current by then.
        requestHistory(sessionId, socket);
        if (changed) {
            sendSessionList();
            if (pending) sendToLegacyBrowsers(encoded(*pending));
        }
        if (pending) {
            Json scoped = *pending;
            // The id is added to a copy for the browser that switched; the other kind of browser
            // was sent the interaction as it is stored.
            scoped["sessionId"] = sessionId.toStdString();
            link_.send(scoped, socket);
        }
        return;
    }
    // Browsers without session runs share one view, so choosing the conversation already shown
    // changes nothing. A real switch asks for the history on behalf of all browsers.
    if (host_.currentSessionId == sessionId) return;
    host_.currentSessionId = sessionId;
    requestHistory(sessionId, nullptr);
    sendSessionList();
    if (pending) sendToLegacyBrowsers(encoded(*pending));
}

// Takes the conversation of an agent event as current when there is none. The list is then
// requested so browsers learn of it, and handleSessionList keeps this choice because a current
// conversation is already set.
void StudioConversations::adoptConversationFromAgentEvent(const QString& sessionId) {
    if (host_.currentSessionId) return;
    host_.currentSessionId = sessionId;
    requestSessionList();
}

// Brings a newly attached browser up to date in the order a live one would have seen it: ready,
// list, busy flag, each run with its prompt, and last the questions still open.
void StudioConversations::replayRunsToBrowser(const Socket& socket) {
    if (!socket || !link_.worktreeId() || !link_.branch()) return;
    auto write = [&](const Json& message) {
        if (auto text = encoded(message)) (void)writeWebSocketTextFrame(*text, *socket);
    };
    handed_.sendReady(socket);
    // Before the sidecar's first answer the list is merely unknown, and sending it empty would
    // read as a session without conversations.
    if (sessionsLoaded_) sendSessionList(socket);
    write(Json{{"type", "worktree.busy"}, {"busy", host_.agentRunning}});
    for (const QString& id : runs_.runOrder) {
        write(Json{{"type", "agent.started"}, {"sessionId", id.toStdString()}});
        // With session runs each conversation has its own prompt, and an empty id has none to look
        // up. Otherwise the single stored prompt belongs to the one run.
        const std::optional<QString> echo =
            runs_.sessionRuns ? (id.isEmpty() ? std::nullopt : runs_.promptEcho(id)) : runs_.legacyPromptEcho;
        if (echo)
            write(Json{{"type", "chat.user_message"}, {"text", echo->toStdString()}, {"sessionId", id.toStdString()}});
    }
    for (const auto& [id, interaction] : pendingInteractions_.all()) {
        Json message = fromQt(interaction);
        message["sessionId"] = id.toStdString();
        write(message);
    }
}

}  // namespace plix
