#pragma once
// The helper's supervised root processes by name: each runs in a runner of its own, its output is kept, its
// state follows the runner's events, and the application hears of starts, stops and failures. Handlers run on
// many threads at once and events arrive on the main queue, so every field is read and written under one lock.
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "helper/ApplicationNotifier.h"
#include "helper/Shell.h"
#include "helper/messages/HelperMessages.h"

namespace plix::helper {

class MonitoredProcessManager {
public:
    // The log of a name keeps its last MiB of text.
    static constexpr qsizetype kMaxLogSize = 1024 * 1024;

    static MonitoredProcessManager& shared();
    explicit MonitoredProcessManager(ApplicationNotifier notifier);
    ~MonitoredProcessManager();
    MonitoredProcessManager(const MonitoredProcessManager&) = delete;
    MonitoredProcessManager& operator=(const MonitoredProcessManager&) = delete;

    // Starts (or restarts) the program under the command's name, in its working folder; reports go to the
    // application of the requesting user. A name whose process another user started and still runs is not
    // taken over (none for root): the answer is the refusal.
    std::optional<MonitorProcessReply> start(const MonitorProcessCommand& command, const ProgramLaunch& launch,
                                             uid_t requester);
    // Only the name is read. Another user's process is "not found" for the requester; root reaches every one.
    MonitorProcessReply stop(const MonitorProcessCommand& command, uid_t requester);

    // The output collected from the process of that name since it was last started; "" for an unknown name and
    // for a process that another user started.
    QString logText(const QString& name, uid_t requester) const;
    std::optional<Status> status(const QString& name) const;

    // Stores the port and answers "Port set to " followed by it.
    QString setInternalApiPort(qint64 port);
    qint64 internalApiPort() const;

    // Where the running services are written down (a root-owned file), so that a helper started in this one's
    // place (an installation by another account) keeps them under their users' control: none, nothing is written.
    // The socket is where this helper's output holder listens when it leaves, and where it finds its
    // predecessor's (ServiceHandover.h).
    void setRecordFile(const QString& path, const QString& handoverSocket = {});
    // Takes over what the record names and still runs as it was recorded: each user stops, restarts and is
    // refused as before; the output the predecessor's holder kept and what follows go to the service's log, and
    // the service's end reaches its user's application as any service's end does.
    void takeOverRecorded();
    // On the main queue, as this helper leaves: its services' pipes and logs go to an output holder for the next
    // helper, so that no service loses a reader of its output.
    void handOver();

    // Runs on the main queue; events of a run that no longer holds the name are dropped. Runs are numbered, not
    // told apart by their runner's address, which a later runner may reuse.
    void handleShellEvent(const ShellEvent& event, const QString& name, std::uint64_t run);

private:
    class Watch;
    // A service the helper before this one started: known by its PID and when that process began; its output
    // and its end are watched from the pipes and the pidfd this helper received, numbered like runs.
    struct TakenOver {
        qint64 pid = 0;
        quint64 startTime = 0;
        std::uint64_t run = 0;
        std::shared_ptr<Watch> watch;
    };
    void handleTakenOverEvent(const ShellEvent& event, const QString& name, std::uint64_t run);
    bool runs(const TakenOver& process) const;
    // Ends a taken-over service's process group and waits a moment for its leader to go.
    void endTakenOver(const QString& name);
    void saveRecord() const;

    void subscribeToEvents(const QString& name, const std::shared_ptr<Shell>& shell, std::uint64_t run);
    void appendLog(const QString& name, const QString& text);
    void notifyApplicationOfService(const QString& name, Status status);
    bool mayReach(const QString& name, uid_t requester) const;

    mutable std::mutex mutex_;
    ApplicationNotifier notifier_;
    // Events queued for the main thread reach the manager only while it exists.
    std::shared_ptr<MonitoredProcessManager*> self_;
    qint64 internalApiPort_ = 0;
    QHash<QString, std::shared_ptr<Shell>> monitoredProcesses_;
    std::uint64_t lastRun_ = 0;
    QHash<QString, std::uint64_t> currentRuns_;  // the run that holds each name
    QHash<QString, Status> processStatus_;
    QHash<QString, QString> processLogs_;
    QHash<QString, uid_t> requesters_;
    QHash<QString, TakenOver> takenOver_;
    QString recordFile_;
    QString handoverSocket_;
};

}  // namespace plix::helper
