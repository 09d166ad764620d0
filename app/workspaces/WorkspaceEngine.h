#pragma once
// Keeps the devtools sidecar alive for workspace operations of the command-line tool, its MCP server and the
// inspector while the Studio is off: each operation holds a lease for as long as it works. With the Studio on the
// sidecar is an ordinary service of ServicesManager and the engine only keeps its lease book; switching the Studio
// hands the running sidecar over in either direction instead of restarting it. Main thread only.
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/services/PlixDevtools.h"

namespace plix {

struct WorkspaceEngineLeases {
    static constexpr qint64 leaseLifetimeSeconds = 1800;

    QHash<QString, QDateTime> held;
    std::optional<QDateTime> lastReleased;

    // Ends the lease; an identifier not in the book changes nothing. Whether it was held.
    bool release(const QString& lease, const QDateTime& now);
    // Leases acquired 1800 s or more ago end, counting as released when they expired.
    void pruneExpired(const QDateTime& now);
};

class WorkspaceEngine {
public:
    static constexpr qint64 idleStopSeconds = 60;
    static constexpr int idleCheckMilliseconds = 15000;
    static constexpr double sidecarGraceSeconds = 5.0;

    using Clock = std::function<QDateTime()>;

    struct Hooks {
        Clock now;
        // The Studio switch.
        std::function<bool()> studioEnabled;
        std::function<PlixDevtools*()> makeSidecar;
        std::function<void()> closeStudioSessions;
        std::function<void(const QString& event, const QMap<QString, QString>& properties)> track;
    };

    static WorkspaceEngine& shared();
    // Unset hooks take the application's own (the wall clock, the switch, a new PlixDevtools, the shared services'
    // Studio sessions, analytics).
    explicit WorkspaceEngine(Hooks hooks = {});
    ~WorkspaceEngine();
    WorkspaceEngine(const WorkspaceEngine&) = delete;
    WorkspaceEngine& operator=(const WorkspaceEngine&) = delete;

    WorkspaceEngineLeases leases;

    // Source "cli", "mcp" or "inspector". A lowercase random UUID; starts the engine's sidecar when the Studio is
    // off and none runs.
    QString acquireLease(const QString& source);
    bool releaseLease(const QString& lease) { return leases.release(lease, hooks_.now()); }
    // Studio switched on: the running sidecar, which the caller lists without restarting it; none otherwise.
    PlixDevtools* handOverSidecar();
    // Studio switched off: takes the listed sidecar over while leases are held and the engine runs none.
    bool adoptSidecar(PlixDevtools* service);
    // Quit: closes the Studio sessions and ends the engine's sidecar (its process group, 5 s grace).
    void shutDown();

    // One tick of the idle check.
    void checkIdle();

    PlixDevtools* helper() const { return helper_; }
    bool isStopping() const { return stopping_; }
    bool timerScheduled() const { return timer_ != nullptr; }
    const QString& lastSource() const { return lastSource_; }

private:
    void startSidecar();
    void scheduleTimer();
    void cancelTimer();
    void sidecarDidStop();
    bool studioOn() const { return hooks_.studioEnabled(); }

    Hooks hooks_;
    QPointer<PlixDevtools> helper_;
    bool stopping_ = false;
    QTimer* timer_ = nullptr;
    QString lastSource_ = QStringLiteral("cli");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The developer-tools switch's sidecar steps of the application: the sidecar moves between ServicesManager and the
// engine. On, the engine's running sidecar is listed (or a new one started); off, the listed one goes to the engine
// while it holds leases, else it is stopped and removed.
class HandedOverSidecar final : public DevtoolsSidecarSteps {
public:
    void listDevtoolsService() override;
    void releaseDevtoolsService() override;
};

}  // namespace plix
