#include "app/integrations/DeployControllers.h"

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

}  // namespace plix
