// The site's cloud deploy as its Studio drives it. The session deploys nothing itself: the cloud CLI runs through
// our runner in the sidecar's "cloud-deploy" terminal of the worktree, its questions travel through the prompt
// bridge to the widget and back, and its end (reported by the runner, or seen as the terminal's exit) becomes the
// outcome or the failure reason the widget shows. The account sign-in and the application lookup live on the main
// thread; their answers come back to the orchestrator's queue before a field is touched.
#include <QUuid>

#include "app/integrations/CloudClient.h"
#include "app/integrations/PromptBridge.h"
#include "app/integrations/QuandorCloud.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

const char* const deployTerminal = "cloud-deploy";
const QString notLocated = QStringLiteral("The Quandor Cloud CLI could not be located.");

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

platform::json::Value cloudStepFields(const CloudDeployStepTracker::State& step) {
    static const char* const stages[] = {"preparing", "building", "releasing"};
    Json object{{"label", s(step.label)}, {"stage", stages[int(step.stage)]}};
    if (step.elapsed) object["elapsed"] = s(*step.elapsed);
    return object;
}

void DevtoolsSession::installCloudShipHandlers() {
    addPartRows(StudioPart::cloudShip, [this](PartRows& rows) {
        rows.browser("cloud.status.request", [this](const Json&, const Socket&) { sendCloudStatus(); });
        rows.browser("cloud.connect", [this](const Json&, const Socket&) { connectCloud(); });
        rows.browser("cloud.ship", [this](const Json&, const Socket&) { startDeployShip(); });
        rows.browser("prompt.response", [this](const Json& message, const Socket&) { answerCloudPrompt(message); });
        // The deploy's output: its steps read from it, and what came before the CLI cleared its screen not shown.
        rows.terminal(
            QStringLiteral("cloud-deploy"),
            {[this](const QString& chunk) -> std::optional<QString> {
                 cloudDeployTail.append(chunk);
                 if (auto step = cloudStepTracker.feed(chunk)) {
                     Json message = cloudStepFields(*step);
                     message["type"] = "cloud.step";
                     sendJSON(message);
                 }
                 if (!cloudDeploySuppressing) return chunk;
                 std::optional<QString> cleared = textFromScreenClear(cloudDeploySuppressedCarry_, chunk);
                 if (cleared) cloudDeploySuppressing = false;
                 return cleared;
             },
             [this] { return std::exchange(cloudDeployStaleExitPending, false); },
             [this](qint64 exitCode) { cloudDeployTerminalEnded(exitCode); }, [this] { return cloudShipRunning; }});
    });
}

void DevtoolsSession::startDeployShip() {
    if (!worktreeId) {
        pendingCloudShip = true;
        resolveRepository();
        return;
    }
    if (cloudShipRunning) return;
    if (CloudClient::accountTokens().isEmpty()) {
        sendJSON(Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", false}});
        return;
    }
    // A configuration file of the CLI's that is not ours to rewrite would leave it without tokens: say why now.
    if (const auto synced = CloudClient::syncAccountTokens(); !synced) {
        sendJSON(Json{{"type", "cloud.error"}, {"message", s(synced.error())}});
        return;
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<QString> command = CloudClient::shipCommand(token, true);
    if (!command) {
        sendJSON(Json{{"type", "cloud.error"}, {"message", s(notLocated)}});
        return;
    }
    PromptBridge& bridge = PromptBridge::shared();
    bridge.registerSession(token, site);
    cloudPromptToken = token;
    cloudDeploySuppressing = true;
    clearCloudDeployOutput();
    cloudFailureReasonSent.reset();
    // Only a terminal of an earlier ship that has not reported its end yet has an exit still to come.
    const bool superseding = cloudDeployTerminalOpen;
    killCloudDeployTerminal();
    cloudDeployStaleExitPending = superseding;

    if (!orchestrator.expired() && sendToSidecarIfThere(Json{{"type", "run_script.run"},
                                                             {"worktreeId", s(*worktreeId)},
                                                             {"terminalId", deployTerminal},
                                                             {"command", s(*command)}})) {
        cloudShipRunning = true;
        cloudDeployTerminalOpen = true;
        if (!orchestrator.expired())
            sendToSidecarIfThere(Json{{"type", "terminal.spawn"},
                                      {"worktreeId", s(*worktreeId)},
                                      {"terminalId", deployTerminal},
                                      {"forceReplay", true}});
        sendStudioEvent(QStringLiteral("devtools_cloud_ship"), {});
        sendJSON(Json{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}});
        return;
    }
    bridge.endSession(token);
    cloudPromptToken.reset();
    cloudDeploySuppressing = cloudDeployStaleExitPending = false;
}

void DevtoolsSession::finishDeployShip(std::optional<qint64> code, const std::optional<QString>& reason) {
    if (!cloudShipRunning) return;
    const qint64 exitCode = code.value_or(0);
    cloudShipRunning = cloudDeploySuppressing = cloudDeployStaleExitPending = false;
    cloudReportedEnd.reset();
    // Questions still waiting are answered cancelled, so the CLI stops waiting for a widget that will not answer.
    if (const std::optional<QString> token = std::exchange(cloudPromptToken, std::nullopt))
        PromptBridge::shared().endSession(*token);

    Json exited{{"type", "cloud.exited"}, {"exitCode", exitCode}};
    if (exitCode == 0) {
        const QString tail = cloudDeployTail.text();
        if (const auto duration = cloudDeployDuration(tail)) exited["duration"] = s(*duration);
        if (const auto url = cloudDeployedURL(tail)) exited["url"] = s(*url);
    }
    sendJSON(exited);

    // A cancel, at a prompt (130) or from the widget (-1), is no failure, whatever the runner says of it.
    const bool cancelled = exitCode == 130 || exitCode == -1;
    if (reason && !cancelled) {
        cloudFailureMineTimer = 0;
        cloudFailureReasonSent = reason;
        sendJSON(Json{{"type", "cloud.error"}, {"message", s(*reason)}});
    } else if (!reason && exitCode > 0) {
        if (exitCode != 130) reportDeployFailure(exitCode);
        return;
    }
    if (exitCode == -1) killCloudDeployTerminal();
    if (exitCode == 0) sendCloudStatus();
}

void DevtoolsSession::reportCloudShipEnd(std::optional<qint64> code, const std::optional<QString>& reason) {
    if (!cloudShipRunning) return;
    // What the CLI printed just before its report may still be on its way from the sidecar; its terminal's exit
    // comes after all of it, so the ship ends there, with what the CLI reported.
    if (cloudDeployTerminalOpen && !orchestrator.expired()) {
        cloudReportedEnd = CloudShipEnd{code.value_or(0), reason};
        return;
    }
    finishDeployShip(code, reason);
}

void DevtoolsSession::cloudDeployTerminalEnded(qint64 exitCode) {
    cloudDeployTerminalOpen = false;
    if (const std::optional<CloudShipEnd> reported = std::exchange(cloudReportedEnd, std::nullopt))
        return finishDeployShip(reported->exitCode, reported->reason);
    finishDeployShip(exitCode, std::nullopt);
}

void DevtoolsSession::reportDeployFailure(qint64 exitCode) {
    const QString tail = cloudDeployTail.text();
    std::optional<QString> reason = cloudDeployFailureMessage(tail);
    if (!reason && cloudOutputIsEmpty(tail))
        reason = QStringLiteral("The Cloud CLI exited without output (exit ") + QString::number(exitCode) +
                 QStringLiteral(").");
    if (reason) {
        cloudFailureReasonSent = reason;
        sendJSON(Json{{"type", "cloud.error"}, {"message", s(*reason)}});
    }
    // Output printed just before the exit may reach the session just after its report: look once more.
    const std::uint64_t ticket = ++nextTicket_;
    cloudFailureMineTimer = ticket;
    auto host = orchestrator.lock();
    if (!host) return;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(600ms, [weak, ticket] {
        auto self = weak.lock();
        if (!self || self->cloudFailureMineTimer != ticket) return;
        self->cloudFailureMineTimer = 0;
        const std::optional<QString> again = cloudDeployFailureMessage(self->cloudDeployTail.text());
        if (!again || again == self->cloudFailureReasonSent) return;
        self->cloudFailureReasonSent = again;
        self->sendJSON(Json{{"type", "cloud.error"}, {"message", s(*again)}});
    });
}

void DevtoolsSession::killCloudDeployTerminal() {
    if (!worktreeId || orchestrator.expired()) return;
    sendToSidecarIfThere(
        Json{{"type", "terminal.kill"}, {"worktreeId", s(*worktreeId)}, {"terminalId", deployTerminal}});
}

void DevtoolsSession::sendCloudStatus() {
    if (CloudClient::accountTokens().isEmpty()) {
        sendJSON(Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", cloudShipRunning}});
        return;
    }
    const std::optional<QString> folder = runnerSiteFolder();
    std::weak_ptr<DevtoolsOrchestrator> weakHost = orchestrator;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    // The answer, on the orchestrator's queue while the host and the session are there.
    auto deliver = [weakHost, weak](std::optional<CloudClient::LinkedApp> app) {
        auto host = weakHost.lock();
        if (!host) return;
        host->queue().async([weak, app = std::move(app)] {
            auto self = weak.lock();
            if (!self || self->orchestrator.expired()) return;
            Json message{{"type", "cloud.status"}, {"connected", true}, {"linked", app.has_value()}};
            if (app && app->url) message["url"] = s(*app->url);
            message["shipping"] = self->cloudShipRunning;
            if (self->cloudShipRunning) message["step"] = cloudStepFields(self->cloudStepTracker.current());
            self->sendJSON(message);
        });
    };
    // git is run off every queue; the lookup's network requests belong to the main thread.
    platform::dispatch::globalAsync([folder, deliver] {
        const std::optional<QString> slug = folder ? CloudClient::repositorySlug(*folder) : std::nullopt;
        if (!slug) return deliver(std::nullopt);
        platform::dispatch::mainAsync([slug = *slug, deliver] { CloudClient::linkedApp(slug, deliver); });
    });
}

void DevtoolsSession::answerCloudPrompt(const Json& message) {
    const QString requestId = browserread::text(message, "requestId");
    if (requestId.isEmpty()) return;
    const bool cancelled = browserread::flag(message, "cancelled");
    const auto value = message.is_object() ? message.find("value") : message.end();
    const std::optional<Json> answer = value != message.end() ? std::optional(*value) : std::nullopt;
    // Only a question of this site's running ship can be answered from its pages.
    if (cloudPromptToken) PromptBridge::shared().answer(*cloudPromptToken, requestId, answer, cancelled);
    if (cancelled && cloudShipRunning) finishDeployShip(130, std::nullopt);
}

void DevtoolsSession::connectCloud() {
    platform::dispatch::mainAsync([] { QuandorCloud::shared().connect(); });
}

void DevtoolsSession::clearCloudDeployOutput() {
    cloudDeployTail = OutputTail();
    cloudDeploySuppressedCarry_.clear();
    cloudStepTracker = CloudDeployStepTracker();
    cloudFailureMineTimer = 0;
}

void DevtoolsSession::resetCloudShipForSidecarLoss() {
    // The terminals of the link that went are no longer reported.
    pendingCloudShip = cloudDeploySuppressing = cloudDeployStaleExitPending = cloudDeployTerminalOpen = false;
    cloudReportedEnd.reset();
    clearCloudDeployOutput();
}

void DevtoolsSession::endCloudShipForSidecarLoss() {
    if (!std::exchange(cloudShipRunning, false)) return;
    if (const std::optional<QString> token = std::exchange(cloudPromptToken, std::nullopt))
        PromptBridge::shared().endSession(*token);
    sendJSON(Json{{"type", "cloud.exited"}, {"exitCode", -1}});
}

}  // namespace plix
