#pragma once
// Whether a site served by an app server may be captured now: only while its server runs. The app-server
// manager registers itself as the source of its sessions; until one is registered every app-server site counts
// as stopped.
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace plix {

class TessikSite;

class AppServerSessions {
public:
    enum class State { stopped, starting, running, failed };
    struct Session {
        State state = State::stopped;
        std::optional<QDateTime> readyAt;  // when the server became ready
    };

    virtual ~AppServerSessions() = default;
    // The session registered for the site name, read on the manager's own queue and under the session's lock.
    virtual std::optional<Session> session(const QString& siteName) const = 0;

    static std::shared_ptr<const AppServerSessions> shared();
    static void setShared(std::shared_ptr<const AppServerSessions> sessions);
};

struct AppServerPreviewState {
    std::optional<QDateTime> runningSince;
    bool canCapture = true;

    explicit AppServerPreviewState(const TessikSite& site);
};

}  // namespace plix
