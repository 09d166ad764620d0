/*
 * Carries a part's calls to the DevtoolsSession behind its link and brings background work back to
 * the host's queue. Most methods forward directly to session_. The orchestrator is held weakly, so
 * whatever needs it locks it first and falls back or does nothing once it is gone. Deferred work
 * holds the session weakly too and is dropped if the session ends before its turn. That check
 * relies on weak_from_this(), so a shared_ptr must own the session before any work is handed over.
 */
#include "app/studio/session/SessionPart.h"

#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

// There is no default case, so a compiler that checks switches can point out an enumerator without
// a name. A value outside the enumeration gives a null string.
QString studioPartName(StudioPart part) {
    switch (part) {
    case StudioPart::session: return QStringLiteral("session");
    case StudioPart::conversations: return QStringLiteral("conversations");
    case StudioPart::workspaces: return QStringLiteral("workspaces");
    case StudioPart::terminals: return QStringLiteral("terminals");
    case StudioPart::devStack: return QStringLiteral("dev stack");
    case StudioPart::cloudShip: return QStringLiteral("cloud shipping");
    case StudioPart::sharing: return QStringLiteral("sharing");
    case StudioPart::dumps: return QStringLiteral("dumps");
    case StudioPart::editor: return QStringLiteral("editor");
    case StudioPart::phpShell: return QStringLiteral("PHP shell");
    }
    return {};
}

void SessionLink::send(const Json& message, const Socket& only) const { session_.sendJSON(message, only); }

void SessionLink::sendText(const QString& text, const Socket& only) const { session_.sendToBrowsers(text, only); }

void SessionLink::fanOut(const std::function<QStringList(const Socket&)>& chooser, const Socket& target) const {
    session_.fanOut(chooser, target);
}

void SessionLink::sendForConversation(const Json& message, const std::optional<QString>& sessionId) const {
    session_.conversations().sendSessionScoped(message, sessionId, true);
}

bool SessionLink::usesSessionRuns(const Socket& socket) const { return session_.browserUsesSessionRuns(socket); }

bool SessionLink::hasPages() const { return !session_.subscribers.isEmpty(); }

bool SessionLink::sendToSidecar(const Json& message) const { return session_.sendToSidecarIfThere(message); }

bool SessionLink::hasHost() const { return !session_.orchestrator.expired(); }

// The host's clock comes first, so times taken here compare with the host's own; the steady clock
// only stands in once the host is gone.
std::chrono::steady_clock::time_point SessionLink::now() const {
    auto host = session_.orchestrator.lock();
    return host ? host->now() : std::chrono::steady_clock::now();
}

// The pointer does not keep the host alive: the lock taken here ends with the call. Use it at once
// and do not store it.
platform::dispatch::SerialQueue* SessionLink::queue() const {
    auto host = session_.orchestrator.lock();
    return host ? &host->queue() : nullptr;
}

// This and the other getters that return references show the session's own fields. Copy the value
// before handing it to work that runs later or on another thread.
const QString& SessionLink::site() const { return session_.site; }

const std::optional<QString>& SessionLink::sitePath() const { return session_.sitePath; }

const std::optional<QString>& SessionLink::worktreeId() const { return session_.worktreeId; }

const std::optional<QString>& SessionLink::branch() const { return session_.branch; }

const std::optional<QString>& SessionLink::repoId() const { return session_.repoId; }

bool SessionLink::isNonGit() const { return session_.isNonGit; }

std::optional<QString> SessionLink::projectRoot() const { return session_.projectRoot(); }

QString SessionLink::previewUrl() const { return session_.defaultPreviewUrl(); }

void SessionLink::resolveWorktree() const { session_.resolveRepository(); }

void SessionLink::resolveSitePath() const { session_.resolveSitePath(); }

// Handled like a message from a page, but with a null socket, as no page sent it.
void SessionLink::dispatch(const Json& message) const { session_.handleBrowserMessage(message, nullptr); }

namespace {

// The work on the host's queue, run only while the session lives.
void queueWhileAlive(const std::weak_ptr<DevtoolsOrchestrator>& host, const std::weak_ptr<DevtoolsSession>& session,
                     std::function<void()> work) {
    // The host is checked now, the session when the work's turn comes. The locked pointer is held
    // while the work runs, so the session cannot be destroyed in the middle of it.
    auto orchestrator = host.lock();
    if (!orchestrator) return;
    orchestrator->queue().async([session, work = std::move(work)] {
        if (auto alive = session.lock()) work();
    });
}

}  // namespace

// The returned function may be called more than once, as each call queues its own copy of the
// work.
std::function<void()> SessionLink::onQueue(std::function<void()> work) const {
    return [host = session_.orchestrator, weak = session_.weak_from_this(), work = std::move(work)] {
        queueWhileAlive(host, weak, work);
    };
}

// Unlike onQueue, the work is not fixed here but passed with each call.
std::function<void(std::function<void()>)> SessionLink::toQueue() const {
    return [host = session_.orchestrator, weak = session_.weak_from_this()](std::function<void()> work) {
        queueWhileAlive(host, weak, std::move(work));
    };
}

void SessionLink::post(std::function<void()> work) const {
    queueWhileAlive(session_.orchestrator, session_.weak_from_this(), std::move(work));
}

void SessionLink::after(std::chrono::milliseconds delay, std::function<void()> work) const {
    auto host = session_.orchestrator.lock();
    if (!host) return;
    // The session is looked up when the delay has passed, so a waiting timer does not prolong its
    // life.
    host->runAfter(delay, [weak = session_.weak_from_this(), work = std::move(work)] {
        if (auto alive = weak.lock()) work();
    });
}

// The outer work runs on the shared pool even if the session has ended meanwhile, so it must use
// only what it captured by value. Session state belongs in the function it returns, which runs on
// the queue while the session lives. That function must not be empty, since calling an empty
// std::function throws.
void SessionLink::offQueue(std::function<std::function<void()>()> work) const {
    platform::dispatch::globalAsync([work = std::move(work), host = session_.orchestrator,
                                     weak = session_.weak_from_this()] { queueWhileAlive(host, weak, work()); });
}

}  // namespace plix
