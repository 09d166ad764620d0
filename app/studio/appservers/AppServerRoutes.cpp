/*
 * Answers nginx when a site's app cannot be reached, and the status and restart calls made for a
 * site. A boot request gets its session from the manager, starts it on the session's queue if
 * needed and polls snapshots until the app is no longer starting. It ends as an internal redirect
 * that nginx follows to the app, or as the session's state in a page or as JSON. Waiting requests
 * share one locked table of counts, which caps them per site and overall. Status only looks for an
 * existing session, and restart leaves the work to the manager.
 */
#include "app/studio/appservers/AppServerRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <mutex>
#include <thread>

#include "app/base/ResourceFiles.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using State = DevProcessSession::State;

// An absent header reads the same as an empty one, so callers need only test for empty; where
// presence alone matters, as for X-Plix-Internal in boot, the request is asked directly.
QString header(const Request& request, std::string_view name) {
    const std::string* value = request.header(name);
    return value ? QString::fromStdString(*value) : QString();
}

// The lock guards both counts, which change together: total is the sum of the counts in bySite.
struct Waiters {
    std::mutex lock;
    QMap<QString, int> bySite;
    int total = 0;
};

Waiters& waiters() {
    static Waiters shared;
    return shared;
}

Response answer(unsigned status, const QByteArray& contentType, const QByteArray& body) {
    Response response = Response::empty(status);
    response.headers = {{"Content-Type", contentType.toStdString()}, {"Cache-Control", "no-store"}};
    response.body = body.toStdString();
    return response;
}

Response jsonAnswer(unsigned status, const QByteArray& map) { return answer(status, "application/json", map); }

// The port of the Host the web server sent the request to: this server's own (the route table checked it).
quint16 serverPort(const Request& request) {
    // The text after the last colon counts, so "localhost:8080" and "[::1]:8080" both give 8080;
    // text that is no 16-bit number gives 0, as a missing colon does.
    const QString host = header(request, "host");
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? 0 : host.mid(colon + 1).toUShort();
}

// The page for a page request when there is a template, else the JSON.
Response pageOrJson(unsigned status, const QByteArray& map, const Request& request, bool pageRequest) {
    if (pageRequest)
        if (auto page = AppServerRoutes::statePage(map, serverPort(request)))
            return answer(status, "text/html; charset=utf-8", *page);
    return jsonAnswer(status, map);
}

}  // namespace

QByteArray AppServerRoutes::stateMap(const DevProcessSession& session, const DevProcessSession::Snapshot& snapshot,
                                     bool withOutput, const std::optional<QString>& state) {
    QJsonObject map{{QStringLiteral("site"), session.site},
                    {QStringLiteral("driver"), session.driver->name()},
                    {QStringLiteral("state"), state.value_or(DevProcessSession::stateName(snapshot.state))},
                    {QStringLiteral("hint"), session.driver->hint()}};
    // The key is written even when there is no output, so a reader finds an array each time. With
    // 75 lines held the copy starts at index 15; with 10 the difference is held at 0 and all are
    // copied.
    QJsonArray output;
    if (withOutput)
        for (const QString& line : snapshot.output.mid(qMax<qsizetype>(0, snapshot.output.size() - outputLines)))
            output.append(line);
    map.insert(QStringLiteral("output"), output);
    if (snapshot.phase) map.insert(QStringLiteral("phase"), *snapshot.phase);
    if (snapshot.exitCode) map.insert(QStringLiteral("exitCode"), *snapshot.exitCode);
    const QByteArray json = QJsonDocument(map).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? QByteArray("{}") : json;
}

std::optional<QString>& AppServerRoutes::pageTemplate() {
    // Runs once, on the first call: a template that is missing or not valid UTF-8 stays none
    // afterwards, and page requests then get JSON.
    static std::optional<QString> text = []() -> std::optional<QString> {
        const auto path = resourcePath(QStringLiteral("config/error_pages"), QStringLiteral("app-server.html"));
        return path ? readValidUtf8(*path) : std::nullopt;
    }();
    return text;
}

std::optional<QByteArray> AppServerRoutes::statePage(const QByteArray& stateMap, quint16 apiPort) {
    const std::optional<QString>& text = pageTemplate();
    if (!text) return std::nullopt;
    // In this JSON "<" can stand only inside strings, where the escape means the same character,
    // so a closing script tag in the app's output cannot end a script element of the page.
    const QString json = QString::fromUtf8(stateMap).replace('<', QStringLiteral("\\u003c"));
    return QString(*text)
        .replace(QStringLiteral("PLIX_APP_SERVER_STATE"), json)
        .replace(QStringLiteral("PLIX_API_PORT"), QString::number(apiPort))
        .toUtf8();
}

QString AppServerRoutes::redirectPath(const QString& uri) {
    // "//other/x" becomes "/other/x" and an empty text becomes "/". Browsers read two leading
    // slashes, or backslashes in their place, as the start of a host name, which would lead off
    // the site.
    qsizetype from = 0;
    while (from < uri.size() && (uri[from] == '/' || uri[from] == '\\')) ++from;
    return '/' + uri.mid(from);
}

int AppServerRoutes::waiting(const QString& site) {
    std::lock_guard guard(waiters().lock);
    return waiters().bySite.value(site);
}

DevProcessSession::Snapshot AppServerRoutes::waitUntilStarted(DevProcessSession& session,
                                                              std::chrono::milliseconds limit) {
    Waiters& all = waiters();
    {
        std::lock_guard guard(all.lock);
        // This reference is good only while the lock is held, as other requests change the map;
        // the count is looked up again after the wait.
        int& count = all.bySite[session.site];
        // Nothing has been counted yet at this point, so leaving here needs no decrement.
        if (count >= waitersPerSite || all.total >= waitersInAll) return session.snapshot();
        ++count;
        ++all.total;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    DevProcessSession::Snapshot snapshot = session.snapshot();
    // The lock is free during the sleeps, so other requests can be counted meanwhile. The deadline
    // is tested before each sleep, so a wait may pass its limit by about one poll interval.
    while (snapshot.state == State::starting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pollInterval);
        snapshot = session.snapshot();
    }
    std::lock_guard guard(all.lock);
    int& count = all.bySite[session.site];
    count = qMax(0, count - 1);
    all.total = qMax(0, all.total - 1);
    return snapshot;
}

Response AppServerRoutes::boot(AppServerManager& manager, const Request& request, bool outputShown) {
    const QString site = header(request, "x-plix-site");
    if (site.isEmpty()) {
        Response response = Response::empty(400);
        response.body = "missing site";
        return response;
    }
    const auto session = manager.session(site);
    if (!session) {
        const QString uri = header(request, "x-plix-uri");
        // A 307 makes the client send the same method and body again, to a path of the same site.
        Response response = Response::empty(307);
        response.reason = "Temporary Redirect";
        response.headers = {{"Location", redirectPath(uri.isEmpty() ? QStringLiteral("/") : uri).toStdString()},
                            {"Cache-Control", "no-store"}};
        return response;
    }
    // The client's method comes in a header because nginx sends every boot request as GET,
    // whatever the client sent.
    const bool pageRequest = header(request, "x-plix-method") == QLatin1String("GET") &&
                             header(request, "accept").contains(QLatin1String("text/html"), Qt::CaseInsensitive);
    const DevProcessSession::Snapshot before = session->snapshot();
    const bool running = before.state == State::running;
    if (running && before.upstream &&
        header(request, "x-plix-upstream") == AppServerWebConfig::relayUpstream(session->site)) {
        // The running app itself failed this request: it never gets it again, unless it stopped listening (its relay
        // then sent the app nothing, as for a port another account holds now). A request beside it may have found
        // that first: the session is then starting again, and this one waits for it as well.
        if (!session->recheckListening() && session->snapshot().state == State::running)
            return pageOrJson(502, stateMap(*session, session->snapshot(), outputShown, QStringLiteral("unanswered")),
                              request, pageRequest);
    }
    // Plix's own requests never start an app: unless it runs already they get its state at once,
    // without output.
    const bool ownRequest =
        request.header("x-plix-internal") != nullptr || header(request, "user-agent").startsWith(QLatin1String("Plix"));
    if (ownRequest && !running) return jsonAnswer(503, stateMap(*session, session->snapshot(), false));

    // The start is run to its end before the wait below, which returns at once for a session that
    // is not yet in the starting state.
    session->queue().syncFor([&] { session->startIfNeeded(); }, std::chrono::hours(1));
    DevProcessSession::Snapshot after = waitUntilStarted(*session, pageRequest ? pageWait : requestWait);
    // The relay checks the listener of every connection; checked here too, so that the state says what nginx finds.
    if (after.state == State::running && session->recheckListening()) after = session->snapshot();
    // nginx takes the upstream from X-Plix-Upstream and sends the original request there, body
    // included; the client sees neither header.
    if (after.state == State::running && after.upstream) {
        Response response = Response::empty(200);
        response.headers = {{"X-Accel-Redirect", "@plix_app_retry"},
                            {"X-Plix-Upstream", AppServerWebConfig::relayUpstream(session->site).toStdString()},
                            {"Cache-Control", "no-store"}};
        return response;
    }
    const QByteArray map = stateMap(*session, after, outputShown);
    if (after.state == State::failed) return pageOrJson(500, map, request, pageRequest);
    Response response = pageOrJson(503, map, request, pageRequest);
    // Only a JSON answer asks the client to come back in 2 seconds; a page request gets the header
    // too when no template could make a page.
    if (!pageRequest || !statePage(map)) response.headers.emplace_back("Retry-After", "2");
    return response;
}

Response AppServerRoutes::status(AppServerManager& manager, const Request& request, bool outputShown) {
    const QString site = header(request, "x-plix-site");
    if (site.isEmpty()) return Response::empty(404);
    std::shared_ptr<DevProcessSession> session;
    // The manager's session table may only be read on its queue; the shared pointer then keeps the
    // session alive for the rest of the call.
    manager.queue().syncFor([&] { session = manager.existingSession(site); }, std::chrono::hours(1));
    if (!session) return Response::empty(404);
    const DevProcessSession::Snapshot snapshot = session->snapshot();
    const bool withOutput = outputShown && (snapshot.state == State::starting || snapshot.state == State::failed);
    return jsonAnswer(200, stateMap(*session, snapshot, withOutput));
}

Response AppServerRoutes::restart(AppServerManager& manager, const Request& request) {
    if (!manager.restart(header(request, "x-plix-site"))) return Response::empty(404);
    return jsonAnswer(202, R"({"restarting":true})");
}

}  // namespace plix
