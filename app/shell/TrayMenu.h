#pragma once
// The tray's menu: the windows, the Studio's waiting questions, the services' restart and states, the PHP versions to switch between, the
// configuration folder, the settings, the update check and Quit. It is given what it reads (the user defaults, the
// services, the application state, whether Alt is held) and what its entries do; the delegate puts it on the tray
// icon. Main thread only.
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

#include "app/base/RequiredFunction.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class AppState;
class ServicesManager;
class StudioQuestions;

class TrayMenu : public QObject {
    Q_OBJECT
public:
    // What the entries do: the shell's own actions.
    struct Actions {
        RequiredFunction<void()> showApplications, newApplication, showInsights, showMail, showLogs, showSettings,
            checkForUpdates, quit;
        RequiredFunction<void(const QString& pane)> showSettingsPane;
        // The active PHP version changed or the menu was made again: the tray icon shows the version.
        RequiredFunction<void()> refreshIcon;
    };
    // questions: the agents' waiting questions, which the Studio entry lists (no entry without them).
    TrayMenu(platform::UserDefaults& defaults, ServicesManager& services, AppState& state, Actions actions,
             RequiredFunction<bool()> optionKeyHeld, StudioQuestions* questions = nullptr);
    ~TrayMenu() override;
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    QMenu* menu() const { return menu_; }
    // The entries afresh, the update notice first while there is one.
    void build(bool phpUpdateAvailable);
    // While the application quits: one entry, "Plix is quitting…", that does nothing; no build follows.
    void showQuitting();
    // Alt reveals the services, the configuration folder and, with debug mode, "Force Stop All" and "Start All".
    void applyOptionKey(bool held);
    // A switch made elsewhere: its item is checked without a rebuild.
    void markActiveVersion(const QString& version);

private:
    QAction* addItem(const QString& title, std::function<void()> action, const QString& key = {});
    void usePhpVersion(QAction* sender);
    // The Studio entry: the waiting questions, each opening its Studio window at it.
    void fillStudioEntry();

    platform::UserDefaults& defaults_;
    ServicesManager& services_;
    AppState& state_;
    const Actions actions_;
    const RequiredFunction<bool()> optionKeyHeld_;
    // Alt is checked while the menu is open.
    QTimer optionKeyCheckTimer_;
    QPointer<QMenu> menu_;
    QPointer<QAction> forceStopAllMenuItem_, startAllMenuItem_;
    QList<QPointer<QAction>> servicesViewItems_;
    bool quitting_ = false;
    StudioQuestions* const questions_;
    QPointer<QMenu> studioMenu_;
    QPointer<QAction> servicesViewSeparatorItem_, phpConfigMenuItem_, phpConfigSeparatorItem_;
};

// The active PHP version as the user defaults hold it; "none" without one.
QString activeVersionSetting(platform::UserDefaults& defaults);
// From the onboarding window's opening to its last page: the menu offers Quit alone.
bool onboardingRunning(platform::UserDefaults& defaults);

}  // namespace plix
