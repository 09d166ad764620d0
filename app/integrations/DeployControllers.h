#pragma once
// A site's deployment state for the two deployment services: the Ostrel controller kept per site name by its
// manager, the cloud controller owned by the inspector that shows the site. Without a connected account neither
// reaches its service: they report not connected, not linked and idle.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace plix {

class TessikSite;

enum class DeployProvider { cloud, ostrel };

enum class DeployPhase { idle, connecting, deploying, finished, failed };

struct OstrelRemoteLink {
    QString siteDomain;
};

class OstrelDeployController : public QObject {
    Q_OBJECT
public:
    explicit OstrelDeployController(std::shared_ptr<TessikSite> site, QObject* parent = nullptr);

    bool connected() const { return connected_; }
    const QList<OstrelRemoteLink>& links() const { return links_; }
    DeployPhase phase() const { return phase_; }
    // Recomputes the connection and the links; a result younger than 30 s is kept unless forced.
    void refresh(bool force);
    int refreshes() const { return refreshes_; }

signals:
    void changed();

private:
    std::shared_ptr<TessikSite> site_;
    bool connected_ = false;
    QList<OstrelRemoteLink> links_;
    DeployPhase phase_ = DeployPhase::idle;
    std::optional<QDateTime> refreshedAt_;
    int refreshes_ = 0;
};

class OstrelDeployManager : public QObject {
    Q_OBJECT
public:
    static OstrelDeployManager& shared();
    // Keyed by the lower-cased site name, made on first use.
    OstrelDeployController& controller(const std::shared_ptr<TessikSite>& site);

private:
    QHash<QString, OstrelDeployController*> controllers_;
};

class CloudDeployController : public QObject {
    Q_OBJECT
public:
    explicit CloudDeployController(std::shared_ptr<TessikSite> site, QObject* parent = nullptr);

    bool connected() const { return connected_; }
    bool linked() const { return linked_; }
    const QString& deployedURL() const { return deployedURL_; }
    const QString& linkedApplication() const { return linkedApplication_; }
    DeployPhase phase() const { return phase_; }
    // Whether a deployment waits for the sign-in to finish.
    bool deployAfterConnect() const { return deployAfterConnect_; }

    // Re-evaluates the site's cloud link; a result younger than 30 s is kept unless forced.
    void refreshLinkStatus(bool force);
    int linkChecks() const { return linkChecks_; }
    // Nothing while a deployment runs; without an account token it waits for the sign-in.
    void deploy();
    bool hasLink() const;
    std::optional<QString> linkSummary() const;

signals:
    void changed();
    // No account is connected: the browser sign-in should begin.
    void signInRequested();

private:
    std::shared_ptr<TessikSite> site_;
    bool connected_ = false, linked_ = false, deployAfterConnect_ = false;
    QString deployedURL_, linkedApplication_;
    DeployPhase phase_ = DeployPhase::idle;
    std::optional<QDateTime> checkedAt_;
    int linkChecks_ = 0;
};

}  // namespace plix
