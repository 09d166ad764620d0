/*
 * Shared base behaviour of one site's devtools session: it keeps the list of connected browsers,
 * encodes JSON messages to them, and reports worktree, git, auto-start and process state. Outgoing
 * messages go through sendJSON into sendToBrowsers, which also prunes subscribers, so a send can
 * shrink the list that other methods read or walk. Several methods here are fallbacks that only
 * record, log or answer with an error, while greeting browsers and resolving the repository are
 * left to the derived session. State is plain members without locking, so calls must not overlap.
 */
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/studio/host/JsonFields.h"

#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsFileWatcher.h"
#include "platform/defaults/UserDefaults.h"
#include "app/studio/host/Logging.h"

namespace plix {

DevtoolsSessionOperations::~DevtoolsSessionOperations() = default;

// A waiting stop counts as use too, so the session still reads as busy between
// stopAutoStartedDevStack and the moment the worktree is known.
bool DevtoolsSessionOperations::inUse() const {
    return !subscribers.isEmpty() || !pendingPrompts.isEmpty() || pendingViteStart || pendingLogsStart ||
           pendingQueueStart || pendingDevStart || pendingAutoStartStop;
}

void DevtoolsSessionOperations::addBrowser(const Socket& socket) {
    // A socket listed twice would receive each broadcast twice.
    if (!subscribers.contains(socket)) subscribers.append(socket);
}

void DevtoolsSessionOperations::removeBrowser(const Socket& socket) {
    subscribers.removeAll(socket);
    // The set holds raw addresses, so an entry left behind could match a later socket allocated at
    // the same address.
    poweredBrowsers.remove(socket.get());
}

void DevtoolsSessionOperations::sendToBrowsers(const QString& text, const Socket& only) {
    // The loop header has no increment because erase already yields the next element; advancing
    // again would skip a browser. A given socket that is not subscribed gets nothing.
    for (auto it = subscribers.begin(); it != subscribers.end();) {
        if (only && *it != only) {
            ++it;
            continue;
        }
        if (auto written = writeWebSocketTextFrame(text, **it); !written) {
            qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] dropping a browser of ") + site +
                                                  QStringLiteral(": ") +
                                                  QString::fromStdString(written.error().message());
            it = subscribers.erase(it);
        } else {
            ++it;
        }
    }
}

void DevtoolsSessionOperations::sendJSON(const Json& message, const Socket& only) {
    auto encoded = platform::json::encode(message);
    if (!encoded) return;
    sendToBrowsers(QString::fromStdString(*encoded), only);
}

// Without an id nothing is sent and the call only asks whether a browser is there. The list is
// read after the send, so a browser dropped by a failed write no longer counts.
bool DevtoolsSessionOperations::sendSessionFocus(const std::optional<QString>& sessionId) {
    if (sessionId) sendJSON(Json{{"type", "session.focus"}, {"sessionId", sessionId->toStdString()}});
    return !subscribers.isEmpty();
}

void DevtoolsSessionOperations::publishAgentBusy(bool wasRunning) {
    // The caller sets agentRunning first and passes the value it had before.
    if (agentRunning == wasRunning) return;
    if (reportAgentActivity) reportAgentActivity(agentRunning);
    sendJSON(Json{{"type", "worktree.busy"}, {"busy", agentRunning}});
}

void DevtoolsSessionOperations::stopAutoStartedDevStack() {
    if (!worktreeId) {
        // Set before resolving, so the waiting stop is already visible to whatever
        // resolveRepository triggers.
        pendingAutoStartStop = true;
        resolveRepository();
        return;
    }
    pendingAutoStartStop = false;
    ++recordedAutoStartStops;
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] auto-start off for ") + site +
                                          QStringLiteral(
                                              ": no dev stack handler in this session yet, the stop is recorded");
}

void DevtoolsSessionOperations::rearmDevAutoStart() {
    // Re-arming cancels a stop that still waits for a worktree, which would otherwise take effect
    // afterwards.
    pendingAutoStartStop = false;
    ++recordedAutoStartRearms;
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] auto-start re-armed for ") + site +
                                          QStringLiteral(
                                              ": no dev stack handler in this session yet, the re-arm is recorded");
}

bool DevtoolsSessionOperations::autoStartEnabled() const {
    return developerToolsSwitchIsOn() && effectiveDevServerAutoStart(site, platform::UserDefaults::standard());
}

void DevtoolsSessionOperations::sendAutoStartStatus(const Socket& only) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const DevServerAutoStartMode mode = storedDevServerAutoStartMode(site, defaults);
    // "mode" is the site's stored choice and "default" the general setting, while "enabled" is the
    // outcome including the Studio switch, so a client cannot derive it from the other two alone.
    sendJSON(Json{{"type", "autostart.status"},
                  {"mode", devServerAutoStartRawValue(mode).toStdString()},
                  {"default", devServerAutoStartDefault(defaults)},
                  {"enabled", autoStartEnabled()}},
             only);
}

void DevtoolsSessionOperations::adoptWorktree(const Json& worktree) {
    expectingWorktreeForRepoId.reset();
    // A message lacking "id" or "repo_id" leaves the known value in place, whereas a missing
    // "branch" clears the old one.
    if (auto id = studiohost::optionalText(worktree, "id")) worktreeId = id;
    if (auto repo = studiohost::optionalText(worktree, "repo_id")) repoId = repo;
    branch = studiohost::optionalText(worktree, "branch");
    // Walks a copy, since greeting may send, and a failed write erases from subscribers, which
    // would invalidate iteration over the list itself.
    for (const Socket& socket : QList<Socket>(subscribers)) greetBrowser(socket);
    requestSessionList();
    sendWorkspaceList();
}

void DevtoolsSessionOperations::reportWorktreeError(const QString& error) {
    expectingWorktreeForRepoId.reset();
    sendJSON(Json{{"type", "worktree.error"}, {"site", site.toStdString()}, {"message", error.toStdString()}});
}

void DevtoolsSessionOperations::refreshNonGitState() {
    const bool wasNonGit = isNonGit, hadGitDir = hasGitDir;
    // One commit in the folder overrides the reported non-git state. With the report set and no
    // commits, a folder with a git directory gives isNonGit true and hasGitDir true; an unknown
    // sitePath gives true and false.
    if (!reportedNonGit || (sitePath && gitRepositoryHasCommits(*sitePath))) {
        isNonGit = false;
        hasGitDir = false;
    } else {
        isNonGit = true;
        hasGitDir = sitePath && resolveGitDirectory(*sitePath).has_value();
    }
    // Both flags are compared because a non-git folder can gain a git directory while isNonGit
    // stays true.
    if (isNonGit != wasNonGit || hasGitDir != hadGitDir)
        sendJSON(Json{{"type", "session.non_git"}, {"isNonGit", isNonGit}, {"hasGitDir", hasGitDir}});
}

void DevtoolsSessionOperations::createWorkspace(const WorkspaceCreateRequest& request) {
    sendWorkspaceCreateError(
        QStringLiteral("The site is still connecting to the agent service \u2014 try again in a moment."),
        request.initiatorSite);
}

void DevtoolsSessionOperations::createWorkspaceWhenResolved(const WorkspaceCreateRequest& request) {
    createWorkspace(request);
}

void DevtoolsSessionOperations::continueWorkspaceCreate(const Json&, const WorkspaceCreateRequest& request) {
    sendWorkspaceCreateError(QStringLiteral("The workspace could not be linked. Check the Plix log for details."),
                             request.initiatorSite);
}

// The initiator site is ignored here; the error reaches only this session's own browsers.
void DevtoolsSessionOperations::sendWorkspaceCreateError(const QString& message, const std::optional<QString>&) {
    sendJSON(Json{{"type", "workspace.create_error"}, {"message", message.toStdString()}});
}

DevtoolsSessionOperations::Json DevtoolsSessionOperations::processStatus(std::optional<bool> viteAnswers) {
    // Sections start as unavailable, and only the dev one is overwritten below.
    const auto section = [](bool running, bool pending) {
        return Json{{"available", false}, {"running", running}, {"pending", pending}};
    };
    Json dev = section(devStack.ownsRunningInstance, pendingDevStart);
    dev["available"] = tolvaneDevCommandAvailable(sitePath);
    dev["bootFailed"] = devStack.bootFailed;
    dev["processes"] = devStack.processSnapshot();
    // The key is left out, not null, while no exit code is known.
    if (devStack.lastExitCode) dev["exitCode"] = *devStack.lastExitCode;
    Json viteSection = section(vite.ownsRunningInstance || viteAnswers.value_or(false), pendingViteStart);
    // No answer gives "not_applicable" and false gives "stopped". True without an own run gives
    // "running_external", and "running" is then true as well.
    viteSection["state"] =
        viteAnswers ? (*viteAnswers ? (vite.ownsRunningInstance ? "running_owned" : "running_external") : "stopped")
                    : "not_applicable";
    viteSection["inDevStack"] = false;
    Json tuln = section(tulnOwnsRunningInstance, pendingLogsStart);
    tuln["inDevStack"] = false;
    Json queue = section(queueOwnsRunningInstance, pendingQueueStart);
    queue["inDevStack"] = false;
    return Json{{"site", site.toStdString()}, {"path", sitePath ? Json(sitePath->toStdString()) : Json(nullptr)},
                {"dev", std::move(dev)},      {"vite", std::move(viteSection)},
                {"tuln", std::move(tuln)},    {"queue", std::move(queue)}};
}

DevtoolsSessionOperations::Json DevtoolsSessionOperations::processOutput(const QString& process, int lines) {
    Json output = Json::object();
    if (process != QLatin1String("dev")) return output;
    for (auto label = devStack.buffers.cbegin(); label != devStack.buffers.cend(); ++label) {
        Json texts = Json::array();
        for (qsizetype i = std::max<qsizetype>(0, label->size() - lines); i < label->size(); ++i)
            texts.push_back(label->at(i).value("text", ""));
        output[label.key().toStdString()] = std::move(texts);
    }
    return output;
}

}  // namespace plix
