// Routes through which clients report and repair state: a service's status, the repair of the FPM pools and its
// progress, serving a workspace on demand, and the workspace engine's leases and events.
#include "app/api/ServiceRoutes.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "app/api/ApiReplies.h"
#include "platform/dispatch/Dispatch.h"
#include "app/api/RouteTable.h"
#include "app/foundation/Analytics.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/process/Shell.h"
#include "app/services/FpmRepair.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/fetch/LocalSiteFetch.h"
#include "app/workspaces/WorkspaceEngine.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "app/api/Logging.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = platform::json::Value;
using Clock = std::chrono::steady_clock;

// One HEAD request; its HTTP status, 0 when none came within the time-out.
int headStatus(const QUrl& url, std::chrono::milliseconds timeout, platform::dispatch::Gate& gate) {
    // The manager, the reply and the loop all belong to the calling thread, and the nested loop
    // below drives the request, so that thread needs no running event loop of its own.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // A cached answer would not tell whether the server is up now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(timeout.count()));
    request.setSslConfiguration(LocalSiteFetch::localSitesTls());
    QNetworkReply* reply = network.head(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer time-out ends a request on which no data moves; this timer, one second later,
    // bounds the whole wait even when data trickles in. With a time-out of 5 seconds the loop ends
    // after 6 at the latest.
    QTimer::singleShot(timeout + std::chrono::seconds(1), &loop, &QEventLoop::quit);
    {
        // A stop of the server ends the wait at once.
        auto stop =
            gate.onClose([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
        // A quit called before exec() is lost, so the loop is entered only while the reply is
        // pending. The stop handler queues its quit instead, and the loop receives it once it
        // runs.
        if (!reply->isFinished()) loop.exec();
    }
    // A refused connection or a failed TLS handshake finishes without a status attribute, which
    // also reads as 0. An HTTP error such as 404 keeps its number.
    const int status = reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    reply->abort();
    delete reply;
    return status;
}

// Until the URL answers below 500, the deadline passes or the server stops; never an error.
void waitUntilReachable(const QUrl& url, std::chrono::milliseconds deadline, platform::dispatch::Gate& gate) {
    // The deadline is checked only between tries, so a try begun just before it may overrun by
    // about 6 seconds, plus the pause. The steady clock keeps changes of the system time out of
    // the count.
    const Clock::time_point end = Clock::now() + deadline;
    while (Clock::now() < end && gate.isOpen()) {
        const int status = headStatus(url, std::chrono::seconds(5), gate);
        // A 404 shows that something serves the address, which is enough here. A 502 or no answer
        // at all (0) leads to another try.
        if (status >= 1 && status <= 499) return;
        if (!gate.sleepFor(std::chrono::milliseconds(500))) return;
    }
}

// A missing key and a value that is not a string both give an empty text, so {"lease": 5} is
// refused just like a body without a lease.
QString bodyText(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

ServiceRoutes::ServiceRoutes(RouteGroupLink link, const std::function<QList<Service*>()>& managedServices)
    : link_(std::move(link)), managedServices_(managedServices) {}

// Method and path must match the entries of the access table in RouteTable.cpp exactly. A route
// missing there falls back to the default access, which admits page origins and checks no media
// type.
void ServiceRoutes::addRoutes(const AddRoute& add) {
    add("POST", "/service-status", [this](Request& request) { return serviceStatus(request); });
    // Every account reaches this through the web server: the repair's own check decides, never the caller.
    add("POST", "/fpm/repair", [this](Request& request) { return fpmRepair(request); });
    add("POST", "/workspaces/serve", [this](Request& request) { return workspaceServe(request); });
    add("POST", "/workspaces/engine", [this](Request& request) { return workspaceLease(request); });
    add("POST", "/workspaces/engine/release", [](Request& request) {
        const QString lease = bodyText(api::jsonObject(request), "lease");
        if (lease.isEmpty()) return api::rawJsonReply(400, Json{{"error", "missing lease"}}, api::HeaderSet::C);
        // The reply does not wait for the release, so "released" means the request was taken, not
        // that such a lease existed.
        platform::dispatch::mainAsync([lease] { WorkspaceEngine::shared().releaseLease(lease); });
        return api::rawJsonReply(200, Json{{"released", true}}, api::HeaderSet::C);
    });
    add("POST", "/workspaces/event", [](Request& request) {
        std::optional<WorkspaceCLIEvent> event = WorkspaceCLIEvent::parse(api::jsonObject(request));
        if (!event) return api::rawJsonReply(400, Json{{"error", "unknown event"}}, api::HeaderSet::C);
        // The event is copied into the task because the handler has returned by the time it runs.
        platform::dispatch::mainAsync([event = *event] {
            AnalyticsClient::shared().capture(QStringLiteral("workspace_") + event.kindText(),
                                              event.analyticsProperties(devtoolsSwitchEnabled()));
        });
        return api::rawJsonReply(200, Json{{"tracked", true}}, api::HeaderSet::C);
    });
    add("GET", "/fpm/status", [](Request&) {
        const FpmRepair::State state = FpmRepair::shared().state();
        Json object{{"repairing", state.repairing}, {"healthy", isUnixSocketAccepting(FpmRepair::healthSocketPath())}};
        if (state.lastRepairError) object["error"] = state.lastRepairError->toStdString();
        return api::rawJsonReply(200, object, api::HeaderSet::D);
    });
}

Response ServiceRoutes::serviceStatus(Request& request) {
    const QHash<QString, QString> form = api::formFields(request);
    const std::optional<QString> service =
        form.contains("service") ? std::optional(form.value("service")) : std::nullopt;
    const std::optional<QString> status = form.contains("status") ? std::optional(form.value("status")) : std::nullopt;
    qCInfo(lcApi, "Service status request: %s - %s", qPrintable(service.value_or("nil")),
           qPrintable(status.value_or("nil")));
    // Only an absent field is an error. An empty "status" counts as given and sets the service
    // inactive, as does any text other than exactly "active".
    if (!service || !status) return api::textReply(QStringLiteral("error"));
    // The task may run after this object is gone, so it tests the weak pointer before it touches
    // any member. That holds only while the object is destroyed on the main thread.
    platform::dispatch::mainAsync([this, alive = std::weak_ptr<const bool>(alive_), name = *service,
                                   active = *status == QLatin1String("active")] {
        if (alive.expired()) return;
        for (Service* candidate : managedServices_()) {
            if (candidate->name != name) continue;
            candidate->setStatus(active ? ServiceStatus::active : ServiceStatus::inactive);
            return;
        }
    });
    // Sent before the task has looked for the service, so an unknown name also gets "success".
    return api::textReply(QStringLiteral("success"));
}

Response ServiceRoutes::fpmRepair(Request&) {
    // Callers that arrive during a repair get the same 202 as the one that started it, but only
    // the start is logged.
    switch (FpmRepair::shared().repairIfNotAnswering()) {
    case FpmRepair::Outcome::started:
        link_.log(QStringLiteral("FPM repair requested via /fpm/repair"));
        [[fallthrough]];
    case FpmRepair::Outcome::alreadyRepairing: {
        Response response = api::rawJsonReply(202, Json{{"status", "repairing"}}, api::HeaderSet::B);
        response.body = R"({"status":"repairing"})";
        return response;
    }
    case FpmRepair::Outcome::answering: return api::rawJsonReply(200, Json{{"status", "healthy"}}, api::HeaderSet::B);
    case FpmRepair::Outcome::tooSoon: break;
    }
    Response response = api::rawJsonReply(429, Json{{"status", "too soon"}}, api::HeaderSet::B);
    response.headers.emplace_back("Retry-After", "30");
    return response;
}

Response ServiceRoutes::workspaceLease(Request& request) {
    const QString asked = bodyText(api::jsonObject(request), "source");
    const QString source = asked == "inspector" || asked == "mcp" ? asked : QStringLiteral("cli");
    QString token;
    // The reply needs the token, so this call waits for the main thread; that wait is also what
    // makes capturing locals by reference valid.
    platform::dispatch::mainSync(*link_.gate, [&] { token = WorkspaceEngine::shared().acquireLease(source); });
    return api::rawJsonReply(200, Json{{"lease", token.toStdString()}}, api::HeaderSet::C);
}

Response ServiceRoutes::workspaceServe(Request& request) {
    auto reply = [](const Json& object) {
        return api::rawJsonReply(200, object, api::HeaderSet::D, QStringLiteral("{\"served\":false}"));
    };
    const QString host = bodyText(api::jsonObject(request), "host");
    const QString name = workspaceNameFromHost(host, localTopLevelDomain());
    // Refusals are also sent with status 200; callers must read "served". The shape is tested
    // first, so a malformed name costs no load of the sites.
    if (!isWorkspaceHostName(name)) return reply(Json{{"served", false}});
    QStringList siteNames;
    for (const auto& site : TessikSiteLoader().allSites()) siteNames << site->site().toLower();
    // The Origin check says nothing about the host named in the body, so the tool is started only
    // for a workspace under a site that exists here, such as "feature.shop" when "shop" is a site.
    if (!isWorkspaceOfKnownSite(name, siteNames)) return reply(Json{{"served", false}});
    link_.log("Worktree serve requested for " + name);
    // The name goes to the tool as one argument: no shell reads it.
    const QString tool = commandLineToolPath ? commandLineToolPath() : TessikSite::toolPath();
    const ProgramRun run =
        runProgramToEnd(tool, {QStringLiteral("workspace:serve-host"), name, QStringLiteral("--json")});
    const WorkspaceServeResult result = WorkspaceServeResult::parse(run.launched ? run.output : QString());
    if (result.served && result.url) {
        const QUrl url(*result.url, QUrl::StrictMode);
        // The reply is held back until the new address answers, so a page can go there at once.
        // Running out of time does not change the result. A text without a scheme can still be a
        // valid relative URL, hence the second test.
        if (url.isValid() && !url.scheme().isEmpty()) waitUntilReachable(url, workspaceReachableDeadline, *link_.gate);
    }
    Json object{{"served", result.served}};
    if (result.url) object["url"] = result.url->toStdString();
    if (result.branch) object["branch"] = result.branch->toStdString();
    if (result.error) {
        link_.log("Worktree serve failed for " + name + ": " + *result.error);
        object["error"] = result.error->toStdString();
    }
    if (result.served) {
        link_.log("Worktree served on demand: " + name);
        platform::dispatch::mainAsync(
            [] { DefaultNotificationCenter::shared().post(QStringLiteral("PlixWorkspacesChanged")); });
    }
    return reply(object);
}

}  // namespace plix
