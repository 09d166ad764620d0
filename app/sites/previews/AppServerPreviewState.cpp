/*
 * Decides from the current app-server session whether a site may be captured. The session source
 * is one process-wide pointer behind a lock, and shared() returns an owning copy, so a source
 * stays alive for its caller even when setShared() replaces it meanwhile.
 */
#include "app/sites/previews/AppServerPreviewState.h"

#include <mutex>

#include "app/sites/TessikSite.h"

namespace plix {

namespace {
std::mutex sessionsLock;
std::shared_ptr<const AppServerSessions>& registeredSessions() {
    static std::shared_ptr<const AppServerSessions> sessions;
    return sessions;
}
}  // namespace

std::shared_ptr<const AppServerSessions> AppServerSessions::shared() {
    std::lock_guard lock(sessionsLock);
    return registeredSessions();
}

void AppServerSessions::setShared(std::shared_ptr<const AppServerSessions> sessions) {
    std::lock_guard lock(sessionsLock);
    registeredSessions() = std::move(sessions);
}

AppServerPreviewState::AppServerPreviewState(const TessikSite& site) {
    // Sites without an app server keep the defaults and stay capturable.
    if (!site.appServerSite()) return;
    const auto sessions = AppServerSessions::shared();
    const auto session = sessions ? sessions->session(site.site()) : std::nullopt;
    // Starting and failed sessions block capture just like a missing one.
    if (!session || session->state != AppServerSessions::State::running) {
        canCapture = false;
        return;
    }
    runningSince = session->readyAt;
}

}  // namespace plix
