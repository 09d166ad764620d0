// The widget's terminals and the way back of their output; the tails and the screen-clear search the parts that
// own a terminal read it with.
#include "app/studio/session/StudioTerminals.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QTextBoundaryFinder>

#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = platform::http::WebSocketPtr;

// A number's integer value, a boolean as 0 or 1; anything else none.
std::optional<qint64> spawnInteger(const Json& message, const char* key) {
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find(key);
    if (found == message.end()) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
    // A fraction is cut toward zero, so 80.9 gives 80.
    if (found->is_number()) return qint64(found->get<double>());
    return std::nullopt;
}

// As above, and a decimal string too; 0 for anything else.
qint64 lenientInteger(const Json& message, const char* key) {
    if (auto value = spawnInteger(message, key)) return *value;
    // Text that is no whole number reads as 0: " 120 " gives 120, "12.5" gives 0.
    if (auto text = browserread::string(message, key)) return text->trimmed().toLongLong();
    return 0;
}

// Both sequences are four code units long, so at most three units of one can hang at a chunk's
// end; textFromScreenClear relies on that length.
const QString eraseDisplay = QStringLiteral("\x1b[2J"), eraseScrollback = QStringLiteral("\x1b[3J");

}  // namespace

// Gives the text from the screen clear on, the sequence included, or none when no clear is
// complete yet. The caller keeps one carry per output stream and hands it back with the next
// chunk.
std::optional<QString> textFromScreenClear(QString& carry, const QString& chunk) {
    // The sequence may arrive split over two chunks: the end of the last one is searched too.
    const QString searched = carry + chunk;
    // The display clear wins even when a scrollback clear stands before it; the scrollback clear
    // counts only when there is no display clear at all.
    qsizetype start = searched.indexOf(eraseDisplay);
    if (start < 0) start = searched.indexOf(eraseScrollback);
    carry.clear();
    if (start >= 0) return searched.mid(start);
    // Keeps an unfinished sequence for the next call. A chunk ending in ESC and "[" leaves those
    // two units in carry; when "2Jok" follows, the joined text holds the whole clear and is
    // returned from ESC on.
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
    // Cutting only past twice the limit spares most appends the walk over the characters. Between
    // cuts text_ may therefore hold more than the limit, and readers must go through text().
    if (text_.size() > 2 * limit) text_ = text();
}

QString OutputTail::text() const {
    // Fewer code units than the limit cannot hold more characters than it.
    if (text_.size() <= limit) return text_;
    // Counts whole graphemes back from the end, so the cut never splits a surrogate pair or parts
    // a combining mark from its letter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.toEnd();
    // With a limit of 3 and "abcde" the walk goes over 4 and 3 to position 2 and leaves "cde".
    // Reaching the start first means that there is nothing to cut.
    for (qsizetype kept = 0; kept < limit; ++kept)
        if (finder.toPreviousBoundary() <= 0) return text_;
    return text_.mid(finder.position());
}

// ---- output ----

void StudioTerminals::addRows(PartRows& rows) {
    // The handlers keep a plain pointer to this object, so it must outlive the rows and stay at
    // its address.
    rows.browser("term.spawn", [this](const Json& message, const Socket&) { spawn(message); });
    rows.browser("term.write", [this](const Json& message, const Socket&) { write(message); });
    rows.browser("term.resize", [this](const Json& message, const Socket&) { resize(message); });
    rows.browser("term.detach", [this](const Json& message, const Socket&) { detach(message); });
    rows.browser("term.kill", [this](const Json& message, const Socket&) { kill(message); });
    rows.sidecar("terminal.data", [this](const Json& event) { routeData(event); });
    rows.sidecar("terminal.exited", [this](const Json& event) { handleExited(event); });
}

// Null for a message without a terminal id, which means the main terminal, and for an id no part
// registered. Callers also test each hook before calling it, since a part may leave hooks unset.
const TerminalOwner* StudioTerminals::owner(const std::optional<QString>& terminalId) const {
    return terminalId ? ownerOf_(*terminalId) : nullptr;
}

void StudioTerminals::routeData(const Json& event) {
    QString chunk = browserread::text(event, "data");
    const std::optional<QString> id = browserread::string(event, "terminalId");
    // A terminal a part owns: its output reaches the part first, the terminal view only what the part passes on.
    if (const TerminalOwner* part = owner(id); part && part->data) {
        // None holds the chunk back from the pages altogether; any text returned takes the chunk's
        // place.
        const std::optional<QString> shown = part->data(chunk);
        if (!shown) return;
        chunk = *shown;
    }
    Json message{{"type", "term.data"}, {"data", chunk.toStdString()}};
    if (id) message["terminalId"] = id->toStdString();
    link_.send(message);
}

void StudioTerminals::handleExited(const Json& event) {
    const std::optional<QString> id = browserread::string(event, "terminalId");
    const TerminalOwner* part = owner(id);
    // An exit the part calls stale ends here: neither the pages nor the part's exited hook hear of
    // it.
    if (part && part->staleExit && part->staleExit()) return;
    const qint64 exitCode = lenientInteger(event, "exitCode");
    Json message{{"type", "term.exited"}, {"exitCode", exitCode}};
    if (id) message["terminalId"] = id->toStdString();
    link_.send(message);
    // Comes after the pages' message, so what the part sends from its hook follows "term.exited".
    if (part && part->exited) part->exited(exitCode);
}

// ---- the widget's requests ----

Json StudioTerminals::spawnRequest(const std::optional<QString>& terminalId, const std::optional<QString>& agent,
                                   const std::optional<Size>& size) const {
    // The empty worktree id is only a fallback: the callers have checked that the worktree is
    // known.
    Json request{{"type", "terminal.spawn"},
                 {"worktreeId", link_.worktreeId().value_or(QString()).toStdString()},
                 {"forceReplay", true}};
    if (terminalId) request["terminalId"] = terminalId->toStdString();
    if (agent) {
        request["agent"] = agent->toStdString();
        request["previewUrl"] = link_.previewUrl().toStdString();
    }
    if (size) {
        request["cols"] = size->cols;
        request["rows"] = size->rows;
    }
    return request;
}

void StudioTerminals::sendRequest(Json request, const std::optional<QString>& terminalId) {
    request["worktreeId"] = link_.worktreeId().value_or(QString()).toStdString();
    if (terminalId) request["terminalId"] = terminalId->toStdString();
    link_.sendToSidecar(request);
}

void StudioTerminals::respawn(const QString& terminalId, const std::optional<QString>& agent,
                              const std::optional<Size>& size) {
    // The owner is told before the request goes out, so it cannot throw away output of the new run
    // along with the old.
    if (const TerminalOwner* part = owner(terminalId); part && part->respawned) part->respawned();
    link_.sendToSidecar(spawnRequest(terminalId, agent, size));
}

void StudioTerminals::spawn(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    const std::optional<QString> agent = browserread::string(message, "agent");
    if (!link_.worktreeId()) {
        if (id) {
            const bool known = std::any_of(pendingNamedSpawns_.cbegin(), pendingNamedSpawns_.cend(),
                                           [&](const auto& entry) { return entry.first == *id; });
            // Asking again for a waiting terminal keeps its place in the order and its size, while
            // an agent named later replaces the earlier one.
            if (!known) pendingNamedSpawns_.append({*id, std::nullopt});
            if (agent) pendingNamedAgents_.insert(*id, *agent);
        } else {
            pendingSpawn_ = true;
        }
        link_.resolveWorktree();
        return;
    }
    // A size counts only when both numbers are there; one alone is left out of the request.
    std::optional<Size> size;
    if (auto cols = spawnInteger(message, "cols"))
        if (auto rows = spawnInteger(message, "rows")) size = Size{*cols, *rows};
    // Named terminals go through respawn so that an owning part is told; the main terminal has no
    // owner to tell.
    if (id) return respawn(*id, agent, size);
    link_.sendToSidecar(spawnRequest(id, agent, size));
}

void StudioTerminals::write(const Json& message) {
    // Typing before the worktree is known has nowhere to go.
    if (!link_.worktreeId()) return;
    sendRequest(Json{{"type", "terminal.write"}, {"data", browserread::text(message, "data").toStdString()}},
                browserread::string(message, "terminalId"));
}

void StudioTerminals::resize(const Json& message) {
    const Size size{lenientInteger(message, "cols"), lenientInteger(message, "rows")};
    const std::optional<QString> id = browserread::string(message, "terminalId");
    if (!link_.worktreeId()) {
        // Before the worktree is known the last size wins. A size for a named terminal that is not
        // waiting is dropped, since no spawn would use it.
        if (!id)
            pendingSize_ = size;
        else
            for (auto& entry : pendingNamedSpawns_)
                if (entry.first == *id) entry.second = size;
        return;
    }
    sendRequest(Json{{"type", "terminal.resize"}, {"cols", size.cols}, {"rows", size.rows}}, id);
}

void StudioTerminals::forgetPending(const std::optional<QString>& id) {
    if (id) {
        pendingNamedSpawns_.removeIf([&](const auto& entry) { return entry.first == *id; });
        pendingNamedAgents_.remove(*id);
    } else {
        // The size goes with the spawn; left behind, it would keep mainTerminalWaits true and
        // later resize a terminal that was never opened.
        pendingSpawn_ = false;
        pendingSize_.reset();
    }
}

void StudioTerminals::detach(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    // The runners the parts keep going are not the widget's to let go of.
    if (const TerminalOwner* part = owner(id); part && part->keptRunning && part->keptRunning()) return;
    if (!link_.worktreeId()) return forgetPending(id);
    sendRequest(Json{{"type", "terminal.detach"}}, id);
}

// Unlike a detach, a kill does not ask keptRunning, so it also reaches the runners a part keeps
// going.
void StudioTerminals::kill(const Json& message) {
    const std::optional<QString> id = browserread::string(message, "terminalId");
    // Killing the main terminal before it exists cancels it, as a detach does.
    if (!link_.worktreeId()) return forgetPending(id);
    sendRequest(Json{{"type", "terminal.kill"}}, id);
}

void StudioTerminals::replayPending() {
    // Checked before anything is taken out, so an early call loses no waiting request.
    if (!link_.worktreeId()) return;
    // Each waiting field is emptied before its requests are sent, so a second call sends nothing
    // twice. The spawn goes before the resize, which needs a terminal to act on.
    if (std::exchange(pendingSpawn_, false))
        link_.sendToSidecar(spawnRequest(std::nullopt, std::nullopt, std::nullopt));
    if (const auto size = std::exchange(pendingSize_, std::nullopt))
        sendRequest(Json{{"type", "terminal.resize"}, {"cols", size->cols}, {"rows", size->rows}}, std::nullopt);
    const auto spawns = std::exchange(pendingNamedSpawns_, {});
    const auto agents = std::exchange(pendingNamedAgents_, {});
    for (const auto& [id, size] : spawns) {
        const auto agent = agents.constFind(id);
        respawn(id, agent == agents.cend() ? std::nullopt : std::optional(*agent), size);
        // A terminal "a" resized to 120 by 40 while waiting gets a spawn with cols 120 and rows
        // 40, then a resize with the same numbers.
        if (size) sendRequest(Json{{"type", "terminal.resize"}, {"cols", size->cols}, {"rows", size->rows}}, id);
    }
}

}  // namespace plix
