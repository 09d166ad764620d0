#pragma once
// The one application delegate: runs the launch and quit sequences, owns the tray item and its menu, every
// top-level window and the software updater, and routes the URL scheme, the named notifications and the
// settings requests. Main thread only.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>
#include <optional>

#include "app/base/RequiredFunction.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/shell/SettingsRouting.h"
#include "app/shell/ShellWindows.h"
#include "app/shell/UrlRouting.h"
#include "platform/ui/SettingsNavigator.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class AppState;
class Bootstrap;
class DevtoolsOrchestrator;
class InternalAPIServer;
class ServicesManager;
class SoftwareUpdater;
class ServicesPopup;
class TrayMenu;
class WebWindowsProcess;
struct UpdateCheckResult;
namespace updates {
class BundledToolUpdater;
class WidgetUpdater;
}  // namespace updates

// The launch's stages, in their order: each runs its steps of the launch table, and the next begins once what it
// waits for is done (the helper's answer, the tools copied off the main thread, the first turn of the event loop).
enum class LaunchStage { willFinish, didFinish, afterHelper, afterTools, running };

// One named step of the launch: its work, then its name logged ("[launch] <name>") and emitted, then what follows
// the name; a step whose work may run the next stage itself (the bootstrap's dialogs) does it after its name.
struct LaunchStep {
    LaunchStage stage;
    QString name;
    std::function<void()> work;
    std::function<void()> afterName;
    // Whether the step runs when its turn comes; unset, it always does.
    std::function<bool()> runs;
};

class AppDelegate : public QObject, public ShellActions, public WhatsNewHost, public platform::ui::SettingsNavigator {
    Q_OBJECT
public:
    static inline const QString serviceChangeNotification = QStringLiteral("ServiceChangeNotification");

    // The content of each window, made by the room that owns it the first time the window opens.
    struct WindowContents {
        ShellWindow::ContentFactory applications, dumps, mails, logs, onboarding, settings;
    };
    // What the application hands the delegate: the process's own objects it reaches, made before it.
    struct Collaborators {
        // The process's application state and services, which the launch, the tray and the quit read.
        AppState& state;
        ServicesManager& services;
        InternalAPIServer& internalApi;
        // The Studio host and its tools' updaters.
        DevtoolsOrchestrator& studio;
        updates::BundledToolUpdater& toolUpdater;
        updates::WidgetUpdater& widgetUpdater;
        const Bootstrap& bootstrap;
        // The What's New window: the delegate is its host while it exists.
        WhatsNewWindowManager& whatsNew;
        // Stops every app server (force: their groups killed).
        RequiredFunction<void(bool force)> stopAppServers;
        // The site previews stop loading pages, at a quit before the web server goes.
        RequiredFunction<void()> stopPreviewCaptures;
    };
    AppDelegate(platform::UserDefaults& defaults, QStringList arguments, WindowContents contents,
                Collaborators collaborators);
    ~AppDelegate() override;

    // Replaced in tests.
    WindowContents contents;
    // Asks before a link sets up a starter kit; replaced in tests.
    std::function<bool(const QString& text)> confirm;
    // Ends the process once the quit sequence is done; replaced in tests.
    std::function<void()> terminate;

    void willFinishLaunching();
    void didFinishLaunching();
    // One-time changes to files an older version wrote, before the bootstrap reads them.
    void runMigrations();
    void finishLaunchAfterHelper();
    // The rest of the launch once the tools are copied: global sockets, services, the first window.
    void finishLaunchAfterTools();
    // The launch's steps in the order they run, stage by stage.
    const QList<LaunchStep>& launchSteps() const { return launchSteps_; }
    bool plixWasInstalledBefore() const { return plixWasInstalledBefore_; }

    // Quit: every service is asked to stop at once; the process ends 1.0 s later.
    void shutDown();
    bool isTerminating() const { return terminating_; }
    // The quit sequence has ended the event loop; one ended before the main loop ran leaves nothing to run.
    bool hasQuit() const { return quitDone_; }

    // Tray.
    void setUpStatusItem();
    void buildMenu();
    void buildStatusMenu();
    QMenu* menu() const;
    // From the onboarding window's opening to its last page.
    bool onboardingRunning() const;
    QSystemTrayIcon* statusBarItem() const { return statusBarItem_; }
    bool phpUpdateAvailable() const { return phpUpdateAvailable_; }
    // The Alt check of the open menu: Alt reveals the services, the configuration folder and, with debug mode,
    // "Force Stop All" and "Start All".
    void applyOptionKey(bool held);
    std::function<bool()> optionKeyHeld;
    ServicesPopup* servicesPopup() const { return servicesPopup_; }
    void showServicesPopup();

    // Windows.
    void showSitesWindow(bool track, bool recentre) override;
    void showDumpsWindow(bool activate);
    void showMails();
    // From now on the Mail and Insights windows open in that process (the application's), not in this one: the web
    // engine they draw with then never loads here. Without one (tests) they are made here from `contents`.
    void useWebWindowsProcess(WebWindowsProcess* process) { webWindowsProcess_ = process; }
    // The Mail window is on screen, here or in the web windows' process.
    bool mailWindowShown() const;
    // Puts the Mail window's model on that mailbox and, for a non-empty id, that mail; set by the application (the
    // shell does not build the Mail window's views).
    std::function<void(const QString& mailbox, const QString& mailId)> selectMailInWindow;
    void showLogViewer(const std::optional<QString>& path = std::nullopt);
    void showOnboarding();
    void showSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name) override;
    ShellWindow* sitesWindow() const { return sitesWindow_; }
    ShellWindow* dumpWindow() const { return dumpWindow_; }
    ShellWindow* mailWindow() const { return mailWindow_; }
    ShellWindow* logWindow() const { return logWindow_; }
    // Puts the keyboard focus in the Logs window's search field.
    void searchLogs();
    // The Logs window closed: it goes, and the next request makes a new one.
    void clearLogWindow();
    ShellWindow* settingsWindow() const { return settingsWindow_; }
    // The site the wizard was last asked to open with, for the Applications window's content.
    std::optional<QString> pendingStarterKit, pendingSiteName;

    // Settings.
    void showSettings();
    void showSettingsPane(const QString& pane) override;
    // What the widgets that lead to a pane are given.
    void openSettings(const QString& pane) override { showSettingsPane(pane); }
    SettingsNavigationHistory& settingsHistory() { return SettingsNavigationHistory::shared(); }
    QString currentSettingsPane() const { return currentSettingsPane_; }
    std::optional<SettingsNavigationLocation> currentSettingsLocation() const { return currentSettingsLocation_; }

    // URL scheme and hand-overs of later starts.
    void openUrls(const QStringList& urls);
    void handleOAuthCallback(const QUrl& url) override;
    bool confirmCreateSite(const QString& starterKit, const std::optional<QString>& name) override;
    // An argument another start handed over: an address of the scheme is routed, anything else is left alone.
    void handleHandOver(const QString& argument);
    // A start from the desktop while Plix runs, without a link: the Dock-icon click of a desktop that has a Dock.
    void handleReopen();

    // Named notifications of other subsystems.
    void handleNotification(const QString& name, const QVariantMap& userInfo, const QVariant& object);

    // Activation policy: whether any counted window is visible.
    bool hasOtherVisibleWindow(QWidget* excluded = nullptr) const override;
    // Regular while the Dock icon is wanted or an application window shows; kept and logged only (no Dock here).
    void updateActivationPolicy();
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    // The end of a normal launch: the due What's New page, or the Applications window.
    void showWhatsNewOrSites();

    SoftwareUpdater* updater() const { return updaterController_; }
    // Makes the updater once (step 4 of didFinishLaunching).
    void setUpUpdater();
    // The updater's check, whose answer is then shown, and the PHP versions' check.
    void checkForUpdates();
    // The answer of the last check the user asked for, while it is shown.
    QMessageBox* updateResult() const { return updateResult_; }
    // "No editor is installed", with a button to Settings → General, while it is shown (an "Open in Editor" that
    // found none).
    QMessageBox* noEditorNotice() const { return noEditorNotice_; }
    void showNoEditorNotice();

signals:
    void launchStep(const QString& step);
    void updateCheckFinished(const plix::UpdateCheckResult& result);

private:
    void showUpdateResult(const plix::UpdateCheckResult& result);
    ShellWindow* makeWindow(const WindowSpec& spec, const ShellWindow::ContentFactory& content);
    void markActiveVersion(const QString& version);
    void refreshTrayIcon();
    void enableLogFile();
    // Whether the launch ends with the Applications window: the Dock icon is wanted, or there is no tray to reach
    // Plix by.
    bool wantsSitesWindow() const;
    void step(const QString& name);
    // The steps the root runs before the event loop, and those from the helper's answer on.
    QList<LaunchStep> startingSteps();
    QList<LaunchStep> settlingSteps();
    void runLaunchStage(LaunchStage stage);

    platform::UserDefaults& defaults_;
    QStringList arguments_;
    Collaborators collaborators_;
    bool plixWasInstalledBefore_ = false;
    // Read once, when the launch chooses between the bootstrap and the onboarding.
    bool onboardedAtLaunch_ = false;
    const QList<LaunchStep> launchSteps_ = startingSteps() + settlingSteps();
    bool terminating_ = false;
    bool quitDone_ = false;
    std::thread toolStep_;  // the tool step of the launch (copies, version probes, start-up file)
    bool openSitesAtStart_ = false;  // a first start shows the sites
    bool phpUpdateAvailable_ = false;
    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    std::unique_ptr<TrayMenu> trayMenu_;
    QSystemTrayIcon* statusBarItem_ = nullptr;
    SoftwareUpdater* updaterController_ = nullptr;
    ServicesPopup* servicesPopup_ = nullptr;
    QPointer<QMessageBox> updateResult_;
    QPointer<QMessageBox> noEditorNotice_;
    bool showNextUpdateResult_ = false;
    QPointer<ShellWindow> window_, sitesWindow_, dumpWindow_, mailWindow_, logWindow_, settingsWindow_;
    WebWindowsProcess* webWindowsProcess_ = nullptr;
    QString currentSettingsPane_ = QStringLiteral("general");
    std::optional<SettingsNavigationLocation> currentSettingsLocation_;
};

// The tray icon: the product mark with the active PHP version painted on it, and a red badge for an update.
QIcon trayIcon(const QString& phpVersion, bool badge);

}  // namespace plix
