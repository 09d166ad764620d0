#pragma once
// A site's deployment state: the services a site deploys to and their phases, and the Ostrel deploy controller
// kept per lower-cased site path by its manager (the cloud one is CloudDeployController). The Ostrel controller
// knows whether an account is connected, reads the site's links from its project file, finds the Ostrel site of
// an unlinked project by its origin remote, deploys a linked site and follows the deployment to its end, and
// loads a linked site's details. Main thread only; the work it starts reports in its fields and `changed`.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/integrations/Ostrel.h"
#include "app/integrations/OstrelRecords.h"

namespace platform::notify {
class UserNotificationCenter;
class Delegate;
}  // namespace platform::notify

namespace plix {

class TessikSite;

enum class DeployProvider { cloud, ostrel };

enum class DeployPhase { idle, connecting, deploying, finished, failed };

class OstrelDeployController : public QObject {
    Q_OBJECT
public:
    using EnumeratedSite = OstrelEnumeratedSite;
    using Phase = DeployPhase;
    using Account = std::shared_ptr<Integration>;
    using Placement = std::pair<QString, qint64>;  // organization slug, server id

    // What the controllers reach: the accounts, the client, the clock, the poll pace, the notice and usage events.
    // Tests replace it before they make controllers.
    struct Environment {
        std::function<IntegrationViewModel&()> integrations;
        std::function<Ostrel&()> ostrel;
        std::function<QDateTime()> now;
        int pollIntervalMs = 5000;
        int pollAttempts = 120;
        std::function<void(const QString& siteDomain, const std::optional<QUrl>& deploymentURL)> postNotice;
        std::function<void(const QString& event, const QMap<QString, QString>& properties)> track;
    };
    static Environment& environment();
    static Environment defaultEnvironment();
    // Empties the process-wide caches and forgets a running enumeration (for tests).
    static void resetCaches();

    static constexpr qint64 cacheSeconds = 600;
    static constexpr int gitTimeoutMs = 10000;
    static constexpr qsizetype gitOutputLimit = 64 * 1024;

    OstrelDeployController(QString sitePath, QString siteName, QObject* parent = nullptr);

    const QString& sitePath() const { return sitePath_; }
    const QString& siteName() const { return siteName_; }
    Phase phase() const { return phase_; }
    bool connected() const { return connected_; }
    const QList<OstrelRemoteLink>& links() const { return links_; }
    const std::optional<DetectedOstrelSite>& detected() const { return detected_; }
    bool detecting() const { return detecting_; }
    const std::optional<QString>& deployingDomain() const { return deployingDomain_; }
    const std::optional<OstrelDeploymentSummary>& lastDeployment() const { return lastDeployment_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool canOpenDeploymentLog() const { return canOpenDeploymentLog_; }
    const std::optional<QString>& detailsDomain() const { return detailsDomain_; }
    const std::optional<OstrelSiteDetails>& details() const { return details_; }
    const std::optional<OstrelDeploymentSummary>& detailsLastDeployment() const { return detailsLastDeployment_; }
    bool detailsLastDeploymentLoaded() const { return detailsLastDeploymentLoaded_; }
    bool detailsLoading() const { return detailsLoading_; }
    const std::optional<QString>& detailsError() const { return detailsError_; }
    bool detailsErrorIsWarning() const { return detailsErrorIsWarning_; }
    qint64 detailsGeneration() const { return detailsGeneration_; }
    // How often refresh ran.
    int refreshes() const { return refreshes_; }

    // Reads the accounts and links again; for an unlinked site answers the detection from the cache (600 s) or,
    // with `detect`, starts one; `force` bypasses both caches.
    void refresh(bool force = false, bool detect = false);
    // Writes the detected site into the project file.
    std::expected<void, QString> linkDetectedSite();
    // Starts a deployment of the linked site with that domain and follows it; nothing while one runs.
    void deploy(const QString& domain);
    void dismissResult();
    // Loads the linked site's details and latest deployment; answers of a superseded load are dropped.
    void loadDetails(const QString& domain, bool force);

    // ---- the type-level operations: detection, listings, the notice ----
    struct TimedDetection {
        std::optional<DetectedOstrelSite> site;
        QDateTime storedAt;
    };
    static QHash<QString, TimedDetection>& detectionCache();
    static QHash<QString, QUuid>& orgAccountCache();
    // How many enumerations have started in this process.
    static int enumerations();
    // How many callers wait for the running enumeration (0 when none runs).
    static int enumerationWaiters();

    static std::optional<QString> normalizedRemote(const QString& remote);
    // git's answer with its line break, blocking; nothing without an origin, outside a repository or on failure.
    static std::optional<QString> readOriginRemote(const QString& sitePath);
    static void gitRemote(const QString& sitePath, std::function<void(std::optional<QString>)> completion);
    static void detect(const QString& sitePath, bool force,
                       std::function<void(std::optional<DetectedOstrelSite>)> completion);
    static void enumeratedSites(bool force, std::function<void(QList<EnumeratedSite>)> completion);
    static void enumerateSites(std::function<void(QList<EnumeratedSite>)> completion);
    static void resolvePlacement(const EnumeratedSite& site, std::function<void(std::optional<Placement>)> completion);
    static void integrationFor(const OstrelRemoteLink& link, std::function<void(Account)> completion);
    static void organizations(const Account& integration,
                              std::function<void(std::expected<QList<OstrelOrganization>, OstrelError>)> completion);
    static void servers(const Account& integration, const QString& orgSlug,
                        std::function<void(std::expected<QList<OstrelServer>, OstrelError>)> completion);
    static void siteOptions(const Account& integration, const QString& orgSlug, qint64 serverId,
                            std::function<void(std::expected<QList<OstrelSiteOption>, OstrelError>)> completion);
    using Deployments = std::expected<QList<OstrelDeploymentSummary>, OstrelError>;
    static void deployments(const Account& integration, const QString& orgSlug, qint64 serverId, qint64 siteId,
                            std::function<void(Deployments)> completion);
    // The highest id; of equal ids the first listed.
    static void latestDeployment(
        const Account& integration, const QString& orgSlug, qint64 serverId, qint64 siteId,
        std::function<void(std::expected<std::optional<OstrelDeploymentSummary>, OstrelError>)> completion);
    static void deploymentURL(const Account& integration, const QString& orgSlug, qint64 serverId, qint64 siteId,
                              std::optional<qint64> deploymentId, std::function<void(std::optional<QUrl>)> completion);
    static void fetchSite(const Account& integration, const QString& orgSlug, qint64 siteId,
                          std::function<void(std::expected<std::optional<OstrelJson>, OstrelError>)> completion);
    static void fetchServer(const Account& integration, const QString& orgSlug, qint64 serverId,
                            std::function<void(std::expected<std::optional<OstrelJson>, OstrelError>)> completion);
    // Through the shared notification centre; dropped silently without a notification server.
    static void postDeploymentNotice(const QString& siteDomain, const std::optional<QUrl>& deploymentURL);
    static void postDeploymentNotice(platform::notify::UserNotificationCenter& center,
                                     platform::notify::Delegate& delegate, const QString& siteDomain,
                                     const std::optional<QUrl>& deploymentURL);

signals:
    void changed();

private:
    void startDetection(bool force);
    void performDeploy(const OstrelRemoteLink& link);
    void startRun(const OstrelRemoteLink& link, const Account& account);
    void poll(std::shared_ptr<struct DeployRun> run, int attempt);
    void finishRun(const std::shared_ptr<struct DeployRun>& run, const OstrelDeploymentSummary& latest);
    void failRun(const OstrelError& error);
    void failRun(const QString& message);
    void applyDetails(qint64 generation, const OstrelRemoteLink& link, const Account& account,
                      const std::expected<std::optional<OstrelJson>, OstrelError>& site,
                      const std::expected<std::optional<OstrelJson>, OstrelError>& server);

    QString sitePath_;
    QString siteName_;
    Phase phase_ = Phase::idle;
    bool connected_ = false;
    QList<OstrelRemoteLink> links_;
    std::optional<DetectedOstrelSite> detected_;
    bool detecting_ = false;
    std::optional<QString> deployingDomain_;
    std::optional<OstrelDeploymentSummary> lastDeployment_;
    std::optional<QString> errorMessage_;
    bool canOpenDeploymentLog_ = false;
    std::optional<QString> detailsDomain_;
    std::optional<OstrelSiteDetails> details_;
    std::optional<OstrelDeploymentSummary> detailsLastDeployment_;
    bool detailsLastDeploymentLoaded_ = false;
    bool detailsLoading_ = false;
    std::optional<QString> detailsError_;
    bool detailsErrorIsWarning_ = false;
    qint64 detailsGeneration_ = 0;
    int refreshes_ = 0;
};

class OstrelDeployManager : public QObject {
    Q_OBJECT
public:
    static OstrelDeployManager& shared();
    // Keyed by the lower-cased site path, made on first use and kept.
    OstrelDeployController& controller(const std::shared_ptr<TessikSite>& site);
    OstrelDeployController& controller(const QString& sitePath, const QString& siteName);

private:
    QHash<QString, OstrelDeployController*> controllers_;
};

}  // namespace plix
