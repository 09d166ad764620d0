#pragma once
// The command-line tool's routes of the internal API server ("/cli/…"): the mails, the captured entries and
// insights with the capture switch, the application's status, a site's record, error, services and logs, the Node
// versions, the Studio host's dev processes, and the served sites and Insights text for coding agents.
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "app/api/ApiRouteGroup.h"
#include "app/services/Service.h"
#include "app/services/StoredService.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace platform::store {
class Predicate;
}  // namespace platform::store

namespace plix {

class AppServerManager;
class InsightsPipeline;
class MailIntake;
class RequestInsightsStore;
struct MailCLIQuery;

class CommandLineRoutes {
public:
    struct Collaborators {
        RouteGroupLink link;
        // The mail store's reads run on its readers' queue.
        MailIntake& mail;
        // Its store answers the Insights routes.
        InsightsPipeline& insights;
        StudioSlot studio;
        // The server's slots, read at each call: the managed and the stored extra services (on the main thread)
        // and the app-server manager (the shared one unless set).
        const std::function<QList<Service*>()>& managedServices;
        const std::function<QList<StoredService>()>& storedServices;
        const std::function<AppServerManager&()>& appServerManager;
        // Main thread: the server's own status, and the Dumps page emptied (its pages told, its kept texts gone).
        std::function<ServiceStatus()> serverStatus;
        std::function<void()> clearDumpsPage;
    };
    explicit CommandLineRoutes(Collaborators collaborators);

    void addRoutes(const AddRoute& add);

    // The installed Node versions, listed off the main thread; the completion may run on any thread.
    struct NodeVersionInfo {
        QString version;
        bool updateAvailable = false;
    };
    std::function<void(std::function<void(QList<NodeVersionInfo>)>)> fetchInstalledNodeVersions;
    std::chrono::milliseconds nodeListTimeout{std::chrono::seconds(30)};

private:
    void addRoutesOfMail(const AddRoute& add);
    void addRoutesOfDumps(const AddRoute& add);
    void addRoutesOfStatus(const AddRoute& add);
    void addRoutesOfAgents(const AddRoute& add);

    // Mails are caught while the mail server is among the services (PHP's mail() is routed to it);
    // running is whether it is up now.
    struct MailServiceState {
        bool listed = false;
        bool running = false;
    };
    MailServiceState mailServiceState();
    platform::json::Value fetchCLIMailList(const MailCLIQuery& query);
    std::optional<platform::json::Value> fetchMailDetail(const QString& normalisedID);
    platform::json::Value mailboxSummaries();
    qint64 deleteMails(const platform::store::Predicate& predicate);
    platform::http::Response cliMailList(platform::http::Request& request);
    platform::http::Response cliMailDetail(platform::http::Request& request);
    platform::http::Response cliMailboxes(platform::http::Request& request);
    platform::http::Response cliMailConfig(platform::http::Request& request);
    platform::http::Response cliMailDelete(platform::http::Request& request);

    // The insights the command-line routes read: the pipeline's store.
    RequestInsightsStore& insights();
    // The site keys of the dump store and the insights store together, sorted.
    QStringList knownSiteKeys();
    // The object of "/cli/dumps/status".
    platform::json::Value dumpsStatusRecord();
    platform::http::Response cliDumps(platform::http::Request& request);
    platform::http::Response cliInsights(platform::http::Request& request);
    platform::http::Response cliDumpsClear(platform::http::Request& request);
    platform::http::Response cliDumpsIntercept(platform::http::Request& request);

    // The status object of "/cli/status".
    platform::json::Value statusRecord();
    AppServerManager& appServerManager();
    platform::http::Response cliStatus(platform::http::Request& request);
    platform::http::Response cliSiteInfo(platform::http::Request& request);
    platform::http::Response cliSiteError(platform::http::Request& request);
    platform::http::Response cliProcesses(platform::http::Request& request);
    platform::http::Response cliProcessesAll(platform::http::Request& request);
    platform::http::Response cliProcessControl(platform::http::Request& request);
    platform::http::Response cliProcessOutput(platform::http::Request& request);
    platform::http::Response cliSiteServices(platform::http::Request& request);
    platform::http::Response cliNode(platform::http::Request& request);

    // The served sites, the Insights tool's text of a site and a site's log entries, for coding agents.
    platform::http::Response cliSites(platform::http::Request& request);
    platform::http::Response cliInsightsTool(platform::http::Request& request);
    platform::http::Response cliSiteLogs(platform::http::Request& request);

    // The first query pair of that name, decoded; empty when there is none.
    static QString queryValue(const platform::http::Request& request, const char* name);

    Collaborators c_;
};

}  // namespace plix
