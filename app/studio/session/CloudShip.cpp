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
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/CloudShipping.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = CloudShipping::Socket;
using namespace std::chrono_literals;

const QString deployTerminal = QStringLiteral("cloud-deploy");
const QString notLocated = QStringLiteral("The Quandor Cloud CLI could not be located.");

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

platform::json::Value cloudStepFields(const CloudDeployStepTracker::State& step) {
    static const char* const stages[] = {"preparing", "building", "releasing"};
    Json object{{"label", s(step.label)}, {"stage", stages[int(step.stage)]}};
    if (step.elapsed) object["elapsed"] = s(*step.elapsed);
    return object;
}

void CloudShipping::addRows(PartRows& rows) {
    rows.browser("cloud.status.request", [this](const Json&, const Socket&) { sendStatus(); });
    rows.browser("cloud.connect", [](const Json&, const Socket&) {
        platform::dispatch::mainAsync([] { QuandorCloud::shared().connect(); });
    });
    rows.browser("cloud.ship", [this](const Json&, const Socket&) { start(); });
    rows.browser("cloud.ship.cancel", [this](const Json&, const Socket&) {
        if (ship_.running) finish(-1, std::nullopt);
    });
    rows.browser("prompt.response", [this](const Json& message, const Socket&) { answerPrompt(message); });
    // The deploy's output: its steps read from it, and what came before the CLI cleared its screen not shown.
    rows.terminal(deployTerminal,
                  {[this](const QString& chunk) { return shownChunk(chunk); },
                   [this] { return std::exchange(ship_.staleExitPending, false); },
                   [this](qint64 exitCode) { terminalEnded(exitCode); }, [this] { return ship_.running; }});
}

std::optional<QString> CloudShipping::shownChunk(const QString& chunk) {
    ship_.tail.append(chunk);
    if (auto step = ship_.steps.feed(chunk)) {
        Json message = cloudStepFields(*step);
        message["type"] = "cloud.step";
        link_.send(message);
    }
    if (!ship_.suppressing) return chunk;
    std::optional<QString> cleared = textFromScreenClear(ship_.suppressedCarry, chunk);
    if (cleared) ship_.suppressing = false;
    return cleared;
}

void CloudShipping::start() {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) {
        ship_.pending = true;
        link_.resolveWorktree();
        return;
    }
    if (ship_.running) return;
    if (CloudClient::accountTokens().isEmpty()) {
        link_.send(Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", false}});
        return;
    }
    // A configuration file of the CLI's that is not ours to rewrite would leave it without tokens: say why now.
    if (const auto synced = CloudClient::syncAccountTokens(); !synced) {
        link_.send(Json{{"type", "cloud.error"}, {"message", s(synced.error())}});
        return;
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<CloudClient::ShipCommand> command = CloudClient::shipCommand(token, true);
    if (!command) {
        link_.send(Json{{"type", "cloud.error"}, {"message", s(notLocated)}});
        return;
    }
    PromptBridge& bridge = PromptBridge::shared();
    bridge.registerSession(token, link_.site());
    promptToken_ = token;
    ship_.suppressing = true;
    clearOutput();
    ship_.failureReasonSent.reset();
    // Only a terminal of an earlier ship that has not reported its end yet has an exit still to come.
    const bool superseding = ship_.terminalOpen;
    killTerminal();
    ship_.staleExitPending = superseding;

    // The session token goes in the run's environment: a command line is every account's to read.
    Json environment = Json::object();
    for (auto it = command->environment.cbegin(); it != command->environment.cend(); ++it)
        environment[s(it.key())] = s(it.value());
    if (link_.sendToSidecar(Json{{"type", "run_script.run"},
                                 {"worktreeId", s(*worktreeId)},
                                 {"terminalId", s(deployTerminal)},
                                 {"command", s(command->line)},
                                 {"env", environment}})) {
        ship_.running = true;
        ship_.terminalOpen = true;
        link_.sendToSidecar(Json{{"type", "terminal.spawn"},
                                 {"worktreeId", s(*worktreeId)},
                                 {"terminalId", s(deployTerminal)},
                                 {"forceReplay", true}});
        sendStudioEvent(QStringLiteral("devtools_cloud_ship"), {});
        link_.send(Json{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}});
        return;
    }
    bridge.endSession(token);
    promptToken_.reset();
    ship_.suppressing = ship_.staleExitPending = false;
}

void CloudShipping::runDeferred() {
    // Through the widget's table, as the host's own request.
    if (std::exchange(ship_.pending, false)) link_.dispatch(Json{{"type", "cloud.ship"}});
}

void CloudShipping::finish(std::optional<qint64> code, const std::optional<QString>& reason) {
    if (!ship_.running) return;
    const qint64 exitCode = code.value_or(0);
    ship_.running = ship_.suppressing = ship_.staleExitPending = false;
    ship_.reportedEnd.reset();
    // Questions still waiting are answered cancelled, so the CLI stops waiting for a widget that will not answer.
    if (const std::optional<QString> token = std::exchange(promptToken_, std::nullopt))
        PromptBridge::shared().endSession(*token);

    Json exited{{"type", "cloud.exited"}, {"exitCode", exitCode}};
    if (exitCode == 0) {
        const QString tail = ship_.tail.text();
        if (const auto duration = cloudDeployDuration(tail)) exited["duration"] = s(*duration);
        if (const auto url = cloudDeployedURL(tail)) exited["url"] = s(*url);
    }
    link_.send(exited);

    // A cancel, at a prompt (130) or from the widget (-1), is no failure, whatever the runner says of it.
    const bool cancelled = exitCode == 130 || exitCode == -1;
    if (reason && !cancelled) {
        ship_.failureMineTimer = 0;
        ship_.failureReasonSent = reason;
        link_.send(Json{{"type", "cloud.error"}, {"message", s(*reason)}});
    } else if (!reason && exitCode > 0) {
        if (exitCode != 130) reportFailure(exitCode);
        return;
    }
    if (exitCode == -1) killTerminal();
    if (exitCode == 0) sendStatus();
}

void CloudShipping::reportEnd(std::optional<qint64> code, const std::optional<QString>& reason) {
    if (!ship_.running) return;
    // What the CLI printed just before its report may still be on its way from the sidecar; its terminal's exit
    // comes after all of it, so the ship ends there, with what the CLI reported.
    if (ship_.terminalOpen && link_.hasHost()) {
        ship_.reportedEnd = Ship::End{code.value_or(0), reason};
        return;
    }
    finish(code, reason);
}

void CloudShipping::terminalEnded(qint64 exitCode) {
    ship_.terminalOpen = false;
    if (const std::optional<Ship::End> reported = std::exchange(ship_.reportedEnd, std::nullopt))
        return finish(reported->exitCode, reported->reason);
    finish(exitCode, std::nullopt);
}

void CloudShipping::reportFailure(qint64 exitCode) {
    const QString tail = ship_.tail.text();
    std::optional<QString> reason = cloudDeployFailureMessage(tail);
    if (!reason && cloudOutputIsEmpty(tail))
        reason = QStringLiteral("The Cloud CLI exited without output (exit ") + QString::number(exitCode) +
                 QStringLiteral(").");
    if (reason) {
        ship_.failureReasonSent = reason;
        link_.send(Json{{"type", "cloud.error"}, {"message", s(*reason)}});
    }
    // Output printed just before the exit may reach the session just after its report: look once more.
    const std::uint64_t ticket = ++nextTicket_;
    ship_.failureMineTimer = ticket;
    link_.after(600ms, [this, ticket] {
        if (ship_.failureMineTimer != ticket) return;
        ship_.failureMineTimer = 0;
        const std::optional<QString> again = cloudDeployFailureMessage(ship_.tail.text());
        if (!again || again == ship_.failureReasonSent) return;
        ship_.failureReasonSent = again;
        link_.send(Json{{"type", "cloud.error"}, {"message", s(*again)}});
    });
}

void CloudShipping::killTerminal() {
    if (!link_.worktreeId()) return;
    link_.sendToSidecar(Json{{"type", "terminal.kill"},
                             {"worktreeId", s(link_.worktreeId().value_or(QString()))},
                             {"terminalId", s(deployTerminal)}});
}

void CloudShipping::sendStatus() {
    if (CloudClient::accountTokens().isEmpty()) {
        link_.send(Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", ship_.running}});
        return;
    }
    const std::optional<QString> folder = siteFolder_ ? siteFolder_() : std::nullopt;
    // The answer, on the queue while the session is there.
    auto onQueue = link_.toQueue();
    auto deliver = [this, onQueue](std::optional<CloudClient::LinkedApp> app) {
        onQueue([this, app = std::move(app)] {
            if (!link_.hasHost()) return;
            Json message{{"type", "cloud.status"}, {"connected", true}, {"linked", app.has_value()}};
            if (app && app->url) message["url"] = s(*app->url);
            message["shipping"] = ship_.running;
            if (ship_.running) message["step"] = cloudStepFields(ship_.steps.current());
            link_.send(message);
        });
    };
    // git is run off every queue; the lookup's network requests belong to the main thread.
    platform::dispatch::globalAsync([folder, deliver] {
        const std::optional<QString> slug = folder ? CloudClient::repositorySlug(*folder) : std::nullopt;
        if (!slug) return deliver(std::nullopt);
        platform::dispatch::mainAsync([slug = *slug, deliver] { CloudClient::linkedApp(slug, deliver); });
    });
}

void CloudShipping::answerPrompt(const Json& message) {
    const QString requestId = browserread::text(message, "requestId");
    if (requestId.isEmpty()) return;
    const bool cancelled = browserread::flag(message, "cancelled");
    const auto value = message.is_object() ? message.find("value") : message.end();
    const std::optional<Json> answer = value != message.end() ? std::optional(*value) : std::nullopt;
    // Only a question of this site's running ship can be answered from its pages.
    if (promptToken_) PromptBridge::shared().answer(*promptToken_, requestId, answer, cancelled);
    if (cancelled && ship_.running) finish(130, std::nullopt);
}

void CloudShipping::clearOutput() {
    ship_.tail = OutputTail();
    ship_.suppressedCarry.clear();
    ship_.steps = CloudDeployStepTracker();
    ship_.failureMineTimer = 0;
}

void CloudShipping::resetForSidecarLoss() {
    // The terminals of the link that went are no longer reported.
    ship_.pending = ship_.suppressing = ship_.staleExitPending = ship_.terminalOpen = false;
    ship_.reportedEnd.reset();
    clearOutput();
}

void CloudShipping::endForSidecarLoss() {
    if (!std::exchange(ship_.running, false)) return;
    if (const std::optional<QString> token = std::exchange(promptToken_, std::nullopt))
        PromptBridge::shared().endSession(*token);
    link_.send(Json{{"type", "cloud.exited"}, {"exitCode", -1}});
}

}  // namespace plix
