#pragma once
// The base of every long-running process the application manages: it owns the process runner, turns the runner's
// events into a status and a log, keeps a PID file per service so that a process left over from an earlier run is
// killed before a new one starts, and announces status changes.
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/process/Shell.h"
#include "app/process/ShellEvent.h"

namespace plix {

enum class ServiceStatus { active, inactive, error };

// "active", "inactive", "error".
QString statusText(ServiceStatus status);

// Stands in for the default notification centre's "ServiceChangeNotification": one signal, no object, no user
// information, emitted on the main thread whenever a process event changed a service's status.
class ServiceChangeCenter : public QObject {
    Q_OBJECT
public:
    static ServiceChangeCenter& shared();
    static inline const QString notificationName = QStringLiteral("ServiceChangeNotification");
signals:
    void serviceChangeNotification();
};

class Service : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;

    explicit Service(QString name, QObject* parent = nullptr);
    ~Service() override;

    QString name;
    // Used in hashing; user-added services set their stored identifier.
    QString internalId;
    // When not empty, the PID-file key used instead of the name.
    QString pid;
    // Text that identifies the process in the process list, for `forceKill`.
    QString processName;
    // The runner of the process, owned by the service.
    Shell* const process;

    ServiceStatus status() const { return status_; }
    void setStatus(ServiceStatus status) { setStatus(status, {}); }
    // An error with what the user can do nothing about from here, e.g. "Nginx is run by another account on this
    // computer"; any other status clears it.
    void setStatus(ServiceStatus status, const QString& reason);
    // The error status for a port another account holds, with its reason ("Port 3307 is in use by another
    // account"); any other status set ends it.
    void setPortHeldByAnotherAccount(const QString& reason);
    // Whether the error status is setPortHeldByAnotherAccount's.
    bool portHeldByAnotherAccount() const { return portHeld_; }
    const QString& statusReason() const { return statusReason_; }
    const QString& logs() const { return logs_; }
    void setLogs(const QString& logs);
    void appendLogs(const QString& text);

    virtual QString pidFileName() const;
    // <base>/.pid/<pidFileName>.pid
    QString pidFilePath() const;
    virtual void writePidFile();
    virtual void deletePidFile();
    // Deletes the file only when it names `pid`, the run's own: the service that replaced this one (a pool retired
    // and started again for its version) may have written its own there before this one's end was told.
    void deletePidFileUnlessAnother(qint64 pid);
    // Runs the completion once the current run's end was handled, at once when none runs.
    void whenStopped(Completion completion);
    // Whether the Services list shows the service.
    virtual bool isVisible() const { return true; }
    // clearLogs, then killStaleProcessThenLaunch.
    virtual void start();
    // Builds the command line and starts the process; the base does nothing.
    virtual void launch() {}
    // Kills every process whose command line contains `processName` (nothing when it is empty).
    virtual void forceKill(Completion completion);
    virtual void stop();
    virtual void restart(bool force);
    // Empties the log on the main thread.
    virtual void clearLogs();

    // Why the run that just ended with the status failed, as the user is told it; empty when nothing better than
    // the error status can be said (the base).
    virtual QString failureReason(int /*status*/) { return {}; }
    // Counts every status set, so that a step can tell whether a status was set while it ran.
    quint64 statusSerial() const { return statusSerial_; }

    // The executable a process recorded in this service's PID file must run for the file to be trusted; empty
    // means the file is never trusted.
    virtual QString expectedExecutable() const { return {}; }

    // Events of a run other than the runner's current one are dropped: a restart launches the new process before
    // the end of the old one has been handled.
    void handleProcessEvent(const ShellEvent& event);
    void killStaleProcessThenLaunch();
    // A launch still waiting for the kill of a stale process does not happen: every stop calls this.
    void cancelPendingLaunch() {
        ++startRequest_;
        launchPending_ = false;
    }
    // Its process runs, or a start waits for a stale process to end. A service only listed is not started.
    bool isStarted() const { return launchPending_ || process->isRunning(); }
    quint64 startRequest() const { return startRequest_; }

    bool operator==(const Service& other) const;

signals:
    void statusChanged(plix::ServiceStatus status);
    void logsChanged(const QString& logs);

protected:
    // Posts the service change notification.
    static void postServiceChange();

private:
    ServiceStatus status_ = ServiceStatus::inactive;
    QString statusReason_;
    bool portHeld_ = false;
    quint64 statusSerial_ = 0;
    QString logs_;
    // The process group of the current run, once its start was handled.
    qint64 runGroup_ = 0;
    quint64 startRequest_ = 0;
    bool launchPending_ = false;
    std::vector<Completion> afterStop_;
};

size_t qHash(const Service& service, size_t seed = 0);

// The process a PID file names, when it still is a process of that executable: /proc/<pid>/exe is the executable
// (after resolving its links), the process started before the file was last written and the file after the
// system booted. PIDs of 1 and below, garbage, a stale file naming another program or a PID reused since are none.
std::optional<qint64> trustedPid(const QString& pidFile, const QString& executable);

}  // namespace plix
