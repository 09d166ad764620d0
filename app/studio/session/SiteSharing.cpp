// The site's sharing as its Studio shows and drives it. The share controllers and their manager live on the main
// thread: the session reaches them only through work posted there, and every answer comes back to the
// orchestrator's queue before a field is touched or a page is told.
#include "app/studio/session/StudioSharing.h"

#include <QPointer>

#include "app/base/ResourceFiles.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Phase = RavlinShareController::Phase;

// Copies the controller's state into plain values, so that they can leave the main thread. It must
// be called there, since the controller lives on it.
RavlinStatusSnapshot snapshotOf(const RavlinShareController& controller) {
    RavlinStatusSnapshot snapshot;
    snapshot.dashboardUrl = controller.dashboardURL();
    switch (controller.phase()) {
    case Phase::idle: break;
    case Phase::starting:
    // Stopping still counts as running, but neither of these two phases has a shared address to
    // show yet or any more.
    case Phase::stopping: snapshot.running = true; break;
    case Phase::running:
        snapshot.running = true;
        // The meaning of phaseText() depends on the phase: the public address while running, the
        // error text after a failure.
        snapshot.sharedUrl = controller.phaseText();
        break;
    case Phase::failed: snapshot.error = controller.phaseText(); break;
    }
    return snapshot;
}

Json nullable(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

// Keeps the two connections to a controller; dropping it ends the observation (disconnect is thread-safe).
struct RavlinSubscription {
    QMetaObject::Connection phase, dashboard;
    // The struct is held through a shared_ptr, so this runs once, when the last holder lets go. A
    // copy by value would cut the connections as soon as it was destroyed.
    ~RavlinSubscription() {
        QObject::disconnect(phase);
        QObject::disconnect(dashboard);
    }
};

}  // namespace

// The user's text for an error. Only a failed save and a decoding failure show the error's own
// text; both configuration kinds share a fixed sentence.
QString ravlinErrorMessage(const RavlinError& error) {
    switch (error.kind) {
    case RavlinError::Kind::tokenSaveFailed:
        return error.text.isEmpty() ? QStringLiteral("Saving the token failed") : error.text;
    case RavlinError::Kind::jsonDecodingFailed: return QStringLiteral("Couldn't parse Ravlin response: ") + error.text;
    case RavlinError::Kind::readingConfigurationFailed:
    case RavlinError::Kind::invalidConfigurationData: return QStringLiteral("Couldn't read the Ravlin configuration");
    }
    return {};
}

void StudioSharing::addRows(PartRows& rows) {
    // The request gets no direct reply: the observation, when it starts, sends the full status,
    // and refreshAccount() sends the token and plan to all pages.
    rows.browser("ravlin.status.request", [this](const Json&, const Socket&) {
        startObservation();
        refreshAccount();
    });
    rows.browser("ravlin.token.set",
                 [this](const Json& message, const Socket&) { setToken(browserread::text(message, "token")); });
    rows.browser("ravlin.start", [this](const Json&, const Socket&) { start(); });
    rows.browser("ravlin.stop", [this](const Json&, const Socket&) { stop(); });
}

// The full status, with null for what is not there, unlike sendStatusUpdate(), which leaves such
// keys out.
void StudioSharing::sendStatus(const Socket& socket) {
    link_.send(Json{{"type", "ravlin.status"},
                    {"running", status_.running},
                    {"sharedUrl", nullable(status_.sharedUrl)},
                    {"dashboardUrl", nullable(status_.dashboardUrl)},
                    {"error", nullable(status_.error)}},
               socket);
}

void StudioSharing::sendStatusUpdate(std::optional<bool> tokenSet, const std::optional<QString>& plan,
                                     const std::optional<QString>& error) {
    Json message{{"type", "ravlin.status"}, {"running", status_.running}};
    if (tokenSet) message["tokenSet"] = *tokenSet;
    if (plan) message["plan"] = plan->toStdString();
    if (status_.sharedUrl) message["sharedUrl"] = status_.sharedUrl->toStdString();
    if (status_.dashboardUrl) message["dashboardUrl"] = status_.dashboardUrl->toStdString();
    // An error passed in wins over the stored one but is not kept in status_, so it shows in this
    // message only.
    if (const std::optional<QString> shown = error ? error : status_.error) message["error"] = shown->toStdString();
    link_.send(message);
}

void StudioSharing::startObservation() {
    if (observationStarted_) return;
    std::shared_ptr<TessikSite> record = findStudioSite(link_.site());
    if (!record) return;
    // Set before the work is posted, so a second call that comes before the main thread gets to it
    // does not connect twice. A site without a record returns earlier and leaves the flag unset,
    // so a later request tries again.
    observationStarted_ = true;
    auto onQueue = link_.toQueue();
    // The main thread only passes "this" along and never follows it; it is used inside onQueue,
    // whose work runs only while the session lives.
    platform::dispatch::mainAsync([this, record, onQueue] {
        QPointer<RavlinShareController> controller = &RavlinManager::shared().controller(record);
        auto deliver = [this, controller, onQueue] {
            if (!controller) return;
            // The snapshot is taken in the capture, still on the main thread; only the copy
            // crosses to the queue, where status_ may be written.
            onQueue([this, snapshot = snapshotOf(*controller)] {
                status_ = snapshot;
                sendStatus();
            });
        };
        auto subscription = std::make_shared<RavlinSubscription>();
        // With the controller as context object, deliver runs on the controller's thread and the
        // connection ends with the controller.
        subscription->phase = QObject::connect(controller, &RavlinShareController::phaseChanged, controller, deliver);
        subscription->dashboard =
            QObject::connect(controller, &RavlinShareController::dashboardURLChanged, controller, deliver);
        // The signals tell of later changes only, so the present state is delivered once by hand.
        deliver();
        // The part takes over the subscription on its own queue. If the session has gone by then,
        // nobody keeps it and the connections end.
        onQueue([this, subscription] { subscription_ = subscription; });
    });
}

// A configuration that does not load is reported as no token and no plan, without an error text.
void StudioSharing::refreshAccount() {
    auto onQueue = link_.toQueue();
    RavlinConfiguration::load([this, onQueue](const RavlinConfiguration::Loaded& loaded) {
        std::optional<QString> plan;
        bool tokenSet = false;
        if (loaded) {
            tokenSet = !loaded->token.isEmpty();
            if (!loaded->plan.isEmpty()) plan = loaded->plan;
        }
        onQueue([this, tokenSet, plan] { sendStatusUpdate(tokenSet, plan, std::nullopt); });
    });
}

void StudioSharing::setToken(const QString& token) {
    // An empty token is refused before anything is saved.
    if (token.isEmpty()) return sendStatusUpdate(std::nullopt, std::nullopt, QStringLiteral("Token cannot be empty"));
    auto onQueue = link_.toQueue();
    RavlinConfiguration::setToken(token, [this, onQueue](const RavlinConfiguration::Saved& saved) {
        onQueue([this, saved] {
            if (!saved) return sendStatusUpdate(std::nullopt, std::nullopt, ravlinErrorMessage(saved.error()));
            sendStudioEvent(QStringLiteral("devtools_ravlin_token_set"), {});
            // Reads the configuration again, so the pages get the token state and plan from what
            // was stored.
            refreshAccount();
        });
    });
}

// The observation is posted to the main thread ahead of the start, so the phases that follow reach
// the pages. Nothing is sent here on success; the outcome arrives through deliver.
void StudioSharing::start() {
    startObservation();
    std::shared_ptr<TessikSite> record = findStudioSite(link_.site());
    if (!record) return sendStatusUpdate(std::nullopt, std::nullopt, QStringLiteral("Site not found"));
    platform::dispatch::mainAsync([record] {
        RavlinShareController& controller = RavlinManager::shared().controller(record);
        // The phase is checked on the main thread, where it changes. A start during starting,
        // running or stopping is ignored and not counted in the analytics; after a failure it may
        // be tried again.
        if (controller.phase() != Phase::idle && controller.phase() != Phase::failed) return;
        sendStudioEvent(QStringLiteral("devtools_ravlin_share"), {});
        controller.start();
    });
}

void StudioSharing::stop() {
    std::shared_ptr<TessikSite> record = findStudioSite(link_.site());
    if (!record) return;
    // Captures the record and not "this": the stop is carried out even if the session ends first,
    // and the shared pointer keeps the record alive until then.
    platform::dispatch::mainAsync([record] { RavlinManager::shared().controller(record).stop(); });
}

}  // namespace plix
