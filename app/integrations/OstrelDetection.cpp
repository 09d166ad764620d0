// The deploy controller's type-level side: the origin remote and its normal form, the walk over every account's
// sites with its caches, the completion of a match, the account of a link, the listings, the latest deployment,
// the deployment page's address and the notice of a finished deployment.
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include "app/foundation/Analytics.h"
#include "app/process/StreamReader.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/integrations/DeployControllers.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/UserNotificationCenter.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

namespace {

const QString ostrelType = QStringLiteral("ostrel");

using ostrel_json::at;
using ostrel_json::integer;

// State of the walk over all accounts' sites, shared by enumeratedSites() and resetCaches(). No
// walk runs while waiting is unset. Once it is set, the list holds at least the caller that
// started the walk. Nothing here is locked, so it must be touched on the main thread only.
struct Enumeration {
    // The time is taken when the walk ends, so a slow walk does not use up part of its own cache
    // life.
    std::optional<std::pair<QList<OstrelEnumeratedSite>, QDateTime>> cache;
    // Set while an enumeration runs: the callers waiting for it, its starter first.
    std::optional<QList<std::function<void(QList<OstrelEnumeratedSite>)>>> waiting;
    // Counts the walks begun since the last reset; a call answered from the cache or joined to a
    // running walk adds nothing.
    int started = 0;
    // Bumped by a reset, so that an enumeration of before the reset stores nothing.
    int epoch = 0;
};

Enumeration& enumeration() {
    static Enumeration state;
    return state;
}

// Looked up at each use, so a change made through environment() takes effect from the next call
// on.
OstrelDeployController::Environment& env() { return OstrelDeployController::environment(); }

QList<OstrelDeployController::Account> ostrelAccounts() { return env().integrations().ofType(ostrelType); }

// arg() is applied to the literal alone, before the join, so a percent sign in the encoded slug
// cannot be taken for a place marker.
QString sitesPath(const QString& slug, qint64 serverId) {
    return Ostrel::organizationPath(slug) + QStringLiteral("/servers/%1/sites").arg(serverId);
}

// Sorted by lower-cased name, equal names in the service's order.
template <class T>
QList<T> byName(QList<T> items) {
    // The names are compared by character code after lower-casing, not by the rules of a language:
    // "beta", "Alpha", "alpha" become "Alpha", "alpha", "beta", while a name starting with "é"
    // comes after one starting with "z".
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.name.toLower() < b.name.toLower(); });
    return items;
}

// Fetches the whole list at a path and turns each item into a T with make, keeping the service's
// order. An error is passed on with no partial list, and an empty list counts as success. T has to
// be named by the caller, because it cannot be deduced from a lambda given as the completion; Make
// is deduced.
template <class T, class Make>
void listAll(const QString& path, const OstrelDeployController::Account& integration, Make make,
             std::function<void(std::expected<QList<T>, OstrelError>)> completion) {
    env().ostrel().fetchAll(path, integration, [make, completion](OstrelResult<QList<OstrelDocument>> items) {
        if (!items) return completion(std::unexpected(items.error()));
        QList<T> list;
        for (const OstrelDocument& item : *items) list << make(item);
        completion(list);
    });
}

// Walks the accounts one after another, appending each one's sites.
void enumerateFrom(std::shared_ptr<QList<OstrelDeployController::Account>> accounts, int index,
                   std::shared_ptr<QList<OstrelEnumeratedSite>> sites,
                   std::function<void(QList<OstrelEnumeratedSite>)> completion) {
    // With no accounts this is reached at once, so the completion can run before the call that
    // began the walk has returned.
    if (index >= accounts->size()) return completion(*sites);
    const auto account = accounts->at(index);
    env().ostrel().fetchAll(QStringLiteral("sites?include=server"), account,
                            [accounts, index, sites, completion, account](OstrelResult<QList<OstrelDocument>> items) {
                                // An account whose listing fails adds nothing and the walk goes
                                // on, so one that needs a new sign-in does not hide the sites of
                                // the others.
                                if (items)
                                    for (const OstrelDocument& item : *items)
                                        sites->append(OstrelEnumeratedSite::fromJson(item, account->id));
                                // The next account is asked only after this one has answered. The
                                // sites therefore stand in account order, which decides the match
                                // detect() finds first.
                                enumerateFrom(accounts, index + 1, sites, completion);
                            });
}

// Probes the slugs in order for the site with a server id.
void probeSlugs(QStringList slugs, OstrelDeployController::Account account, qint64 siteId,
                std::function<void(std::optional<OstrelDeployController::Placement>)> completion) {
    // Each step works on its own copy of the list, shorter by one slug, so the recursion ends here
    // when no organisation had the site.
    if (slugs.isEmpty()) return completion(std::nullopt);
    const QString slug = slugs.takeFirst();
    // An error, an answer without a document, another id or a missing server id all mean "not
    // here", and the next slug is tried. With slugs "a" and "b" and site 42, an error from "a"
    // leads to "b"; if that answers with id 42 on server 7, the placement is "b" and 7.
    OstrelDeployController::fetchSite(account, slug, siteId, [slugs, account, siteId, slug, completion](auto document) {
        if (document && *document && integer(at(**document, {"data", "id"})) == siteId)
            if (auto server = siteServerId(at(**document, {"data"})))
                return completion(OstrelDeployController::Placement{slug, *server});
        probeSlugs(slugs, account, siteId, completion);
    });
}

// The accounts' organisations in turn, for the first that has the slug.
void probeAccounts(QList<OstrelDeployController::Account> accounts, QString slug,
                   std::function<void(OstrelDeployController::Account)> completion) {
    if (accounts.isEmpty()) return completion(nullptr);
    const auto account = accounts.takeFirst();
    // One account is asked at a time, and the search stops at the first that lists the slug. An
    // account whose organisations cannot be listed is passed over.
    OstrelDeployController::organizations(account, [accounts, slug, account, completion](auto organizations) {
        if (organizations)
            for (const OstrelOrganization& organization : *organizations)
                if (organization.id == slug) {
                    // Lets integrationFor() answer the next link to this organisation without a
                    // request. Only a hit is stored, so an unknown slug is searched for again each
                    // time.
                    OstrelDeployController::orgAccountCache().insert(slug, account->id);
                    return completion(account);
                }
        probeAccounts(accounts, slug, completion);
    });
}

}  // namespace

OstrelDeployController::Environment OstrelDeployController::defaultEnvironment() {
    // The entries are callables, so the shared objects are fetched when an entry is called, not
    // while the environment is being built.
    Environment defaults;
    defaults.integrations = []() -> IntegrationViewModel& { return IntegrationViewModel::shared(); };
    defaults.ostrel = []() -> Ostrel& { return Ostrel::shared(); };
    defaults.now = [] { return QDateTime::currentDateTimeUtc(); };
    defaults.postNotice = [](const QString& domain, const std::optional<QUrl>& url) {
        postDeploymentNotice(domain, url);
    };
    defaults.track = [](const QString& event, const QMap<QString, QString>& properties) {
        AnalyticsClient::shared().capture(event, properties);
    };
    return defaults;
}

// Hands out the one environment by reference: what a caller assigns to it stays in force for all
// later calls.
OstrelDeployController::Environment& OstrelDeployController::environment() {
    static Environment current = defaultEnvironment();
    return current;
}

// detect() neither reads nor fills this cache, so each call to it asks git again.
QHash<QString, OstrelDeployController::TimedDetection>& OstrelDeployController::detectionCache() {
    static QHash<QString, TimedDetection> cache;
    return cache;
}

// Maps an organisation's slug to the id of the account that has it. The id is looked up among the
// present accounts at each use, so an entry for a removed account matches nothing and leads to a
// new search.
QHash<QString, QUuid>& OstrelDeployController::orgAccountCache() {
    static QHash<QString, QUuid> cache;
    return cache;
}

int OstrelDeployController::enumerations() { return enumeration().started; }

// The starter counts as a waiter, so the number is at least 1 during a walk and 0 when none runs.
int OstrelDeployController::enumerationWaiters() {
    const Enumeration& state = enumeration();
    return state.waiting ? int(state.waiting->size()) : 0;
}

// Forgets all cached answers and detaches a running walk. Its requests go on, but its callers are
// dropped without an answer and its result is ignored, so the next enumeratedSites() call starts a
// walk of its own.
void OstrelDeployController::resetCaches() {
    detectionCache().clear();
    orgAccountCache().clear();
    Enumeration& state = enumeration();
    state.cache.reset();
    state.waiting.reset();
    state.started = 0;
    // Raised, never set back to 0. If a walk began at epoch 3 and a reset makes it 4, a new walk
    // may already have waiters when the old one ends; the differing number keeps the old result
    // from being handed to them.
    ++state.epoch;
}

// ---- the remote ----

std::optional<QString> OstrelDeployController::normalizedRemote(const QString& remote) {
    QString text = remote.trimmed().toLower();
    if (text.isEmpty()) return std::nullopt;
    if (text.endsWith(QStringLiteral(".git"))) text.chop(4);
    static const QRegularExpression url(QStringLiteral("^[a-z+]+://[^/]+/"));
    static const QRegularExpression scp(QStringLiteral("^[^/@]+@[^/:]+:"));
    if (const auto match = url.match(text); match.hasMatch())
        text.remove(0, match.capturedEnd());
    else if (const auto short_ = scp.match(text); short_.hasMatch())
        text.remove(0, short_.capturedEnd());
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (!text.contains(QLatin1Char('/'))) return std::nullopt;
    return text;
}

std::optional<QString> OstrelDeployController::readOriginRemote(const QString& sitePath) {
    // Blocks the calling thread while git runs, which is why gitRemote() calls it away from the
    // main thread. A failed start, a timeout, too much output and a failing exit all give no
    // value.
    QProcess git;
    platform::process::passOnlyStandardStreams(git);
    git.setProgram(QStringLiteral("/usr/bin/git"));
    // The arguments go to git as a list without a shell, so a site path with spaces or quotes
    // stays one argument.
    git.setArguments({QStringLiteral("-C"), sitePath, QStringLiteral("config"), QStringLiteral("--get"),
                      QStringLiteral("remote.origin.url")});
    // With the null device as input git cannot wait for someone to type, and its error text is
    // discarded instead of collecting unread.
    git.setStandardInputFile(QProcess::nullDevice());
    git.setStandardErrorFile(QProcess::nullDevice());
    git.start();
    if (!git.waitForStarted(gitTimeoutMs)) return std::nullopt;
    QByteArray output;
    // The time for the answer starts only once git is running, so the whole call can take up to
    // about twice the timeout.
    QDeadlineTimer deadline(gitTimeoutMs);
    // Read as it comes, so that a runaway answer is cut off at the cap instead of buffered whole.
    while (git.state() != QProcess::NotRunning) {
        if (deadline.hasExpired() || output.size() > gitOutputLimit) {
            // The wait after the kill lets the process end before the QProcess object is
            // destroyed.
            git.kill();
            git.waitForFinished();
            return std::nullopt;
        }
        // The first wait also fails when git has closed its output but not yet exited. Without the
        // second wait the loop would then spin until the exit.
        if (!git.waitForReadyRead(int(deadline.remainingTime())) && git.state() != QProcess::NotRunning)
            git.waitForFinished(int(deadline.remainingTime()));
        // Reads at most one byte past the limit, which is enough to tell a full answer from one
        // too long. With a limit of 100 and 60 bytes held, up to 41 more are taken, and 101 held
        // means too long.
        output += git.read(gitOutputLimit + 1 - output.size());
    }
    // Picks up what arrived between the last read and the exit. If git had already ended before
    // the loop, this is the only read.
    output += git.read(gitOutputLimit + 1 - output.size());
    if (output.size() > gitOutputLimit) return std::nullopt;
    // git config --get exits with 1 when the key is not set, so a repository without an origin
    // ends here.
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) return std::nullopt;
    return decodeUtf8Strictly(output);
}

void OstrelDeployController::gitRemote(const QString& sitePath,
                                       std::function<void(std::optional<QString>)> completion) {
    // The completion is sent back to the main thread because what follows it, the caches and the
    // Ostrel client, may be used only there.
    platform::dispatch::globalAsync([sitePath, completion] {
        auto remote = readOriginRemote(sitePath);
        platform::dispatch::mainAsync([completion, remote] { completion(remote); });
    });
}

// ---- the walk over all sites ----

void OstrelDeployController::enumerateSites(std::function<void(QList<EnumeratedSite>)> completion) {
    // The account list is fixed when the walk starts; an account added meanwhile is first seen by
    // the next walk.
    enumerateFrom(std::make_shared<QList<Account>>(ostrelAccounts()), 0, std::make_shared<QList<EnumeratedSite>>(),
                  std::move(completion));
}

// Answers from a fresh cache, joins the running walk or starts one, in that order. force skips
// only the cache. A cached answer is given before this call returns.
void OstrelDeployController::enumeratedSites(bool force, std::function<void(QList<EnumeratedSite>)> completion) {
    Enumeration& state = enumeration();
    // The age must be below the limit: were cacheSeconds 60, a list 59 seconds old would be served
    // and one 60 seconds old fetched anew.
    if (!force && state.cache && state.cache->second.secsTo(env().now()) < cacheSeconds)
        return completion(state.cache->first);
    // A forced call joins the running walk too.
    if (state.waiting) return state.waiting->append(std::move(completion));
    // Must be set before the walk starts. With no accounts the walk ends inside the call below,
    // and its completion would find no waiters and drop the result.
    state.waiting = QList<std::function<void(QList<EnumeratedSite>)>>{std::move(completion)};
    ++state.started;
    enumerateSites([epoch = state.epoch](QList<EnumeratedSite> sites) {
        Enumeration& done = enumeration();
        if (done.epoch != epoch || !done.waiting) return;
        // Stored before the waiters run, so one that asks again at once is answered from the
        // cache.
        done.cache = std::pair(sites, env().now());
        // The list is taken out before anyone is called. A waiter that forces a new walk then
        // starts one, instead of appending to the list being gone through.
        const auto waiters = *std::exchange(done.waiting, std::nullopt);
        for (const auto& waiter : waiters) waiter(sites);
    });
}

// Finds the site deployed from the repository at sitePath by comparing normalised remotes. force
// reaches only the site list. No origin, no match and no placement all end in the same empty
// answer.
void OstrelDeployController::detect(const QString& sitePath, bool force,
                                    std::function<void(std::optional<DetectedOstrelSite>)> completion) {
    gitRemote(sitePath, [force, completion](std::optional<QString> remote) {
        const auto local = remote ? normalizedRemote(*remote) : std::nullopt;
        if (!local) return completion(std::nullopt);
        enumeratedSites(force, [local, completion](QList<EnumeratedSite> sites) {
            const auto match = std::find_if(sites.cbegin(), sites.cend(), [&](const EnumeratedSite& site) {
                const auto repository = site.repository ? normalizedRemote(*site.repository) : std::nullopt;
                return repository && *repository == *local;
            });
            if (match == sites.cend()) return completion(std::nullopt);
            // A copy, because the list belongs to this callback while resolvePlacement() may
            // answer after it has returned.
            const EnumeratedSite found = *match;
            if (found.orgSlug && found.serverId)
                return completion(DetectedOstrelSite{*found.orgSlug, *found.serverId, found.siteId, found.siteDomain,
                                                     found.integrationId});
            // Only the first match is placed; a later one is not tried.
            resolvePlacement(found, [found, completion](std::optional<Placement> placement) {
                if (!placement) return completion(std::nullopt);
                completion(DetectedOstrelSite{placement->first, placement->second, found.siteId, found.siteDomain,
                                              found.integrationId});
            });
        });
    });
}

// Finds the organisation and server of a site whose listing did not give both. Every failure on
// the way gives no placement.
void OstrelDeployController::resolvePlacement(const EnumeratedSite& site,
                                              std::function<void(std::optional<Placement>)> completion) {
    Account account;
    // The site may come from a cached list, so its account is looked up again and can be gone by
    // now.
    for (const auto& candidate : ostrelAccounts())
        if (candidate->id == site.integrationId) account = candidate;
    if (!account) return completion(std::nullopt);
    // A known slug is the only one probed, which saves listing the organisations.
    if (site.orgSlug) return probeSlugs({*site.orgSlug}, account, site.siteId, completion);
    organizations(account, [account, siteId = site.siteId, completion](auto listed) {
        if (!listed) return completion(std::nullopt);
        QStringList slugs;
        for (const OstrelOrganization& organization : *listed) slugs << organization.id;
        probeSlugs(slugs, account, siteId, completion);
    });
}

// Picks the account for a link by its account id, then by its organisation, and only for a link
// without a slug by there being a single account. An id that matches no account is not an error;
// the next way is tried.
void OstrelDeployController::integrationFor(const OstrelRemoteLink& link, std::function<void(Account)> completion) {
    const QList<Account> accounts = ostrelAccounts();
    if (link.integrationId)
        for (const auto& account : accounts)
            if (account->idText().compare(*link.integrationId, Qt::CaseInsensitive) == 0) return completion(account);
    if (link.orgSlug) {
        // A remembered id that matches no present account falls through to the search below.
        if (auto cached = orgAccountCache().constFind(*link.orgSlug); cached != orgAccountCache().cend())
            for (const auto& account : accounts)
                if (account->id == *cached) return completion(account);
        // Once a slug is given, a search without a hit answers null, even if there is only one
        // account.
        return probeAccounts(accounts, *link.orgSlug, completion);
    }
    // With several accounts the choice would be a guess, so the answer is null, as it is with
    // none.
    completion(accounts.size() == 1 ? accounts.first() : nullptr);
}

// ---- listings ----

void OstrelDeployController::organizations(
    const Account& integration, std::function<void(std::expected<QList<OstrelOrganization>, OstrelError>)> completion) {
    // Left in the service's order, unlike servers and sites; resolvePlacement() probes the
    // organisations in this order.
    listAll<OstrelOrganization>(
        QStringLiteral("orgs"), integration, [](const OstrelDocument& item) { return OstrelOrganization(item); },
        std::move(completion));
}

void OstrelDeployController::servers(const Account& integration, const QString& orgSlug,
                                     std::function<void(std::expected<QList<OstrelServer>, OstrelError>)> completion) {
    listAll<OstrelServer>(
        Ostrel::organizationPath(orgSlug) + QStringLiteral("/servers"), integration,
        [](const OstrelDocument& item) { return OstrelServer(item); },
        [completion](std::expected<QList<OstrelServer>, OstrelError> listed) {
            // Only a successful list is sorted; an error goes through unchanged.
            completion(listed ? std::expected<QList<OstrelServer>, OstrelError>(byName(*listed)) : listed);
        });
}

void OstrelDeployController::siteOptions(
    const Account& integration, const QString& orgSlug, qint64 serverId,
    std::function<void(std::expected<QList<OstrelSiteOption>, OstrelError>)> completion) {
    listAll<OstrelSiteOption>(
        sitesPath(orgSlug, serverId), integration, &OstrelSiteOption::fromJson,
        [completion](std::expected<QList<OstrelSiteOption>, OstrelError> listed) {
            completion(listed ? std::expected<QList<OstrelSiteOption>, OstrelError>(byName(*listed)) : listed);
        });
}

void OstrelDeployController::deployments(const Account& integration, const QString& orgSlug, qint64 serverId,
                                         qint64 siteId, std::function<void(Deployments)> completion) {
    listAll<OstrelDeploymentSummary>(sitesPath(orgSlug, serverId) + QStringLiteral("/%1/deployments").arg(siteId),
                                     integration, &OstrelDeploymentSummary::fromJson, std::move(completion));
}

void OstrelDeployController::latestDeployment(
    const Account& integration, const QString& orgSlug, qint64 serverId, qint64 siteId,
    std::function<void(std::expected<std::optional<OstrelDeploymentSummary>, OstrelError>)> completion) {
    // Takes the highest id, whatever order the service lists them in: 12, 30, 7 gives 30. It goes
    // through the whole list to do so. A site without deployments is a success holding no value,
    // distinct from an error.
    deployments(integration, orgSlug, serverId, siteId, [completion](Deployments listed) {
        if (!listed) return completion(std::unexpected(listed.error()));
        std::optional<OstrelDeploymentSummary> latest;
        for (const OstrelDeploymentSummary& item : *listed)
            if (!latest || latest->id < item.id) latest = item;
        completion(latest);
    });
}

void OstrelDeployController::fetchSite(
    const Account& integration, const QString& orgSlug, qint64 siteId,
    std::function<void(std::expected<std::optional<OstrelJson>, OstrelError>)> completion) {
    // The path needs no server id, which is what lets probeSlugs() find a site's server through
    // it.
    env().ostrel().request(Ostrel::organizationPath(orgSlug) + QStringLiteral("/sites/%1").arg(siteId), integration,
                           std::move(completion));
}

void OstrelDeployController::fetchServer(
    const Account& integration, const QString& orgSlug, qint64 serverId,
    std::function<void(std::expected<std::optional<OstrelJson>, OstrelError>)> completion) {
    env().ostrel().request(Ostrel::organizationPath(orgSlug) + QStringLiteral("/servers/%1").arg(serverId), integration,
                           std::move(completion));
}

// Builds the web page's address for a site's deployments. The address holds the server's name, not
// its id, so each call makes a request for the server first.
void OstrelDeployController::deploymentURL(const Account& integration, const QString& orgSlug, qint64 serverId,
                                           qint64 siteId, std::optional<qint64> deploymentId,
                                           std::function<void(std::optional<QUrl>)> completion) {
    fetchServer(integration, orgSlug, serverId, [orgSlug, siteId, deploymentId, completion](auto server) {
        if (!server || !*server) return completion(std::nullopt);
        const auto name = ostrel_json::optionalText(at(**server, {"data", "attributes", "name"}));
        if (!name) return completion(std::nullopt);
        // Each one path segment: a "/" in a name or slug is encoded too.
        const QByteArray allowed = "!$&'()*+,;=:@";
        // With slug "acme", server name "web 1", site 42 and deployment 9, the web address is
        // followed by "/acme/web%201/42/deployments/9". arg() again works on the last literal
        // alone, so the "%20" is not read as a place marker.
        QString address = env().ostrel().settings().webAddress + QLatin1Char('/') +
                          QString::fromLatin1(QUrl::toPercentEncoding(orgSlug, allowed)) + QLatin1Char('/') +
                          QString::fromLatin1(QUrl::toPercentEncoding(*name, allowed)) +
                          QStringLiteral("/%1/deployments").arg(siteId);
        // Without a deployment id the address stays that of the site's list of deployments.
        if (deploymentId) address += QStringLiteral("/%1").arg(*deploymentId);
        // Strict mode turns down a malformed address instead of mending it. A relative address
        // still counts as valid to QUrl, so the scheme and host are checked separately.
        const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return completion(std::nullopt);
        completion(url);
    });
}

// ---- the notice ----

void OstrelDeployController::postDeploymentNotice(const QString& siteDomain, const std::optional<QUrl>& deploymentURL) {
    postDeploymentNotice(platform::notify::UserNotificationCenter::current(), PlixNotificationCenter::shared(),
                         siteDomain, deploymentURL);
}

// Takes the centre and its delegate as arguments, so the notice does not depend on the shared
// objects the shorter overload passes in.
void OstrelDeployController::postDeploymentNotice(platform::notify::UserNotificationCenter& center,
                                                  platform::notify::Delegate& delegate, const QString& siteDomain,
                                                  const std::optional<QUrl>& deploymentURL) {
    platform::notify::Content content;
    content.title = QStringLiteral("Quandor Ostrel");
    content.body = siteDomain + QStringLiteral(" has been deployed successfully.");
    // The key is left out when there is no address, so its presence tells whether the notice has a
    // page to open.
    if (deploymentURL)
        content.userInfo.insert(notificationKeys::ostrelDeploymentUrl, deploymentURL->toString(QUrl::FullyEncoded));
    // Set before the notice is added, so the delegate is in place by the time anyone can respond
    // to it.
    center.setDelegate(&delegate);
    // Without a notification server the notice is dropped.
    (void)center.add({QUuid::createUuid().toString(QUuid::WithoutBraces), content});
}

}  // namespace plix
