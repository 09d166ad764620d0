#pragma once
// The host side of the Studio widget's page on the internal build site "__plix-build__": the user's projects, most
// recently used first and searchable, with each project's page title and favicon and whether its agent is busy;
// the default model; the Applications window and the AI settings. Everything here runs on the orchestrator's queue;
// the page fetches run on that queue's event loop.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/sites/TessikSite.h"
#include "app/sites/fetch/LocalSiteFetch.h"
#include "app/studio/host/StudioPower.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

class QNetworkAccessManager;

namespace plix {

class DevtoolsOrchestrator;

// A map of at most `limit` entries; a new key beyond that pushes out the oldest one.
class BoundedTextCache {
public:
    explicit BoundedTextCache(qsizetype limit) : limit_(limit) {}
    std::optional<QString> value(const QString& key) const;
    void insert(const QString& key, const QString& value);
    qsizetype size() const { return values_.size(); }

private:
    qsizetype limit_;
    QHash<QString, QString> values_;
    QList<QString> order_;
};

class BuildDashboardSession : public std::enable_shared_from_this<BuildDashboardSession> {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    using Broadcast = std::function<void(const Json&)>;

    static constexpr int recentLimit = 12;
    static constexpr qsizetype cacheLimit = 512;
    static constexpr int fetchTimeoutMs = 4000;
    // A page that sent nothing for the time-out is asked for again, up to this many times in all: a site that is
    // starting, or a machine under load, is slow once; one that never answers gives nothing after the last try.
    static constexpr int fetchAttempts = 3;
    static constexpr qint64 fetchBodyLimit = 64 * 1024;

    // replaceBroadcast, when set, receives every message instead of the browsers.
    BuildDashboardSession(std::weak_ptr<DevtoolsOrchestrator> orchestrator, Broadcast replaceBroadcast = {});
    ~BuildDashboardSession();

    // Each page is told what its socket may do (`studio.powers`), as a site's Studio is.
    void addBrowser(const Socket& socket, StudioPower power);
    void removeBrowser(const Socket& socket);
    // A message that needs the Studio window's powers is refused on a socket without them; the host's own
    // requests come without a socket.
    void handleMessage(const Json& message, const Socket& socket);
    // Compact JSON to every browser; a browser whose write fails is dropped.
    void broadcast(const Json& message);
    // {"type": "projects"} for the query (none: the plain list), then the titles and favicons known or fetched.
    void sendProjects(const std::optional<QString>& query);

    qsizetype browserCount() const { return browsers_.size(); }
    // The page fetches started and not yet ended (with their tries); on the queue.
    int fetchesUnderWay() const { return fetchesUnderWay_; }
    std::optional<QString> cachedTitle(const QString& site) const { return titles_.value(site); }
    std::optional<QString> cachedFavicon(const QString& site) const { return favicons_.value(site); }

private:
    // To the socket alone; without one, to every page.
    void sendTo(const Socket& socket, const Json& message);
    void fetchMetadata(const QList<std::shared_ptr<TessikSite>>& sites);
    void fetchPage(const QString& name, const QUrl& page, int attempt);
    void takePage(const QString& name, const QUrl& page, const LocalSiteFetch::Result& result);
    void storeMetadata(const QString& site, const std::optional<QString>& title, const std::optional<QString>& favicon);

    std::weak_ptr<DevtoolsOrchestrator> orchestrator_;
    Broadcast replaceBroadcast_;
    QList<Socket> browsers_;
    QSet<const platform::http::WebSocketSession*> powered_;
    BoundedTextCache titles_{cacheLimit}, favicons_{cacheLimit};
    // Made on the queue at the first fetch; deleted there.
    QNetworkAccessManager* network_ = nullptr;
    int fetchesUnderWay_ = 0;
};

// The dashboard's message types whose messages need that power of their socket (a type ending in "." takes all it
// begins), and what a message of a type needs.
QStringList dashboardMessageTypes(StudioPower power);
StudioPower dashboardMessagePower(const QString& type);

// The page's title element in its first 65,536 characters: six entities decoded, white space folded to single
// blanks, trimmed, at most 120 characters; none when there is no title or it is empty.
std::optional<QString> extractPageTitle(const QString& page);

// Whether a redirect of a page fetch stays on the host of the site's own address.
bool isSameHostRedirect(const QUrl& site, const QUrl& target);

}  // namespace plix
