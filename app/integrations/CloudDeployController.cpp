/*
 * Takes one site's cloud deploy from sign-in through the CLI run to its outcome and keeps track of
 * which application the site is linked to. The phase steers it: deploy either ships at once or
 * connects first, and handleSignInStatus resumes the deploy when a token has arrived. During a
 * run, shell output feeds the transcript, the step tracker and a raw tail, while the CLI's
 * questions and its exit report come through the prompt bridge on worker threads and hop to the
 * main thread. The ways a started run can end meet in finishRun, where the first one counts. Link
 * answers sit in a cache shared by all controllers and keyed by site path.
 */
#include "app/integrations/CloudDeployController.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>

#include "app/foundation/Analytics.h"
#include "app/process/Shell.h"
#include "app/integrations/PromptBridge.h"
#include "app/integrations/QuandorCloud.h"
#include "app/sites/TessikSite.h"
#include "platform/dispatch/Dispatch.h"
#include "app/integrations/Logging.h"

namespace plix {
namespace {

const QString firstStepLabel = QStringLiteral("Connecting to Quandor Cloud…");
const QString unrenderablePrompt = QStringLiteral("Plix could not render a Cloud prompt.");

// Excludes the -1 that a cancel passes, along with 0 and 130, so a run the user stopped gets no
// error text read out of its output.
bool derivesFailureText(qint64 code) { return code >= 1 && code != 130; }

}  // namespace

// There is no lock, so it may be touched from the main thread only; refreshLinkStatus goes back
// there before it stores an answer.
QHash<QString, CloudDeployController::LinkStatus>& CloudDeployController::linkStatusCache() {
    static QHash<QString, LinkStatus> cache;
    return cache;
}

// Shows a cached answer at once, whatever its age. Without one, and with an account connected, the
// status reads as resolving until a call of refreshLinkStatus applies an answer; the constructor
// does not make that call.
CloudDeployController::CloudDeployController(std::shared_ptr<TessikSite> site, QObject* parent)
    : QObject(parent),
      site_(std::move(site)),
      connected_(!CloudClient::accountTokens().isEmpty()),
      currentStepLabel_(firstStepLabel) {
    if (const auto cached = linkStatusCache().constFind(site_->path()); cached != linkStatusCache().constEnd()) {
        linked_ = cached->linked;
        deployedURL_ = cached->url.value_or(QString());
        app_ = cached->app;
    } else {
        resolvingStatus_ = connected_;
    }
    statusConnection_ = QObject::connect(
        &QuandorCloud::shared(), &QuandorCloud::statusChanged, this,
        [this](const QuandorCloud::Status& status) { handleSignInStatus(status); }, Qt::QueuedConnection);
    // The current status is delivered through the event loop, so the changed signal it may cause
    // comes after construction, when the owner has had a chance to connect to it.
    QMetaObject::invokeMethod(
        this, [this] { handleSignInStatus(QuandorCloud::shared().status()); }, Qt::QueuedConnection);
}

// A running CLI goes on without its controller; its session ends when the bridge's waits time out.
CloudDeployController::~CloudDeployController() = default;

std::optional<QString> CloudDeployController::linkSummary() const {
    if (app_ && !app_->name.isEmpty()) return app_->name;
    if (deployedURL_.isEmpty()) return std::nullopt;
    const QString host = QUrl(deployedURL_).host();
    return host.isEmpty() ? deployedURL_ : host;
}

// Whether an account is connected is decided by the stored tokens, not by the reported state. The
// state serves to tell a sign-in that has ended without a token from one still under way.
void CloudDeployController::handleSignInStatus(const QuandorCloud::Status& status) {
    using SignIn = QuandorCloud::State;
    // An idle status can still arrive from before the sign-in started, as connect only queues the
    // start. This flag keeps such a status from being taken for a cancelled sign-in.
    if (status.state == SignIn::startingServer || status.state == SignIn::waitingForBrowser ||
        status.state == SignIn::exchanging)
        signInBegun_ = true;
    if (CloudClient::accountTokens().isEmpty()) {
        // A sign-in that failed (no service reached, a timeout) or was cancelled leaves nothing to wait for: the card
        // offers the connect again, with the reason of a failure under it, rather than "Waiting for browser…" with no
        // browser to come.
        if (phase_ == Phase::connecting && signInBegun_ &&
            (status.state == SignIn::error || status.state == SignIn::idle)) {
            phase_ = Phase::idle;
            // A later sign-in begun with connect alone must not start the deploy that was given up
            // here.
            deployAfterConnect_ = false;
            signInBegun_ = false;
            if (!status.message.isEmpty()) errorMessage_ = status.message;
            emit changed();
            return;
        }
        if (connected_) {
            connected_ = false;
            emit changed();
        }
        return;
    }
    // Must come before the assignment below, which would hide that the account is new. The refresh
    // is forced because an answer found without this account may no longer hold.
    if (!connected_) refreshLinkStatus(true);
    connected_ = true;
    if (phase_ == Phase::connecting) {
        phase_ = Phase::idle;
        emit changed();
        // The flag is cleared before ship runs, so a further status signal cannot start a second
        // deploy.
        if (std::exchange(deployAfterConnect_, false)) ship();
        return;
    }
    emit changed();
}

// An empty status clears the link and the application, which is how refreshLinkStatus shows a
// disconnected account.
void CloudDeployController::applyLinkStatus(const LinkStatus& status) {
    linked_ = status.linked;
    // A site the service cannot match to an application (no repository remote) keeps the address its finished run
    // reported while that outcome shows: the refresh after the run would otherwise take "Visit site" away.
    if (status.url || phase_ != Phase::finished) deployedURL_ = status.url.value_or(QString());
    app_ = status.app;
    resolvingStatus_ = false;
}

// Without a token the display is cleared but the cache is left alone. Otherwise a young enough
// cached answer is used, unless forced, and a lookup runs in the background for the rest. "Not
// linked" is cached like a match and is not asked again until it ages out or a caller forces it.
void CloudDeployController::refreshLinkStatus(bool force) {
    ++linkChecks_;
    connected_ = !CloudClient::accountTokens().isEmpty();
    if (!connected_) {
        applyLinkStatus({});
        emit changed();
        return;
    }
    const QString key = site_->path();
    const auto cached = linkStatusCache().constFind(key);
    const bool known = cached != linkStatusCache().constEnd();
    if (!force && known && cached->resolvedAt.secsTo(QDateTime::currentDateTimeUtc()) < linkCacheSeconds) {
        applyLinkStatus(*cached);
        emit changed();
        return;
    }
    // A known answer stays on show while the new one is found.
    if (!known) resolvingStatus_ = true;
    emit changed();
    QPointer<CloudDeployController> self(this);
    // Reading the remote waits for git, so it runs on a worker. The site path is copied for it,
    // and the weak pointer is looked at only after the return to the main thread.
    platform::dispatch::globalAsync([self, key] {
        std::optional<QString> slug = CloudClient::repositorySlug(key);
        platform::dispatch::mainAsync([self, key, slug] {
            // The answer goes into the cache before the controller is checked, so a lookup that
            // outlives its controller still serves the next one for this site. No remote and a
            // failed lookup both arrive as none and are stored as not linked.
            auto store = [self, key](std::optional<CloudClient::LinkedApp> app) {
                const LinkStatus status{app.has_value(), app ? app->url : std::nullopt, app,
                                        QDateTime::currentDateTimeUtc()};
                linkStatusCache().insert(key, status);
                if (!self) return;
                self->applyLinkStatus(status);
                emit self->changed();
            };
            if (!slug) return store(std::nullopt);
            CloudClient::linkedApp(*slug, store);
        });
    });
}

// Phase and flags are set before the queued start, so the statuses it causes find the controller
// connecting. This method hides QObject's own connect, which is why signal connections in this
// class are written with the QObject prefix.
void CloudDeployController::connect() {
    errorMessage_.reset();
    signInBegun_ = false;
    phase_ = Phase::connecting;
    emit changed();
    QMetaObject::invokeMethod(
        &QuandorCloud::shared(), [] { QuandorCloud::shared().connect(); }, Qt::QueuedConnection);
}

// With a token at hand it ships directly. Otherwise it leaves a note in deployAfterConnect_, and
// handleSignInStatus calls ship when the token arrives.
void CloudDeployController::deploy() {
    if (phase_ == Phase::deploying) return;
    if (!CloudClient::accountTokens().isEmpty()) {
        connected_ = true;
        deployAfterConnect_ = false;
        ship();
        return;
    }
    deployAfterConnect_ = true;
    connect();
}

void CloudDeployController::resetStepTracker() {
    stepTracker_ = CloudDeployStepTracker{};
    currentStepLabel_ = firstStepLabel;
    stage_ = Stage::preparing;
    stepElapsed_.reset();
    deployDuration_.reset();
}

// Checks that can refuse the run come first: accounts, token file, command. The fields of the last
// run are cleared after them, so a refusal leaves the earlier transcript in place.
void CloudDeployController::ship() {
    if (phase_ == Phase::deploying) return;
    if (CloudClient::accountTokens().isEmpty()) {
        connected_ = false;
        emit changed();
        return;
    }
    if (auto synced = CloudClient::syncAccountTokens(); !synced) {
        // The CLI's own settings file is not ours to replace; the run does not start without its tokens.
        errorMessage_ = synced.error();
        phase_ = Phase::failed;
        emit changed();
        return;
    }
    // One fresh ID per run ties the two sides together: the bridge registers it below and the
    // runner receives it as a variable.
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<CloudClient::ShipCommand> command = CloudClient::shipCommand(session, false);
    if (!command) {
        errorMessage_ = QStringLiteral("The Quandor Cloud CLI could not be located.");
        phase_ = Phase::failed;
        emit changed();
        return;
    }
    token_ = session;
    transcript_.clear();
    rawOutput_.clear();
    exitCode_.reset();
    errorMessage_.reset();
    pending_.reset();
    // Stands for a process that stops without a failed event; such an event overwrites it before
    // the stop is handled.
    fallbackExitCode_ = 0;
    resetStepTracker();
    phase_ = Phase::deploying;
    publishOutput();
    emit changed();

    // The handlers run on the internal API's workers and hold the controller weakly.
    const QPointer<CloudDeployController> self(this);
    // Registered before the shell starts, so the CLI's first question already finds its session.
    PromptBridge::shared().registerSession(
        session, site_->site(),
        PromptBridge::NativeHandlers{
            [self](const Json& payload) { return handlePrompt(self, payload); },
            [self](qint64 code, std::optional<QString> reason) { handleCLIExit(self, code, std::move(reason)); }});
    AnalyticsClient::shared().capture(QStringLiteral("devtools_cloud_ship"));

    shell_ = std::make_shared<Shell>();
    // Connected before the launch so that early output is not lost. The connection is kept because
    // finishRun has to cut it.
    shellConnection_ = QObject::connect(shell_.get(), &Shell::publisher, this,
                                        [this](const ShellEvent& event) { handleShellEvent(event); });
    // Started here rather than on a worker: a stop may come at any moment from this thread, and the runner's
    // state is this thread's.
    if (const Shell::LaunchResult launched = shell_->runInDirectory(command->line, site_->path(), command->environment);
        !launched) {
        // Nothing will report this run's end: it ends here.
        const QString message =
            QStringLiteral("The Quandor Cloud CLI could not be started: ") + launched.error().message;
        // Set before finishRun, which is given no code here and therefore adds no error text of
        // its own.
        errorMessage_ = message;
        appendNote(message + QLatin1Char('\n'));
        finishRun(std::nullopt, std::nullopt);
    }
}

// A failed event only records the status; the run ends with the stopped event after it. If the
// CLI's own exit report has already ended the run, that call to finishRun has no effect.
void CloudDeployController::handleShellEvent(const ShellEvent& event) {
    switch (event.kind) {
    case ShellEvent::Kind::output:
    case ShellEvent::Kind::error: appendOutput(event.text); break;
    case ShellEvent::Kind::failed: fallbackExitCode_ = event.status; break;
    case ShellEvent::Kind::stopped: finishRun(fallbackExitCode_, std::nullopt); break;
    case ShellEvent::Kind::started: break;
    }
}

// Sends what changed since the last call, so views can update step by step; an empty change is not
// announced.
void CloudDeployController::publishOutput() {
    TranscriptChange change = transcript_.takeChange();
    if (!change.isEmpty()) emit outputChanged(change);
}

// Notes go to the transcript but not into the raw output, so they are never parsed as something
// the CLI said.
void CloudDeployController::appendNote(const QString& note) {
    transcript_.appendVerbatim(note);
    publishOutput();
}

// Text goes to the transcript in full, while the raw copy is for parsing: failure text, duration
// and address are read from it when the run ends.
void CloudDeployController::appendOutput(const QString& text) {
    transcript_.append(text);
    publishOutput();
    rawOutput_ += text;
    // Drops the oldest text: at 10 characters over the limit, the first 10 go. The end is kept,
    // where a run's outcome is reported.
    if (rawOutput_.size() > rawOutputLimit) rawOutput_.remove(0, rawOutput_.size() - rawOutputLimit);
    bool stateChanged = false;
    // No state from the tracker means the step shown so far stays.
    if (const std::optional<CloudDeployStepTracker::State> state = stepTracker_.feed(text)) {
        currentStepLabel_ = state->label;
        stage_ = state->stage;
        stepElapsed_ = state->elapsed;
        stateChanged = true;
    }
    // Output after a failed end sharpens the failure text.
    if (phase_ == Phase::failed && exitCode_ && derivesFailureText(*exitCode_)) {
        const std::optional<QString> message = cloudDeployFailureMessage(rawOutput_);
        if (message &&
            (!errorMessage_ || errorMessage_->startsWith(QLatin1String("The Cloud CLI exited without output")))) {
            errorMessage_ = message;
            stateChanged = true;
        }
    }
    if (stateChanged) emit changed();
}

void CloudDeployController::stopShell() {
    // The whole group, PHP and what it started; the stop goes on after the runner is let go.
    if (shell_) shell_->forceStop();
}

// The answer needs the request's ID, so it is sent before the question is cleared. Cancelling a
// question ends the whole run, in the same steps as cancel.
void CloudDeployController::respond(const std::optional<Json>& value, bool cancelled) {
    if (!pending_) return;
    if (token_) PromptBridge::shared().answer(*token_, pending_->requestId, value, cancelled);
    pending_.reset();
    emit changed();
    if (!cancelled) return;
    stopShell();
    if (token_) PromptBridge::shared().cancelPending(*token_);
    finishRun(-1, std::nullopt);
}

// The shell is stopped and the bridge told before finishRun, which lets go of both the shell and
// the token. With no run under way there is neither, and the call does nothing.
void CloudDeployController::cancel() {
    stopShell();
    if (token_) PromptBridge::shared().cancelPending(*token_);
    finishRun(-1, std::nullopt);
}

// Runs on a worker and returns at once whether the question could be decoded; it does not wait for
// the user. The answer follows later through respond.
bool CloudDeployController::handlePrompt(const QPointer<CloudDeployController>& controller, const Json& payload) {
    // Only the decoded request crosses to the main thread.
    std::optional<CloudPromptRequest> request = CloudPromptRequest::fromPayload(payload);
    // Read now because the request is moved into the lambda on the next line.
    const bool native = request.has_value();
    platform::dispatch::mainAsync([controller, request = std::move(request)] {
        // A question that comes after its run ended was answered cancelled when the session ended.
        if (!controller || controller->phase_ != Phase::deploying) return;
        if (!request) {
            controller->errorMessage_ = unrenderablePrompt;
            controller->appendOutput(QLatin1Char('\n') + unrenderablePrompt + QLatin1Char('\n'));
        } else {
            qCInfo(lcIntegrations).noquote() << QStringLiteral("Quandor Cloud asks (%1): %2")
                                                    .arg(rawValue(request->kind), request->label.value_or(QString()));
            controller->pending_ = request;
        }
        emit controller->changed();
    });
    return native;
}

void CloudDeployController::handleCLIExit(const QPointer<CloudDeployController>& controller, qint64 exitCode,
                                          std::optional<QString> reason) {
    // The controller belongs to the main thread, so even the test whether it still exists waits
    // until then.
    platform::dispatch::mainAsync([controller, exitCode, reason = std::move(reason)] {
        if (controller) controller->finishRun(exitCode, reason);
    });
}

// Code 0 means finished; any other code, and none at all, means failed. For the error text, a
// message already set wins, then the reason from the exit report, then one read from the output.
void CloudDeployController::finishRun(std::optional<qint64> code, const std::optional<QString>& reason) {
    // The exit report, the process's end and a cancel may each arrive: the first ends the run.
    if (phase_ != Phase::deploying) return;
    exitCode_ = code;
    phase_ = code == 0 ? Phase::finished : Phase::failed;
    pending_.reset();
    if (phase_ == Phase::failed && code) {
        if (!errorMessage_) {
            if (reason)
                errorMessage_ = reason;
            else if (derivesFailureText(*code))
                errorMessage_ = cloudDeployFailureMessage(rawOutput_);
        }
        // Exit 1 with nothing printed puts the note into the transcript and, if no better text was
        // found, makes it the error too. After a cancel with -1 there is no note.
        if (derivesFailureText(*code) && cloudOutputIsEmpty(rawOutput_)) {
            const QString note = QStringLiteral("The Cloud CLI exited without output (exit %1).").arg(*code);
            if (!errorMessage_) errorMessage_ = note;
            appendNote(note + QLatin1Char('\n'));
        }
    }
    // The token is emptied as the session ends, so a later respond or cancel cannot address a
    // session that is gone.
    if (token_) PromptBridge::shared().endSession(*std::exchange(token_, std::nullopt));
    // Cut first, so that signals the old shell emits from here on do not reach handleShellEvent,
    // where a stopped event could end a later run.
    QObject::disconnect(shellConnection_);
    shell_.reset();
    if (code == 0) {
        deployDuration_ = cloudDeployDuration(rawOutput_);
        // When the output names no address, the one already known stays.
        if (const std::optional<QString> url = cloudDeployedURL(rawOutput_)) deployedURL_ = *url;
    }
    qCInfo(lcIntegrations).noquote() << QStringLiteral("Quandor Cloud deploy of %1 %2 (exit %3)%4")
                                            .arg(site_ ? site_->site() : QString(),
                                                 phase_ == Phase::finished ? QStringLiteral("finished")
                                                                           : QStringLiteral("failed"),
                                                 code ? QString::number(*code) : QStringLiteral("none"),
                                                 deployedURL_.isEmpty() ? QString()
                                                                        : QStringLiteral(": ") + deployedURL_);
    emit changed();
    // Forced, because the cached answer dates from before this deploy. The phase is already
    // finished here, which lets applyLinkStatus keep the reported address if the lookup finds
    // none.
    if (code == 0) refreshLinkStatus(true);
}

// Works only on an ended run. The phase goes back to idle before the refresh, so from then on the
// lookup alone decides the address and one that only the run reported is dropped.
void CloudDeployController::reset() {
    if (phase_ != Phase::finished && phase_ != Phase::failed) return;
    phase_ = Phase::idle;
    transcript_.clear();
    publishOutput();
    exitCode_.reset();
    errorMessage_.reset();
    resetStepTracker();
    emit changed();
    refreshLinkStatus(true);
}

}  // namespace plix
