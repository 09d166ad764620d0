// The routes of the Studio widget and host (the widget socket, the dev stack, page context, badge failures) and
// the cloud CLI's prompt bridge. Without a running Studio host they answer as with Studio off.
#include "app/api/StudioRoutes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

#include "app/api/ApiReplies.h"
#include "app/api/RouteTable.h"
#include "app/base/TextCut.h"
#include "app/integrations/CloudDeployOutput.h"
#include "app/integrations/PromptBridge.h"
#include "app/studio/host/StudioHost.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::WebSocketPtr;
using Json = platform::json::Value;

QString header(const Request& request, std::string_view name) {
    const std::string* value = request.header(name);
    return value ? QString::fromStdString(*value) : QString();
}

Json member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? Json(nullptr) : *it;
}

// The Origin header's host is the reported site's host (a port on either side aside).
bool originIsSite(const Request& request, const QString& site) {
    const QUrl origin(header(request, "origin"), QUrl::StrictMode);
    const QUrl reported(QStringLiteral("http://") + site, QUrl::StrictMode);
    return origin.isValid() && !origin.host().isEmpty() && reported.isValid() &&
           origin.host().compare(reported.host(), Qt::CaseInsensitive) == 0;
}

// Control characters and the line and paragraph separators dropped.
QString withoutControlCharacters(QString text) {
    text.removeIf([](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    return text;
}

}  // namespace

StudioRoutes::StudioRoutes(RouteGroupLink link, StudioSlot studio, SessionRegistry<WebSocketPtr>& widgets,
                           std::function<std::shared_ptr<StudioSocketAuth>()> auth)
    : link_(std::move(link)), studio_(studio), widgets_(widgets), auth_(std::move(auth)) {}

void StudioRoutes::addRoutes(const AddRoute& add) {
    add("", "/ai/ws", [this](Request& request) { return studioWidgetSocket(request); });
    add("POST", "/studio/token", [this](Request& request) { return studioToken(request); });
    add("GET", "/studio/window", [this](Request& request) { return studioWindow(request); });
    add("POST", "/ai/dev-ensure", [this](Request& request) { return devEnsure(request); });
    add("POST", "/ai-context", [this](Request& request) { return pageContext(request); });
    add("POST", "/cli-prompt", [this](Request& request) { return cliPrompt(request); });
    add("POST", "/cli-exit", [this](Request& request) { return cliExit(request); });
    add("POST", "/studio/badge-failed", [this](Request& request) { return badgeFailed(request); });
}

Response StudioRoutes::devEnsure(Request& request) {
    const QString site = api::textField(api::jsonValue(request), "site");
    if (site.isEmpty()) return api::badRequestText(QStringLiteral("missing site"));
    std::shared_ptr<StudioHost> host = studio_.host;
    const bool starting = studio_.isOn() && host && host->ensureDevServer(site);
    return api::rawJsonReply(200, Json{{"starting", starting}}, api::HeaderSet::A,
                             QStringLiteral("{\"starting\":false}"));
}

Response StudioRoutes::pageContext(Request& request) {
    const Json body = api::jsonValue(request);
    const QString site = api::textField(body, "site");
    // A report that names no site is taken by nobody: the sender hears so.
    if (!body.is_object()) return api::badRequestText(QStringLiteral("invalid JSON body"));
    if (site.isEmpty()) return api::badRequestText(QStringLiteral("missing site"));
    // The report becomes part of the site's agent prompts: a page of another site may not speak for it.
    if (request.header("origin") && !originIsSite(request, site)) return api::forbidden();
    if (std::shared_ptr<StudioHost> host = studio_.host) {
        host->receiveAIContext(site, member(body, "context"));
        // A single-page app's new address says only where the page is now; its errors stand as they were.
        if (member(body, "navigation") != Json(true))
            host->receiveAIContextDetails(site, member(body, "error"), member(body, "request"),
                                          member(body, "context"));
    }
    return api::textReply(QStringLiteral("ok"));
}

Response StudioRoutes::studioWidgetSocket(Request& request) {
    QString site;
    if (const std::string* given = request.queryValue("site"))
        site = QString::fromStdString(*given);
    else
        site = header(request, "host");
    std::shared_ptr<StudioSocketAuth> auth = auth_();
    std::shared_ptr<StudioHost> host = studio_.host;
    if (!studio_.isOn() || !auth || !host) return api::forbidden();
    const std::string* token = request.queryValue("token");
    std::optional<QString> tokenText = token ? std::optional(QString::fromStdString(*token)) : std::nullopt;
    // Fractions count: a token minted a minute ahead of a fractional clock is in time.
    const std::optional<StudioPower> power =
        auth->admit(tokenText, askingOrigin(request), site, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    if (!power) return api::forbidden();

    auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
    handlers->connected = [this, gate = link_.gate, host, site, power = *power](const WebSocketPtr& session) {
        auto pass = gate->enter();
        if (!pass) return;
        link_.log("Devtools WS connected (site: " + site + ")");
        widgets_.add(session);
        host->widgetConnected(session, site, power);
    };
    handlers->text = [host](const WebSocketPtr& session, std::string text) { host->widgetMessage(session, text); };
    // A session that a stop let go was reported gone then.
    handlers->disconnected = [this, gate = link_.gate, host, site](const WebSocketPtr& session) {
        auto pass = gate->enter();
        if (!pass) return;
        link_.log("Devtools WS disconnected (site: " + site + ")");
        if (widgets_.remove(session)) host->widgetDisconnected(session);
    };
    Response response;
    response.upgrade = handlers;
    return response;
}

// The origin a Studio token or socket is asked for. Through the web server the Studio's own page asks, its Origin
// checked before. On the API port no browser is heard at all (the routes take no Origin there, and a browser
// always sends one): the caller is a program of the user's own, which the kernel vouched for, and speaks for the
// Studio's origin. A browser that another account's page at the Studio's address steers reaches neither.
QString StudioRoutes::askingOrigin(const Request& request) {
    const std::string* origin = request.header("origin");
    return origin ? QString::fromStdString(*origin) : studioOrigin(localServedOrigins());
}

// The Studio's socket token, minted where the kernel vouches for the caller being this user: its connection to this
// server, or, through the web server, the browser's connection to that (a minter that took the web server's word
// would serve every account of the machine). Only the Studio's own origin gets one, for the site its query names:
// a site's page, where every script of the site runs, gets none. It carries the window's powers only for the Studio
// window the user opened (?window= names its document as the web server recorded it), and for the user's own
// programs on the API port.
Response StudioRoutes::studioToken(Request& request) {
    std::shared_ptr<StudioSocketAuth> auth = auth_();
    const std::string* named = request.queryValue("site");
    // Given with the Studio off too: the app-server feed's restart needs it, and the socket stays closed then.
    // A refusal says why, which the badge shows.
    auto refused = [](const QString& cause) {
        return api::rawJsonReply(403, Json{{"error", cause.toStdString()}}, api::HeaderSet::D);
    };
    if (!auth) return refused(QStringLiteral("the Studio's key is not ready yet"));
    const ServedOrigins served = localServedOrigins();
    if (askingOrigin(request) != studioOrigin(served))
        return refused(QStringLiteral("a socket token is given to the Studio's own page only"));
    if (!named) return refused(QStringLiteral("the request names no site"));
    const std::optional<QString> site = servedSiteHost(QString::fromStdString(*named), served);
    if (!site)
        return refused(withoutControlCharacters(QString::fromStdString(*named).left(100)) +
                       QStringLiteral(" is not a site this Plix serves"));
    const std::string* window = request.queryValue("window");
    const bool powers = !request.header("origin") || (window && windows_.holds(QString::fromStdString(*window)));
    QJsonObject grants;
    if (powers) grants.insert(QStringLiteral("powers"), QStringLiteral("window"));
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The route's origin check lets the Studio's page read the answer.
    return api::rawJsonReply(
        200,
        Json{{"token", signStudioToken(auth->key(), *site, studioOrigin(served), now + 60, grants).toStdString()},
             {"site", site->toStdString()},
             {"powers", powers}},
        api::HeaderSet::D);
}

// Asked by the web server before it serves the Studio window's document (never the panel's), with the navigation's
// own Sec-Fetch-Site and Sec-Fetch-Dest and the request id it writes into the document. A top-level document the
// user's own browser loaded from an address typed, a bookmark, the desktop or the Studio's own buttons ("none",
// "same-origin") is recorded; one another site's page opened, navigated or linked to ("cross-site", "same-site")
// or that came without the header is not, and its Studio shows and answers nothing. The document is served either
// way.
Response StudioRoutes::studioWindow(Request& request) {
    const QString fetchSite = header(request, "x-plix-fetch-site");
    if ((fetchSite == QLatin1String("none") || fetchSite == QLatin1String("same-origin")) &&
        header(request, "x-plix-fetch-dest") == QLatin1String("document") && peerIsOwnUser(request))
        windows_.record(header(request, "x-plix-window"));
    return api::noContent();
}

Response StudioRoutes::cliPrompt(Request& request) {
    auto unknown = [] { return api::rawJsonReply(404, Json{{"error", "unknown session"}}, api::HeaderSet::A); };
    const Json body = api::jsonValue(request);
    const QString session = api::textField(body, "session");
    const QString requestID = api::textField(body, "requestId");
    if (session.isEmpty() || requestID.isEmpty()) return unknown();
    PromptBridge& bridge = PromptBridge::shared();
    const std::optional<QString> site = bridge.siteForSession(session);
    if (!site) return unknown();
    Json payload = body.is_object() ? body : Json::object();
    payload["type"] = "prompt.request";
    payload = cleanPromptPayload(std::move(payload));
    std::shared_ptr<StudioHost> host = studio_.host;
    // A stop answers the waiting prompt as cancelled; one filed after the stop began is not handed on.
    auto cancel = link_.gate->onClose(
        [session, requestID] { PromptBridge::shared().answer(session, requestID, std::nullopt, true); });
    const Json answer = bridge.awaitAnswer(requestID, session, payload, promptTimeout, [&] {
        if (!link_.gate->isOpen()) return false;
        switch (bridge.offerToNativeHandler(session, payload)) {
        case PromptBridge::Offer::none:
            if (host) host->forwardCLIPrompt(*site, payload);
            return true;
        case PromptBridge::Offer::accepted: return true;
        case PromptBridge::Offer::declined: return false;
        }
        return false;
    });
    return api::rawJsonReply(200, answer, api::HeaderSet::A, QStringLiteral("{\"value\":null,\"cancelled\":true}"));
}

Response StudioRoutes::cliExit(Request& request) {
    const Json body = api::jsonValue(request);
    const QString session = api::textField(body, "session");
    PromptBridge& bridge = PromptBridge::shared();
    if (const std::optional<QString> site = session.isEmpty() ? std::nullopt : bridge.siteForSession(session)) {
        const Json code = member(body, "exitCode");
        qint64 exitCode = 0;
        if (code.is_number_integer() || code.is_number_unsigned())
            exitCode = code.get<qint64>();
        else if (code.is_number_float() && std::abs(code.get<double>()) < 9.0e18)
            exitCode = qint64(code.get<double>());
        const Json reasonValue = member(body, "reason");
        std::optional<QString> reason;
        if (reasonValue.is_string()) reason = QString::fromStdString(reasonValue.get<std::string>());
        if (auto handlers = bridge.nativeHandlers(session)) {
            if (handlers->onExit) handlers->onExit(exitCode, reason);
        } else if (std::shared_ptr<StudioHost> host = studio_.host) {
            host->forwardCLIExit(*site, exitCode, reason);
        }
    }
    return api::textReply(QStringLiteral("ok"));
}

Response StudioRoutes::badgeFailed(Request& request) {
    const QString host = header(request, "x-plix-host").toLower();
    if (host.isEmpty()) return api::forbidden();
    const QUrl origin(header(request, "origin"), QUrl::StrictMode);
    if (!request.header("origin") || !origin.isValid() || origin.host().isEmpty() || origin.host().toLower() != host)
        return api::forbidden();
    // A site or a workspace the registry has: a made-up name under a site would be a fresh host for each report.
    if (servedOriginHost(header(request, "origin"), localServedOrigins()) != host) return api::forbidden();
    if (header(request, "user-agent").contains(QStringLiteral("PlixApplications"))) return api::noContent();
    {
        // Only recorded, and rarely: every account of the machine can send this through the web server.
        std::lock_guard guard(badgeLock_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = badgeReports_.begin(); it != badgeReports_.end();) {
            if (now - it.value() >= badgeReportInterval)
                it = badgeReports_.erase(it);
            else
                ++it;
        }
        if (badgeReports_.contains(host) || badgeReports_.size() >= maxBadgeHosts) return api::noContent();
        badgeReports_.insert(host, now);
    }
    const Json body = api::jsonValue(request);
    // Any account's words: one line of the log, never a line break that would begin a forged one.
    const QString reason = withoutControlCharacters(leftWholeCharacters(api::textField(body, "reason"), 100));
    const QString message = withoutControlCharacters(leftWholeCharacters(api::textField(body, "message"), 300));
    link_.log("Plix Studio badge failed to load on " + host + " (" + reason + ")" +
              (message.isEmpty() ? QString() : ": " + message));
    if (std::shared_ptr<StudioHost> studio = studio_.host) studio->recordBadgeFailure(host, reason);
    return api::noContent();
}

}  // namespace plix
