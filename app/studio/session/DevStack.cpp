// The framework's dev stack of a site, "tolvane dev --json" in the sidecar terminal "tolvane-dev": the start rules
// with their refusal lines, the stop, the terminal's output and exit, the boot watchdog, the release of a stack that
// failed to boot, auto-start switched off or on, and the dev panel's status, output and replay.
#include "app/studio/session/DevStack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = DevStack::Socket;
using Runner = DevStack::Runner;

const QString devTerminal = QStringLiteral("tolvane-dev");
const QString devStart = QStringLiteral("dev.start");
constexpr std::chrono::seconds bootLimit{30};

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

DevStack::DevStack(SessionLink link, HostFields fields, std::function<AppServerManager&()> appServers,
                   std::function<bool()> autoStartEnabled)
    : link_(link),
      devStack_(fields.devStack),
      vite_(fields.vite),
      tulnOwnsRunningInstance_(fields.tulnOwnsRunningInstance),
      queueOwnsRunningInstance_(fields.queueOwnsRunningInstance),
      pendingViteStart_(fields.pendingViteStart),
      pendingLogsStart_(fields.pendingLogsStart),
      pendingQueueStart_(fields.pendingQueueStart),
      pendingDevStart_(fields.pendingDevStart),
      pendingAutoStartStop_(fields.pendingAutoStartStop),
      lastSiteRequestAt_(fields.lastSiteRequestAt),
      appServers_(std::move(appServers)),
      autoStartEnabled_(std::move(autoStartEnabled)) {}

// ---- the pages and the sidecar ----

void DevStack::wake() {
    cancelGrace();
    runnerGraceTickets_.clear();
}

void DevStack::greet(const Socket& socket) {
    sendDevStatus(socket);
    sendDevReplay(socket);
    sendViteStatus(true, socket);
    sendRunnerStatus(Runner::logTail, socket);
    sendRunnerStatus(Runner::queueWorker, socket);
}

void DevStack::rest() {
    stopVitePolling();
    stopAppServerFeed();
    if (vite_.ownsRunningInstance) armViteGraceTimer();
    if (devStack_.ownsRunningInstance) startDevGraceTimer();
    if (tulnOwnsRunningInstance_) scheduleRunnerStop(Runner::logTail);
    if (queueOwnsRunningInstance_) scheduleRunnerStop(Runner::queueWorker);
}

void DevStack::resetForSidecarLoss() {
    vite_.ownsRunningInstance = false;
    vite_.lastFailureExitCode.reset();
    vite_.startupTimedOut = false;
    vite_.graceTimer.reset();
    vite_.startupWatchdog.reset();
    stopVitePolling();
    sendViteStatus(true);
    // What the sidecar ran is no longer ours.
    devStack_.ownsRunningInstance = false;
    devStack_.suppressingUntilClear = false;
    devStack_.startupWatchdog.reset();
    cancelGrace();
    sendDevStatus();
    for (Runner runner : {Runner::logTail, Runner::queueWorker}) {
        if (std::exchange(ownedFlag(runner), false)) sendRunnerStatus(runner);
        runnerGraceTickets_.remove(int(runner));
    }
}

void DevStack::runDeferred() {
    if (pendingAutoStartStop_) stopAllDevRunners();
    // Each start checks its own conditions again; the flag goes first so that a start cannot run twice. The starts
    // go through the widget's table, as the host's own requests.
    if (std::exchange(pendingViteStart_, false)) startVite(false);
    const std::pair<bool*, const char*> starts[] = {
        {&pendingLogsStart_, "logs.start"}, {&pendingQueueStart_, "queue.start"}, {&pendingDevStart_, "dev.start"}};
    for (const auto& [flag, type] : starts)
        if (std::exchange(*flag, false)) link_.dispatch(Json{{"type", type}});
}

// ---- the dev stack ----

void DevStack::logStartSkipped(const QString& operation, const QString& reason) const {
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] ") + operation +
                                             QStringLiteral(" skipped for ") + link_.site() + QStringLiteral(": ") +
                                             reason;
}

bool DevStack::externalViteRunning() const {
    return ViteSession::hotFileExists(sitePath()) && !devStack_.ownsRunningInstance && !vite_.ownsRunningInstance &&
           !vite_.hotFileIsStale;
}

std::optional<QString> DevStack::runnerSiteFolder() {
    if (auto record = WorkspaceRegistry::workspace(link_.site())) return record->path;
    link_.resolveSitePath();
    std::optional<QString> folder = sitePath();
    if (!folder || !QFileInfo(*folder).isDir()) return std::nullopt;
    return folder;
}

QString DevStack::runnerCommand(const QString& arguments) const {
    TessikSiteLoader loader;
    const QString host = link_.site() + QLatin1Char('.') + TessikConfig::load().tld;
    const QString digits = loader.phpVersionForHost(host).remove(QLatin1Char('.'));
    const QString php =
        Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("php") + digits;
    // Quoted for the sidecar's shell: a "$" or a backtick in the base folder stays text.
    return QStringLiteral("clear && ") + shellQuoted(php) + QLatin1Char(' ') + arguments;
}

void DevStack::sendDevStatus(const Socket& target) {
    if (sendAppServerDevStatus(target)) return;
    const bool external = externalViteRunning();
    devStack_.lastExternalVite = external;
    const bool runnerOwned = vite_.ownsRunningInstance || tulnOwnsRunningInstance_ || queueOwnsRunningInstance_;
    Json message{
        {"type", "dev.status"},
        {"available", tolvaneDevCommandAvailable(sitePath()) && (devStack_.ownsRunningInstance || !runnerOwned)},
        {"running", devStack_.ownsRunningInstance},
        {"bootFailed", devStack_.bootFailed},
        {"externalVite", external},
        {"processes", devStack_.processSnapshot()}};
    if (devStack_.lastExitCode) message["exitCode"] = *devStack_.lastExitCode;
    link_.send(message, target);
}

void DevStack::sendDevReplay(const Socket& target) {
    if (appServers_().lookupSite(link_.site())) return sendAppServerReplay(target);
    for (const QString& label : devStack_.labelOrder) {
        const QList<Json> buffer = devStack_.buffers.value(label);
        if (buffer.isEmpty()) continue;
        Json lines = Json::array();
        for (const Json& entry : buffer) lines.push_back(entry);
        link_.send(Json{{"type", "dev.replay"}, {"label", s(label)}, {"lines", std::move(lines)}}, target);
    }
}

void DevStack::startDevStack(bool automatic) {
    if (controlAppServer(true, automatic)) return;
    auto refuse = [&](const QString& reason) {
        logStartSkipped(devStart, reason);
        sendDevStatus();
    };
    if (automatic && devStack_.autoStartSuppressed)
        return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"));
    if (automatic && !autoStartEnabled_()) return refuse(QStringLiteral("auto-start is off for this site"));
    if (!automatic) devStack_.autoStartSuppressed = false;
    if (!worktreeId()) {
        logStartSkipped(devStart, QStringLiteral("queued until the worktree resolves"));
        pendingDevStart_ = true;
        link_.resolveWorktree();
        return;
    }
    if (!tolvaneDevCommandAvailable(sitePath()))
        return refuse(QStringLiteral("the site has no usable `tolvane dev --json`"));
    if (devStack_.ownsRunningInstance && !devStack_.bootFailed)
        return refuse(QStringLiteral("the stack is already running"));
    if (ViteSession::hotFileExists(sitePath()) && !vite_.ownsRunningInstance && !vite_.hotFileIsStale)
        return refuse(QStringLiteral("an external dev server owns public/hot"));
    if (vite_.ownsRunningInstance || tulnOwnsRunningInstance_ || queueOwnsRunningInstance_)
        return refuse(QStringLiteral("Vite, Tuln or the queue worker already runs on its own"));
    const std::optional<QString> folder = runnerSiteFolder();
    if (!folder) return logStartSkipped(devStart, QStringLiteral("the site could not be resolved"));
    if (vite_.hotFileIsStale) {
        ViteSession::removeHotFile(folder);
        vite_.hotProbeFailures = 0;
        vite_.hotFileIsStale = false;
    }
    const QString command = runnerCommand(QStringLiteral("tolvane dev --json"));
    if (!link_.hasHost()) return refuse(QStringLiteral("Plix Devtools is not connected"));
    if (!link_.sendToSidecar(Json{{"type", "run_script.run"},
                                  {"worktreeId", s(worktreeId().value_or(QString()))},
                                  {"terminalId", s(devTerminal)},
                                  {"command", s(command)}}))
        return refuse(QStringLiteral("Plix Devtools is not connected"));
    if (link_.hasHost())
        link_.sendToSidecar(Json{{"type", "terminal.spawn"},
                                 {"worktreeId", s(worktreeId().value_or(QString()))},
                                 {"terminalId", s(devTerminal)},
                                 {"forceReplay", true}});
    devStack_.reset();
    devSuppressedCarry_.clear();
    devStack_.suppressingUntilClear = true;
    devStack_.ownsRunningInstance = true;
    startDevStartupWatchdog();
    sendDevStatus();
}

void DevStack::stopDevStack(bool automatic) {
    if (controlAppServer(false, automatic)) return;
    if (!devStack_.ownsRunningInstance || !worktreeId()) return;
    if (!automatic) devStack_.autoStartSuppressed = true;
    devStack_.stopRequested = true;
    devStack_.startupWatchdog.reset();
    if (link_.hasHost())
        link_.sendToSidecar(Json{{"type", "terminal.kill"},
                                 {"worktreeId", s(worktreeId().value_or(QString()))},
                                 {"terminalId", s(devTerminal)}});
}

void DevStack::handleDevStackOutput(const QString& text) {
    QString chunk = text;
    if (devStack_.suppressingUntilClear) {
        // What the shell printed before the command's own "clear" is not the stack's.
        const std::optional<QString> cleared = textFromScreenClear(devSuppressedCarry_, chunk);
        if (!cleared) return;
        chunk = *cleared;
        devStack_.suppressingUntilClear = false;
    }
    const QByteArray bytes = chunk.toUtf8();
    const QList<DevEvent> events = devStack_.parseChunk(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!events.isEmpty() && !devStack_.sawJsonEvent) {
        devStack_.sawJsonEvent = true;
        devStack_.bootFailed = false;
        devStack_.startupWatchdog.reset();
    }
    bool changed = false;
    for (const DevEvent& event : events) {
        if (devStack_.apply(event)) {
            changed = true;
            continue;
        }
        const auto& output = std::get<DevEvent::Output>(event.value);
        link_.send(Json{{"type", "dev.output"},
                        {"label", s(output.label)},
                        {"stream", s(output.stream)},
                        {"text", s(output.text)}});
    }
    if (changed) sendDevStatus();
}

void DevStack::handleDevStackExit(qint64 exitCode) {
    const bool owned = std::exchange(devStack_.ownsRunningInstance, false);
    cancelGrace();
    devStack_.startupWatchdog.reset();
    if (!owned) return sendDevStatus();
    if (!devStack_.lastExitCode) devStack_.lastExitCode = exitCode;
    // Ended before its first event, and nobody asked it to.
    if (!devStack_.sawJsonEvent && !devStack_.stopRequested) devStack_.bootFailed = true;
    for (const QString& label : devStack_.labelOrder) {
        auto found = devStack_.processes.find(label);
        if (found == devStack_.processes.end()) continue;
        if (found->state == DevProcessState::running || found->state == DevProcessState::restarting) {
            found->state = DevProcessState::exited;
            found->pid.reset();
        }
    }
    ViteSession::removeHotFile(sitePath());
    vite_.hotProbeFailures = 0;
    vite_.hotFileIsStale = false;
    sendDevStatus();
}

void DevStack::startDevStartupWatchdog() {
    if (!link_.hasHost()) return;
    const std::uint64_t ticket = ++nextTicket_;
    devStack_.startupWatchdog = ticket;
    link_.after(bootLimit, [this, ticket] {
        if (devStack_.startupWatchdog != ticket) return;
        devStack_.startupWatchdog.reset();
        if (!devStack_.ownsRunningInstance || devStack_.sawJsonEvent) return;
        devStack_.bootFailed = true;
        sendDevStatus();
    });
}

void DevStack::releaseBootFailedDevStack() {
    if (!devStack_.ownsRunningInstance || !devStack_.bootFailed) return;
    devStack_.ownsRunningInstance = false;
    devStack_.startupWatchdog.reset();
    cancelGrace();
    if (worktreeId() && link_.hasHost())
        link_.sendToSidecar(Json{{"type", "terminal.kill"},
                                 {"worktreeId", s(worktreeId().value_or(QString()))},
                                 {"terminalId", s(devTerminal)}});
    qCInfo(lcStudioSession).noquote() << QStringLiteral(
                                             "[PlixDevtools] released the boot-failed tolvane dev stack for ") +
                                             link_.site();
    sendDevStatus();
}

void DevStack::stopAutoStartedDevStack() {
    pendingViteStart_ = pendingLogsStart_ = pendingQueueStart_ = pendingDevStart_ = false;
    if (worktreeId()) return stopAllDevRunners();
    pendingAutoStartStop_ = true;
    link_.resolveSitePath();
    if (!worktreeId()) link_.resolveWorktree();
}

void DevStack::rearmDevAutoStart() {
    pendingAutoStartStop_ = false;
    releaseBootFailedDevStack();
    releaseTimedOutVite();
    devStack_.bootFailed = false;
    devStack_.autoStartSuppressed = false;
    vite_.autoStartSuppressed = false;
    vite_.lastFailureExitCode.reset();
    vite_.startupTimedOut = false;
    sendDevStatus();
    sendViteStatus(true);
}

void DevStack::stopAllDevRunners() {
    if (!worktreeId()) return;
    pendingAutoStartStop_ = false;
    // Terminals that may be left over and that none of the stops below would end.
    QStringList leftovers;
    if (!vite_.ownsRunningInstance) leftovers << QStringLiteral("vite");
    if (!tulnOwnsRunningInstance_) leftovers << QStringLiteral("tuln-logs");
    if (!queueOwnsRunningInstance_) leftovers << QStringLiteral("queue-listen");
    if (!devStack_.ownsRunningInstance) leftovers << devTerminal;
    stopDevStack(true);
    stopVite(true);
    stopRunner(Runner::logTail);
    stopRunner(Runner::queueWorker);
    for (const QString& id : leftovers)
        if (link_.hasHost())
            link_.sendToSidecar(Json{
                {"type", "terminal.kill"}, {"worktreeId", s(worktreeId().value_or(QString()))}, {"terminalId", s(id)}});
}

void DevStack::addRows(PartRows& rows) {
    rows.browser("vite.start",
                 [this](const Json& message, const Socket&) { startVite(browserread::strictFlag(message, "auto")); });
    rows.browser("vite.stop",
                 [this](const Json& message, const Socket&) { stopVite(browserread::strictFlag(message, "auto")); });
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
            runnerTails_[id].append(chunk);
            return chunk;
        };
    };
    const auto forgetTail = [this](const QString& id) { return [this, id] { runnerTails_.remove(id); }; };
    rows.terminal(QStringLiteral("vite"),
                  {tail(QStringLiteral("vite")), nullptr, [this](qint64 exitCode) { viteTerminalExited(exitCode); },
                   [this] { return vite_.ownsRunningInstance; }, forgetTail(QStringLiteral("vite"))});
    rows.terminal(QStringLiteral("tuln-logs"),
                  {tail(QStringLiteral("tuln-logs")), nullptr, [this](qint64) { runnerExited(Runner::logTail); },
                   [this] { return tulnOwnsRunningInstance_; }, forgetTail(QStringLiteral("tuln-logs"))});
    rows.terminal(QStringLiteral("queue-listen"),
                  {tail(QStringLiteral("queue-listen")), nullptr, [this](qint64) { runnerExited(Runner::queueWorker); },
                   [this] { return queueOwnsRunningInstance_; }, forgetTail(QStringLiteral("queue-listen"))});
}

}  // namespace plix
