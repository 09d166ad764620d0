// The sidecar's events of one worktree: each type to the part that registered it, the changes view's own; and the
// changes view's refresh.
#include "app/studio/session/DevtoolsSession.h"

#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/StudioPowerRefusal.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

}  // namespace

// A handler registered by a part takes the event first; the two diff types below are reached only
// when no part took them, and any other type ends here without effect.
void DevtoolsSession::handleSidecarEvent(const Json& event) {
    const QString type = browserread::text(event, "type");
    // The exact type is looked up before the prefixes, so with both "x." and "x.y" registered, an
    // "x.y" event goes to the handler of "x.y" alone.
    if (const auto run = sidecarRuns_.constFind(type); run != sidecarRuns_.constEnd()) return (*run)(event);
    for (auto run = sidecarRuns_.constBegin(); run != sidecarRuns_.constEnd(); ++run)
        if (studioTypeTakes(QStringView(run.key()), type)) return (*run)(event);
    // The changes view's answers.
    const auto member = [&](const char* key, const Json& otherwise) {
        // A field counts only when its JSON type equals that of the fallback: "files" missing,
        // null or a string gives the empty array. That keeps the get<std::string>() on "error"
        // from throwing, and value() is called on objects only.
        const Json value = event.is_object() ? event.value(key, Json(nullptr)) : Json(nullptr);
        return value.type() == otherwise.type() ? value : otherwise;
    };
    if (type == QLatin1String("diff.error")) {
        // A folder without a commit has no changes to read; the widget already says why.
        if (isNonGit) return;
        return sendJSON(Json{{"type", "changes.error"},
                             {"message", member("error", Json("The changes could not be read.")).get<std::string>()}});
    }
    if (type == QLatin1String("diff.result"))
        return sendChangesWithGitStatus(Json{{"type", "changes"},
                                             {"diff", browserread::text(event, "diff").toStdString()},
                                             {"files", member("files", Json::array())},
                                             {"stats", member("stats", Json::object())}});
}

// Sends the changes message at once when there is no repository, folder or host to ask, else after
// the git status has been read, with that status added.
void DevtoolsSession::sendChangesWithGitStatus(const Json& changes) {
    auto host = orchestrator.lock();
    const std::optional<QString> root = projectRoot();
    if (isNonGit || !root || !host) {
        // A reading still out carries an older changes message in its callback, which must not
        // follow the one sent here.
        gitStatusReader->cancel();
        return sendJSON(changes);
    }
    // Held weakly, so that a reading under way does not keep the session alive.
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    // The host's queue, held through the host: it may go while the reading runs.
    const std::shared_ptr<platform::dispatch::SerialQueue> queue(host, &host->queue());
    gitStatusReader->request(*root, queue, [weak, root = *root, changes](const StudioGitStatus& status) {
        auto self = weak.lock();
        // The workspace or site folder may have changed during the reading. The status and the
        // changes then belong to the old folder, and the whole message is dropped.
        if (!self || self->projectRoot() != root) return;
        Json message = changes;
        // Tests for presence, not for the number: zero commits ahead is still sent, while an
        // unknown count leaves the key out.
        if (status.commitsAhead) message["commitsAhead"] = *status.commitsAhead;
        message["hasRemote"] = status.hasRemote;
        self->sendJSON(message);
    });
}

std::optional<QString> DevtoolsSession::projectRoot() const {
    if (workspace) return workspace->path;
    return sitePath;
}

QString DevtoolsSession::defaultPreviewUrl() const { return previewBaseUrl.value_or(siteAddress(site)); }

bool DevtoolsSession::sendSessionFocus(const SessionId& sessionId) { return focusConversation(sessionId); }

// False means that no Studio page is subscribed. With a page but no conversation given there is
// nothing to switch, and the answer is still true.
bool DevtoolsSession::focusConversation(const SessionId& sessionId) {
    QList<Socket> studio;
    for (const Socket& socket : subscribers)
        if (studioBrowsers.contains(socket.get())) studio.append(socket);
    if (studio.isEmpty()) return false;
    if (!sessionId) return true;
    // The switch moves the one current conversation the session keeps, so a single page without
    // its own runs is enough to need it, and the loop stops after the first.
    for (const Socket& socket : studio)
        if (!helloSessionRuns.contains(socket.get()) || !conversations_.sessionRuns()) {
            conversations_.switchConversation(*sessionId);
            break;
        }
    // Pages that keep one run per conversation are told to focus it themselves. With one page of
    // each kind, a call does both: one switch above and one "session.focus" frame here. A failed
    // write does not change the result.
    if (conversations_.sessionRuns())
        if (const auto text = encoded(Json{{"type", "session.focus"}, {"sessionId", sessionId->toStdString()}}))
            for (const Socket& socket : studio)
                if (helloSessionRuns.contains(socket.get())) (void)writeWebSocketTextFrame(*text, *socket);
    return true;
}

// ---- the changes view ----

void DevtoolsSession::scheduleWorkspaceRefresh(std::chrono::milliseconds delay) {
    auto host = orchestrator.lock();
    if (!host) return;
    // Each call outdates the timers before it: after tickets 5 and 6, the timer of 5 finds
    // refreshTicket_ at 6 and does nothing. A burst of calls thus ends in one refresh, timed by
    // the last call's delay.
    const std::uint64_t ticket = ++refreshTicket_;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(delay, [weak, ticket] {
        auto self = weak.lock();
        if (self && ticket == self->refreshTicket_) self->refreshFilesAndDiff();
    });
}

void DevtoolsSession::refreshFilesAndDiff() {
    sendJSON(Json{{"type", "project.changed"}});
    sendProjectFiles();
    // The answer comes back through handleSidecarEvent as "diff.result" or "diff.error". Without a
    // worktree only the file list is refreshed.
    if (worktreeId) sendToSidecar(Json{{"type", "diff.get"}, {"worktreeId", worktreeId->toStdString()}});
}

}  // namespace plix
