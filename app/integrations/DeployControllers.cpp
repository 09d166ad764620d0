/*
 * Holds the Ostrel state of one local site: its links, a site detected for it, the running
 * deployment and the details on show. A deployment goes from deploy through performDeploy,
 * startRun and repeated poll calls to finishRun or failRun, each step started by the answer to the
 * one before. Answers may come late, so they are dropped once the controller is gone, and those
 * for the details also when a newer load has begun. State is written first and changed() emitted
 * after it, which is what listeners read by. OstrelDeployManager keeps one controller per site
 * path.
 */
#include "app/integrations/DeployControllers.h"

#include <QPointer>
#include <QTimer>

#include "app/integrations/OstrelLinks.h"
#include "app/sites/TessikSite.h"

namespace plix {

namespace {

// A completion that does nothing once its controller is gone: the service may answer after a run's owner left.
template <typename Completion>
auto whileAlive(QObject* owner, Completion completion) {
    // QPointer becomes null when the owner is destroyed, so the test is made when the answer
    // arrives, not when the request is sent. The lambda is mutable because the completion it holds
    // may change its own captures.
    return [owner = QPointer<QObject>(owner), completion = std::move(completion)](auto&&... arguments) mutable {
        if (owner) completion(std::forward<decltype(arguments)>(arguments)...);
    };
}

const QString ostrelType = QStringLiteral("ostrel");
const QString noAccountMessage = QStringLiteral("None of your connected Ostrel accounts can reach this site.");

OstrelDeployController::Environment& env() { return OstrelDeployController::environment(); }

// The text the user sees for a failure of the client.
QString errorText(const OstrelError& error) {
    // The first three kinds carry a message fit to show, the next two get a fixed sentence. Having
    // no default label lets the compiler point out a kind added later.
    switch (error.kind) {
    case OstrelError::Kind::invalidIntegration:
    case OstrelError::Kind::invalidSite:
    case OstrelError::Kind::apiError: return error.message;
    case OstrelError::Kind::unauthorized: return QStringLiteral("Unauthorized access. Please check your credentials.");
    case OstrelError::Kind::scopeRejected:
        return QStringLiteral("This Ostrel account needs to be reconnected to grant the required permissions.");
    case OstrelError::Kind::unknown: break;
    }
    return QStringLiteral("An unknown error occurred.");
}

// The first link wins if a domain is listed twice, and case counts. The result is a copy, so it
// stays valid when refresh reads links_ again.
std::optional<OstrelRemoteLink> linkFor(const QList<OstrelRemoteLink>& links, const QString& domain) {
    for (const OstrelRemoteLink& link : links)
        if (link.siteDomain == domain) return link;
    return std::nullopt;
}

// Must hold before orgSlug, serverId and siteId are dereferenced. performDeploy and loadDetails
// test it once for the steps that follow them.
bool placed(const OstrelRemoteLink& link) { return link.orgSlug && link.serverId && link.siteId; }

}  // namespace

// One deployment run: what it deploys with, and how it knows its own deployment among the site's.
struct DeployRun {
    // Copies, so that a refresh during the run cannot change where it deploys or with which
    // account.
    OstrelRemoteLink link;
    OstrelDeployController::Account account;
    // The latest deployment before this run asked for its own; none if there was none or the
    // question failed.
    std::optional<OstrelDeploymentSummary> baseline;
    std::optional<qint64> started;  // the id the service gave the new deployment
};

OstrelDeployController::OstrelDeployController(QString sitePath, QString siteName, QObject* parent)
    : QObject(parent), sitePath_(std::move(sitePath)), siteName_(std::move(siteName)) {
    // Later lists only, each on a later turn of the main loop.
    QObject::connect(
        &env().integrations(), &IntegrationViewModel::integrationsChanged, this, [this] { refresh(false, false); },
        Qt::QueuedConnection);
    // Brings the state for the accounts and links that exist now, since the signal above reports
    // only later changes.
    refresh(false, false);
}

// Reads the accounts and links again and decides what to do about detection. Only a connected
// account without links looks at the cache, and only detect lets it ask the service; force passes
// over the cache. In the other cases an earlier detection is cleared, as it has nothing to offer.
void OstrelDeployController::refresh(bool force, bool detect) {
    ++refreshes_;
    connected_ = !env().integrations().ofType(ostrelType).isEmpty();
    links_ = readOstrelLinks(sitePath_);
    if (connected_ && links_.isEmpty()) {
        // In lower case, as in startDetection, so the entry stored there is found here.
        const QString key = sitePath_.toLower();
        if (!force)
            if (auto cached = detectionCache().constFind(key);
                cached != detectionCache().cend() && cached->storedAt.secsTo(env().now()) < cacheSeconds) {
                detecting_ = false;
                // The cached answer may be "nothing found". That counts as well and spares another
                // search until the entry is cacheSeconds old.
                detected_ = cached->site;
                emit changed();
                return;
            }
        if (detect) startDetection(force);
    } else {
        detecting_ = false;
        detected_.reset();
    }
    emit changed();
}

void OstrelDeployController::startDetection(bool force) {
    detecting_ = true;
    QPointer self(this);
    const QString key = sitePath_.toLower();
    detect(sitePath_, force, [self, key](std::optional<DetectedOstrelSite> result) {
        // Stored before the test of self: the result belongs to the path, and a controller made
        // later for it can use the answer even if this one has gone.
        detectionCache().insert(key, {result, env().now()});
        if (!self) return;
        self->detecting_ = false;
        // A link may have been added while the search ran; the result is then cached but not
        // offered.
        self->detected_ = self->links_.isEmpty() ? result : std::nullopt;
        emit self->changed();
    });
}

// Writes the detected site as a link of the project. With nothing detected, or when the account
// that found it is no longer connected, it does nothing and still reports success; only a failed
// save gives an error.
std::expected<void, QString> OstrelDeployController::linkDetectedSite() {
    if (!detected_) return {};
    // A copy, because the refresh at the end clears detected_ once the new link is read.
    const DetectedOstrelSite site = *detected_;
    Account account;
    for (const auto& candidate : env().integrations().ofType(ostrelType))
        if (candidate->id == site.integrationId) {
            account = candidate;
            break;
        }
    if (!account) return {};
    if (auto saved = saveOstrelLink(sitePath_, site.siteDomain, site.orgSlug, site.serverId, site.siteId, account->id);
        !saved)
        return saved;
    orgAccountCache().insert(site.orgSlug, account->id);
    env().track(QStringLiteral("site_link_with_ostrel"), {});
    refresh(false, false);
    return {};
}

// ---- the deployment run ----

void OstrelDeployController::deploy(const QString& domain) {
    // A second call during a run is ignored, so the members describing the run belong to one
    // deployment at a time.
    if (phase_ == Phase::deploying) return;
    const auto link = linkFor(links_, domain);
    if (!link) return;
    phase_ = Phase::deploying;
    deployingDomain_ = domain;
    errorMessage_.reset();
    lastDeployment_.reset();
    canOpenDeploymentLog_ = false;
    emit changed();
    // Starts on a later turn, after listeners have seen the deploying phase. The link is copied
    // into the call, and the timer is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this, link = *link] { performDeploy(link); });
}

// Leaves canOpenDeploymentLog_ as it is: a run that failed after its account was found can still
// offer the log.
void OstrelDeployController::failRun(const QString& message) {
    phase_ = Phase::failed;
    errorMessage_ = message;
    emit changed();
}

void OstrelDeployController::failRun(const OstrelError& error) { failRun(errorText(error)); }

void OstrelDeployController::performDeploy(const OstrelRemoteLink& link) {
    if (!placed(link))
        return failRun(OstrelError{OstrelError::Kind::invalidSite,
                                   QStringLiteral("This Ostrel link is missing its organization, server or site.")});
    integrationFor(link, whileAlive(this, [this, link](Account account) {
                       if (!account)
                           return failRun(OstrelError{OstrelError::Kind::invalidIntegration, noAccountMessage});
                       canOpenDeploymentLog_ = true;
                       emit changed();
                       // The project file may come from someone else's repository and the confirmation named only the domain:
                       // the linked site must carry that name before anything is deployed.
                       fetchSite(
                           account, *link.orgSlug, *link.siteId, whileAlive(this, [this, link, account](auto site) {
                               if (!site) return failRun(site.error());
                               // An answer without a document gives an empty name, which cannot
                               // match a real domain, so the run stops.
                               const QString name =
                                   *site ? ostrel_json::text(ostrel_json::at(**site, {"data", "attributes", "name"}))
                                         : QString();
                               // Case is ignored, so "Shop.test" and "shop.test" agree; any other
                               // difference ends the run before the POST.
                               if (name.compare(link.siteDomain, Qt::CaseInsensitive) != 0)
                                   return failRun(QStringLiteral("This link points at another Ostrel site."));
                               startRun(link, account);
                           }));
                   }));
}

// Asks for the latest deployment before posting a new one. In the opposite order the baseline
// could be the new deployment itself, and poll would wait for a still later one.
void OstrelDeployController::startRun(const OstrelRemoteLink& link, const Account& account) {
    auto run = std::make_shared<DeployRun>(DeployRun{link, account, std::nullopt, std::nullopt});
    latestDeployment(
        account, *link.orgSlug, *link.serverId, *link.siteId, whileAlive(this, [this, run](auto baseline) {
            // A failed question does not stop the run; poll then has to do without a baseline.
            if (baseline) run->baseline = *baseline;
            // For server 7 and site 42 the organization's path is followed by
            // "/servers/7/sites/42/deployments".
            const QString path =
                Ostrel::organizationPath(*run->link.orgSlug) +
                QStringLiteral("/servers/%1/sites/%2/deployments").arg(*run->link.serverId).arg(*run->link.siteId);
            env().ostrel().request(path, run->account,
                                   whileAlive(this,
                                              [this, run](OstrelResult<std::optional<OstrelDocument>> answer) {
                                                  if (!answer) return failRun(answer.error());
                                                  // An answer without a document or a positive id is
                                                  // still a success; started stays empty and poll
                                                  // tells the deployment by the baseline.
                                                  if (*answer)
                                                      if (const qint64 id = ostrel_json::integer(
                                                              ostrel_json::at(**answer, {"data", "id"}));
                                                          id > 0)
                                                          run->started = id;
                                                  env().track(QStringLiteral("site_toolbar_click"),
                                                              {{QStringLiteral("button"), QStringLiteral("Deploy")}});
                                                  poll(run, 1);
                                              }),
                                   "POST");
        }));
}

// Waits one interval, looks once, then ends the run or calls itself with the next number. Attempts
// count from 1: if pollAttempts is 3, the site is looked at three times and the fourth call fails
// the run.
void OstrelDeployController::poll(std::shared_ptr<DeployRun> run, int attempt) {
    if (attempt > env().pollAttempts)
        return failRun(QStringLiteral("The deployment is taking longer than expected. Check its status on Ostrel."));
    QTimer::singleShot(env().pollIntervalMs, this, [this, run, attempt] {
        fetchSite(
            run->account, *run->link.orgSlug, *run->link.siteId, whileAlive(this, [this, run, attempt](auto site) {
                // A non-empty status means the site is still deploying, so the list is not asked
                // for yet. A failed answer does not end the run; it goes on to the list.
                if (site && *site) {
                    const OstrelJson& status = ostrel_json::at(**site, {"data", "attributes", "deployment_status"});
                    if (status.is_string() && !status.get<std::string>().empty()) return poll(run, attempt + 1);
                }
                deployments(run->account, *run->link.orgSlug, *run->link.serverId, *run->link.siteId,
                            whileAlive(this, [this, run, attempt](Deployments listed) {
                                // The deployment the service named; else the first one after the baseline; else the latest.
                                std::optional<OstrelDeploymentSummary> ours;
                                for (const OstrelDeploymentSummary& item :
                                     listed ? *listed : QList<OstrelDeploymentSummary>()) {
                                    // A known id decides alone. If the list does not hold it yet,
                                    // ours stays empty and polling goes on, instead of taking
                                    // another deployment's result.
                                    if (run->started) {
                                        if (item.id == *run->started) ours = item;
                                    } else if (run->baseline) {
                                        // The lowest id above the baseline: with baseline 10 and
                                        // the ids 13, 11 and 9, the run takes 11, since 13 was
                                        // started after it. Without a baseline it would take 13.
                                        if (item.id > run->baseline->id && (!ours || item.id < ours->id)) ours = item;
                                    } else if (!ours || ours->id < item.id) {
                                        ours = item;
                                    }
                                }
                                // Only these two statuses end the run. Another status, a list that
                                // failed to load or one without our deployment leads to the next
                                // attempt.
                                if (ours && ours->status == QStringLiteral("finished")) return finishRun(run, *ours);
                                if (ours && ours->status == QStringLiteral("failed")) {
                                    // Set before failRun, which emits changed().
                                    lastDeployment_ = ours;
                                    failRun(QStringLiteral(
                                        "The deployment failed. Check the deployment log on Ostrel for details."));
                                    if (detailsDomain_ == run->link.siteDomain) loadDetails(run->link.siteDomain, true);
                                    return;
                                }
                                poll(run, attempt + 1);
                            }));
            }));
    });
}

// Shows the result at once and asks for the deployment's address afterwards. The notice waits for
// that answer and is posted without an address if there is none. Details on show for the same
// domain are loaded again, as they predate this deployment.
void OstrelDeployController::finishRun(const std::shared_ptr<DeployRun>& run, const OstrelDeploymentSummary& latest) {
    lastDeployment_ = latest;
    phase_ = Phase::finished;
    emit changed();
    deploymentURL(run->account, *run->link.orgSlug, *run->link.serverId, *run->link.siteId, latest.id,
                  whileAlive(this, [this, run](std::optional<QUrl> url) {
                      env().postNotice(run->link.siteDomain, url);
                      if (detailsDomain_ == run->link.siteDomain) loadDetails(run->link.siteDomain, true);
                  }));
}

void OstrelDeployController::dismissResult() {
    // A run in progress cannot be dismissed, because its pending answers would still write to the
    // state cleared here.
    if (phase_ != Phase::finished && phase_ != Phase::failed) return;
    phase_ = Phase::idle;
    deployingDomain_.reset();
    lastDeployment_.reset();
    errorMessage_.reset();
    canOpenDeploymentLog_ = false;
    emit changed();
}

// ---- the details ----

void OstrelDeployController::loadDetails(const QString& domain, bool force) {
    // Details already shown or on their way are not fetched again. After a failure neither is set,
    // so the same domain is tried once more.
    if (!force && detailsDomain_ == domain && (details_ || detailsLoading_)) return;
    // Each load takes a new number and its answers carry it. If domain A loads as 1 and B follows
    // as 2, answers marked 1 are dropped and cannot appear under B.
    const qint64 generation = ++detailsGeneration_;
    detailsDomain_ = domain;
    details_.reset();
    detailsLastDeployment_.reset();
    detailsLastDeploymentLoaded_ = false;
    detailsError_.reset();
    detailsErrorIsWarning_ = false;
    const auto link = linkFor(links_, domain);
    // A domain without a complete link ends with no details and no error. The number has already
    // been raised, so an older load cannot fill the gap.
    if (!link || !placed(*link)) {
        detailsLoading_ = false;
        emit changed();
        return;
    }
    detailsLoading_ = true;
    emit changed();
    QPointer self(this);
    integrationFor(*link, [self, generation, link = *link](Account account) {
        if (!self || self->detailsGeneration_ != generation) return;
        if (!account) {
            self->detailsLoading_ = false;
            self->detailsError_ = noAccountMessage;
            self->detailsErrorIsWarning_ = true;
            emit self->changed();
            return;
        }
        // Both at once; the details are made when the two have answered.
        using Answer = std::expected<std::optional<OstrelJson>, OstrelError>;
        // An empty optional means "not answered yet", while an answer that failed is present and
        // holds its error; the two must stay distinct for the count below.
        struct Pair {
            std::optional<Answer> site, server;
        };
        auto answers = std::make_shared<Pair>();
        // Runs after each answer and passes only on the second, in whichever order they come. A
        // failure therefore also waits for the other answer.
        auto both = [self, generation, link, account, answers] {
            if (self && answers->site && answers->server)
                self->applyDetails(generation, link, account, *answers->site, *answers->server);
        };
        fetchSite(account, *link.orgSlug, *link.siteId, [answers, both](Answer answer) {
            answers->site = std::move(answer);
            both();
        });
        fetchServer(account, *link.orgSlug, *link.serverId, [answers, both](Answer answer) {
            answers->server = std::move(answer);
            both();
        });
    });
}

void OstrelDeployController::applyDetails(qint64 generation, const OstrelRemoteLink& link, const Account& account,
                                          const std::expected<std::optional<OstrelJson>, OstrelError>& site,
                                          const std::expected<std::optional<OstrelJson>, OstrelError>& server) {
    // The number is checked again because another load may have begun while the two requests were
    // out.
    if (detailsGeneration_ != generation) return;
    if (!site || !server) {
        // If both failed, the site's error is the one shown.
        const OstrelError& error = !site ? site.error() : server.error();
        detailsLoading_ = false;
        detailsError_ = errorText(error);
        if (error.kind == OstrelError::Kind::scopeRejected) detailsErrorIsWarning_ = true;
        emit changed();
        return;
    }
    // An answer without a document is replaced by an empty value, so the details are still made
    // from what the other one gave.
    details_ = OstrelSiteDetails::fromDocuments(site->value_or(OstrelJson()), server->value_or(OstrelJson()),
                                                &normalizedRemote);
    detailsLoading_ = false;
    emit changed();
    QPointer self(this);
    latestDeployment(account, *link.orgSlug, *link.serverId, *link.siteId, [self, generation](auto latest) {
        if (!self || self->detailsGeneration_ != generation) return;
        // A failed question looks the same as a site without deployments. The loaded flag is set
        // either way, so the wait for this line ends.
        self->detailsLastDeployment_ = latest ? *latest : std::nullopt;
        self->detailsLastDeploymentLoaded_ = true;
        emit self->changed();
    });
}

// ---- the manager ----

OstrelDeployManager& OstrelDeployManager::shared() {
    // Never deleted, so the controllers, which are its children, stay until the process ends and
    // their runs go on when a view closes.
    static auto* manager = new OstrelDeployManager;
    return *manager;
}

OstrelDeployController& OstrelDeployManager::controller(const std::shared_ptr<TessikSite>& site) {
    return controller(site->path(), site->site());
}

// Paths that differ only in case share a controller: "/Sites/Shop" and "/sites/shop" give the same
// one, which keeps the path and name of the first call. A new key starts with a null pointer,
// which is what the test below looks for.
OstrelDeployController& OstrelDeployManager::controller(const QString& sitePath, const QString& siteName) {
    OstrelDeployController*& controller = controllers_[sitePath.toLower()];
    if (!controller) controller = new OstrelDeployController(sitePath, siteName, this);
    return *controller;
}

}  // namespace plix
