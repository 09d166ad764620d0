/*
 * Offers two three-way choices for a site, dev server auto-start and the Studio badge, under a
 * heading that folds. The auto-start mode is a copy of the stored setting, loaded on first show
 * and again on a change notification, while the badge mode is worked out from the application
 * state whenever it is needed. A user's pick goes to the studio host or the application state and
 * is reported as an event if it changed something. Signals and setters end in the same refresh,
 * which redraws both pickers and the fold.
 */
#include "app/sites/inspector/SiteStudioSection.h"

#include <QComboBox>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// The pickers' options in order, tagged with the case's index (followDefault, on, off).
QComboBox* threeWayPicker(QWidget* parent, const QString& name) {
    // The first entry is left blank because its text depends on the application-wide setting;
    // refresh fills it in. The order must match the enum values, since indexes are cast to modes
    // and back.
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setFixedWidth(110);
    box->addItems({QString(), QStringLiteral("On"), QStringLiteral("Off")});
    return box;
}

QString defaultLabel(bool on) { return on ? QStringLiteral("Default (On)") : QStringLiteral("Default (Off)"); }

void track(const QString& event, const QString& mode) {
    SiteInspectorGeneralView::handlers().track(
        event, {{QStringLiteral("mode"), mode}, {QStringLiteral("source"), QStringLiteral("inspector")}});
}

}  // namespace

// The body is built even when folded and merely hidden, so refresh can address both pickers at any
// time after construction.
SiteStudioSection::SiteStudioSection(std::shared_ptr<TessikSite> site, AppState& appState, DevtoolsOrchestrator& studio,
                                     QWidget* parent)
    : QWidget(parent), site_(std::move(site)), appState_(appState), studio_(studio) {
    setObjectName(QStringLiteral("SiteStudioSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The heading holds no fold state of its own: it asks and changes it through these two
    // callbacks.
    heading_ = new InspectorDisclosureHeading(
        QStringLiteral("Plix Studio"), 0, [this] { return isExpanded(); },
        [this](bool expanded) { setExpanded(expanded); }, this);
    column->addWidget(heading_);
    auto* section = new InspectorSection(this);
    body_ = section;
    autoStart_ = threeWayPicker(section, QStringLiteral("DevServerAutoStartPicker"));
    badge_ = threeWayPicker(section, QStringLiteral("StudioBadgePicker"));
    section->content()->addWidget(new InspectorDescribedRow(
        QStringLiteral("Dev server auto-start"),
        QStringLiteral(
            "Starts `php tolvane dev`, or Vite and Tuln, when you open this site in the browser. Off also stops what Plix "
            "runs for this site, including the queue worker. Default follows Settings → AI. New workspaces copy this setting."),
        autoStart_, section));
    section->content()->addWidget(platform::ui::divider(section));
    section->content()->addWidget(new InspectorDescribedRow(
        QStringLiteral("Studio badge"),
        QStringLiteral(
            "Shows the Plix Studio badge on this site's pages, including its workspaces. Turn it off if it gets in the way or "
            "the site doesn't work right with it. Default follows Settings → AI."),
        badge_, section));
    column->addWidget(section);
    // The activated signal comes from a user's choice only, not from setCurrentIndex, so refresh
    // can move the selection without writing a setting back.
    connect(autoStart_, &QComboBox::activated, this,
            [this](int index) { setAutoStartMode(DevServerAutoStartMode(index)); });
    connect(badge_, &QComboBox::activated, this, [this](int index) { setBadgeMode(StudioBadgeMode(index)); });
    // The first two signals change what "Default" means and so the label of entry 0; the two site
    // lists can change this site's own badge mode.
    connect(&appState_, &AppState::devServerAutoStartEnabledChanged, this, &SiteStudioSection::refresh);
    connect(&appState_, &AppState::studioBadgeEnabledChanged, this, &SiteStudioSection::refresh);
    connect(&appState_, &AppState::studioBadgeEnabledSitesChanged, this, &SiteStudioSection::refresh);
    connect(&appState_, &AppState::studioBadgeDisabledSitesChanged, this, &SiteStudioSection::refresh);
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name) {
                // The notification is matched by name alone, so a change for another site also
                // causes a reload, which then finds this site's mode as it was.
                if (name == devServerAutoStartChangedNotification) loadAutoStartMode();
            });
    refresh();
}

bool SiteStudioSection::isExpanded() const { return platform::UserDefaults::standard().boolean(expandedKey); }

// The fold state is kept in the user defaults rather than in the widget, so it outlasts this
// section.
void SiteStudioSection::setExpanded(bool expanded) {
    platform::UserDefaults::standard().set(expandedKey, expanded);
    refresh();
}

void SiteStudioSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    loadAutoStartMode();
}

void SiteStudioSection::loadAutoStartMode() {
    // The mode is looked up under a key derived from the site, not under the site's position or
    // widget.
    autoStartMode_ = storedDevServerAutoStartMode(studioSiteKey(site_->site()), platform::UserDefaults::standard());
    refresh();
}

void SiteStudioSection::setAutoStartMode(DevServerAutoStartMode mode) {
    // Picking the entry already selected also emits activated; returning here avoids a needless
    // call to the studio host and a false event.
    if (mode == autoStartMode_) return;
    autoStartMode_ = mode;
    refresh();
    studio_.setDevServerAutoStart(mode, site_->site());
    track(QStringLiteral("dev_autostart_site_set"), devServerAutoStartRawValue(mode));
}

StudioBadgeMode SiteStudioSection::badgeMode() const {
    return studioBadgeMode(site_->site(), appState_.studioBadgeEnabledSites(), appState_.studioBadgeDisabledSites());
}

void SiteStudioSection::setBadgeMode(StudioBadgeMode mode) {
    // The mode in force is taken before and after the call, because the application state may not
    // accept the choice. If it was "On" and stays "On" after a pick of "Off", no event is sent.
    const StudioBadgeMode before = badgeMode();
    appState_.setStudioBadgeMode(mode, site_->site());
    if (badgeMode() != before) track(QStringLiteral("studio_badge_site_set"), studioBadgeModeRawValue(mode));
    // A choice the application state refused shows the mode in force again.
    refresh();
}

// Brings every visible part in line with the current state and may be called repeatedly. For
// example, with the badge enabled application-wide and this site set to "Off", entry 0 reads
// "Default (On)" while index 2 is selected.
void SiteStudioSection::refresh() {
    body_->setVisible(isExpanded());
    heading_->refresh();
    autoStart_->setItemText(0, defaultLabel(appState_.devServerAutoStartEnabled()));
    badge_->setItemText(0, defaultLabel(appState_.studioBadgeEnabled()));
    autoStart_->setCurrentIndex(int(autoStartMode_));
    badge_->setCurrentIndex(int(badgeMode()));
}

}  // namespace plix
