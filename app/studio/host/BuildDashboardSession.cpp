/*
 * Serves the browsers that show the build dashboard: it keeps their sockets, runs their messages
 * and sends them projects, models and page metadata. An incoming message goes to the first table
 * row that takes its type, and the power that row demands is checked before it runs. A project
 * list is broadcast first; titles and icons follow as separate messages, from the caches or from a
 * fetch of the site's page. The orchestrator is held weakly, so work that needs it is skipped once
 * it is gone.
 */
#include "app/studio/host/BuildDashboardSession.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QVariantMap>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/PlixConfig.h"
#include "app/sites/RecentSiteOrder.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/fetch/IconLink.h"
#include "app/sites/fetch/LocalSiteFetch.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/StudioPowerRefusal.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// Counted in UTF-16 units from the start of the page. A title whose closing tag lies beyond them
// is not found.
constexpr qsizetype scannedCharacters = 65536;
constexpr qsizetype titleLength = 120;

std::string toStd(const QString& value) { return value.toStdString(); }

// UTF-8 only. A body cut at the read limit may end inside a character; that tail is left out.
std::optional<QString> decodeBody(const LocalSiteFetch::Result& result) {
    // With Default an unfinished character at the end is kept as state and is no error; with
    // Stateless the same bytes are one. A body that ends in the middle of "é" thus decodes up to
    // that letter if it was cut at the limit, and gives no value if it was complete.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           result.overLimit ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    // The decoding happens in the conversion to QString, so the text must be built before
    // hasError() can tell anything.
    QString text = decoder.decode(result.body);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

// No value means the key is not stored, which keeps it apart from a stored empty text.
std::optional<QString> BoundedTextCache::value(const QString& key) const {
    const auto found = values_.constFind(key);
    if (found == values_.cend()) return std::nullopt;
    return *found;
}

// The oldest key goes first, by first insertion: a new value for a known key does not move it.
// With a limit of 2, inserting a, b, a, c removes a.
void BoundedTextCache::insert(const QString& key, const QString& value) {
    if (!values_.contains(key)) {
        // Without this return, a limit of 0 would call takeFirst() on an empty list below.
        if (limit_ <= 0) return;
        if (values_.size() >= limit_) values_.remove(order_.takeFirst());
        order_.append(key);
    }
    values_.insert(key, value);
}

// The capture is lazy, so it ends at the first closing tag, and it may run over line breaks. A
// title that is empty or made of blanks gives no value.
std::optional<QString> extractPageTitle(const QString& page) {
    static const QRegularExpression element(QStringLiteral("<title[^>]*>([\\s\\S]*?)</title>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The view copies nothing; it stays valid because page outlives the match.
    const auto match = element.match(QStringView(page).left(scannedCharacters));
    if (!match.hasMatch()) return std::nullopt;
    QString title = match.captured(1);
    // "&amp;" last, so that an encoded entity ("&amp;lt;") is decoded once and stays an entity.
    static const std::pair<QLatin1StringView, QChar> entities[] = {
        {QLatin1StringView("&lt;"), u'<'},   {QLatin1StringView("&gt;"), u'>'},    {QLatin1StringView("&quot;"), u'"'},
        {QLatin1StringView("&#39;"), u'\''}, {QLatin1StringView("&apos;"), u'\''}, {QLatin1StringView("&amp;"), u'&'}};
    for (const auto& [entity, character] : entities) title.replace(entity, QString(character));
    title = title.replace(blanks, QStringLiteral(" ")).trimmed();
    if (title.isEmpty()) return std::nullopt;
    if (title.size() <= titleLength) return title;
    // Never half of a character outside the basic plane.
    const qsizetype cut = title.at(titleLength - 1).isHighSurrogate() ? titleLength - 1 : titleLength;
    // When a surrogate pair takes positions 119 and 120 the cut falls at 119 and drops the pair
    // whole; otherwise 120 units are kept.
    return title.left(cut);
}

// Only the hosts are compared, without regard to case, so a redirect from http to https or to
// another port of the same host is followed. A site without a host matches nothing.
bool isSameHostRedirect(const QUrl& site, const QUrl& target) {
    return target.isValid() && !site.host().isEmpty() && target.host().compare(site.host(), Qt::CaseInsensitive) == 0;
}

BuildDashboardSession::BuildDashboardSession(std::weak_ptr<DevtoolsOrchestrator> orchestrator,
                                             Broadcast replaceBroadcast)
    : orchestrator_(std::move(orchestrator)), replaceBroadcast_(std::move(replaceBroadcast)) {}

BuildDashboardSession::~BuildDashboardSession() {
    // It belongs to the queue's thread, which deletes it before it ends.
    if (network_) network_->deleteLater();
}

// A socket added twice is listed once, but its power is set anew by the later call. The powers go
// to this socket alone and come before any models, along with the types that need the window's
// power.
void BuildDashboardSession::addBrowser(const Socket& socket, StudioPower power) {
    if (!browsers_.contains(socket)) browsers_.append(socket);
    if (power == StudioPower::window)
        powered_.insert(socket.get());
    else
        powered_.remove(socket.get());
    Json needed = Json::array();
    for (const QString& type : dashboardMessageTypes(StudioPower::window)) needed.push_back(toStd(type));
    sendTo(socket, Json{{"type", "studio.powers"}, {"powers", power == StudioPower::window}, {"needed", needed}});
    // Without the orchestrator the browser is still registered and knows its powers; it just gets
    // no models.
    auto host = orchestrator_.lock();
    if (!host) return;
    // The new page shows the models at once; the others hear them again.
    if (const auto models = host->cachedModels()) broadcast(host->makeModelsMessage(*models));
    host->requestModels(false);
}

void BuildDashboardSession::removeBrowser(const Socket& socket) {
    browsers_.removeAll(socket);
    // Its address, taken again by a later socket, has no powers.
    powered_.remove(socket.get());
}

// A null socket stands for all browsers. A failed write is ignored here, whereas broadcast drops
// the socket for it.
void BuildDashboardSession::sendTo(const Socket& socket, const Json& message) {
    if (!socket) return broadcast(message);
    if (const auto encoded = platform::json::encode(message))
        (void)writeWebSocketTextFrame(QString::fromStdString(*encoded), *socket);
}

void BuildDashboardSession::broadcast(const Json& message) {
    // The replacement gets the message before encoding and no browser is written to. What sendTo
    // writes to a given socket does not pass through it.
    if (replaceBroadcast_) return replaceBroadcast_(message);
    const auto encoded = platform::json::encode(message);
    if (!encoded) return;
    const QString text = QString::fromStdString(*encoded);
    // The text is encoded once for all sockets. A failed write removes only its own socket, and
    // erase() returns the next one, so the rest still get the message.
    for (auto it = browsers_.begin(); it != browsers_.end();) {
        if (!writeWebSocketTextFrame(text, **it))
            it = browsers_.erase(it);
        else
            ++it;
    }
}

namespace {

using Session = BuildDashboardSession;
using Row = std::function<void(Session&, const std::shared_ptr<DevtoolsOrchestrator>&, const Json&)>;

// The handler is given the orchestrator as locked for this message, which may be null; handlers
// that use it check first.
struct DashboardRow {
    const char* type;
    StudioPower power;
    Row run;
    bool takes(const QString& given) const { return studioTypeTakes(QLatin1StringView(type), given); }
};

// In dispatch order. A provider's sign-in or removal changes what every agent may run: the Studio window's alone.
// The lists, the models' refresh and the desktop's own windows change nothing. The default model is the one the user
// chose last in any picker: a site's Studio stores the model its conversations' picker sends prompts with on every
// socket (a page's frame takes prompts), so a refusal here alone would keep it from no page.
const QList<DashboardRow>& dashboardTable() {
    // Built once and read by all three lookups below, so the types announced to a page and the
    // ones refused come from the same rows. Order matters: "opencode.providers.list" must stand
    // before "opencode.", or listing the providers would need the window's power.
    static const QList<DashboardRow> rows{
        {"projects.list", StudioPower::none,
         [](Session& s, const auto&, const Json&) { s.sendProjects(std::nullopt); }},
        {"projects.search", StudioPower::none,
         [](Session& s, const auto&, const Json& m) { s.sendProjects(DevtoolsOrchestrator::fieldText(m, "query")); }},
        {"models.refresh", StudioPower::none,
         [](Session&, const auto& host, const Json&) {
             if (host) host->requestModels(true);
         }},
        {"settings.open", StudioPower::none,
         [](Session&, const auto&, const Json& m) {
             if (DevtoolsOrchestrator::fieldText(m, "pane") != QLatin1String("ai")) return;
             DefaultNotificationCenter::shared().post(QStringLiteral("ShowSettingsPanel"),
                                                      {{QStringLiteral("panel"), QStringLiteral("ai")}});
         }},
        {"settings.model.set", StudioPower::none,
         [](Session&, const auto&, const Json& m) {
             const QString model = DevtoolsOrchestrator::fieldText(m, "model");
             // Choosing the model that is already stored causes no update of the configuration.
             if (PlixConfig::load().aiAssistant.defaultModel == model) return;
             PlixConfig::update([&](PlixConfig& config) { config.aiAssistant.defaultModel = model; });
         }},
        {"opencode.providers.list", StudioPower::none,
         [](Session&, const auto& host, const Json&) {
             if (host) host->requestOpenCodeProviders(nullptr);
         }},
        // Only an object has a type, so the message goes on as it came.
        {"opencode.", StudioPower::window,
         [](Session&, const auto& host, const Json& m) {
             if (host) host->sendToSidecar(m);
         }},
        {"applications.open", StudioPower::none,
         [](Session&, const auto&, const Json&) {
             DefaultNotificationCenter::shared().post(QStringLiteral("openApplications"));
         }},
    };
    return rows;
}

}  // namespace

// Gives the types as the rows spell them, so the window's list holds "opencode." itself and not
// the full types it covers.
QStringList dashboardMessageTypes(StudioPower power) {
    QStringList types;
    for (const DashboardRow& row : dashboardTable())
        if (row.power == power) types.append(QLatin1StringView(row.type));
    return types;
}

// The first row that takes the type decides, as in handleMessage. A type without a row gives none,
// and handleMessage does nothing with it.
StudioPower dashboardMessagePower(const QString& type) {
    for (const DashboardRow& row : dashboardTable())
        if (row.takes(type)) return row.power;
    return StudioPower::none;
}

void BuildDashboardSession::handleMessage(const Json& message, const Socket& socket) {
    const QString type = DevtoolsOrchestrator::fieldText(message, "type");
    for (const DashboardRow& row : dashboardTable()) {
        if (!row.takes(type)) continue;
        // The check applies where a socket is given, and the refusal is sent to that socket only.
        if (row.power == StudioPower::window && socket && !powered_.contains(socket.get()))
            return sendTo(socket, studioPowerRefusal(type));
        return row.run(*this, orchestrator_.lock(), message);
    }
}

// Both the plain list and a search are answered to all browsers. An answer to a search carries its
// query, even an empty one, which filters nothing.
void BuildDashboardSession::sendProjects(const std::optional<QString>& query) {
    const QSet<QString> workspaces = WorkspaceRegistry::allSites();
    QList<std::shared_ptr<TessikSite>> sites;
    // Sites that belong to a workspace are left out here, before the total is taken.
    for (const auto& site : TessikSiteLoader().allSites())
        if (!workspaces.contains(site->site())) sites.append(site);
    // Counted before the search and the cut: with 40 sites of which two match "shop", the total is
    // still 40.
    const qsizetype total = sites.size();
    if (query && !query->isEmpty()) {
        const QString wanted = query->toLower();
        sites.removeIf([&](const auto& site) { return !site->site().toLower().contains(wanted); });
    }
    // The cut comes after the filter and the ordering; made earlier, it could drop matching sites.
    sites = recentSiteOrder(sites).mid(0, recentLimit);

    auto host = orchestrator_.lock();
    Json projects = Json::array();
    for (const auto& site : sites)
        projects.push_back(Json{{"name", toStd(site->site())},
                                {"url", toStd(site->url())},
                                {"path", toStd(site->path())},
                                {"busy", host && host->isAgentRunning(site->site())}});
    Json answer{{"type", "projects"}, {"projects", std::move(projects)}, {"total", total}};
    if (query) answer["query"] = toStd(*query);
    // The list goes out before the metadata, so the title and icon messages name projects the
    // pages have already received.
    broadcast(answer);
    fetchMetadata(sites);
}

void BuildDashboardSession::fetchMetadata(const QList<std::shared_ptr<TessikSite>>& sites) {
    for (const auto& site : sites) {
        const QString name = site->site();
        const std::optional<QString> title = titles_.value(name), favicon = favicons_.value(name);
        if (title) broadcast(Json{{"type", "project.title"}, {"site", toStd(name)}, {"title", toStd(*title)}});
        if (favicon) broadcast(Json{{"type", "project.favicon"}, {"site", toStd(name)}, {"favicon", toStd(*favicon)}});
        // A cached title ends the work for this site, even when no icon is known. A page without a
        // title is never cached as such and is fetched again with the next list.
        if (title) continue;
        const QUrl page(site->url(), QUrl::StrictMode);
        if (!page.isValid() || page.isRelative()) continue;
        // Counted once per site, not per attempt: a retry leaves the counter alone, and the final
        // result lowers it.
        ++fetchesUnderWay_;
        fetchPage(name, page, 1);
    }
}

// Only a time-out leads to another attempt, and attempts count from 1, so a fetchAttempts of 2
// would allow one retry.
void BuildDashboardSession::fetchPage(const QString& name, const QUrl& page, int attempt) {
    if (!network_) network_ = new QNetworkAccessManager();
    // A fetch under way does not keep the session alive, and a result that arrives after its end
    // is dropped. The session must be owned by a shared_ptr, since otherwise this pointer is empty
    // from the start.
    std::weak_ptr<BuildDashboardSession> weak = weak_from_this();
    LocalSiteFetch::get(
        *network_, page, std::chrono::milliseconds(fetchTimeoutMs), fetchBodyLimit, network_,
        [weak, name, page, attempt](const LocalSiteFetch::Result& result) {
            auto self = weak.lock();
            if (!self) return;
            if (result.timedOut && attempt < fetchAttempts) return self->fetchPage(name, page, attempt + 1);
            // The result is taken before the counter falls, so a count of zero means that the
            // fetched metadata has been stored.
            self->takePage(name, page, result);
            --self->fetchesUnderWay_;
        },
        [page](const QUrl& target) { return isSameHostRedirect(page, target); });
}

void BuildDashboardSession::takePage(const QString& name, const QUrl& page, const LocalSiteFetch::Result& result) {
    if (!result.arrived) return;
    // The status does not matter: an error page's title is the page's title.
    const std::optional<QString> body = decodeBody(result);
    if (!body) return;
    // Icon links are resolved against the address the page finally came from, since a relative
    // link after a redirect belongs to that one.
    const QString base = (result.finalUrl.isValid() ? result.finalUrl : page).toString(QUrl::FullyEncoded);
    const std::optional<QString> title = extractPageTitle(*body);
    const std::optional<QString> favicon = findIconHref(*body, base);
    if (title || favicon) storeMetadata(name, title, favicon);
}

// Title and icon are independent: a missing one leaves its cached value as it was and sends
// nothing.
void BuildDashboardSession::storeMetadata(const QString& site, const std::optional<QString>& title,
                                          const std::optional<QString>& favicon) {
    // A result that arrives after the orchestrator has gone is neither cached nor sent.
    if (orchestrator_.expired()) return;
    if (title) {
        titles_.insert(site, *title);
        broadcast(Json{{"type", "project.title"}, {"site", toStd(site)}, {"title", toStd(*title)}});
    }
    if (favicon) {
        favicons_.insert(site, *favicon);
        broadcast(Json{{"type", "project.favicon"}, {"site", toStd(site)}, {"favicon", toStd(*favicon)}});
    }
}

}  // namespace plix
