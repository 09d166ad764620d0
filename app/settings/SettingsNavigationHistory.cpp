/*
 * Keeps the visited places on two stacks around a current one. A new move goes through navigate,
 * which only records it; apply sets the routers and posts the notification; going back or forward
 * does both through step.
 */
#include "app/settings/SettingsNavigationHistory.h"

#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsRouters.h"

namespace plix {

SettingsNavigationHistory& SettingsNavigationHistory::shared() {
    static auto* history = new SettingsNavigationHistory;
    return *history;
}

void SettingsNavigationHistory::setCurrent(const SettingsNavigationLocation& location) {
    current_ = location;
    emit currentChanged();
}

void SettingsNavigationHistory::setInitialLocation(const SettingsNavigationLocation& location) {
    if (!current_) setCurrent(location);
}

void SettingsNavigationHistory::navigate(const SettingsNavigationLocation& location) {
    if (current_ == location) return;
    // The first place visited has no predecessor, so nothing goes on the back stack.
    if (current_) {
        backStack_.append(*current_);
        emit backStackChanged();
    }
    setCurrent(location);
    forwardStack_.clear();
    emit forwardStackChanged();
}

void SettingsNavigationHistory::apply(const SettingsNavigationLocation& location) {
    applying_ = true;
    // The routers are set before the post, so its observer already finds the sub-page. A pane
    // other than general or the feature pages clears that router's destination.
    GeneralSettingsRouter::shared().setDestination(location.pane == QStringLiteral("general") ? location.general
                                                                                              : std::nullopt);
    FeatureSettingsRouter::shared().setDestination(location.pane == featurePagesPane ? location.feature : std::nullopt);
    RuntimeSettingsRouter::shared().setDestination(location.runtime);
    DefaultNotificationCenter::shared().post(QStringLiteral("ShowSettingsPanel"),
                                             {{QStringLiteral("panel"), location.pane}});
    applying_ = false;
}

// With A, B behind and C current, going back leaves A behind, B current and C ahead. Stack signals
// go out while current_ is still the old place.
void SettingsNavigationHistory::step(QList<SettingsNavigationLocation>& from, QList<SettingsNavigationLocation>& to) {
    if (from.isEmpty()) return;
    const SettingsNavigationLocation reached = from.takeLast();
    if (current_) to.append(*current_);
    emit backStackChanged();
    emit forwardStackChanged();
    setCurrent(reached);
    apply(reached);
}

void SettingsNavigationHistory::goBack() { step(backStack_, forwardStack_); }
void SettingsNavigationHistory::goForward() { step(forwardStack_, backStack_); }

void navigateToIntegrationsSettings() {
    const SettingsNavigationLocation target{
        QStringLiteral("general"), GeneralSettingsDestination::integrations, {}, {}};
    SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
    if (!history.current() || *history.current() != target) history.navigate(target);
    // Runs even when the target is already current, so the pane is shown again without a second
    // history entry.
    history.apply(target);
}

}  // namespace plix
