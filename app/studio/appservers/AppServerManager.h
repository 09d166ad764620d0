#pragma once
// The one owner of every app-server session: one session per site, created on the first request and replaced when
// the site's setup changed while nothing ran; a loopback port per session, never one another session holds; the
// state file the web server routes by; the idle stop and the start watchdog; and the clean-up of the processes a
// crashed run left behind.
//
// Every table but the ports lives on the manager's serial queue. The manager may wait on a session's queue, never
// the reverse: sessions reach it asynchronously or through the port lock, which is a leaf.
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/sites/drivers/AppServerSite.h"
#include "app/studio/appservers/DevProcessSession.h"

namespace platform::dispatch {
class SerialQueue;
}
namespace platform::net {
class ProxyRelay;
}

namespace plix {

class AppServerManager : public std::enable_shared_from_this<AppServerManager> {
public:
    using Clock = std::chrono::system_clock;
    using TimePoint = Clock::time_point;
    using Lookup = std::function<std::optional<AppServerSite>(const QString& site)>;

    // Posted with the site name as object when a session is made or reports a change.
    static inline const QString sessionDidChange = QStringLiteral("AppServerSessionDidChange");
    static constexpr std::chrono::seconds declineMemory{5};
    static constexpr int portAttempts = 20;
    static constexpr qint64 accessLogLimit = 262144;
    static constexpr double defaultIdleLimit = 300;
    static constexpr std::chrono::seconds longestTick{30};
    static constexpr std::chrono::seconds leftoverKillDelay{5};

    // Made on first use; lives as long as the application.
    static AppServerManager& shared();
    // A manager of its own (tests); the lookup is AppServerSites::lookup unless given.
    static std::shared_ptr<AppServerManager> create(Lookup lookup = {});
    ~AppServerManager();

    // The clock of the decline memory, the idle stop and the watchdog.
    std::function<TimePoint()> now = [] { return Clock::now(); };
    // The user default appServerIdleTimeout, read at every use (0 when absent).
    std::function<double()> idleTimeoutSetting;
    // The environment handed to new sessions; the application's own unless set.
    std::function<QMap<QString, QString>()> baseEnvironment;

    platform::dispatch::SerialQueue& queue() const { return *queue_; }

    // Bootstrap: the first call cleans up after an earlier run, empties the access-log folder, writes the state
    // file and starts the idle timer; later calls only rewrite the state file.
    void start();
    // Get or create, on the queue. None for a site that is no app-server site.
    std::shared_ptr<DevProcessSession> session(const QString& site);
    // Gets or creates the session and starts it unless it runs; whether there is one.
    bool performOnSession(const QString& site);
    // Stops and starts the existing session again (a changed setup gets a fresh session); false when there is none.
    // A stop asked through the manager before the start ran wins: the start is skipped.
    bool restart(const QString& site);
    // Stops the site's session, if any, and cancels the start of a restart under way. Any thread.
    void stop(const QString& site);
    // The app-server site of that name, from the manager's lookup; makes no session. Any thread.
    std::optional<AppServerSite> lookupSite(const QString& site) const { return lookup(site); }
    // On the queue.
    std::shared_ptr<DevProcessSession> existingSession(const QString& site) const;
    QList<std::shared_ptr<DevProcessSession>> allSessions() const;
    // On the queue: every session stopped (with force, its group killed too) and every restart under way cancelled,
    // then the state file written.
    void stopAll(bool force);
    // Any thread, under the port lock.
    std::optional<int> choosePort(const QString& site);

    // On the queue.
    void writeState();
    void stopLeftoverProcesses();
    void idleTick();
    void checkSessions(TimePoint now);
    void checkStartTimeout(DevProcessSession& session, const DevProcessSession::Snapshot& snapshot, TimePoint now);
    void pruneDeclined(TimePoint now);

    // The idle limit in seconds for a value of the user default.
    static double idleLimit(double setting);
    // The idle timer's period for the value the default had when the timer was made.
    static std::chrono::milliseconds tickInterval(double setting);
    // The command shown for a site: the project file's as written, else what the driver runs.
    static std::optional<QString> displayedCommand(const AppServerSite& site);
    // "a minute", "5 minutes".
    static QString minuteText(double setting);

private:
    explicit AppServerManager(Lookup lookup);
    double setting() const;
    void scheduleTick(std::chrono::milliseconds interval);
    std::optional<AppServerSite> lookup(const QString& site) const;

    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
    Lookup lookup_;
    QMap<QString, std::shared_ptr<DevProcessSession>> sessions_;
    QMap<QString, AppServerSite> served_;
    QMap<QString, TimePoint> declined_;
    QMap<QString, TimePoint> lastRequests_;
    // The ticket of each site's restart under way, whose start has not run yet; a stop takes it away.
    QMap<QString, quint64> restarts_;
    quint64 lastRestart_ = 0;
    bool timerStarted_ = false;
    std::mutex portLock_;
    QMap<QString, int> ports_;
    // The site's current session for its relay, which asks for every connection: under a lock of its own (a
    // leaf), never the queue, and shared so that a relay's thread never holds the manager.
    struct RelaySessions {
        std::mutex lock;
        QMap<QString, std::weak_ptr<DevProcessSession>> sessions;
    };
    std::shared_ptr<RelaySessions> relaySessions_ = std::make_shared<RelaySessions>();
    // One per site that had a session, for the manager's life; on the queue.
    std::map<QString, std::unique_ptr<platform::net::ProxyRelay>> relays_;
    void relayTo(const QString& site, const std::shared_ptr<DevProcessSession>& session);
    // Whether the restart of that ticket is still under way; for its start, the ticket is used up. Any thread.
    bool restartWanted(const QString& site, quint64 ticket, bool starting);
};

}  // namespace plix
