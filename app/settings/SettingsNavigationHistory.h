#pragma once
// The settings window's one back and forward history of places. It never switches panes itself: showing a
// place sets the sub-page routers and posts "ShowSettingsPanel", whose observer (the application delegate)
// selects the pane. That observer also records the requests that arrive only as the notification, unless the
// history is applying a place at that moment. Main thread only.
#include <QList>
#include <QObject>

#include <optional>

#include "app/settings/SettingsNavigationLocation.h"

namespace plix {

class SettingsNavigationHistory : public QObject {
    Q_OBJECT
public:
    static SettingsNavigationHistory& shared();

    const QList<SettingsNavigationLocation>& backStack() const { return backStack_; }  // most recent last
    const QList<SettingsNavigationLocation>& forwardStack() const { return forwardStack_; }  // next one last
    const std::optional<SettingsNavigationLocation>& current() const { return current_; }
    // True only while apply posts its notification; the notification is delivered synchronously.
    bool isApplyingNavigation() const { return applying_; }

    // Seeds the current place when nothing has been visited yet.
    void setInitialLocation(const SettingsNavigationLocation& location);
    // Records a move to a new place; a move to the current one records nothing.
    void navigate(const SettingsNavigationLocation& location);
    // Shows a place without recording it.
    void apply(const SettingsNavigationLocation& location);
    void goBack();
    void goForward();

signals:
    void backStackChanged();
    void forwardStackChanged();
    void currentChanged();

private:
    void step(QList<SettingsNavigationLocation>& from, QList<SettingsNavigationLocation>& to);
    void setCurrent(const SettingsNavigationLocation& location);

    QList<SettingsNavigationLocation> backStack_, forwardStack_;
    std::optional<SettingsNavigationLocation> current_;
    bool applying_ = false;
};

// Records General › Integrations in the shared history (unless it is the current place) and shows it.
void navigateToIntegrationsSettings();

}  // namespace plix
