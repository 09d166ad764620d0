// The site's sharing as its Studio shows and drives it. The share controllers and their manager live on the main
// thread: the session reaches them only through work posted there, and every answer comes back to the
// orchestrator's queue before a field is touched or a page is told.
#include "app/studio/session/DevtoolsSession.h"

#include <QPointer>

#include "app/base/ResourceFiles.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Phase = RavlinShareController::Phase;

RavlinStatusSnapshot snapshotOf(const RavlinShareController& controller) {
    RavlinStatusSnapshot snapshot;
    snapshot.dashboardUrl = controller.dashboardURL();
    switch (controller.phase()) {
    case Phase::idle: break;
    case Phase::starting:
    case Phase::stopping: snapshot.running = true; break;
    case Phase::running:
        snapshot.running = true;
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
    ~RavlinSubscription() {
        QObject::disconnect(phase);
        QObject::disconnect(dashboard);
    }
};

// Runs the work on the orchestrator's queue while the host and the session are there.
std::function<void(std::function<void(DevtoolsSession&)>)> backToQueue(
    const std::weak_ptr<DevtoolsOrchestrator>& weakHost, const std::weak_ptr<DevtoolsSession>& weak) {
    return [weakHost, weak](std::function<void(DevtoolsSession&)> work) {
        auto host = weakHost.lock();
        if (!host) return;
        host->queue().async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    };
}

}  // namespace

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

void DevtoolsSession::sendRavlinStatus(const Socket& socket) {
    sendJSON(Json{{"type", "ravlin.status"},
                  {"running", ravlinStatus.running},
                  {"sharedUrl", nullable(ravlinStatus.sharedUrl)},
                  {"dashboardUrl", nullable(ravlinStatus.dashboardUrl)},
                  {"error", nullable(ravlinStatus.error)}},
             socket);
}

void DevtoolsSession::sendRavlinStatusUpdate(std::optional<bool> tokenSet, const std::optional<QString>& plan,
                                             const std::optional<QString>& error) {
    Json message{{"type", "ravlin.status"}, {"running", ravlinStatus.running}};
    if (tokenSet) message["tokenSet"] = *tokenSet;
    if (plan) message["plan"] = plan->toStdString();
    if (ravlinStatus.sharedUrl) message["sharedUrl"] = ravlinStatus.sharedUrl->toStdString();
    if (ravlinStatus.dashboardUrl) message["dashboardUrl"] = ravlinStatus.dashboardUrl->toStdString();
    if (const std::optional<QString> shown = error ? error : ravlinStatus.error)
        message["error"] = shown->toStdString();
    sendJSON(message);
}

void DevtoolsSession::startRavlinObservation() {
    if (ravlinObservationStarted) return;
    std::shared_ptr<TessikSite> record = findStudioSite(site);
    if (!record) return;
    ravlinObservationStarted = true;
    auto onQueue = backToQueue(orchestrator, shared_from_this());
    platform::dispatch::mainAsync([record, onQueue] {
        QPointer<RavlinShareController> controller = &RavlinManager::shared().controller(record);
        auto deliver = [controller, onQueue] {
            if (!controller) return;
            onQueue([snapshot = snapshotOf(*controller)](DevtoolsSession& self) {
                self.ravlinStatus = snapshot;
                self.sendRavlinStatus();
            });
        };
        auto subscription = std::make_shared<RavlinSubscription>();
        subscription->phase = QObject::connect(controller, &RavlinShareController::phaseChanged, controller, deliver);
        subscription->dashboard =
            QObject::connect(controller, &RavlinShareController::dashboardURLChanged, controller, deliver);
        deliver();
        onQueue([subscription](DevtoolsSession& self) { self.ravlinCancellable = subscription; });
    });
}

void DevtoolsSession::refreshRavlinAccount() {
    auto onQueue = backToQueue(orchestrator, shared_from_this());
    RavlinConfiguration::load([onQueue](const RavlinConfiguration::Loaded& loaded) {
        std::optional<QString> plan;
        bool tokenSet = false;
        if (loaded) {
            tokenSet = !loaded->token.isEmpty();
            if (!loaded->plan.isEmpty()) plan = loaded->plan;
        }
        onQueue([tokenSet, plan](DevtoolsSession& self) { self.sendRavlinStatusUpdate(tokenSet, plan, std::nullopt); });
    });
}

void DevtoolsSession::setRavlinToken(const QString& token) {
    if (token.isEmpty())
        return sendRavlinStatusUpdate(std::nullopt, std::nullopt, QStringLiteral("Token cannot be empty"));
    auto onQueue = backToQueue(orchestrator, shared_from_this());
    RavlinConfiguration::setToken(token, [onQueue](const RavlinConfiguration::Saved& saved) {
        onQueue([saved](DevtoolsSession& self) {
            if (!saved)
                return self.sendRavlinStatusUpdate(std::nullopt, std::nullopt, ravlinErrorMessage(saved.error()));
            sendStudioEvent(QStringLiteral("devtools_ravlin_token_set"), {});
            self.refreshRavlinAccount();
        });
    });
}

void DevtoolsSession::startRavlinShare() {
    startRavlinObservation();
    std::shared_ptr<TessikSite> record = findStudioSite(site);
    if (!record) return sendRavlinStatusUpdate(std::nullopt, std::nullopt, QStringLiteral("Site not found"));
    platform::dispatch::mainAsync([record] {
        RavlinShareController& controller = RavlinManager::shared().controller(record);
        if (controller.phase() != Phase::idle && controller.phase() != Phase::failed) return;
        sendStudioEvent(QStringLiteral("devtools_ravlin_share"), {});
        controller.start();
    });
}

void DevtoolsSession::stopRavlinShare() {
    std::shared_ptr<TessikSite> record = findStudioSite(site);
    if (!record) return;
    platform::dispatch::mainAsync([record] { RavlinManager::shared().controller(record).stop(); });
}

}  // namespace plix
