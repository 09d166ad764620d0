/*
 * Fills the tray menu and keeps it current between builds. The build method clears and refills it,
 * then applyOptionKey hides what belongs to the option key; while the menu is open, a timer
 * repeats that step. The Studio submenu outlives the builds and is refilled on its own when the
 * questions change. Once quitting_ is set, build and fillStudioEntry return at once, so the
 * closing notice stays.
 */
#include "app/shell/TrayMenu.h"

#include <QDesktopServices>
#include <QIcon>
#include <QKeySequence>
#include <QUrl>

#include "app/base/Paths.h"
#include "app/foundation/AppState.h"
#include "app/foundation/StudioQuestions.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/services/ServiceProcessKill.h"
#include "app/services/ServicesManager.h"
#include "app/shell/Logging.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

QString activeVersionSetting(platform::UserDefaults& defaults) {
    return defaults.string(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
}

// A missing value is not equal to a stored false, so defaults that have never seen the onboarding
// window do not count as running it.
bool onboardingRunning(platform::UserDefaults& defaults) {
    // Stored false by the onboarding window when it opens, true from its last page on.
    return defaults.object(QStringLiteral("onboarding_completed")) == QVariant(false);
}

TrayMenu::TrayMenu(platform::UserDefaults& defaults, ServicesManager& services, AppState& state, Actions actions,
                   RequiredFunction<bool()> optionKeyHeld, StudioQuestions* questions)
    : defaults_(defaults),
      services_(services),
      state_(state),
      actions_(std::move(actions)),
      optionKeyHeld_(std::move(optionKeyHeld)),
      menu_(new QMenu),
      questions_(questions) {
    if (questions_) {
        // One submenu for the menu's life: each build adds it again, and a clear leaves it (its action is its own).
        studioMenu_ = new QMenu(QStringLiteral("Studio"), menu_);
        studioMenu_->setObjectName(QStringLiteral("StudioMenu"));
        connect(questions_, &StudioQuestions::changed, this, &TrayMenu::fillStudioEntry);
    }
    menu_->setObjectName(QStringLiteral("StatusMenu"));
    // While the menu is open the key is asked for ten times a second, so a press or release shows
    // after about 100 ms.
    optionKeyCheckTimer_.setInterval(100);
    connect(&optionKeyCheckTimer_, &QTimer::timeout, this, [this] { applyOptionKey(optionKeyHeld_()); });
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        qCInfo(lcShell, "[menu] StatusMenu shown");
        // Applied at once, because the timer's first tick comes 100 ms after the menu opens.
        applyOptionKey(optionKeyHeld_());
        optionKeyCheckTimer_.start();
    });
    connect(menu_, &QMenu::aboutToHide, this, [this] { optionKeyCheckTimer_.stop(); });
}

// The menu was made without a parent, so it is deleted here; the Studio submenu is its child and
// goes with it.
TrayMenu::~TrayMenu() { delete menu_; }

// The action belongs to the menu, and the next clear deletes it, so a returned pointer is good for
// one build at most. A key of "," becomes the shortcut Ctrl+,.
QAction* TrayMenu::addItem(const QString& title, std::function<void()> action, const QString& key) {
    QAction* item = menu_->addAction(title);
    if (!key.isEmpty()) item->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key));
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return item;
}

void TrayMenu::showQuitting() {
    // Set before the menu is emptied; a build that comes later would otherwise replace the notice
    // with working items.
    quitting_ = true;
    menu_->clear();
    servicesViewItems_.clear();
    menu_->addAction(QStringLiteral("Plix is quitting…"))->setEnabled(false);
}

void TrayMenu::build(bool phpUpdateAvailable) {
    if (quitting_) return;
    const bool option = optionKeyHeld_();
    menu_->clear();
    actions_.refreshIcon();
    // The onboarding window is the only way on until its last page: the menu offers nothing but Quit until then.
    if (onboardingRunning(defaults_)) {
        // The clear above removed the service lines of the last build, so the list must not keep
        // them for applyOptionKey.
        servicesViewItems_.clear();
        addItem(QStringLiteral("Quit"), [this] { actions_.quit(); });
        return;
    }
    if (phpUpdateAvailable) {
        addItem(QStringLiteral("PHP Update available"), [this] {
            actions_.showSettingsPane(QStringLiteral("php"));
        })->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
        menu_->addSeparator();
    }
    addItem(QStringLiteral("Applications"), [this] { actions_.showApplications(); });
    addItem(QStringLiteral("New Application"), [this] { actions_.newApplication(); });
    menu_->addSeparator();
    addItem(QStringLiteral("Insights"), [this] { actions_.showInsights(); });
    addItem(QStringLiteral("Mail"), [this] { actions_.showMail(); });
    addItem(QStringLiteral("Services"), [this] { actions_.showSettingsPane(QStringLiteral("services")); });
    addItem(QStringLiteral("Logs"), [this] { actions_.showLogs(); });
    if (studioMenu_) {
        menu_->addMenu(studioMenu_);
        // The submenu may hold entries from before this build, so it is brought up to date as it
        // is added.
        fillStudioEntry();
    }
    menu_->addSeparator();
    // As long as the slowest stop takes.
    addItem(QStringLiteral("Restart"), [this] { forceKillServiceProcesses([this] { services_.startAll(); }); });
    forceStopAllMenuItem_ = addItem(QStringLiteral("Force Stop All"), [] { forceKillServiceProcesses(); });
    startAllMenuItem_ = addItem(QStringLiteral("Start All"), [this] { services_.startAll(); });
    menu_->addSeparator();
    // The services with their states; a menu exported over D-Bus holds no live view, so each is a plain item.
    servicesViewItems_.clear();
    for (Service* service : services_.services()) {
        if (!service->isVisible()) continue;
        QAction* item = menu_->addAction(service->name + QStringLiteral(": ") + statusText(service->status()));
        item->setEnabled(false);
        item->setObjectName(QStringLiteral("service:") + service->name);
        // The item is the context of the connection, which therefore ends when a clear deletes the
        // item. Rebuilding piles up no connections, and no status change reaches a deleted item.
        connect(service, &Service::statusChanged, item, [item, service](ServiceStatus status) {
            item->setText(service->name + QStringLiteral(": ") + statusText(status));
        });
        servicesViewItems_.append(item);
    }
    servicesViewSeparatorItem_ = menu_->addSeparator();
    QList<PhpVersion*> installed;
    for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (version->isInstalled()) installed.append(version);
    }
    // With fewer than two versions installed there is nothing to switch between, so no entries are
    // made.
    if (installed.size() >= 2) {
        const QString active = activeVersionSetting(defaults_);
        int count = 0;
        for (PhpVersion* version : installed) {
            // Counts installed versions only, so the shortcuts run Ctrl+1, Ctrl+2 and so on
            // without gaps for versions that are not installed.
            ++count;
            QAction* item = menu_->addAction(QStringLiteral("Use PHP ") + version->version());
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(count)));
            // The bare version is kept beside the label, so usePhpVersion need not cut it out of
            // "Use PHP …".
            item->setData(version->version());
            item->setCheckable(true);
            // The version in use is ticked and disabled, so choosing it again does nothing.
            if (version->version() == active) {
                item->setChecked(true);
                item->setEnabled(false);
            }
            connect(item, &QAction::triggered, this, [this, item] { usePhpVersion(item); });
        }
    }
    phpConfigSeparatorItem_ = menu_->addSeparator();
    phpConfigMenuItem_ = addItem(QStringLiteral("Open configuration files"), [] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir)));
    });
    menu_->addSeparator();
    addItem(
        QStringLiteral("Settings"), [this] { actions_.showSettings(); }, QStringLiteral(","));
    menu_->addSeparator();
    addItem(
        QStringLiteral("Check for Updates…"), [this] { actions_.checkForUpdates(); }, QStringLiteral("U"));
    menu_->addSeparator();
    addItem(QStringLiteral("Quit"), [this] { actions_.quit(); });
    // Comes last because new items start out visible and must exist before they can be hidden.
    applyOptionKey(option);
}

void TrayMenu::fillStudioEntry() {
    // Also reached from the questions' changed signal, which can come after the quitting notice
    // was put up.
    if (!studioMenu_ || quitting_) return;
    const QList<StudioQuestions::Waiting>& waiting = questions_->waiting();
    studioMenu_->clear();
    // No question gives "Studio", one gives "Studio: a question waits", and three give "Studio: 3
    // questions wait".
    studioMenu_->setTitle(waiting.isEmpty()     ? QStringLiteral("Studio")
                          : waiting.size() == 1 ? QStringLiteral("Studio: a question waits")
                                                : QStringLiteral("Studio: %1 questions wait").arg(waiting.size()));
    if (waiting.isEmpty()) studioMenu_->addAction(QStringLiteral("No agent's question waits"))->setEnabled(false);
    for (const StudioQuestions::Waiting& question : waiting) {
        // A menu takes "&" as a mnemonic mark.
        QString title = question.site + QStringLiteral(": ") + question.text;
        // A site named "R&D" is written as "R&&D" and shown as "R&D".
        QAction* item = studioMenu_->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Site and conversation are copied, since the waiting list may have changed by the time
        // the entry is clicked.
        connect(item, &QAction::triggered, this, [this, site = question.site, conversation = question.conversation] {
            questions_->open(site, conversation);
        });
    }
}

void TrayMenu::applyOptionKey(bool held) {
    // Runs on every timer tick, so the state is set only when the key has really changed.
    if (state_.optionKeyPressed() != held) state_.setOptionKeyPressed(held);
    for (const auto& item : servicesViewItems_) {
        if (item) item->setVisible(held);
    }
    // The null tests let this run on a menu whose items have not been built yet.
    for (QAction* item :
         {servicesViewSeparatorItem_.data(), phpConfigMenuItem_.data(), phpConfigSeparatorItem_.data()}) {
        if (item) item->setVisible(held);
    }
    // These two need debug mode as well as the key; with just one of them they stay hidden.
    const bool debugItems = held && state_.debugModeEnabled();
    for (QAction* item : {forceStopAllMenuItem_.data(), startAllMenuItem_.data()}) {
        if (item) item->setVisible(debugItems);
    }
}

void TrayMenu::usePhpVersion(QAction* sender) {
    for (QAction* item : menu_->actions()) {
        item->setChecked(false);
        // The version entries are the only checkable ones. Enabling the others too would make the
        // service lines, which are plain text, clickable.
        if (item->isCheckable()) item->setEnabled(true);
    }
    sender->setChecked(true);
    sender->setEnabled(false);
    const QString version = sender->data().toString();
    // The choice is stored before the icon is refreshed, and no rebuild is needed, since the
    // entries were changed in place above.
    defaults_.set(QStringLiteral("activeVersion"), version);
    PhpConfiguration::usePhpVersion(version);
    actions_.refreshIcon();
}

// Moves the tick without storing the setting or switching PHP, unlike usePhpVersion. A version
// that has no entry leaves them all unticked and enabled.
void TrayMenu::markActiveVersion(const QString& version) {
    for (QAction* item : menu_->actions()) {
        if (!item->isCheckable()) continue;
        // Entries are matched by label, so "Use PHP " must stay the same here and in build.
        const bool match = item->text() == QStringLiteral("Use PHP ") + version;
        item->setChecked(match);
        item->setEnabled(!match);
    }
    actions_.refreshIcon();
}

}  // namespace plix
