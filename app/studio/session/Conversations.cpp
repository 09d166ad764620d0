// The conversations of the session's worktree: the sidecar's list with one current conversation, creations that a
// repeated widget request does not make twice, switches and deletions, the history in the widget's own format, and
// the live run state replayed to a widget that attaches while agents run.
#include "app/studio/session/DevtoolsSession.h"

#include <QJsonDocument>

#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

Json member(const Json& object, const char* key) {
    return object.is_object() ? object.value(key, Json(nullptr)) : Json(nullptr);
}

// The "metadata" member, also when the sidecar sent it as JSON text.
Json messageMetadata(const Json& message) {
    const Json metadata = member(message, "metadata");
    if (!metadata.is_string()) return metadata;
    return platform::json::parse(metadata.get<std::string>()).value_or(Json(nullptr));
}

Json historyEntry(const Json& message) {
    const QString role = browserread::text(message, "role");
    const QString content = browserread::text(message, "content");
    if (role == QLatin1String("user")) {
        const Json metadata = messageMetadata(message);
        if (browserread::flag(metadata, "systemPrompt"))
            if (auto label = browserread::nonEmptyString(metadata, "label"))
                return Json{{"kind", "system"}, {"text", label->toStdString()}};
        Json entry{{"kind", "user"}, {"text", stripContextBlocks(content).toStdString()}};
        // Waiting for the run before it: shown below that run's answer.
        if (browserread::flag(metadata, "queued")) entry["queued"] = true;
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
        const Json call = platform::json::parse(content.toStdString()).value_or(Json(nullptr));
        std::optional<QString> name = browserread::string(call, "tool");
        if (!name) name = browserread::string(messageMetadata(message), "tool");
        const Json input = member(call, "input");
        return Json{{"kind", "tool"},
                    {"name", name.value_or(QStringLiteral("tool")).toStdString()},
                    {"args", input.is_object() ? input : Json::object()}};
    }
    return nullptr;
}

Json fromQt(const QJsonObject& object) {
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
}

}  // namespace

Json conversationHistoryEntries(const Json& messages) {
    Json entries = Json::array();
    if (!messages.is_array()) return entries;
    for (const Json& message : messages)
        if (Json entry = historyEntry(message); !entry.is_null()) entries.push_back(std::move(entry));
    return entries;
}

Json DevtoolsSession::conversationSummary(const Json& record) const {
    const QString id = browserread::text(record, "id");
    const bool busy = runs.sessionRuns ? runs.runningSessionIds.contains(id) : runs.owner && *runs.owner == id;
    Json summary{{"id", id.toStdString()},
                 {"status", browserread::string(record, "status").value_or(QStringLiteral("idle")).toStdString()},
                 {"createdAt", browserread::string(record, "created_at").value_or(QString()).toStdString()},
                 {"busy", busy},
                 {"attention", pendingInteractions.hasPending(id)}};
    if (auto name = browserread::nonEmptyString(record, "name")) summary["name"] = name->toStdString();
    return summary;
}

void DevtoolsSession::sendSessionList(const Socket& socket) {
    Json list = Json::array();
    for (const Json& record : sessions) list.push_back(conversationSummary(record));
    sendJSON(Json{{"type", "session.list"},
                  {"sessions", list},
                  {"currentSessionId", currentSessionId ? Json(currentSessionId->toStdString()) : Json(nullptr)}},
             socket);
}

void DevtoolsSession::requestHistory(const QString& conversationId, const Socket& socket) {
    if (!worktreeId) return;
    if (socket)
        historyRequesters[conversationId].insert(socket.get());
    else
        historyBroadcasts.insert(conversationId);
    sendToSidecar(Json{{"type", "messages.list"},
                       {"worktreeId", worktreeId->toStdString()},
                       {"sessionId", conversationId.toStdString()}});
}

void DevtoolsSession::handleMessagesList(const Json& event, const SessionId& sessionId) {
    const SessionId id = sessionId ? sessionId : currentSessionId;
    const Json messages = member(event, "messages");
    if (!id) return replayHistoryWithoutConversation(messages);
    const QSet<Identity> requesters = historyRequesters.take(*id);
    const bool broadcast = historyBroadcasts.remove(*id);
    const bool isCurrent = currentSessionId && *currentSessionId == *id;
    replayHistory(messages, *id, isCurrent, broadcast, requesters);
}

void DevtoolsSession::replayHistory(const Json& messages, const QString& sessionId, bool isCurrent, bool broadcast,
                                    const QSet<Identity>& requesters) {
    if (!messages.is_array()) return;
    const auto text = encoded(Json{{"type", "history.replay"},
                                   {"messages", conversationHistoryEntries(messages)},
                                   {"sessionId", sessionId.toStdString()}});
    if (!text) return;
    fanOut([&](const Socket& socket) {
        const bool wanted = browserUsesSessionRuns(socket) ? broadcast || requesters.contains(socket.get()) : isCurrent;
        return wanted ? QStringList{*text} : QStringList{};
    });
}

void DevtoolsSession::replayHistoryWithoutConversation(const Json& messages) {
    if (!messages.is_array()) return;
    sendToLegacyBrowsers(encoded(
        Json{{"type", "history.replay"}, {"messages", conversationHistoryEntries(messages)}, {"sessionId", nullptr}}));
}

void DevtoolsSession::handleSessionList(const Json& list) {
    sessions.clear();
    if (list.is_array())
        for (const Json& record : list)
            if (record.is_object()) sessions.append(record);
    sessionsLoaded = true;
    if (!currentSessionId && !sessions.isEmpty())
        if (const QString first = browserread::text(sessions.first(), "id"); !first.isEmpty()) {
            currentSessionId = first;
            requestHistory(first, nullptr);
        }
    sendSessionList();
    if (!currentSessionId)
        sendJSON(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}});
}

void DevtoolsSession::handleSessionCreated(const Json& record) {
    const QString id = browserread::text(record, "id");
    if (id.isEmpty()) return;
    sessions.prepend(record);
    const auto origin = createLedger.resolveNext(id);
    currentSessionId = id;
    sendSessionList();
    sendJSON(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", id.toStdString()}});
    if (origin) {
        Json focus{{"type", "session.focus"}, {"sessionId", id.toStdString()}};
        const auto* widget = std::get_if<DevtoolsSessionCreateLedger::Widget>(&*origin);
        if (widget && widget->requestId) focus["requestId"] = widget->requestId->toStdString();
        if (!widget || widget->requestId)
            if (auto text = encoded(focus)) sendToSessionRunsBrowsers(*text);
    }
    flushPendingPrompts();
}

void DevtoolsSession::handleSessionDeleted(const QString& id) {
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [&](const Json& record) { return browserread::text(record, "id") == id; }),
                   sessions.end());
    if (currentSessionId == id) {
        currentSessionId.reset();
        if (!sessions.isEmpty())
            if (const QString first = browserread::text(sessions.first(), "id"); !first.isEmpty()) {
                currentSessionId = first;
                requestHistory(first, nullptr);
            }
    }
    broadcastAttentionCleared(pendingInteractions.take(id));
    if (runs.sessionRuns) {
        runs.removeRunning(id);
        runs.stopRequestedSessions.remove(id);
        runs.promptEchoes.remove(id);
    } else if (runs.owner == id) {
        runs.owner.reset();
    }
    if (commitRuns.sessionRuns) commitRuns.runs.remove(id);
    createLedger.removeResolved(id);
    historyRequesters.remove(id);
    historyBroadcasts.remove(id);
    const bool wasRunning = std::exchange(agentRunning, runs.isBusy());
    publishAgentBusy(wasRunning);
    sendJSON(Json{{"type", "interaction.cleared"}, {"sessionId", id.toStdString()}});
    sendJSON(Json{{"type", "session.deleted"}, {"sessionId", id.toStdString()}});
    sendSessionList();
    if (!currentSessionId)
        sendJSON(Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}});
}

void DevtoolsSession::requestNewConversation(const std::optional<QString>& requestId, const Socket& socket) {
    const auto found = createLedger.lookup(requestId);
    if (const auto* created = std::get_if<DevtoolsSessionCreateLedger::Created>(&found)) {
        Json focus{{"type", "session.focus"}, {"sessionId", created->sessionId.toStdString()}};
        if (requestId) focus["requestId"] = requestId->toStdString();
        if (socket) return sendJSON(focus, socket);
        if (auto text = encoded(focus)) sendToSessionRunsBrowsers(*text);
        return;
    }
    if (std::holds_alternative<DevtoolsSessionCreateLedger::Pending>(found)) return;
    if (worktreeId && sendToSidecar(Json{{"type", "session.create"}, {"worktreeId", worktreeId->toStdString()}}))
        createLedger.inFlight.append(DevtoolsSessionCreateLedger::Widget{requestId});
}

std::optional<Json> DevtoolsSession::pendingInteraction(const QString& sessionId) const {
    if (pendingInteractions.sessionRuns) {
        if (const auto found = pendingInteractions.bySession.constFind(sessionId);
            found != pendingInteractions.bySession.constEnd())
            return fromQt(*found);
        return std::nullopt;
    }
    if (pendingInteractions.legacySlot && pendingInteractions.legacySlot->first == sessionId)
        return fromQt(pendingInteractions.legacySlot->second);
    return std::nullopt;
}

void DevtoolsSession::switchConversation(const QString& sessionId, const Socket& socket) {
    if (sessionId.isEmpty()) return;
    const std::optional<Json> pending = pendingInteraction(sessionId);
    if (browserUsesSessionRuns(socket)) {
        const bool changed = currentSessionId != sessionId;
        currentSessionId = sessionId;
        requestHistory(sessionId, socket);
        if (changed) {
            sendSessionList();
            if (pending) sendToLegacyBrowsers(encoded(*pending));
        }
        if (pending) {
            Json scoped = *pending;
            scoped["sessionId"] = sessionId.toStdString();
            sendJSON(scoped, socket);
        }
        return;
    }
    if (currentSessionId == sessionId) return;
    currentSessionId = sessionId;
    requestHistory(sessionId, nullptr);
    sendSessionList();
    if (pending) sendToLegacyBrowsers(encoded(*pending));
}

void DevtoolsSession::adoptConversationFromAgentEvent(const QString& sessionId) {
    if (currentSessionId) return;
    currentSessionId = sessionId;
    requestSessionList();
}

std::optional<QString> DevtoolsSession::sessionAttentionMessage(const QString& sessionId) const {
    return encoded(Json{{"type", "session.attention"}, {"sessionId", sessionId.toStdString()}});
}

void DevtoolsSession::replayRunsToBrowser(const Socket& socket) {
    if (!socket || !worktreeId || !branch) return;
    auto write = [&](const Json& message) {
        if (auto text = encoded(message)) (void)writeWebSocketTextFrame(*text, *socket);
    };
    sendSessionReady(socket);
    if (sessionsLoaded) sendSessionList(socket);
    write(Json{{"type", "worktree.busy"}, {"busy", agentRunning}});
    for (const QString& id : runs.runOrder) {
        write(Json{{"type", "agent.started"}, {"sessionId", id.toStdString()}});
        const std::optional<QString> echo =
            runs.sessionRuns ? (id.isEmpty() ? std::nullopt : runs.promptEcho(id)) : runs.legacyPromptEcho;
        if (echo)
            write(Json{{"type", "chat.user_message"}, {"text", echo->toStdString()}, {"sessionId", id.toStdString()}});
    }
    for (const auto& [id, interaction] : pendingInteractions.all()) {
        Json message = fromQt(interaction);
        message["sessionId"] = id.toStdString();
        write(message);
    }
}

}  // namespace plix
