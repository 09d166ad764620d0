// The widget's terminals, run by the sidecar in pseudo-terminals of the session's worktree, and the way back of
// their output: the dev stack, the runner tails, the deploy steps and the widget's terminal view.
#include "app/studio/session/DevtoolsSession.h"

#include <QTextBoundaryFinder>

#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// A number's integer value, a boolean as 0 or 1; anything else none.
std::optional<qint64> spawnInteger(const Json& message, const char* key) {
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find(key);
    if (found == message.end()) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
    if (found->is_number()) return qint64(found->get<double>());
    return std::nullopt;
}

// As above, and a decimal string too; 0 for anything else.
qint64 lenientInteger(const Json& message, const char* key) {
    if (auto value = spawnInteger(message, key)) return *value;
    if (auto text = browserread::string(message, key)) return text->trimmed().toLongLong();
    return 0;
}

const QString eraseDisplay = QStringLiteral("\x1b[2J"), eraseScrollback = QStringLiteral("\x1b[3J");

}  // namespace

std::optional<QString> textFromScreenClear(QString& carry, const QString& chunk) {
    // The sequence may arrive split over two chunks: the end of the last one is searched too.
    const QString searched = carry + chunk;
    qsizetype start = searched.indexOf(eraseDisplay);
    if (start < 0) start = searched.indexOf(eraseScrollback);
    carry.clear();
    if (start >= 0) return searched.mid(start);
    for (qsizetype length = std::min<qsizetype>(3, searched.size()); length > 0; --length) {
        const QStringView tail = QStringView(searched).right(length);
        if (eraseDisplay.startsWith(tail) || eraseScrollback.startsWith(tail)) {
            carry = tail.toString();
            break;
        }
    }
    return std::nullopt;
}

// ---- tails ----

void OutputTail::append(QStringView chunk) {
    text_.append(chunk);
    if (text_.size() > 2 * limit) text_ = text();
}

QString OutputTail::text() const {
    // Fewer code units than the limit cannot hold more characters than it.
    if (text_.size() <= limit) return text_;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.toEnd();
    for (qsizetype kept = 0; kept < limit; ++kept)
        if (finder.toPreviousBoundary() <= 0) return text_;
    return text_.mid(finder.position());
}

// ---- output ----

void DevtoolsSession::routeTerminalData(const Json& event) {
    QString chunk = browserread::text(event, "data");
    const std::optional<QString> id = browserread::string(event, "terminalId");
    // A terminal a part owns: its output reaches the part first, the terminal view only what the part passes on.
    if (const auto owner = id ? terminalOwners_.constFind(*id) : terminalOwners_.constEnd();
        owner != terminalOwners_.constEnd() && owner->data) {
        const std::optional<QString> shown = owner->data(chunk);
        if (!shown) return;
        chunk = *shown;
    }
    Json message{{"type", "term.data"}, {"data", chunk.toStdString()}};
    if (id) message["terminalId"] = id->toStdString();
    sendJSON(message);
}

void DevtoolsSession::handleTerminalExited(const Json& event) {
    const std::optional<QString> id = browserread::string(event, "terminalId");
    const auto owner = id ? terminalOwners_.constFind(*id) : terminalOwners_.constEnd();
    const bool owned = owner != terminalOwners_.constEnd();
    if (owned && owner->staleExit && owner->staleExit()) return;
    const qint64 exitCode = lenientInteger(event, "exitCode");
    Json message{{"type", "term.exited"}, {"exitCode", exitCode}};
    if (id) message["terminalId"] = id->toStdString();
    sendJSON(message);
    if (owned && owner->exited) owner->exited(exitCode);
}

// ---- the widget's requests ----

Json DevtoolsSession::terminalSpawnRequest(const std::optional<QString>& terminalId,
                                           const std::optional<QString>& agent,
                                           const std::optional<TerminalSize>& size) const {
    Json request{{"type", "terminal.spawn"},
                 {"worktreeId", worktreeId.value_or(QString()).toStdString()},
                 {"forceReplay", true}};
    if (terminalId) request["terminalId"] = terminalId->toStdString();
    if (agent) {
        request["agent"] = agent->toStdString();
        request["previewUrl"] = defaultPreviewUrl().toStdString();
    }
    if (size) {
        request["cols"] = size->cols;
        request["rows"] = size->rows;
    }
    return request;
}

void DevtoolsSession::sendTerminalRequest(Json request, const std::optional<QString>& terminalId) {
    request["worktreeId"] = worktreeId.value_or(QString()).toStdString();
    if (terminalId) request["terminalId"] = terminalId->toStdString();
    sendToSidecar(request);
}

void DevtoolsSession::spawnTerminal(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    const std::optional<QString> agent = browserread::string(message, "agent");
    if (!worktreeId) {
        if (id) {
            const bool known = std::any_of(pendingNamedTerminalSpawns.cbegin(), pendingNamedTerminalSpawns.cend(),
                                           [&](const auto& entry) { return entry.first == *id; });
            if (!known) pendingNamedTerminalSpawns.append({*id, std::nullopt});
            if (agent) pendingNamedTerminalAgents.insert(*id, *agent);
        } else {
            pendingTerminalSpawn = true;
        }
        resolveRepository();
        return;
    }
    if (const auto owner = id ? terminalOwners_.constFind(*id) : terminalOwners_.constEnd();
        owner != terminalOwners_.constEnd() && owner->respawned)
        owner->respawned();
    std::optional<TerminalSize> size;
    if (auto cols = spawnInteger(message, "cols"))
        if (auto rows = spawnInteger(message, "rows")) size = TerminalSize{*cols, *rows};
    sendToSidecar(terminalSpawnRequest(id, agent, size));
}

void DevtoolsSession::writeTerminal(const Json& message) {
    // Typing before the worktree is known has nowhere to go.
    if (!worktreeId) return;
    sendTerminalRequest(Json{{"type", "terminal.write"}, {"data", browserread::text(message, "data").toStdString()}},
                        browserread::string(message, "terminalId"));
}

void DevtoolsSession::resizeTerminal(const Json& message) {
    const TerminalSize size{lenientInteger(message, "cols"), lenientInteger(message, "rows")};
    const std::optional<QString> id = browserread::string(message, "terminalId");
    if (!worktreeId) {
        if (!id)
            pendingTerminalSize = size;
        else
            for (auto& entry : pendingNamedTerminalSpawns)
                if (entry.first == *id) entry.second = size;
        return;
    }
    sendTerminalRequest(Json{{"type", "terminal.resize"}, {"cols", size.cols}, {"rows", size.rows}}, id);
}

void DevtoolsSession::forgetPendingTerminal(const std::optional<QString>& id) {
    if (id) {
        pendingNamedTerminalSpawns.removeIf([&](const auto& entry) { return entry.first == *id; });
        pendingNamedTerminalAgents.remove(*id);
    } else {
        pendingTerminalSpawn = false;
        pendingTerminalSize.reset();
    }
}

void DevtoolsSession::detachTerminal(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    // The runners the session itself keeps going are not the widget's to let go of.
    if (const auto owner = id ? terminalOwners_.constFind(*id) : terminalOwners_.constEnd();
        owner != terminalOwners_.constEnd() && owner->keptRunning && owner->keptRunning())
        return;
    if (!worktreeId) return forgetPendingTerminal(id);
    sendTerminalRequest(Json{{"type", "terminal.detach"}}, id);
}

void DevtoolsSession::killTerminal(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    // Killing the main terminal before it exists cancels it, as a detach does.
    if (!worktreeId) return forgetPendingTerminal(id);
    sendTerminalRequest(Json{{"type", "terminal.kill"}}, id);
}

void DevtoolsSession::replayPendingTerminals() {
    if (!worktreeId) return;
    if (std::exchange(pendingTerminalSpawn, false))
        sendToSidecar(terminalSpawnRequest(std::nullopt, std::nullopt, std::nullopt));
    if (const auto size = std::exchange(pendingTerminalSize, std::nullopt))
        sendTerminalRequest(Json{{"type", "terminal.resize"}, {"cols", size->cols}, {"rows", size->rows}},
                            std::nullopt);
    const auto spawns = std::exchange(pendingNamedTerminalSpawns, {});
    const auto agents = std::exchange(pendingNamedTerminalAgents, {});
    for (const auto& [id, size] : spawns) {
        if (const auto owner = terminalOwners_.constFind(id); owner != terminalOwners_.constEnd() && owner->respawned)
            owner->respawned();
        const auto agent = agents.constFind(id);
        sendToSidecar(terminalSpawnRequest(id, agent == agents.cend() ? std::nullopt : std::optional(*agent), size));
        if (size)
            sendTerminalRequest(Json{{"type", "terminal.resize"}, {"cols", size->cols}, {"rows", size->rows}}, id);
    }
}

}  // namespace plix
