/*
 * Runs the mail companion and decides when it may start, when it counts as listening and what
 * happens when another account holds its port. launch refuses in turn for a missing program, an
 * unavailable API server and a taken port, and only then runs the command. After that the log is
 * watched until the companion reports its port, and listens is emitted once the kernel confirms
 * it. A lost port leads to portTaken, which either moves the server to another port or retries
 * with growing pauses. Queued restarts carry the start request they belong to, so that an outdated
 * one does nothing.
 */
#include "app/services/Mailservice.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"

namespace plix {

Mailservice::Mailservice(RequiredFunction<QString()> apiServerProblem, QObject* parent)
    : Service(QStringLiteral("Mails"), parent), apiServerProblem_(std::move(apiServerProblem)) {
    // A run that lost its port to another account's listener (it bound first) waits for it as a refused start does.
    connect(this, &Service::statusChanged, this, [this](ServiceStatus status) {
        // Only an error without a reason is looked into. A refusal by launch over a taken port
        // carries its reason and is handled there, and the reason set below keeps this handler
        // from acting on its own change.
        if (status != ServiceStatus::error || !statusReason().isEmpty()) return;
        // The run is over, so later log lines must not announce its port.
        announcing_ = 0;
        const QString taken = portTakenReason();
        if (taken.isEmpty()) return;
        setStatus(ServiceStatus::error, taken);
        portTaken(taken, startRequest());
    });
    connect(this, &Service::logsChanged, this, &Mailservice::noteListening);
}

// Tries to move the configured port first and falls back to waiting. The request is the start this
// belongs to.
void Mailservice::portTaken(const QString& reason, quint64 request) {
    const int before = PlixConfig::load().smtpPort;
    const std::optional<MovedPort> move = moveMailServerOffOtherAccountsPort(usualPorts);
    const auto now = move ? move->now : decltype(move->now){};
    // Without a new port, or with the configured one unchanged, starting at once would meet the
    // same listener again, so it waits instead.
    if (!now || PlixConfig::load().smtpPort == before) {
        retryOnceThePortIsFree(request);
        return;
    }
    const QString message = reason + QStringLiteral(": the mail server moves to %1").arg(*now);
    qCInfo(lcServices).noquote() << message;
    // Queued, so that after a refused launch these lines follow the ones failLaunch queued before.
    platform::dispatch::mainAsync([self = QPointer<Mailservice>(this), message, request] {
        if (!self) return;
        self->appendLogs(message + '\n');
        // The message is logged in either case, but the start happens only if no other request has
        // replaced this one and the service is not already running.
        if (request == self->startRequest() && !self->isStarted()) self->start();
    });
}

// Does nothing unless a start is waiting to be announced, so the pattern is not built for ordinary
// log output.
void Mailservice::noteListening(const QString& logs) {
    if (announcing_ == 0) return;
    // The lookahead keeps port 1025 from matching a line about port 10250.
    const QRegularExpression said(
        QStringLiteral("Mail server listening on 127\\.0\\.0\\.1:%1(?!\\d)").arg(announcing_));
    if (!logs.contains(said)) return;
    // Said by the companion once it holds both addresses; the kernel is asked all the same.
    const quint16 port = announcing_;
    // The listener must belong to this user and no other account may hold the port. Otherwise
    // announcing_ stays set, and a later log change can pass the check.
    if (platform::net::loopbackListenerOwner(port) != ::geteuid() ||
        platform::net::LoopbackListen::forBind().heldByAnotherAccount(port))
        return;
    // Cleared before the signal, so one start announces its port at most once.
    announcing_ = 0;
    emit listens(port);
}

QString Mailservice::portTakenReason() {
    const int port = PlixConfig::load().smtpPort;
    // The range is checked before the cast, which would turn 70000 into 4464 and ask about the
    // wrong port.
    if (port <= 0 || port > 65535 || !platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(port)))
        return {};
    return QStringLiteral("Port %1 is in use by another account").arg(port);
}

void Mailservice::retryOnceThePortIsFree(quint64 request) {
    // With the default of 1 s the pauses are 1, 2, 4, 8 and 16 s, then 30 s, as 32 is cut to the
    // cap. The shift stops at 16 so that a long wait cannot overflow it.
    const std::chrono::milliseconds delay = std::min<std::chrono::milliseconds>(
        portRetryDelay * (1 << std::min(portRetries_, 16)), std::chrono::milliseconds(30000));
    ++portRetries_;
    const QString message = QStringLiteral("%1 tries again in %2 s").arg(name).arg(double(delay.count()) / 1000.0);
    qCInfo(lcServices).noquote() << message;
    platform::dispatch::mainAsync([self = QPointer<Mailservice>(this), message, delay, request] {
        if (!self) return;
        self->appendLogs(message + '\n');
        // The timer has the service as its context, so it does not fire after the service is
        // destroyed.
        QTimer::singleShot(delay, self, [self, request] {
            // A stop, or a start of the user's meanwhile, ends this one's retries.
            if (!self || request != self->startRequest() || self->isStarted() || self->status() != ServiceStatus::error)
                return;
            self->start();
        });
    });
}

QString Mailservice::executablePath() {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    return Paths::ensuredFolder(QStringLiteral("tools"), bin) + QStringLiteral("mailserver");
}

QString Mailservice::attachmentFolder() {
    return Paths::ensuredFolder(QStringLiteral("mail"),
                                Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir));
}

QString Mailservice::sendmailCommand() {
    // Inside single quotes the shell takes everything literally, so a quote in the text closes the
    // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    auto quoted = [](QString text) { return '\'' + text.replace('\'', QStringLiteral("'\\''")) + '\''; };
    return quoted(executablePath()) + QStringLiteral(" --sendmail ") +
           quoted(QStringLiteral("--attachmentStorage=") + attachmentFolder()) + QStringLiteral(" -t -i");
}

QString Mailservice::launchCommand() {
    // Both ports come from one load of the configuration, so they belong to the same saved state.
    const PlixConfig config = PlixConfig::load();
    const QString attachments = attachmentFolder();
    return QLatin1Char('"') + executablePath() + QStringLiteral("\" --port=") + QString::number(config.smtpPort) +
           QStringLiteral(" --attachmentStorage=\"") + attachments + QStringLiteral("\" --websocketPort=") +
           QString::number(config.apiPort);
}

// Logs the reason at once, but changes the service's log and status on the main thread. A
// non-empty statusReason also keeps the constructor's handler from treating the error as a lost
// run.
void Mailservice::failLaunch(const QString& reason, const QString& statusReason) {
    const QString message = reason + '\n';
    qCInfo(lcServices).noquote() << QStringLiteral("Process ") + name + QStringLiteral(" failed: ") + reason;
    // After the start's clearing of the log, which is queued on the main thread too.
    platform::dispatch::mainAsync([self = QPointer<Mailservice>(this), message, statusReason] {
        if (!self) return;
        self->appendLogs(message);
        self->setStatus(ServiceStatus::error, statusReason);
        postServiceChange();
    });
}

void Mailservice::launch() {
    const QString program = executablePath();
    if (!QFileInfo(program).isExecutable()) {
        // The companion is installed by the tool updater; until it is there, say which program is missing.
        failLaunch(QStringLiteral("The mail server is not installed: ") + program + QStringLiteral(" is missing"));
        return;
    }
    // Drops the mark of an earlier refusal before asking again. It is set anew only if the API
    // server is still the obstacle.
    setWaitsForApiServer(false);
    if (const QString problem = apiServerProblem_(); !problem.isEmpty()) {
        setWaitsForApiServer(true);
        failLaunch(QStringLiteral("The mail server is not started: ") + problem);
        return;
    }
    if (const QString taken = portTakenReason(); !taken.isEmpty()) {
        failLaunch(QStringLiteral("The mail server is not started: ") + taken, taken);
        // Called here because the status carries a reason, which the constructor's handler skips.
        portTaken(taken, startRequest());
        return;
    }
    // The port was free, so a later loss starts again from the shortest pause.
    portRetries_ = 0;
    // Set before the process runs, so that its first output already finds a port to look for.
    announcing_ = quint16(PlixConfig::load().smtpPort);
    if (auto ran = process->run(launchCommand()); !ran)
        qCInfo(lcServices).noquote() << "Failed to start " + name + ": " + ran.error().message;
    writePidFile();
}

void Mailservice::stop() {
    // Without this the API server would start a service that was stopped on purpose as soon as it
    // listens.
    setWaitsForApiServer(false);
    Service::stop();
}

}  // namespace plix
