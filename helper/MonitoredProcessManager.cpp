/*
 * Runs services by name, keeps their logs and status, and carries them from one helper process to
 * the next. Events of a started Shell are queued to the main thread and end in handleShellEvent; a
 * service inherited from an earlier helper has a Watch, whose events go the same way to
 * handleTakenOverEvent. saveRecord notes the running services in a file, handOver gives their open
 * pipes to a holder process, and takeOverRecorded picks up both in the next helper. One mutex
 * guards the maps, and a run number in each event lets late ones from a replaced process be
 * dropped.
 */
#include "helper/MonitoredProcessManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/ServiceHandover.h"
#include "platform/dispatch/Dispatch.h"

namespace plix::helper {

namespace {

// The 22nd field of /proc/PID/stat: when the process began, in clock ticks since boot; 0 when it is gone.
quint64 processStartTime(qint64 pid) {
    // PIDs below 2 are never looked up. Callers read the result 0 as "not running", whatever the
    // cause.
    if (pid < 2) return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.read(4096);
    // The command name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return 0;
    // Skips the parenthesis and the blank after it: for "42 (a (b)) S 1 ..." the list begins with
    // "S" at index 0, so field 22 is at index 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 3 (the state) is the first after the name, so field 22 is the 20th from there.
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// Start times count from boot, so a recorded PID and start time mean something only while this ID
// is the same.
QByteArray bootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// How long a taken-over service's pipes are still read after it ended (its workers are gone by then).
constexpr auto kOutputAfterEnd = std::chrono::seconds(2);

}  // namespace

// Reads a taken-over service's pipes and waits for its end on a thread of its own, as the runner does for the
// helper's own children: output and error as they come, and "stopped" once the process has ended and its pipes
// have said all. The thread keeps the watch alive until it is cancelled or released.
class MonitoredProcessManager::Watch : public std::enable_shared_from_this<Watch> {
public:
    using Publish = std::function<void(const ShellEvent&)>;

    // The detached thread holds a reference of its own, so the descriptors are closed only when
    // both the loop and the manager have let go of the watch.
    static std::shared_ptr<Watch> start(pid_t pid, int pidfd, int output, int error, Publish publish) {
        auto watch = std::shared_ptr<Watch>(new Watch(pid, pidfd, output, error, std::move(publish)));
        std::thread([watch] { watch->loop(); }).detach();
        return watch;
    }
    // Pipes that were released or reached their end are already -1 here and are not closed a
    // second time.
    ~Watch() {
        for (int fd : {cancelFd_, pidfd_, pipes_[0], pipes_[1]})
            if (fd >= 0) ::close(fd);
    }
    // Nothing more is read or published.
    void cancel() { signal(); }
    // Stops reading, once no read is under way, and hands the pipes that are still open to the caller.
    Shell::Output release() {
        // The signal must come before the lock: the loop holds the mutex while it sits in a poll
        // that may have no time limit, and only the signal wakes it.
        signal();
        std::unique_lock lock(mutex_);
        finishedChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_; });
        // If the loop has not finished within five seconds, it may still be reading, so its pipes
        // are not given away.
        if (!finished_) return {};
        return {std::exchange(pipes_[0], -1), std::exchange(pipes_[1], -1)};
    }

private:
    Watch(pid_t pid, int pidfd, int output, int error, Publish publish)
        : pid_(pid),
          pidfd_(pidfd),
          pipes_{output, error},
          publish_(std::move(publish)),
          cancelFd_(::eventfd(0, EFD_CLOEXEC)) {}

    // The counter is never read back, so it stays readable: a signal sent before the loop reaches
    // its poll is not lost, and a second one does no harm.
    void signal() {
        const std::uint64_t one = 1;
        (void)!::write(cancelFd_, &one, sizeof(one));
    }

    // Runs in two phases. Until the process ends, it waits without limit for output, the end or a
    // cancel; after that it only drains the pipes, until both are closed or the deadline has
    // passed.
    void loop() {
        QByteArray pending[2];
        bool ended = false, cancelled = false;
        std::chrono::steady_clock::time_point deadline;
        char buffer[65536];
        for (;;) {
            // Held through the poll and the reads of one round, so release cannot take a pipe away
            // in the middle of a read.
            std::lock_guard lock(mutex_);
            if (ended && pipes_[0] < 0 && pipes_[1] < 0) break;
            int timeout = -1;
            // The time left shrinks with each round: half a second after the end, 1500 of the 2000
            // milliseconds remain. A worker that escaped with the pipe open thus cannot hold the
            // loop for good.
            if (ended) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                timeout = int(left.count());
            }
            // poll ignores negative descriptors, so closed pipes simply drop out. The pidfd must
            // be masked after the end as well, because it stays readable and would make every
            // later poll return at once.
            pollfd fds[4] = {{cancelFd_, POLLIN, 0},
                             {ended ? -1 : pidfd_, POLLIN, 0},
                             {pipes_[0], POLLIN, 0},
                             {pipes_[1], POLLIN, 0}};
            const int ready = ::poll(fds, 4, timeout);
            if (ready < 0 && errno == EINTR) continue;
            // Cancelling is looked at before the pipes, so unread bytes stay in them for whoever
            // reads next. A failed poll counts as cancelled too, and no "stopped" is published for
            // it.
            if (ready < 0 || fds[0].revents) {
                cancelled = true;
                break;
            }
            if (fds[1].revents) {
                ended = true;
                deadline = std::chrono::steady_clock::now() + kOutputAfterEnd;
                // Whatever the leader left in its group would keep its sockets, as with the helper's own.
                ::kill(-pid_, SIGKILL);
            }
            for (int i = 0; i < 2; ++i) {
                if (pipes_[i] < 0 || !fds[2 + i].revents) continue;
                const ssize_t n = ::read(pipes_[i], buffer, sizeof(buffer));
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // Zero means that every writer has closed the pipe; any error left at this point
                // is treated the same way.
                if (n <= 0) {
                    ::close(std::exchange(pipes_[i], -1));
                    continue;
                }
                pending[i].append(buffer, n);
                // A read can end inside a character. If the bytes 61 C3 arrive and the tail is 1,
                // "a" is published now and C3 waits in pending until the next read brings its
                // second byte.
                const qsizetype tail = incompleteUtf8Tail(pending[i]);
                const QByteArray chunk = pending[i].left(pending[i].size() - tail);
                pending[i] = pending[i].right(tail);
                QStringDecoder decoder(QStringDecoder::Utf8);
                const QString text = decoder(chunk);
                // The chunk is empty when only the start of a character has arrived. A chunk that
                // does not decode as UTF-8 is not published.
                if (!chunk.isEmpty() && !decoder.hasError())
                    publish_(ShellEvent{i == 0 ? ShellEvent::Kind::output : ShellEvent::Kind::error, text, 0});
            }
        }
        // Published after the last output, so the log is complete by the time the service is
        // reported as stopped.
        if (ended && !cancelled) publish_(ShellEvent{ShellEvent::Kind::stopped, {}, 0});
        // Set last, so once release sees it, nothing more is read or published.
        std::lock_guard lock(mutex_);
        finished_ = true;
        finishedChanged_.notify_all();
    }

    const pid_t pid_;
    const int pidfd_;
    int pipes_[2];
    const Publish publish_;
    const int cancelFd_;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
};

MonitoredProcessManager& MonitoredProcessManager::shared() {
    static MonitoredProcessManager manager(scriptingNotifier(SystemRoot::fromEnvironment()));
    return manager;
}

// self_ wraps the pointer to this manager. Queued events keep only a weak reference to it, so one
// delivered after the manager is gone finds nothing to lock and does nothing.
MonitoredProcessManager::MonitoredProcessManager(ApplicationNotifier notifier)
    : notifier_(std::move(notifier)), self_(std::make_shared<MonitoredProcessManager*>(this)) {}

// The supervised processes are left running: they outlive their supervisor.
MonitoredProcessManager::~MonitoredProcessManager() = default;

std::optional<MonitorProcessReply> MonitoredProcessManager::start(const MonitorProcessCommand& command,
                                                                  const ProgramLaunch& launch, uid_t requester) {
    helperLog(QStringLiteral("Starting %1 with command: %2").arg(command.name, command.command));
    std::lock_guard lock(mutex_);
    if (auto previous = takenOver_.find(command.name); previous != takenOver_.end()) {
        // Another user's service blocks the name only while it really runs; once its PID and start
        // time no longer match, anyone may use the name.
        if (!mayReach(command.name, requester) && runs(*previous)) {
            helperLog(QStringLiteral("Refused to take over %1 of another user").arg(command.name));
            return std::nullopt;
        }
        endTakenOver(command.name);
    }
    if (auto previous = monitoredProcesses_.find(command.name); previous != monitoredProcesses_.end()) {
        // One user's restart must not end another user's running service; an ended one may be taken over.
        if (!mayReach(command.name, requester) && (*previous)->isRunning()) {
            helperLog(QStringLiteral("Refused to take over %1 of another user").arg(command.name));
            return std::nullopt;
        }
        (*previous)->forceStop();
    }
    auto shell = Shell::create(command.launchPathURL.toLocalFile());
    // Each start gets a new number. Events of the shell just stopped may still be queued under the
    // old one, and handleShellEvent drops them instead of writing them into the new run's log.
    const std::uint64_t run = ++lastRun_;
    monitoredProcesses_.insert(command.name, shell);
    currentRuns_.insert(command.name, run);
    requesters_.insert(command.name, requester);
    // Subscribed before the shell runs, so that no early event is missed. Their handlers need the
    // mutex held here, so they find all entries of this run in place.
    subscribeToEvents(command.name, shell, run);
    processLogs_.insert(command.name, QString());
    shell->run(launch);
    // Only after the run, because the record takes in just those services that are running and
    // have a PID.
    saveRecord();
    return MonitorProcessReply{0, shell->isRunning(), processLogs_.value(command.name), shell->processIdentifier()};
}

MonitorProcessReply MonitoredProcessManager::stop(const MonitorProcessCommand& command, uid_t requester) {
    helperLog(QStringLiteral("stopping %1").arg(command.name));
    std::lock_guard lock(mutex_);
    if (takenOver_.contains(command.name) && mayReach(command.name, requester)) {
        // Asked before endTakenOver, which removes the entry and ends the process.
        const bool running = runs(takenOver_.value(command.name));
        endTakenOver(command.name);
        processLogs_.remove(command.name);
        saveRecord();
        if (!running) return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
        return MonitorProcessReply{0, true, QString(), std::nullopt};
    }
    auto found = monitoredProcesses_.find(command.name);
    // An unknown name and another user's service get the same answer, so the caller cannot tell
    // them apart.
    if (found == monitoredProcesses_.end() || !mayReach(command.name, requester))
        return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
    // A copy of the pointer, because the map's own is erased below and the shell is still asked
    // for its state in the reply.
    const std::shared_ptr<Shell> shell = *found;
    shell->forceStop();
    processLogs_.remove(command.name);
    monitoredProcesses_.erase(found);
    // Queued events of this run now compare with 0, which is never handed out as a run number, and
    // are dropped.
    currentRuns_.remove(command.name);
    saveRecord();
    // In this reply the second field tells that the stop worked, so it is true when the process no
    // longer runs; in the reply of start it is true when the process does run.
    return MonitorProcessReply{0, !shell->isRunning(), QString(), std::nullopt};
}

// To be called before the take-over and the handover: without a record path, saveRecord and
// takeOverRecorded return at once, and without a socket path handOver does.
void MonitoredProcessManager::setRecordFile(const QString& path, const QString& handoverSocket) {
    std::lock_guard lock(mutex_);
    recordFile_ = path;
    handoverSocket_ = handoverSocket;
}

// The kernel reuses PIDs, so the start time must match as well: a record of PID 4711 started at
// 90000 does not fit a PID 4711 started at 120000. The test for 0 matters because a missing
// process also yields 0, and two zeros would pass for a match.
bool MonitoredProcessManager::runs(const TakenOver& process) const {
    return process.startTime != 0 && processStartTime(process.pid) == process.startTime;
}

// Expects the mutex to be held and leaves it to the caller to save the record. The service's log
// stays; start and stop deal with it themselves.
void MonitoredProcessManager::endTakenOver(const QString& name) {
    const TakenOver process = takenOver_.take(name);
    processStatus_.remove(name);
    // Cancelled before the kill, so that an end asked for here is not reported as the service
    // stopping by itself.
    if (process.watch) process.watch->cancel();
    // Once the process is gone, its number may belong to another one, so no signal may be sent.
    if (!runs(process)) return;
    // Its leader's group, as the helper that started it would have ended it: workers go with their master.
    const int exit = int(::syscall(SYS_pidfd_open, pid_t(process.pid), 0));
    ::kill(-pid_t(process.pid), SIGKILL);
    if (exit >= 0) {
        // Not our child, so no wait: the pidfd turns readable once it is gone and its port is free again.
        pollfd ended{exit, POLLIN, 0};
        ::poll(&ended, 1, 5000);
        ::close(exit);
    }
    helperLog(QStringLiteral("Ended %1 (PID %2), taken over from the helper before").arg(name).arg(process.pid));
}

// Called with the mutex held, after every change to the set of running services, since the helper
// may be replaced at any moment.
void MonitoredProcessManager::saveRecord() const {
    if (recordFile_.isEmpty()) return;
    QJsonArray services;
    auto add = [&](const QString& name, qint64 pid) {
        const quint64 started = processStartTime(pid);
        // A process that is already gone is left out; the next helper could not match a start time
        // of 0 anyway.
        if (started == 0) return;
        // The start time is stored as text because a JSON number is read back as a double, which
        // is exact only up to 2^53.
        services.append(QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("pid"), pid},
                                    {QStringLiteral("uid"), qint64(requesters_.value(name, 0))},
                                    {QStringLiteral("start"), QString::number(started)}});
    };
    for (auto entry = monitoredProcesses_.cbegin(); entry != monitoredProcesses_.cend(); ++entry)
        if ((*entry)->isRunning()) add(entry.key(), (*entry)->processIdentifier());
    // Services taken over earlier are recorded again, so they also survive a second replacement of
    // the helper.
    for (auto entry = takenOver_.cbegin(); entry != takenOver_.cend(); ++entry) add(entry.key(), entry->pid);
    const QJsonObject record{{QStringLiteral("boot"), QString::fromLatin1(bootId())},
                             {QStringLiteral("services"), services}};
    QSaveFile file(recordFile_);
    if (!file.open(QIODevice::WriteOnly)) return;
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // A record cut short (a full disk fails only the flush, which the commit does not look at) would lose every
    // service the next helper is to take over: the one before stays.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        helperLog(QStringLiteral("Could not write ") + recordFile_);
        return;
    }
    // The mode matters to the reader: takeOverRecorded ignores a record with any bit for group or
    // others, so one left at 0644 would be of no use to the next helper.
    if (!file.commit() || ::chmod(QFile::encodeName(recordFile_).constData(), 0600) != 0)
        helperLog(QStringLiteral("Could not write ") + recordFile_);
}

void MonitoredProcessManager::takeOverRecorded() {
    std::lock_guard lock(mutex_);
    if (recordFile_.isEmpty()) return;
    // The pipes come first: the holder reads them until this helper does.
    std::vector<HandedOverService> handedOver;
    if (!handoverSocket_.isEmpty()) handedOver = receiveHandedOverServices(handoverSocket_);
    // Closes what no service claimed, on each of the early returns below too. A claimed pipe has
    // been exchanged for -1 and is passed over.
    auto closeHandedOver = qScopeGuard([&] {
        for (const HandedOverService& service : handedOver) {
            for (int fd : {service.output, service.error})
                if (fd >= 0) ::close(fd);
        }
    });
    // Believed only as the helper wrote it: the helper's own file, which nobody else may change.
    struct stat info {};
    const QByteArray path = QFile::encodeName(recordFile_);
    // lstat does not follow a link, so a link in the record's place fails the test for a regular
    // file below. A missing record is the ordinary first start and is not logged.
    if (::lstat(path.constData(), &info) != 0) return;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0 ||
        info.st_size > 1024 * 1024) {
        helperLog(QStringLiteral("Ignored the record of services ") + recordFile_ +
                  QStringLiteral(": not the helper's own file"));
        return;
    }
    QFile file(recordFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    // After a reboot, the recorded PIDs and start times describe other processes, so the whole
    // record is dropped.
    if (record.value(QStringLiteral("boot")).toString().toLatin1() != bootId()) return;
    for (const QJsonValue& value : record.value(QStringLiteral("services")).toArray()) {
        const QJsonObject service = value.toObject();
        const QString name = service.value(QStringLiteral("name")).toString();
        TakenOver process;
        process.pid = qint64(service.value(QStringLiteral("pid")).toDouble());
        process.startTime = service.value(QStringLiteral("start")).toString().toULongLong();
        // The default of -1 makes an entry without a uid fail the next test; a default of 0 would
        // have turned it into a service of root.
        const qint64 uid = qint64(service.value(QStringLiteral("uid")).toDouble(-1));
        if (name.isEmpty() || uid < 0 || monitoredProcesses_.contains(name) || takenOver_.contains(name)) continue;
        TakenOver taken = process;
        taken.run = ++lastRun_;
        int pipes[2] = {-1, -1};
        QString log;
        for (HandedOverService& service : handedOver) {
            // Name and PID must both match, or the pipes and log of an earlier process of the same
            // name would be attached to this one.
            if (service.name != name || service.pid != process.pid) continue;
            pipes[0] = std::exchange(service.output, -1);
            pipes[1] = std::exchange(service.error, -1);
            log = service.log;
        }
        // Opened, then checked, so that the pidfd names the recorded process and not a later one.
        const int pidfd = runs(process) ? int(::syscall(SYS_pidfd_open, pid_t(process.pid), 0)) : -1;
        if (pidfd < 0 || !runs(process)) {
            for (int fd : {pidfd, pipes[0], pipes[1]})
                if (fd >= 0) ::close(fd);
            // It ended while no helper watched: its user hears of it now, and its last words stay readable.
            requesters_.insert(name, uid_t(uid));
            processStatus_.insert(name, Status::inactive);
            processLogs_.insert(name, log);
            notifyApplicationOfService(name, Status::inactive);
            helperLog(QStringLiteral("Process %1 stopped while no helper watched it").arg(name));
            continue;
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        std::weak_ptr<MonitoredProcessManager*> self = self_;
        const std::uint64_t run = taken.run;
        // From here on the watch owns the pidfd and the pipes. If the holder delivered none, both
        // pipes are -1 and only the end of the process is noticed.
        taken.watch =
            Watch::start(pid_t(process.pid), pidfd, pipes[0], pipes[1], [self, name, run](const ShellEvent& event) {
                platform::dispatch::mainAsync([self, name, run, event] {
                    if (auto manager = self.lock()) (*manager)->handleTakenOverEvent(event, name, run);
                });
            });
        // An event may already be queued by now, but its handler needs the mutex held here, so it
        // will find the entry.
        takenOver_.insert(name, taken);
        requesters_.insert(name, uid_t(uid));
        processStatus_.insert(name, Status::active);
        processLogs_.insert(name, log);
        helperLog(QStringLiteral("Took over %1 (PID %2) of user %3 from the helper before")
                      .arg(name)
                      .arg(process.pid)
                      .arg(uid));
    }
    // Rewritten at once, so that services found to have ended are not reported again by the next
    // helper.
    saveRecord();
}

void MonitoredProcessManager::handleTakenOverEvent(const ShellEvent& event, const QString& name, std::uint64_t run) {
    std::lock_guard lock(mutex_);
    auto found = takenOver_.find(name);
    // The entry may have been ended or replaced since the event was queued; the run number tells
    // an old event from a current one.
    if (found == takenOver_.end() || found->run != run) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
    case ShellEvent::Kind::error:
        appendLog(name, event.text);
        helperLog(QStringLiteral("Process %1 %2: %3")
                      .arg(name,
                           event.kind == ShellEvent::Kind::output ? QStringLiteral("output") : QStringLiteral("error"),
                           event.text));
        break;
    case ShellEvent::Kind::stopped:
        // Not this helper's child: how it ended is not known here, only that it did.
        takenOver_.erase(found);
        processStatus_.insert(name, Status::inactive);
        notifyApplicationOfService(name, Status::inactive);
        helperLog(QStringLiteral("Process %1 stopped").arg(name));
        // Saved after the erase, so the ended service is no longer in the record. Its log is kept
        // and stays readable.
        saveRecord();
        break;
    // Watch publishes only output, error and stopped, so these two kinds need no handling here.
    case ShellEvent::Kind::failed:
    case ShellEvent::Kind::started: break;
    }
}

void MonitoredProcessManager::handOver() {
    std::vector<std::pair<QString, std::shared_ptr<Shell>>> shells;
    std::vector<std::pair<QString, std::shared_ptr<Watch>>> watches;
    {
        // The lock covers only the collecting: the events delivered further down are handled by
        // methods that take the mutex themselves.
        std::lock_guard lock(mutex_);
        if (handoverSocket_.isEmpty()) return;
        for (auto entry = monitoredProcesses_.cbegin(); entry != monitoredProcesses_.cend(); ++entry)
            if ((*entry)->isRunning()) shells.emplace_back(entry.key(), *entry);
        for (auto entry = takenOver_.cbegin(); entry != takenOver_.cend(); ++entry)
            if (entry->watch) watches.emplace_back(entry.key(), entry->watch);
    }
    // The readers stop where they are; what they read before reaches the logs through the main queue.
    std::vector<HandedOverService> services;
    for (const auto& [name, shell] : shells) {
        const Shell::Output pipes = shell->releaseOutput();
        services.push_back({name, shell->processIdentifier(), pipes.output, pipes.error, {}});
    }
    for (const auto& [name, watch] : watches) {
        const Shell::Output pipes = watch->release();
        // The 0 marks a taken-over service, whose PID is looked up below once the mutex is held
        // again.
        services.push_back({name, 0, pipes.output, pipes.error, {}});
    }
    // Delivers the output that was read but is still queued. It must come before the logs are
    // copied, or the last lines before the handover would be missing from them.
    if (platform::dispatch::isMainThread()) QCoreApplication::sendPostedEvents();
    std::lock_guard lock(mutex_);
    for (HandedOverService& service : services) {
        if (service.pid == 0) service.pid = takenOver_.value(service.name).pid;
        service.log = processLogs_.value(service.name);
    }
    saveRecord();
    if (startOutputHolder(handoverSocket_, services))
        helperLog(QStringLiteral("Handed over the output of %1 services").arg(services.size()));
    // This helper's own descriptors are closed whether or not the holder could be started.
    for (const HandedOverService& service : services) {
        for (int fd : {service.output, service.error})
            if (fd >= 0) ::close(fd);
    }
}

void MonitoredProcessManager::subscribeToEvents(const QString& name, const std::shared_ptr<Shell>& shell,
                                                std::uint64_t run) {
    std::weak_ptr<MonitoredProcessManager*> self = self_;
    // The subscriber only queues the event and never takes the mutex, so a shell that reports
    // while start holds it does not get stuck.
    shell->setSubscriber([self, name, run](const ShellEvent& event) {
        platform::dispatch::mainAsync([self, name, run, event] {
            if (auto manager = self.lock()) (*manager)->handleShellEvent(event, name, run);
        });
    });
}

void MonitoredProcessManager::handleShellEvent(const ShellEvent& event, const QString& name, std::uint64_t run) {
    std::lock_guard lock(mutex_);
    if (currentRuns_.value(name, 0) != run) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
        appendLog(name, event.text);
        helperLog(QStringLiteral("Process %1 output: %2").arg(name, event.text));
        break;
    case ShellEvent::Kind::error:
        appendLog(name, event.text);
        helperLog(QStringLiteral("Process %1 error: %2").arg(name, event.text));
        break;
    case ShellEvent::Kind::failed: {
        helperLog(QStringLiteral("Process %1 failed with exit code: %2").arg(name, QString::number(event.code)));
        // The log says how it ended, also when the process said nothing (a hangup before its handler was in place).
        const QString end = event.signalled ? QStringLiteral("%1 was ended by signal %2 (%3)")
                                                  .arg(name)
                                                  .arg(event.code)
                                                  .arg(QString::fromLocal8Bit(::strsignal(event.code)))
                                            : QStringLiteral("%1 exited with status %2").arg(name).arg(event.code);
        // The closing sentence gets a line of its own: after "bye" without a line end, a newline
        // goes in first, while an empty log or one that ends in a newline needs none.
        const QString log = processLogs_.value(name);
        appendLog(name, (log.isEmpty() || log.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + end +
                            QLatin1Char('\n'));
        processStatus_.insert(name, Status::error);
        notifyApplicationOfService(name, Status::error);
        saveRecord();
        break;
    }
    case ShellEvent::Kind::started:
        processStatus_.insert(name, Status::active);
        notifyApplicationOfService(name, Status::active);
        helperLog(QStringLiteral("Process %1 started").arg(name));
        break;
    case ShellEvent::Kind::stopped:
        // When a failure was noted before, "stopped" must not turn the error into a plain
        // inactive; the error stays until the next "started" replaces it.
        if (processStatus_.value(name, Status::inactive) != Status::error) {
            processStatus_.insert(name, Status::inactive);
            notifyApplicationOfService(name, Status::inactive);
        }
        helperLog(QStringLiteral("Process %1 stopped").arg(name));
        saveRecord();
        break;
    }
}

void MonitoredProcessManager::appendLog(const QString& name, const QString& text) {
    // Without this test, late text for a stopped service would create its log anew, because
    // operator[] inserts missing names.
    if (!monitoredProcesses_.contains(name) && !takenOver_.contains(name)) return;
    QString& log = processLogs_[name];
    log += text;
    // A server that runs for weeks must not fill the helper's memory: the oldest text goes first.
    if (log.size() > kMaxLogSize) log.remove(0, log.size() - kMaxLogSize);
}

void MonitoredProcessManager::notifyApplicationOfService(const QString& name, Status status) {
    if (notifier_) notifier_(requesters_.value(name, 0), name, status);
}

// A user who may not see the service gets an empty text, just as for a name without a log.
QString MonitoredProcessManager::logText(const QString& name, uid_t requester) const {
    std::lock_guard lock(mutex_);
    return mayReach(name, requester) ? processLogs_.value(name) : QString();
}

// Root reaches every service, other users only their own. A name with no noted requester counts as
// root's and so stays closed to them. The entry remains after a service ends, which lets its user
// still read the log.
bool MonitoredProcessManager::mayReach(const QString& name, uid_t requester) const {
    return requester == 0 || requesters_.value(name, 0) == requester;
}

// No value means that no status is noted for this name, which differs from a service known to be
// inactive.
std::optional<Status> MonitoredProcessManager::status(const QString& name) const {
    std::lock_guard lock(mutex_);
    if (auto found = processStatus_.find(name); found != processStatus_.end()) return *found;
    return std::nullopt;
}

QString MonitoredProcessManager::setInternalApiPort(qint64 port) {
    std::lock_guard lock(mutex_);
    internalApiPort_ = port;
    return QStringLiteral("Port set to ") + QString::number(port);
}

qint64 MonitoredProcessManager::internalApiPort() const {
    std::lock_guard lock(mutex_);
    return internalApiPort_;
}

}  // namespace plix::helper
