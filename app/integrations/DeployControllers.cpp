#include "app/integrations/DeployControllers.h"

#include <QUrl>

#include "app/sites/TessikSite.h"

namespace plix {

namespace {

constexpr qint64 cacheSeconds = 30;

// Whether a result taken at `at` is still good; marks a new one taken when not.
bool reuse(std::optional<QDateTime>& at, bool force) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!force && at && at->secsTo(now) < cacheSeconds) return true;
    at = now;
    return false;
}

}  // namespace

OstrelDeployController::OstrelDeployController(std::shared_ptr<TessikSite> site, QObject* parent)
    : QObject(parent), site_(std::move(site)) {}

void OstrelDeployController::refresh(bool force) {
    if (reuse(refreshedAt_, force)) return;
    ++refreshes_;
    // No Ostrel account can be connected yet: no connection and no links.
    const bool changedState = connected_ || !links_.isEmpty();
    connected_ = false;
    links_.clear();
    if (changedState) emit changed();
}

OstrelDeployManager& OstrelDeployManager::shared() {
    static auto* manager = new OstrelDeployManager;
    return *manager;
}

OstrelDeployController& OstrelDeployManager::controller(const std::shared_ptr<TessikSite>& site) {
    OstrelDeployController*& controller = controllers_[site->site().toLower()];
    if (!controller) controller = new OstrelDeployController(site, this);
    return *controller;
}

CloudDeployController::CloudDeployController(std::shared_ptr<TessikSite> site, QObject* parent)
    : QObject(parent), site_(std::move(site)) {}

void CloudDeployController::refreshLinkStatus(bool force) {
    if (reuse(checkedAt_, force)) return;
    ++linkChecks_;
    // Without a cloud account the site cannot be linked to an application there.
    const bool changedState = connected_ || linked_ || !deployedURL_.isEmpty() || !linkedApplication_.isEmpty();
    connected_ = linked_ = false;
    deployedURL_.clear();
    linkedApplication_.clear();
    if (changedState) emit changed();
}

void CloudDeployController::deploy() {
    if (phase_ == DeployPhase::deploying) return;
    deployAfterConnect_ = true;
    emit changed();
    emit signInRequested();
}

bool CloudDeployController::hasLink() const { return linked_ || !deployedURL_.isEmpty() || !linkedApplication_.isEmpty(); }

std::optional<QString> CloudDeployController::linkSummary() const {
    if (!linkedApplication_.isEmpty()) return linkedApplication_;
    if (deployedURL_.isEmpty()) return std::nullopt;
    const QString host = QUrl(deployedURL_).host();
    return host.isEmpty() ? deployedURL_ : host;
}

}  // namespace plix
