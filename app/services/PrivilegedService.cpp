/*
 * Hands the web server's and the DNS resolver's command lines to the helper, and turns its replies
 * into a status and a PID file. A launch builds the command, sends it and returns at once; the
 * reply is carried to the main thread, where the service is touched. Launches, stops and restarts
 * each take a new number from lastRequest_, and a reply that finds a newer number there changes
 * nothing. Nginx adds a check of its ports before the shared launch and tries again with growing
 * pauses while they are held.
 */
#include "app/services/PrivilegedService.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QVersionNumber>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/foundation/NginxAppModule.h"
#include "app/foundation/ProxyRelays.h"
#include "app/foundation/ServerConfiguration.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

namespace {

// The system's own folders only: the helper runs what it is given there, never from a folder of the user.
const QString fixedPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

// The pointer is tested inside the posted work, not before posting: the service can be deleted
// while the work waits in the queue, and the work is then dropped.
void onMain(QPointer<PrivilegedService> service, std::function<void(PrivilegedService&)> work) {
    platform::dispatch::mainAsync([service, work = std::move(work)] {
        if (service) work(*service);
    });
}

// Makes sure that config and the named folder in it exist. Callers append the file name directly,
// so the result has to end with a slash.
QString configFolder(const QString& name) {
    return Paths::ensuredFolder(name, Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
}

}  // namespace

QMap<QString, QString> privilegedServiceEnvironment() {
    QMap<QString, QString> environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& key : own.keys()) {
        // LANG has to match whole while LC_ is a prefix: LC_ALL and LC_TIME pass, LANGUAGE does
        // not. The application's own PATH is not copied either.
        if (key == QLatin1String("HOME") || key == QLatin1String("LANG") || key.startsWith(QLatin1String("LC_"))) {
            environment.insert(key, own.value(key));
        }
    }
    environment.insert(QStringLiteral("PATH"), fixedPath);
    return environment;
}

// Only an error the helper's handler raised counts, not one of the connection. The description is
// compared by its end, so the text before the last ": " may vary, but the reason has to be worded
// as runByAnotherUserReason gives it.
bool isRunByAnotherAccount(const XpcError& error, const QString& serviceName) {
    return error.kind == platform::xpc::XpcErrorKind::handler && error.handler &&
           QString::fromStdString(error.handler->description)
               .endsWith(QStringLiteral(": ") + helper::runByAnotherUserReason(serviceName));
}

// Also serves as a key: webServerOfAnotherAccountNote recognises the state by comparing the status
// reason with this text, so both sides have to take it from here.
QString runByAnotherAccountText(const QString& serviceName) {
    return serviceName + QStringLiteral(" is run by another account on this computer");
}

// Covers both ways Nginx gets this reason: the helper's refusal in PrivilegedService::launch and
// the held port in Nginx::launch.
QString webServerOfAnotherAccountNote(const QList<Service*>& services) {
    for (const Service* service : services) {
        if (service->name != QLatin1String("Nginx") || service->status() != ServiceStatus::error ||
            service->statusReason() != runByAnotherAccountText(service->name))
            continue;
        return QStringLiteral(
            "The web server on this computer is another account's: this account's Plix serves none "
            "of these sites, and their addresses show that account's pages until its Plix stops.");
    }
    return {};
}

void PrivilegedService::launch() {
    helper::MonitorProcessCommandMessage message = monitorProcessMessage(name, command);
    message.standardCommand.environment = privilegedServiceEnvironment();
    // The reply's callback keeps this number; a stop, restart or further launch raises
    // lastRequest_ and so makes the reply outdated.
    const quint64 request = ++lastRequest_;
    launchSent_ = true;
    QPointer<PrivilegedService> self(this);
    HelperClient::shared().send(
        appMonitorProcessRoute, message,
        [self, request](const std::expected<helper::MonitorProcessReply, XpcError>& reply) {
            if (!reply) {
                qCInfo(lcServices).noquote() << describeError(reply.error());
                onMain(self, [request, error = reply.error()](PrivilegedService& service) {
                    // Any other error is only logged: the status stays, and launchSent_ stays
                    // true, so that a later stop still asks the helper.
                    if (request != service.lastRequest_ || !isRunByAnotherAccount(error, service.name)) return;
                    // The process is the other account's, so a later stop must not reach the
                    // helper.
                    service.launchSent_ = false;
                    service.setStatus(ServiceStatus::error, runByAnotherAccountText(service.name));
                    postServiceChange();
                });
                return;
            }
            const bool running = reply->isSuccessful;
            const std::optional<qint32> pid = reply->pid;
            onMain(self, [request, running, pid](PrivilegedService& service) {
                // A later launch or stop was sent meanwhile: its reply decides.
                if (request != service.lastRequest_) return;
                service.setStatus(running ? ServiceStatus::active : ServiceStatus::inactive);
                postServiceChange();
                if (pid) service.writePidFile(*pid);
            });
        });
}

void PrivilegedService::writePidFile(qint32 processIdentifier) {
    const QString path = pidFilePath();
    QFile file(path);
    // The start sequence deletes an old file before it launches, so one found here is kept.
    // NewOnly below also refuses a file created between this test and the opening.
    if (file.exists()) return;
    const QByteArray text = QByteArray::number(processIdentifier);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text) != text.size()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Unable to write PID file ") + file.errorString();
        return;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("Wrote PID (") + QString::fromLatin1(text) + QStringLiteral(" to ") +
                                        path;
}

void PrivilegedService::stopMonitoredProcess(std::function<void(StopResult)> completion) {
    qCInfo(lcServices).noquote() << QStringLiteral("Stopping ") + name;
    HelperClient::shared().send(appStopMonitoredProcessRoute, stopMonitoredProcessMessage(name, command),
                                [completion = std::move(completion)](StopResult result) {
                                    // Captures nothing of the service, so a reply may come after
                                    // the service is gone. An empty completion is allowed.
                                    if (completion) completion(std::move(result));
                                });
}

void PrivilegedService::stop() {
    // Comes before the early return, so that it also happens when no launch has reached the helper
    // yet.
    cancelPendingLaunch();
    if (!launchSent_) return;
    launchSent_ = false;
    // The process is going: a file left naming it would only be found stale at the next start, which a quit may
    // not wait for.
    if (QFileInfo::exists(pidFilePath())) deletePidFile();
    // From here on, the reply of a launch still under way can neither set the status to active nor
    // write the PID file again.
    const quint64 request = ++lastRequest_;
    QPointer<PrivilegedService> self(this);
    stopMonitoredProcess([self, request](StopResult result) {
        if (!result) {
            qCInfo(lcServices).noquote() << QStringLiteral("Error stopping process: ") + describeError(result.error());
            return;
        }
        onMain(self, [request](PrivilegedService& service) {
            if (request != service.lastRequest_) return;
            service.setStatus(ServiceStatus::inactive);
            postServiceChange();
        });
    });
}

void PrivilegedService::restart(bool) {
    const quint64 request = ++lastRequest_;
    // Both numbers are needed: a start that first waits for a stale process to be killed raises
    // startRequest() at once, but lastRequest_ only when it launches.
    const quint64 startRequested = startRequest();
    QPointer<PrivilegedService> self(this);
    stopMonitoredProcess([self, request, startRequested](StopResult) {
        onMain(self, [request, startRequested](PrivilegedService& service) {
            // A stop or start asked for since is the later command: it decides.
            if (request != service.lastRequest_ || startRequested != service.startRequest()) return;
            service.start();
        });
    });
}

QFuture<QString> PrivilegedService::fetchLogs() {
    return HelperClient::shared()
        .sendAwaiting(appProcessLogRoute, processLogMessage(name))
        .then([](std::expected<helper::ProcessLogCommandMessageReply, XpcError> reply) {
            if (!reply) {
                qCInfo(lcServices).noquote() << QStringLiteral("Error getting logs: ") + describeError(reply.error());
                return QString();
            }
            return reply->log;
        });
}

QString Nginx::executablePath() { return QStringLiteral("/usr/sbin/nginx"); }

// Blocks the caller until the program ends, for 10 s at most. A program that does not start, takes
// too long or prints no version counts as having no directive.
bool nginxHasHttp2Directive(const QString& executable) {
    QProcess probe;
    platform::process::passOnlyStandardStreams(probe);
    probe.start(executable, {QStringLiteral("-v")});
    if (!probe.waitForFinished(10000)) return false;
    // "nginx version: nginx/1.22.1" on standard error.
    static const QRegularExpression version(QStringLiteral("nginx/(\\d+\\.\\d+\\.\\d+)"));
    const auto match = version.match(QString::fromUtf8(probe.readAllStandardError() + probe.readAllStandardOutput()));
    // The parts are compared as numbers: 1.9.15 is below 1.25.1, although it would sort after it
    // as text.
    return match.hasMatch() && QVersionNumber::fromString(match.captured(1)) >= QVersionNumber(1, 25, 1);
}

QString withHttp2Directive(QString siteFile) {
    // The preload line marks the form to convert: with it, "listen 443 ssl http2;" becomes "listen
    // 443 ssl;" and the preload line becomes "http2 on;". A second pass finds nothing left to
    // replace.
    if (!siteFile.contains(QStringLiteral("http2_push_preload"))) return siteFile;
    siteFile.replace(QStringLiteral("http2_push_preload on;"), QStringLiteral("http2 on;"));
    siteFile.replace(QStringLiteral("ssl http2;"), QStringLiteral("ssl;"));
    return siteFile;
}

// "daemon off" keeps nginx in the foreground, so that the process the helper started is the server
// itself. Without "env HOME;" nginx would drop that variable from its workers' environment.
QString Nginx::launchCommand() {
    return executablePath() + QStringLiteral(" -g \"daemon off; env HOME;\" -c \"") +
           configFolder(QStringLiteral("nginx")) + QStringLiteral("nginx.conf\"");
}

void Nginx::launch() {
    // The Studio stays off while the port is another account's, and comes back with the start that takes it.
    ServerConfiguration::writeStudioNginxSnippet();
    // While the port is held, nothing is sent to the helper; the method ends after scheduling
    // another start.
    if (const QString held = ServerConfiguration::heldWebServerPortReason(); !held.isEmpty()) {
        // Doubles with each try up to 30 s: a portRetryDelay of 1000 ms would give 1, 2, 4, 8, 16
        // and then 30 s. The exponent stops at 16, so that the shift stays within an int however
        // long the port is held.
        const std::chrono::milliseconds delay = std::min<std::chrono::milliseconds>(
            portRetryDelay * (1 << std::min(portRetries_, 16)), std::chrono::milliseconds(30000));
        ++portRetries_;
        const QString message = QStringLiteral("%1 is not started: %2\n%1 tries again in %3 s\n")
                                    .arg(name, held)
                                    .arg(double(delay.count()) / 1000.0);
        qCInfo(lcServices).noquote() << message.trimmed();
        // After the start's emptying of the log, which is posted.
        platform::dispatch::mainAsync([self = QPointer<Nginx>(this), message, delay, request = startRequest()] {
            if (!self) return;
            self->appendLogs(message);
            // As when the helper keeps another account's web server: the one port 80 serves that account's pages.
            self->setStatus(ServiceStatus::error, runByAnotherAccountText(self->name));
            postServiceChange();
            QTimer::singleShot(delay, self, [self, request] {
                // A stop, or a start of the user's meanwhile, ends this one's retries.
                if (!self || request != self->startRequest() || self->status() != ServiceStatus::error) return;
                self->start();
            });
        });
        return;
    }
    // The port is free: the next time it is held, the pauses begin at the shortest again.
    portRetries_ = 0;
    // Its error log and temporary folders live there.
    Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir);
    // The proxy hosts' files send nginx to these relays.
    ProxyRelays::shared().refresh();
    // Said where the web server's log is read: app-server sites then go through the relay.
    if (const auto loaded = NginxAppModule::loads(); !loaded)
        platform::dispatch::mainAsync(
            [self = QPointer<Nginx>(this), text = NginxAppModule::relayNotice(loaded.error())] {
                if (self) self->appendLogs(text + '\n');
            });
    // Set before the shared launch, which sends whatever command holds; the stop message is built
    // from the same field.
    command = launchCommand();
    PrivilegedService::launch();
}

QString DnsMasq::executablePath() { return QStringLiteral("/usr/sbin/dnsmasq"); }

// As with nginx, the process must not detach, or the helper would supervise one that has already
// ended.
QString DnsMasq::launchCommand() {
    return executablePath() + QStringLiteral(" --keep-in-foreground --conf-file=\"") +
           configFolder(QStringLiteral("dnsmasq")) + QStringLiteral("dnsmasq.conf\"");
}

void DnsMasq::launch() {
    command = launchCommand();
    PrivilegedService::launch();
}

}  // namespace plix
