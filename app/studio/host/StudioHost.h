#pragma once
// What the internal API's routes ask of the Studio host (the orchestrator of the per-site Studio sessions and dev
// stacks). The server holds one when the host runs; without one the Studio routes answer as for a Studio that is
// off. Every call comes from an API worker thread; the host does its work on its own queue, and the calls that
// return a value wait for that queue (never for the main thread).
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/studio/host/StudioPower.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class StudioHost {
public:
    using Json = platform::json::Value;
    virtual ~StudioHost() = default;

    // The widget socket of a site opened (with what its token grants), sent a text frame, closed.
    virtual void widgetConnected(const platform::http::WebSocketPtr& session, const QString& site,
                                 StudioPower power) = 0;
    virtual void widgetMessage(const platform::http::WebSocketPtr& session, const std::string& text) = 0;
    virtual void widgetDisconnected(const platform::http::WebSocketPtr& session) = 0;
    // Whether a dev stack is starting for the site.
    virtual bool ensureDevServer(const QString& site) = 0;
    virtual void receiveAIContext(const QString& site, const Json& context) = 0;
    virtual void receiveAIContextDetails(const QString& site, const Json& error, const Json& request,
                                         const Json& context) = 0;
    // A prompt or the end of a cloud CLI run of the site, for its Studio session.
    virtual void forwardCLIPrompt(const QString& site, const Json& payload) = 0;
    virtual void forwardCLIExit(const QString& site, std::optional<qint64> exitCode, std::optional<QString> reason) = 0;
    virtual void recordBadgeFailure(const QString& host, const QString& reason) = 0;

    // The latest exception recorded for the site and its context.
    virtual std::pair<std::optional<Json>, std::optional<Json>> latestSiteError(const QString& site) = 0;
    // The dev processes ("app", "dev", "vite", "tuln", "queue") of a site and of every site the host tracks.
    virtual Json processStatus(const QString& site) = 0;
    virtual Json allProcessStatus() = 0;
    // The site's process-status object afterwards; nothing for a process name the host does not know.
    virtual std::optional<Json> controlProcess(const QString& site, const QString& process, bool start) = 0;
    // Output label to its last lines (at most `lines`).
    virtual Json processOutput(const QString& site, const QString& process, int lines) = 0;
    // Every Studio session sends its site record again.
    virtual void broadcastSiteInfo() = 0;
    // The dumps the Studio's store just filed, in capture order: (site key, stored dump). Called on the payload
    // intake queue, and only while wantsCapturedDumps says that a page may be shown them.
    virtual bool wantsCapturedDumps() { return false; }
    virtual void deliverCapturedDumps(std::vector<std::pair<std::string, Json>> dumps) { (void)dumps; }
    // A PHP run's fatal error as the dump loader reported it (its stored log entry, which names the run by
    // "request_id"): what a page that run answered shows as its PHP error. Called on the payload intake queue.
    virtual void deliverPhpFatal(const Json& entry) { (void)entry; }
};

}  // namespace plix
