#include "app/services/Service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QPointer>

#include <utility>

#include "app/base/Paths.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

QString statusText(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::active: return QStringLiteral("active");
    case ServiceStatus::inactive: return QStringLiteral("inactive");
    case ServiceStatus::error: return QStringLiteral("error");
    }
    return {};
}

ServiceChangeCenter& ServiceChangeCenter::shared() {
    static ServiceChangeCenter* center = new ServiceChangeCenter;
    return *center;
}

Service::Service(QString serviceName, QObject* parent)
    : QObject(parent), name(std::move(serviceName)), process(new Shell(this)) {
    // Queued even when the runner publishes on this thread: every event is handled on the main thread, in order.
    connect(process, &Shell::publisher, this, &Service::handleProcessEvent, Qt::QueuedConnection);
}

Service::~Service() = default;

void Service::setStatus(ServiceStatus status, const QString& reason) {
    status_ = status;
    statusReason_ = status == ServiceStatus::error ? reason : QString();
    portHeld_ = false;
    ++statusSerial_;
    emit statusChanged(status);
}

void Service::setPortHeldByAnotherAccount(const QString& reason) {
    status_ = ServiceStatus::error;
    statusReason_ = reason;
    portHeld_ = true;
    ++statusSerial_;
    emit statusChanged(status_);
}

void Service::setLogs(const QString& logs) {
    logs_ = logs;
    emit logsChanged(logs_);
}

void Service::appendLogs(const QString& text) {
    logs_ += text;
    emit logsChanged(logs_);
}

void Service::postServiceChange() { emit ServiceChangeCenter::shared().serviceChangeNotification(); }

QString Service::pidFileName() const {
    if (!pid.isEmpty()) return pid;
    QString key = name.toLower();
    return key.replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString Service::pidFilePath() const {
    return Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir) + pidFileName() +
           QStringLiteral(".pid");
}

void Service::writePidFile() {
    const QString path = pidFilePath();
    // The first PID written after a start stays until the file is deleted.
    if (QFileInfo::exists(path)) return;
    const QString text = process->task ? QString::number(process->task->processIdentifier()) : QStringLiteral("-1");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text.toUtf8()) != text.toUtf8().size()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Unable to write PID file ") + file.errorString();
        return;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("Wrote PID (") + text + QStringLiteral(" to ") + path;
}

void Service::deletePidFile() {
    const QString path = pidFilePath();
    if (QFile::remove(path)) {
        qCInfo(lcServices).noquote() << QStringLiteral("Delete PID file ") + path;
    } else if (QFileInfo::exists(path)) {
        // One already gone (its process's end took it) is no failure.
        qCInfo(lcServices, "Unable to delete PID file");
    }
}

void Service::deletePidFileUnlessAnother(qint64 pid) {
    // Only the file this run wrote: the service that replaced it (or its next run) may have written its own there,
    // and one already gone was taken by whoever ended the process.
    const QString path = pidFilePath();
    if (!QFileInfo::exists(path)) return;
    QFile file(path);
    const QByteArray named = file.open(QIODevice::ReadOnly) ? file.read(32).trimmed() : QByteArray();
    if (pid <= 1 || named != QByteArray::number(pid)) {
        qCInfo(lcServices).noquote() << QStringLiteral("Keeping PID file ") + path +
                                            QStringLiteral(": it names another process");
        return;
    }
    deletePidFile();
}

void Service::whenStopped(Completion completion) {
    if (!process->isRunning()) {
        completion();
        return;
    }
    afterStop_.push_back(std::move(completion));
}

void Service::start() {
    clearLogs();
    killStaleProcessThenLaunch();
}

void Service::forceKill(Completion completion) {
    // An empty name would match every process.
    if (processName.isEmpty()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name +
                                            QStringLiteral(" has no process name - nothing to kill");
        if (completion) platform::dispatch::mainAsync(std::move(completion));
        return;
    }
    // A forced restart ends the process on purpose: that is no failure.
    process->expectEnd();
    killProcessesByName({processName}, std::move(completion));
}

void Service::stop() {
    cancelPendingLaunch();
    process->forceStop([] {});
}

void Service::restart(bool force) {
    // A stop (or another start) asked for before the old run has ended is the later command: the restart's own
    // start then does not happen.
    const quint64 request = startRequest_;
    auto startAgain = [self = QPointer<Service>(this), request] {
        if (self && request == self->startRequest_) self->start();
    };
    if (force) {
        // The killed run's end is told after the kill: the new one starts once it was.
        forceKill([self = QPointer<Service>(this), startAgain] {
            if (!self) return;
            // A process no name matched is ended by its runner.
            if (self->process->isRunning()) self->process->forceStop();
            self->whenStopped(startAgain);
        });
    } else {
        process->forceStop(startAgain);
    }
}

void Service::clearLogs() {
    platform::dispatch::mainAsync([self = QPointer<Service>(this)] {
        if (self) self->setLogs(QString());
    });
}

void Service::handleProcessEvent(const ShellEvent& event) {
    // A restart starts a new run before the end of the old one has been handled: what the old run reports then
    // belongs to no process the service still has.
    if (event.run != 0 && event.run != process->currentRun()) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" output: ") + event.text;
        appendLogs(event.text);
        break;
    case ShellEvent::Kind::error:
        // Programs log notices there too (FPM writes all of its log to it): the stream is named, not judged.
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" output (stderr): ") +
                                            event.text;
        appendLogs(event.text);
        break;
    case ShellEvent::Kind::failed:
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" failed with exit code: ") +
                                            QString::number(event.status);
        setStatus(ServiceStatus::error, failureReason(event.status));
        postServiceChange();
        break;
    case ShellEvent::Kind::started:
        runGroup_ = process->task ? process->task->processIdentifier() : 0;
        setStatus(ServiceStatus::active);
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" started");
        postServiceChange();
        break;
    case ShellEvent::Kind::stopped:
        // An error stays visible after the process ends.
        if (status_ != ServiceStatus::error) setStatus(ServiceStatus::inactive);
        qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" stopped");
        deletePidFileUnlessAnother(runGroup_);
        // What the process started ends with it: workers of a master killed alone would serve on, unsupervised.
        if (runGroup_ > 1 && liveProcessGroupMembers(runGroup_) > 0) killProcessGroup(QString::number(runGroup_));
        runGroup_ = 0;
        postServiceChange();
        for (auto waiting = std::exchange(afterStop_, {}); Completion & completion : waiting) completion();
        break;
    }
}

namespace {

// Whether the PID file's number is a process that runs now, whoever's it is.
bool namesLiveProcess(const QString& pidFile) {
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool number = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&number);
    return number && pid > 0 && QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
}

}  // namespace

void Service::killStaleProcessThenLaunch() {
    // The launch that follows the pending kill is this start's launch too: a second one would find the first
    // holding its socket, and its PID would replace the running process's.
    if (launchPending_) return;
    // Its own run already serves this start (the pool and the list both start a debug pool): the file names that
    // run's own fresh child, no stale process, and a second launch would find the first holding its socket.
    // One that is being ended is followed by this start's launch once its end was handled.
    if (process->isRunning()) {
        if (!process->endExpected()) return;
        const quint64 request = ++startRequest_;
        launchPending_ = true;
        whenStopped([self = QPointer<Service>(this), request] {
            if (!self || request != self->startRequest_) return;
            self->launchPending_ = false;
            self->killStaleProcessThenLaunch();
        });
        return;
    }
    const QString path = pidFilePath();
    if (!QFileInfo::exists(path)) {
        launch();
        return;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("Found existing PID file ") + path;
    // The file lies in a folder the user can write to: it is believed only when it names a live process of this
    // service's own executable that was already running when the file was written.
    std::optional<qint64> stale = trustedPid(path, expectedExecutable());
    if (!stale) {
        // A file left by a run that ended (a Stop, then a Start) is no error; one naming another live process is.
        if (namesLiveProcess(path))
            qCInfo(lcServices).noquote() << QStringLiteral("Error ") + name + QStringLiteral(":  ") +
                                                QStringLiteral("the PID file names no running process of this service");
        // An untrusted file would keep the new process's PID from being recorded.
        deletePidFile();
        launch();
        return;
    }
    const quint64 request = ++startRequest_;
    launchPending_ = true;
    killProcessGroup(QString::number(*stale), [self = QPointer<Service>(this), request] {
        if (!self || request != self->startRequest_) return;
        self->launchPending_ = false;
        self->deletePidFile();
        self->launch();
    });
}

bool Service::operator==(const Service& other) const {
    return name == other.name && status_ == other.status_ && internalId == other.internalId;
}

size_t qHash(const Service& service, size_t seed) {
    return qHashMulti(seed, service.name, statusText(service.status()), service.internalId);
}

std::optional<qint64> trustedPid(const QString& pidFile, const QString& executable) {
    if (executable.isEmpty()) return std::nullopt;
    const QString expected = QFileInfo(executable).canonicalFilePath();
    if (expected.isEmpty()) return std::nullopt;
    return trackedPid(pidFile, [&](qint64 candidate) {
        // Unreadable for a process of another user: such a process is not ours to kill.
        const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(candidate)).symLinkTarget();
        return !running.isEmpty() && running == expected;
    });
}

}  // namespace plix
