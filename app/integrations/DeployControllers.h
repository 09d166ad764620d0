#pragma once
// A site's deployment state: the services a site deploys to and their phases, and the Ostrel controller kept per
// site name by its manager (the cloud one is CloudDeployController). Without a connected account it reaches no
// service: it reports not connected, no links and idle.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "app/integrations/OstrelRecords.h"

namespace plix {

class TessikSite;

enum class DeployProvider { cloud, ostrel };

enum class DeployPhase { idle, connecting, deploying, finished, failed };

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

}  // namespace plix
