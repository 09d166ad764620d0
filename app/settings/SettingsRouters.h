#pragma once
// The sub-page each pane with sub-pages shows: one shared router per pane, absent for the pane's main page.
// Every assignment is published, also one that keeps the value, so a pane that was left on a sub-page by hand
// is put back where the history says.
#include <QObject>

#include <optional>

#include "app/settings/SettingsNavigationLocation.h"

namespace plix {

class SettingsRouterSignals : public QObject {
    Q_OBJECT
signals:
    void destinationChanged();
};

template <typename Destination>
class SettingsRouter : public SettingsRouterSignals {
public:
    static SettingsRouter& shared() {
        static auto* router = new SettingsRouter;
        return *router;
    }
    std::optional<Destination> destination() const { return destination_; }
    void setDestination(std::optional<Destination> destination) {
        destination_ = destination;
        emit destinationChanged();
    }

private:
    std::optional<Destination> destination_;
};

using GeneralSettingsRouter = SettingsRouter<GeneralSettingsDestination>;
using FeatureSettingsRouter = SettingsRouter<FeatureSettingsPage>;
using RuntimeSettingsRouter = SettingsRouter<RuntimeSettingsDestination>;

}  // namespace plix
