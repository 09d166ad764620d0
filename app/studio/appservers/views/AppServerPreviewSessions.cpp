/*
 * Answers whether a site's app server is running, and since when, by copying the state of a
 * session the manager already has. Each call takes a strong hold on the manager, finds the session
 * on the manager's queue, then reads its snapshot on the calling thread. A manager that is gone, a
 * wait past two seconds and a site without a session all give the same empty answer.
 */
#include "app/studio/appservers/views/AppServerPreviewSessions.h"

#include "app/studio/appservers/AppServerManager.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

AppServerSessions::State previewState(DevProcessSession::State state) {
    switch (state) {
    case DevProcessSession::State::starting: return AppServerSessions::State::starting;
    case DevProcessSession::State::running: return AppServerSessions::State::running;
    case DevProcessSession::State::failed: return AppServerSessions::State::failed;
    case DevProcessSession::State::stopped: break;
    }
    return AppServerSessions::State::stopped;
}

}  // namespace

std::optional<AppServerSessions::Session> AppServerPreviewSessions::session(const QString& siteName) const {
    const auto manager = manager_.lock();
    if (!manager) return std::nullopt;
    // Shared with the queued work, which may still run after a wait that gave up.
    auto found = std::make_shared<std::shared_ptr<DevProcessSession>>();
    if (!manager->queue().syncFor([manager, found, siteName] { *found = manager->existingSession(siteName); },
                                  std::chrono::seconds(2)))
        return std::nullopt;
    if (!*found) return std::nullopt;
    const DevProcessSession::Snapshot snapshot = (*found)->snapshot();
    Session session;
    session.state = previewState(snapshot.state);
    if (snapshot.readyAt) {
        // The cast drops any fraction of a millisecond, so 1234.9 ms after the epoch becomes 1234.
        session.readyAt = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.readyAt->time_since_epoch()).count());
    }
    return session;
}

void AppServerPreviewSessions::registerShared() {
    AppServerSessions::setShared(
        std::make_shared<AppServerPreviewSessions>(AppServerManager::shared().shared_from_this()));
}

}  // namespace plix
