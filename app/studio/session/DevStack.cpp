// The framework's dev stack of a site, "tolvane dev --json" in the sidecar terminal "tolvane-dev": the start rules
// with their refusal lines, the stop, the terminal's output and exit, the boot watchdog, the release of a stack that
// failed to boot, auto-start switched off or on, and the dev panel's status, output and replay.
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;

const QString devTerminal = QStringLiteral("tolvane-dev");
const QString devStart = QStringLiteral("dev.start");
constexpr std::chrono::seconds bootLimit{30};

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

void DevtoolsSession::logStartSkipped(const QString& operation, const QString& reason) const {
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] ") + operation +
                                             QStringLiteral(" skipped for ") + site + QStringLiteral(": ") + reason;
}

bool DevtoolsSession::externalViteRunning() const {
    return ViteSession::hotFileExists(sitePath) && !devStack.ownsRunningInstance && !vite.ownsRunningInstance &&
           !vite.hotFileIsStale;
}

std::optional<QString> DevtoolsSession::runnerSiteFolder() {
    if (auto record = WorkspaceRegistry::workspace(site)) return record->path;
    resolveSitePath();
    if (!sitePath || !QFileInfo(*sitePath).isDir()) return std::nullopt;
    return sitePath;
}

QString DevtoolsSession::runnerCommand(const QString& arguments) const {
    TessikSiteLoader loader;
    const QString host = site + QLatin1Char('.') + TessikConfig::load().tld;
    const QString digits = loader.phpVersionForHost(host).remove(QLatin1Char('.'));
    const QString php =
        Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("php") + digits;
    // Quoted for the sidecar's shell: a "$" or a backtick in the base folder stays text.
    return QStringLiteral("clear && ") + shellQuoted(php) + QLatin1Char(' ') + arguments;
}

void DevtoolsSession::sendDevStatus(const Socket& target) {
    if (auto app = makeAppServerDevStatus()) return sendJSON(*app, target);
    const bool external = externalViteRunning();
    devStack.lastExternalVite = external;
    const bool runnerOwned = vite.ownsRunningInstance || tulnOwnsRunningInstance || queueOwnsRunningInstance;
    Json message{{"type", "dev.status"},
                 {"available", tolvaneDevCommandAvailable(sitePath) && (devStack.ownsRunningInstance || !runnerOwned)},
                 {"running", devStack.ownsRunningInstance},
                 {"bootFailed", devStack.bootFailed},
                 {"externalVite", external},
                 {"processes", devStack.processSnapshot()}};
    if (devStack.lastExitCode) message["exitCode"] = *devStack.lastExitCode;
    sendJSON(message, target);
}

void DevtoolsSession::sendDevReplay(const Socket& target) {
    if (appServers().lookupSite(site)) return sendAppServerReplay(target);
    for (const QString& label : devStack.labelOrder) {
        const QList<Json> buffer = devStack.buffers.value(label);
        if (buffer.isEmpty()) continue;
        Json lines = Json::array();
        for (const Json& entry : buffer) lines.push_back(entry);
        sendJSON(Json{{"type", "dev.replay"}, {"label", s(label)}, {"lines", std::move(lines)}}, target);
    }
}

void DevtoolsSession::startDevStack(bool automatic) {
    if (controlAppServer(true, automatic)) return;
    auto refuse = [&](const QString& reason) {
        logStartSkipped(devStart, reason);
        sendDevStatus();
    };
    if (automatic && devStack.autoStartSuppressed)
        return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"));
    if (automatic && !autoStartEnabled()) return refuse(QStringLiteral("auto-start is off for this site"));
    if (!automatic) devStack.autoStartSuppressed = false;
    if (!worktreeId) {
        logStartSkipped(devStart, QStringLiteral("queued until the worktree resolves"));
        pendingDevStart = true;
        resolveRepository();
        return;
    }
    if (!tolvaneDevCommandAvailable(sitePath))
        return refuse(QStringLiteral("the site has no usable `tolvane dev --json`"));
    if (devStack.ownsRunningInstance && !devStack.bootFailed)
        return refuse(QStringLiteral("the stack is already running"));
    if (ViteSession::hotFileExists(sitePath) && !vite.ownsRunningInstance && !vite.hotFileIsStale)
        return refuse(QStringLiteral("an external dev server owns public/hot"));
    if (vite.ownsRunningInstance || tulnOwnsRunningInstance || queueOwnsRunningInstance)
        return refuse(QStringLiteral("Vite, Tuln or the queue worker already runs on its own"));
    const std::optional<QString> folder = runnerSiteFolder();
    if (!folder) return logStartSkipped(devStart, QStringLiteral("the site could not be resolved"));
    if (vite.hotFileIsStale) {
        ViteSession::removeHotFile(folder);
        vite.hotProbeFailures = 0;
        vite.hotFileIsStale = false;
    }
    const QString command = runnerCommand(QStringLiteral("tolvane dev --json"));
    if (orchestrator.expired()) return refuse(QStringLiteral("Plix Devtools is not connected"));
    if (!sendToSidecarIfThere(Json{{"type", "run_script.run"},
                                   {"worktreeId", s(*worktreeId)},
                                   {"terminalId", s(devTerminal)},
                                   {"command", s(command)}}))
        return refuse(QStringLiteral("Plix Devtools is not connected"));
    if (!orchestrator.expired())
        sendToSidecarIfThere(Json{{"type", "terminal.spawn"},
                                  {"worktreeId", s(*worktreeId)},
                                  {"terminalId", s(devTerminal)},
                                  {"forceReplay", true}});
    devStack.reset();
    devSuppressedCarry_.clear();
    devStack.suppressingUntilClear = true;
    devStack.ownsRunningInstance = true;
    startDevStartupWatchdog();
    sendDevStatus();
}

void DevtoolsSession::stopDevStack(bool automatic) {
    if (controlAppServer(false, automatic)) return;
    if (!devStack.ownsRunningInstance || !worktreeId) return;
    if (!automatic) devStack.autoStartSuppressed = true;
    devStack.stopRequested = true;
    devStack.startupWatchdog.reset();
    if (!orchestrator.expired())
        sendToSidecarIfThere(
            Json{{"type", "terminal.kill"}, {"worktreeId", s(*worktreeId)}, {"terminalId", s(devTerminal)}});
}

void DevtoolsSession::handleDevStackOutput(const QString& text) {
    QString chunk = text;
    if (devStack.suppressingUntilClear) {
        // What the shell printed before the command's own "clear" is not the stack's.
        const std::optional<QString> cleared = textFromScreenClear(devSuppressedCarry_, chunk);
        if (!cleared) return;
        chunk = *cleared;
        devStack.suppressingUntilClear = false;
    }
    const QByteArray bytes = chunk.toUtf8();
    const QList<DevEvent> events = devStack.parseChunk(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!events.isEmpty() && !devStack.sawJsonEvent) {
        devStack.sawJsonEvent = true;
        devStack.bootFailed = false;
        devStack.startupWatchdog.reset();
    }
    bool changed = false;
    for (const DevEvent& event : events) {
        if (devStack.apply(event)) {
            changed = true;
            continue;
        }
        const auto& output = std::get<DevEvent::Output>(event.value);
        sendJSON(Json{{"type", "dev.output"},
                      {"label", s(output.label)},
                      {"stream", s(output.stream)},
                      {"text", s(output.text)}});
    }
    if (changed) sendDevStatus();
}

void DevtoolsSession::handleDevStackExit(qint64 exitCode) {
    const bool owned = std::exchange(devStack.ownsRunningInstance, false);
    cancelGraceTimer(Grace::dev);
    devStack.startupWatchdog.reset();
    if (!owned) return sendDevStatus();
    if (!devStack.lastExitCode) devStack.lastExitCode = exitCode;
    // Ended before its first event, and nobody asked it to.
    if (!devStack.sawJsonEvent && !devStack.stopRequested) devStack.bootFailed = true;
    for (const QString& label : devStack.labelOrder) {
        auto found = devStack.processes.find(label);
        if (found == devStack.processes.end()) continue;
        if (found->state == DevProcessState::running || found->state == DevProcessState::restarting) {
            found->state = DevProcessState::exited;
            found->pid.reset();
        }
    }
    ViteSession::removeHotFile(sitePath);
    vite.hotProbeFailures = 0;
    vite.hotFileIsStale = false;
    sendDevStatus();
}

void DevtoolsSession::startDevStartupWatchdog() {
    auto host = orchestrator.lock();
    if (!host) return;
    const std::uint64_t ticket = ++nextTicket_;
    devStack.startupWatchdog = ticket;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(bootLimit, [weak, ticket] {
        auto self = weak.lock();
        if (!self || self->devStack.startupWatchdog != ticket) return;
        self->devStack.startupWatchdog.reset();
        if (!self->devStack.ownsRunningInstance || self->devStack.sawJsonEvent) return;
        self->devStack.bootFailed = true;
        self->sendDevStatus();
    });
}

void DevtoolsSession::releaseBootFailedDevStack() {
    if (!devStack.ownsRunningInstance || !devStack.bootFailed) return;
    devStack.ownsRunningInstance = false;
    devStack.startupWatchdog.reset();
    cancelGraceTimer(Grace::dev);
    if (worktreeId && !orchestrator.expired())
        sendToSidecarIfThere(
            Json{{"type", "terminal.kill"}, {"worktreeId", s(*worktreeId)}, {"terminalId", s(devTerminal)}});
    qCInfo(lcStudioSession).noquote() << QStringLiteral(
                                             "[PlixDevtools] released the boot-failed tolvane dev stack for ") +
                                             site;
    sendDevStatus();
}

void DevtoolsSession::stopAutoStartedDevStack() {
    pendingViteStart = pendingLogsStart = pendingQueueStart = pendingDevStart = false;
    if (worktreeId) return stopAllDevRunners();
    pendingAutoStartStop = true;
    resolveSitePath();
    if (!worktreeId) resolveRepository();
}

void DevtoolsSession::rearmDevAutoStart() {
    pendingAutoStartStop = false;
    releaseBootFailedDevStack();
    releaseTimedOutVite();
    devStack.bootFailed = false;
    devStack.autoStartSuppressed = false;
    vite.autoStartSuppressed = false;
    vite.lastFailureExitCode.reset();
    vite.startupTimedOut = false;
    sendDevStatus();
    sendViteStatus(true);
}

void DevtoolsSession::stopAllDevRunners() {
    if (!worktreeId) return;
    pendingAutoStartStop = false;
    // Terminals that may be left over and that none of the stops below would end.
    QStringList leftovers;
    if (!vite.ownsRunningInstance) leftovers << QStringLiteral("vite");
    if (!tulnOwnsRunningInstance) leftovers << QStringLiteral("tuln-logs");
    if (!queueOwnsRunningInstance) leftovers << QStringLiteral("queue-listen");
    if (!devStack.ownsRunningInstance) leftovers << devTerminal;
    stopDevStack(true);
    stopVite(true);
    stopRunner(Runner::logTail);
    stopRunner(Runner::queueWorker);
    for (const QString& id : leftovers)
        if (!orchestrator.expired())
            sendToSidecarIfThere(
                Json{{"type", "terminal.kill"}, {"worktreeId", s(*worktreeId)}, {"terminalId", s(id)}});
}

void DevtoolsSession::installDevPanelHandlers() {
    addPartRows(StudioPart::devStack, [this](PartRows& rows) {
        rows.browser("dev.start",
                     [this](const Json& message, const Socket&) { startDevStack(browserread::flag(message, "auto")); });
        rows.browser("dev.stop",
                     [this](const Json& message, const Socket&) { stopDevStack(browserread::flag(message, "auto")); });
        rows.browser("dev.restart", [this](const Json&, const Socket&) {
            if (!restartAppServer()) sendDevStatus();
        });
        rows.browser("dev.status.request", [this](const Json&, const Socket&) { sendDevStatus(); });
        rows.browser("logs.start", [this](const Json&, const Socket&) { startRunner(Runner::logTail); });
        rows.browser("logs.stop", [this](const Json&, const Socket&) { stopRunner(Runner::logTail); });
        rows.browser("queue.start", [this](const Json&, const Socket&) { startRunner(Runner::queueWorker); });
        rows.browser("queue.stop", [this](const Json&, const Socket&) { stopRunner(Runner::queueWorker); });
        // The dev stack's terminal shows in the dev panel alone; the runners' output is kept as their tails.
        rows.terminal(devTerminal, {[this](const QString& chunk) -> std::optional<QString> {
                                        handleDevStackOutput(chunk);
                                        return std::nullopt;
                                    },
                                    nullptr, [this](qint64 exitCode) { handleDevStackExit(exitCode); }});
        const auto tail = [this](const QString& id) {
            return [this, id](const QString& chunk) -> std::optional<QString> {
                runnerTails[id].append(chunk);
                return chunk;
            };
        };
        const auto forgetTail = [this](const QString& id) { return [this, id] { runnerTails.remove(id); }; };
        rows.terminal(QStringLiteral("vite"),
                      {tail(QStringLiteral("vite")), nullptr, [this](qint64 exitCode) { viteTerminalExited(exitCode); },
                       [this] { return vite.ownsRunningInstance; }, forgetTail(QStringLiteral("vite"))});
        rows.terminal(QStringLiteral("tuln-logs"),
                      {tail(QStringLiteral("tuln-logs")), nullptr,
                       [this](qint64) {
                           if (std::exchange(tulnOwnsRunningInstance, false))
                               sendJSON(Json{{"type", "tuln.status"}, {"running", false}});
                       },
                       [this] { return tulnOwnsRunningInstance; }, forgetTail(QStringLiteral("tuln-logs"))});
        rows.terminal(QStringLiteral("queue-listen"),
                      {tail(QStringLiteral("queue-listen")), nullptr,
                       [this](qint64) {
                           if (std::exchange(queueOwnsRunningInstance, false))
                               sendJSON(Json{{"type", "queue.status"}, {"running", false}});
                       },
                       [this] { return queueOwnsRunningInstance; }, forgetTail(QStringLiteral("queue-listen"))});
    });
}

}  // namespace plix
