#pragma once
// The one updater of the sidecar tools: their links and state files under <base>/bin/tools, the seeding from the
// application's archives at every launch, the daily update check against the product's update service, and the
// switch-in of staged versions by each tool's policy, with the devtools helper's health check and rollback.
//
// Flags and timers live on the main thread; staging, activation and rollback are serialised on the queue
// "de.tarvimox.plix.tool-updater"; one check cycle runs at a time in a background task.
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/updates/BundledTool.h"
#include "app/studio/updates/ToolArchive.h"
#include "platform/dispatch/Dispatch.h"

namespace platform {
class UserDefaults;
}
namespace platform::notify {
struct Request;
}

namespace plix {
class DevtoolsOrchestrator;
class Service;
}  // namespace plix

namespace plix::updates {

class WidgetUpdater;

// Time and timers of the updater, so that tests can move time by hand. Timers are armed and fire on the main
// thread; the returned function cancels one.
class UpdaterClock {
public:
    virtual ~UpdaterClock() = default;
    // Seconds since 2001-01-01T00:00:00Z.
    virtual double now() = 0;
    virtual std::function<void()> schedule(double seconds, bool repeating, std::function<void()> fire) = 0;
    static std::shared_ptr<UpdaterClock> system();
};

struct DevtoolsCounters {
    qint64 ptys = 0;
    qint64 runningAgents = 0;
    qint64 pendingPrompts = 0;
};

struct ProbeOutcome {
    enum class Kind { status, offline, unsupported };
    Kind kind = Kind::offline;
    DevtoolsCounters counters;
};

// What the updater needs of the Studio host and the services; unset entries are skipped or read as "nothing".
struct ToolUpdaterHost {
    std::function<bool()> devtoolsSwitchOn;
    // On the main thread: the first "Plix Devtools" service of the services list.
    std::function<Service*()> findDevtoolsService;
    // Wait for the orchestrator's queue; never called on it.
    std::function<bool()> hasAgentWork;
    std::function<bool()> hasAttachedSessions;
    std::function<void()> closeAllSessions;
    std::function<void(const QString& tool, const QString& version, const QString& state)> broadcastToolUpdate;
    std::function<void(const platform::notify::Request&)> postNotification;
    // Ends the running coding agents (own processes of its executables), then the completion, on the main thread.
    std::function<void(std::function<void()>)> stopCodingAgent;
    // The sidecar's /api/status and /health, blocking the calling thread.
    std::function<ProbeOutcome()> probeHelperStatus;
    std::function<bool(double seconds)> waitUntilHealthy;
    // The application's hosts: the Studio host, and those of applicationServices.
    static ToolUpdaterHost application(DevtoolsOrchestrator& studio);
    // The application's switch, services manager, notification centre, process kill and sidecar probes, without
    // the Studio host's entries.
    static ToolUpdaterHost applicationServices();
};

struct BusySummary {
    enum class Kind { notRunning, idle, busy };
    Kind kind = Kind::notRunning;
    QString reason;
    bool operator==(const BusySummary&) const = default;
};

struct RemoteResource {
    QString version;
    qint64 internalVersion = 0;
    std::optional<QString> checksum;
    QString downloadUrl;
};

struct RemoteAnswer {
    bool updateAvailable = false;
    RemoteResource resource;
};

class BundledToolUpdater : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString base;  // the application-support folder
        QString resources;  // where <resourceName>.zip lie
        platform::UserDefaults* defaults = nullptr;
        QList<BundledTool> tools = BundledTool::all();
        TrustedKeys trustedKeys = builtInTrustedKeys();
        // The release key downloaded archives must be signed with (one entry); empty: the trusted keys above.
        TrustedKeys updateKeys = releaseTrustedKeys();
        std::shared_ptr<UpdaterClock> clock = UpdaterClock::system();
        ToolUpdaterHost host;
        // The health limit of a restarted devtools helper and the grace of its stop, in seconds.
        double healthLimit = 15;
        double stopGrace = 10;
        double rollbackStopGrace = 3;
        bool observeWake = true;
        // The Studio widget's check, last in every cycle; false counts as a failed check. Unset: none.
        std::function<bool()> checkWidget;
    };

    // The application's updater's: base, resources, defaults and hosts of the application, the widget's check.
    static Options applicationOptions(DevtoolsOrchestrator& studio, WidgetUpdater& widget);
    explicit BundledToolUpdater(Options options);
    ~BundledToolUpdater() override;

    const Options& options() const { return options_; }
    const ToolLayout& layout() const { return layout_; }

    // Layout and state.
    BundledToolState readState(const BundledTool& tool) const;
    void persistState(const BundledTool& tool, const BundledToolState& state) const;
    ToolResult<> switchActiveVersion(const BundledTool& tool, const QString& version, BundledToolState& state);
    void pruneVersions(const BundledTool& tool, const BundledToolState& state) const;
    void refreshPendingDevtoolsUpdate();
    // Main thread only.
    std::optional<QString> pendingDevtoolsUpdate() const { return pendingDevtoolsUpdate_; }

    // Launch preparation: seeding, the flat layout's migration and the switch of a version staged last run.
    void prepareAllAtLaunch();
    void seedFromResources(const BundledTool& tool);
    void activateStagedAtLaunch(const BundledTool& tool);
    void migrateFlatLayout(const BundledTool& tool, const QString& version, BundledToolState& state);

    // The devtools helper's status: block the calling thread (never the orchestrator's queue).
    bool noAgentRunInFlight();
    BusySummary devtoolsBusySummary();
    // {"type": "devtools.update", "tool", "version", "state": "pending"} while the helper has a pending version.
    std::optional<QJsonObject> pendingDevtoolsUpdateMessage() const;

    // The schedule; main thread.
    void start();
    void stop();
    void checkNow();
    void handleWake();
    void scheduleRetry();
    bool isRunning() const { return static_cast<bool>(cancelDaily_); }
    bool checkInFlight() const { return checkInFlight_; }
    bool lastCheckFailed() const { return lastCheckFailed_; }
    bool retryArmed() const { return static_cast<bool>(cancelRetry_); }
    std::optional<double> lastCheck() const { return lastCheck_; }
    // One check cycle on the calling thread (a background task of checkNow).
    void checkAll();
    bool checkTool(const BundledTool& tool);
    // Throws nothing: a failure is the error; no value means "nothing to do" (404, an address that does not form).
    ToolResult<std::optional<RemoteAnswer>> fetchRemoteResource(const QString& name, qint64 internalVersion);

    // Activation.
    void markStaged(const BundledTool& tool, const RemoteResource& resource);
    void activatePending(const BundledTool& tool, bool force);
    void applyPendingUpdates(bool force);
    // The Studio widget's "apply now": the same, forced, on a thread of the updater's own (an activation waits for
    // the main thread and for a restarted helper's health).
    void applyPendingUpdatesSoon() {
        spawn([this] { applyPendingUpdates(true); });
    }
    void applyVersion(const BundledTool& tool, const QString& version);
    void rollBack(const BundledTool& tool, const QString& failedVersion);
    void notifyLongPending(const BundledTool& tool, const BundledToolState& state);
    // Tests: whether an activation of the tool is under way.
    bool isActivating(const QString& executableName);
    platform::dispatch::SerialQueue& queue() { return *queue_; }

signals:
    void pendingDevtoolsUpdateChanged(const std::optional<QString>& version);
    // Main thread: a check cycle ended; an activation ended (switched, postponed, failed or rolled back).
    void checkFinished(bool failed);
    void activationFinished(const QString& executableName);

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void activateWhenNoAgentRunning(const BundledTool& tool, const QString& version, bool force);
    void activateWhenDevtoolsIdle(const BundledTool& tool, const QString& version, bool force);
    void restartDevtoolsWithVersion(const BundledTool& tool, const QString& version);
    void endActivation(const BundledTool& tool);
    void postToolNotification(const QString& identifier, const QString& title, const QString& body);
    void onQueue(const std::function<void()>& work);
    // A background task that the destructor waits for; it does not run once the updater is going.
    void spawn(std::function<void()> work);
    void retryFired();
    std::optional<BundledTool> toolNamed(const QString& executableName) const;

    Options options_;
    ToolLayout layout_;
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<int>> tasks_ = std::make_shared<std::atomic<int>>(0);
    // Main thread.
    std::optional<QString> pendingDevtoolsUpdate_;
    std::function<void()> cancelDaily_;
    std::function<void()> cancelRetry_;
    bool wakeObserved_ = false;
    std::optional<double> lastCheck_;
    bool checkInFlight_ = false;
    bool lastCheckFailed_ = false;
    // Queue only.
    QMap<QString, qint64> stagedInternalVersions_;
    QSet<QString> activating_;
    QSet<QString> longPendingNotified_;
};

// The user default "check_devtools_updates": true unless stored as false.
bool isToolUpdateCheckEnabled(platform::UserDefaults& defaults);

}  // namespace plix::updates
