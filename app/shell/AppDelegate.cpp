#include "app/shell/AppDelegate.h"
#include "app/studio/appservers/AppServerWebConfig.h"

#include "app/settings/SettingsRouters.h"
#include "app/settings/SettingsWindow.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include <malloc.h>
#include <unistd.h>

#include <thread>

#include "PlixBuildInfo.h"
#include "app/api/InternalAPIServer.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/process/CrashReporting.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/foundation/Bootstrap.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/php/PhpUpdates.h"
#include "app/services/ServiceProcessKill.h"
#include "app/services/ServicesManager.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/studio/host/DevtoolsClient.h"
#include "platform/ui/WindowFunctions.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/shell/DesktopEntry.h"
#include "app/shell/Migrations.h"
#include "app/shell/ShellShortcuts.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "app/foundation/ResolverWarning.h"
#include "helper/messages/SystemRoot.h"
#include "app/foundation/StudioQuestions.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/shell/DesktopUrlOpener.h"
#include "app/shell/ServicesPopup.h"
#include "app/shell/SoftwareUpdater.h"
#include "app/shell/TrayMenu.h"
#include "app/shell/WebWindowsProcess.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "app/workspaces/WorkspaceEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Host.h"
#include "platform/oauth/OAuthClient.h"
#include "platform/process/ChildGroupKeeper.h"
#include "app/shell/Logging.h"

namespace plix {

namespace {

// How long a thread of the global pool waits for more work before it ends: a window's burst of work leaves no idle
// threads (their stacks and what they hold) for long after it.
constexpr std::chrono::milliseconds poolThreadExpiry{5000};

// glibc keeps the pages of what was freed until asked: given back off the main thread.
void giveBackFreedMemory() {
    platform::dispatch::globalAsync([] { ::malloc_trim(0); });
}

// Once a window closed: the pixmaps kept by file name and by icon (each drawn again cheaply when next shown) go
// too, then what was freed. On the main thread, where the pixmap cache lives.
void giveBackCachesAndFreedMemory() {
    QPixmapCache::clear();
    giveBackFreedMemory();
}

// The process groups of this process's own children that lead their group (every process the services start runs
// in a group of its own). The stop of a service goes through the helper; without it the groups would outlive us.
// The child-group watcher is none of them: it ends what is left once this process has exited.
QList<pid_t> ownChildProcessGroups() {
    QList<pid_t> groups;
    const pid_t self = ::getpid();
    const pid_t watcher = platform::ChildGroupKeeper::watcher();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toLongLong(&numeric));
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // state, ppid, pgrp
        if (fields.size() > 2 && fields[0] != "Z" && fields[1].toLongLong() == self && fields[2].toLongLong() == pid &&
            pid != watcher)
            groups.append(pid);
    }
    return groups;
}

}  // namespace

QIcon trayIcon(const QString& phpVersion, bool badge) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x4f, 0x5b, 0x93));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(phpVersion.size() > 3 ? 18 : 24);
    painter.setFont(font);
    painter.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, phpVersion.isEmpty() ? QStringLiteral("P") : phpVersion);
    if (badge) {
        painter.setBrush(QColor(0xff, 0x3b, 0x30));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(40, 2, 22, 22));
        painter.setPen(Qt::white);
        font.setPixelSize(16);
        painter.setFont(font);
        painter.drawText(QRectF(40, 2, 22, 22), Qt::AlignCenter, QStringLiteral("!"));
    }
    painter.end();
    return QIcon(pixmap);
}

AppDelegate::AppDelegate(platform::UserDefaults& defaults, QStringList arguments, WindowContents contents,
                         Collaborators collaborators)
    : contents(std::move(contents)),
      defaults_(defaults),
      arguments_(std::move(arguments)),
      collaborators_(std::move(collaborators)) {
    QThreadPool::globalInstance()->setExpiryTimeout(int(poolThreadExpiry.count()));
    DevtoolsOrchestrator& studioHost = collaborators_.studio;
    collaborators_.whatsNew.host = this;
    confirm = [](const QString& text) {
        if (QGuiApplication::platformName() == QStringLiteral("offscreen")) return false;
        return QMessageBox::question(nullptr, QStringLiteral("Create a new application?"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // exit, not quit: quit asks every window to close first, and a window that only hides would cancel it.
    terminate = [] { QCoreApplication::exit(0); };
    optionKeyHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); };
    // Other subsystems reach the shell through named notifications for the whole process.
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            &AppDelegate::handleNotification);
    connect(&collaborators_.state, &AppState::workspaceBaseFromOriginSaved, this,
            [&studioHost] { studioHost.broadcastWorkspaceLists(); });
    // The Studio sessions read the dump capture settings from a copy that the main thread keeps current.
    const auto noteDumpCapture = [&state = std::as_const(collaborators_.state)] {
        DumpCaptureSettings::note({state.interceptDumps(), state.minimumQueryDuration(), state.preservePayloads()});
    };
    noteDumpCapture();
    connect(&collaborators_.state, &AppState::minimumQueryDurationChanged, this, noteDumpCapture);
    connect(&collaborators_.state, &AppState::dumpCaptureChanged, this, [noteDumpCapture, &studioHost] {
        noteDumpCapture();
        studioHost.broadcastDumpsStatus();
    });
    // The free-models switch reaches the open Studio sessions: the models message again, filtered anew.
    connect(&collaborators_.state, &AppState::modelCapabilitiesChanged, this,
            [&studioHost] { studioHost.queue().async([&studioHost] { studioHost.rebroadcastModels(); }); });
    connect(&collaborators_.state, &AppState::devServerAutoStartDefaultSaved, this,
            [&studioHost](bool enabled) { studioHost.setDevServerAutoStartDefault(enabled); });
}

AppDelegate::~AppDelegate() {
    // The tool step may still run at a quit: it ends before the objects and hooks it uses go.
    if (toolStep_.joinable()) toolStep_.join();
    // What reached this delegate's collaborators goes with it.
    if (collaborators_.whatsNew.host == this) collaborators_.whatsNew.host = nullptr;
    for (ShellWindow* window : {window_.data(), sitesWindow_.data(), dumpWindow_.data(), mailWindow_.data(),
                                logWindow_.data(), settingsWindow_.data()})
        delete window;
    delete servicesPopup_;
    trayMenu_.reset();
}

void AppDelegate::step(const QString& name) {
    qCInfo(lcShell).noquote() << QStringLiteral("[launch] ") + name;
    emit launchStep(name);
}

QList<LaunchStep> AppDelegate::startingSteps() {
    using enum LaunchStage;
    return {
        {.stage = willFinish,
         .name = QStringLiteral("crash reporting"),
         .work =
             [this] {
                 if (defaults_.contains(QStringLiteral("was_installed"))) {
                     plixWasInstalledBefore_ = defaults_.integer(QStringLiteral("was_installed")) == 1;
                 } else {
                     plixWasInstalledBefore_ = defaults_.contains(deviceIdKey);
                 }
                 QFile::remove(Paths::shared().baseDir + QStringLiteral("/.dev-mode"));
                 // Unpacking the widget takes a moment: the launch goes on meanwhile.
                 collaborators_.widgetUpdater.seedWidgetSoon();
                 if (arguments_.contains(QStringLiteral("--enable-logfile")) ||
                     collaborators_.state.debugModeEnabled()) {
                     enableLogFile();
                     qCInfo(lcShell, "Logging setup complete.");
                 }
                 startCrashReporting(defaults_);
             }},
        {.stage = willFinish,
         .name = QStringLiteral("notification categories"),
         .work =
             [this] {
                 new DesktopUrlOpener(this);
                 installDesktopEntry();
                 // Before the status item, the services and the bootstrap read any of these files.
                 runMigrations();
                 PlixNotificationCenter::shared().registerCategories();
                 connect(&PlixNotificationCenter::shared(), &PlixNotificationCenter::showSitesWindowRequested, this,
                         [this] { showSitesWindow(true, false); });
                 connect(&PlixNotificationCenter::shared(), &PlixNotificationCenter::mailNotificationClicked, this,
                         [this](const QVariantMap& info) {
                             handleNotification(QStringLiteral("MailNotificationClicked"), {}, info);
                         });
             }},
        {.stage = didFinish,
         .name = QStringLiteral("software updater"),
         .work =
             [this] {
                 defaults_.remove(QStringLiteral("update_channel"));
                 migrateDevServerAutoStartKeys(defaults_);
                 setUpUpdater();
             }},
        {.stage = didFinish,
         .name = QStringLiteral("analytics"),
         .work =
             [this] {
                 startAnalytics(defaults_);
                 AnalyticsClient::shared().capture(
                     QStringLiteral("app_started"),
                     {{QStringLiteral("architecture"), QString::fromStdString(platform::host::machineName())}});
             }},
        {.stage = didFinish,
         .name = QStringLiteral("theme"),
         .work =
             [this] {
                 AppState::applyAppearanceTheme(
                     defaults_.string(QStringLiteral("theme")).value_or(QStringLiteral("auto")));
             }},
        {.stage = didFinish,
         .name = QStringLiteral("bootstrap"),
         // The services' list, once: from the configuration the migrations and the bootstrap left, before the
         // helper step, whose dialogs let commands that ask for the services in.
         .afterName =
             [this] {
                 collaborators_.bootstrap.initialize(
                     [&services = collaborators_.services] { services.setUpServices(); },
                     [this] { finishLaunchAfterHelper(); });
             },
         .runs =
             [this] {
                 onboardedAtLaunch_ = Bootstrap::isOnboardingCompleted();
                 return onboardedAtLaunch_;
             }},
        {.stage = didFinish,
         .name = QStringLiteral("onboarding"),
         .work =
             [this] {
                 AnalyticsClient::shared().capture(
                     QStringLiteral("show_onboarding"),
                     {{QStringLiteral("was_installed_before"),
                       plixWasInstalledBefore_ ? QStringLiteral("1") : QStringLiteral("0")},
                      {QStringLiteral("studio"),
                       collaborators_.state.studioEnabled() ? QStringLiteral("1") : QStringLiteral("0")}});
                 defaults_.set(QStringLiteral("whats_new_last_seen_version"), WhatsNewWindowManager::currentVersion());
             },
         // The flow runs the bootstrap's steps itself (the helper from its permissions page, the services from its
         // set-up run).
         .afterName =
             [this] {
                 // The list as the configuration stands; the flow's set-up run sets it up afresh once it has written
                 // it.
                 collaborators_.services.setUpServices();
                 showOnboarding();
             },
         .runs = [this] { return !onboardedAtLaunch_; }},
        {.stage = didFinish,
         .name = QStringLiteral("status item"),
         .work = [this] { setUpStatusItem(); },
         .runs = [this] { return !onboardedAtLaunch_ && !statusBarItem_; }},
        {.stage = didFinish,
         .name = QStringLiteral("global shortcuts"),
         .work =
             [this] {
                 registerShellShortcuts(platform::shortcuts::GlobalShortcuts::shared(), *this,
                                        collaborators_.internalApi);
             }},
    };
}

QList<LaunchStep> AppDelegate::settlingSteps() {
    using enum LaunchStage;
    return {
        {.stage = afterHelper, .name = QStringLiteral("helper settled")},
        {.stage = afterHelper,
         .name = QStringLiteral("status item"),
         .work = [this] { setUpStatusItem(); },
         .runs = [this] { return !statusBarItem_; }},
        // The mail companion hands every mail to the API server and is not started without it: it listens first.
        {.stage = afterHelper,
         .name = QStringLiteral("api server"),
         .work = [this] { collaborators_.internalApi.start(); }},
        {.stage = afterTools,
         .name = QStringLiteral("tools linked"),
         .work =
             [this] {
                 PhpConfiguration::linkGlobalPhpSockets();
                 refreshTrayIcon();
             }},
        {.stage = afterTools,
         .name = QStringLiteral("services started"),
         .work =
             [this] {
                 SiteDatabaseLogins::shared().watch(collaborators_.services);
                 startServicesAfterApiServer(collaborators_.internalApi, collaborators_.services);
             },
         .afterName =
             [this] {
                 warnWhenTestNamesCannotResolve(defaults_, platform::notify::UserNotificationCenter::current(),
                                                helper::SystemRoot::fromEnvironment());
                 startPhpUpdateChecks();
                 collaborators_.toolUpdater.start();
             }},
        {.stage = running,
         .name = QStringLiteral("running"),
         .work =
             [this] {
                 showWhatsNewOrSites();
                 for (const QString& argument : arguments_) {
                     if (isPlixUrl(argument)) handleURL(argument, *this);
                 }
                 qCInfo(lcShell, "Plix is running");
             }},
    };
}

void AppDelegate::runLaunchStage(LaunchStage stage) {
    for (const LaunchStep& each : launchSteps_) {
        if (each.stage != stage || (each.runs && !each.runs())) continue;
        if (each.work) each.work();
        step(each.name);
        if (each.afterName) each.afterName();
    }
}

void AppDelegate::willFinishLaunching() { runLaunchStage(LaunchStage::willFinish); }

void AppDelegate::enableLogFile() {
    const QString path =
        Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir) + QStringLiteral("Plix_Debug.log");
    const QByteArray file = QFile::encodeName(path);
    if (!std::freopen(file.constData(), "a+", stdout)) return;
    std::freopen(file.constData(), "a+", stderr);
}

void AppDelegate::didFinishLaunching() { runLaunchStage(LaunchStage::didFinish); }

void AppDelegate::runMigrations() {
    Migrations(defaults_).run();
    // An nginx.conf of an older version neither loads the script module nor includes the app-server snippets.
    const QString nginxConf = Paths::shared().baseDir + QStringLiteral("/config/nginx/nginx.conf");
    if (AppServerWebConfig::migrateNginxConf(nginxConf, Paths::resourcesDir()))
        qCInfo(lcShell).noquote() << QStringLiteral("Migrated ") + nginxConf + QStringLiteral(" for app-server sites");
}

void AppDelegate::finishLaunchAfterHelper() {
    // A quit during the helper step (SIGTERM while its prompt or a dialog was up): nothing more is started.
    if (terminating_) return;
    runLaunchStage(LaunchStage::afterHelper);
    // Copying the tools probes their versions and may ask the login shell for its PATH: off the main thread, so
    // that the tray and the API answer meanwhile. The services start once the tools they run are in place.
    if (toolStep_.joinable()) return;  // the launch has its tool step already
    QPointer<AppDelegate> self(this);
    toolStep_ = std::thread([self, &bootstrap = collaborators_.bootstrap] {
        bootstrap.linkBundledBinaries();
        platform::dispatch::mainAsync([self] {
            if (self) self->finishLaunchAfterTools();
        });
    });
}

void AppDelegate::finishLaunchAfterTools() {
    if (terminating_) return;
    runLaunchStage(LaunchStage::afterTools);
    QTimer::singleShot(0, this, [this] { runLaunchStage(LaunchStage::running); });
    AnalyticsClient::shared().flush();
}

bool AppDelegate::wantsSitesWindow() const {
    // Without a tray the window is the only way in.
    return openSitesAtStart_ || collaborators_.state.showDockIcon() || !statusBarItem_ ||
           !QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::showWhatsNewOrSites() {
    WhatsNewWindowManager& whatsNew = collaborators_.whatsNew;
    if (!whatsNew.pendingStep()) {
        if (wantsSitesWindow())
            showSitesWindow(false, false);
        else
            updateActivationPolicy();
        return;
    }
    QPointer<AppDelegate> self(this);
    whatsNew.onDismiss = [self] {
        if (self && self->wantsSitesWindow()) self->showSitesWindow(false, false);
    };
    whatsNew.showIfNeeded();
}

void AppDelegate::handleReopen() {
    // Until the launch has finished a start from the desktop changes nothing.
    if (!updaterController_) return;
    WhatsNewWindowManager& whatsNew = collaborators_.whatsNew;
    if (whatsNew.window() && whatsNew.window()->isVisible()) return whatsNew.raiseWindow();
    // A page that is due and not yet shown keeps the Applications window back.
    if ((whatsNew.didShowThisLaunch() || !whatsNew.pendingStep()) && !hasOtherVisibleWindow(nullptr))
        showSitesWindow(true, false);
}

void AppDelegate::setActivationPolicy(ActivationPolicy policy) {
    if (policy == activationPolicy_) return;
    activationPolicy_ = policy;
    qCInfo(lcShell).noquote() << (policy == ActivationPolicy::regular
                                      ? QStringLiteral("[window] Activation policy: regular")
                                      : QStringLiteral("[window] Activation policy: accessory"));
}

void AppDelegate::updateActivationPolicy() {
    setActivationPolicy(collaborators_.state.showDockIcon() || hasOtherVisibleWindow(nullptr)
                            ? ActivationPolicy::regular
                            : ActivationPolicy::accessory);
}

void AppDelegate::shutDown() {
    if (terminating_) return;
    terminating_ = true;
    step(QStringLiteral("quitting"));
    // The stops below take a moment: the tray says what is going on meanwhile, and offers nothing more.
    if (statusBarItem_) statusBarItem_->setToolTip(QStringLiteral("Plix is quitting…"));
    if (trayMenu_) trayMenu_->showQuitting();
    // The Studio's links close first, on purpose: once the companion is stopped below, a link that found it gone
    // would connect again and drop what it sent meanwhile.
    DevtoolsClient::closeAll();
    collaborators_.stopPreviewCaptures();
    if (webWindowsProcess_) webWindowsProcess_->stop();
    for (Service* service : collaborators_.services.services()) service->stop();
    WorkspaceEngine::shared().shutDown();
    collaborators_.internalApi.stop();
    collaborators_.stopAppServers(false);
    QTimer::singleShot(1000, this, [this] {
        // Apps that did not end on SIGTERM within the second.
        collaborators_.stopAppServers(true);
        if (webWindowsProcess_) webWindowsProcess_->kill();
        for (pid_t group : ownChildProcessGroups()) {
            qCInfo(lcShell).noquote() << QStringLiteral("Ending process group %1 at quit").arg(group);
            ::killpg(group, SIGTERM);
        }
        quitDone_ = true;
        terminate();
    });
}

// ---- tray ----

void AppDelegate::setUpStatusItem() {
    if (statusBarItem_) return;
    statusBarItem_ = new QSystemTrayIcon(this);
    statusBarItem_->setToolTip(QStringLiteral("Plix"));
    trayMenu_ = std::make_unique<TrayMenu>(
        defaults_, collaborators_.services, collaborators_.state,
        TrayMenu::Actions{.showApplications = [this] { showSitesWindow(true, false); },
                          .newApplication = [this] { showSiteWizard(std::nullopt, std::nullopt); },
                          .showInsights = [this] { showDumpsWindow(true); },
                          .showMail = [this] { showMails(); },
                          .showLogs = [this] { showLogViewer(); },
                          .showSettings = [this] { showSettings(); },
                          .checkForUpdates = [this] { checkForUpdates(); },
                          .quit = [this] { shutDown(); },
                          .showSettingsPane = [this](const QString& pane) { showSettingsPane(pane); },
                          .refreshIcon = [this] { refreshTrayIcon(); }},
        [this] { return optionKeyHeld(); }, &StudioQuestions::shared());
    connect(statusBarItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showServicesPopup();
    });
    connect(&collaborators_.services, &ServicesManager::servicesChanged, this, &AppDelegate::buildMenu);
    // Before any start, on both launch paths: each database server's sites move to logins of their own as it runs.
    SiteDatabaseLogins::shared().watch(collaborators_.services);
    servicesPopup_ = new ServicesPopup(collaborators_.services, collaborators_.internalApi);
    buildStatusMenu();
    statusBarItem_->show();
}

void AppDelegate::showServicesPopup() {
    if (!servicesPopup_) return;
    // Beside the tray icon when the tray host tells where it is, else beside the pointer (the click on the icon).
    QRect anchor(QCursor::pos(), QSize(1, 1));
    if (statusBarItem_ && !statusBarItem_->geometry().isEmpty()) anchor = statusBarItem_->geometry();
    servicesPopup_->popUp(anchor);
    qCInfo(lcShell).noquote() << QStringLiteral("[window] ServicesPopup shown: ") +
                                     servicesPopup_->serviceLines().join(QStringLiteral(", "));
}

void AppDelegate::buildMenu() { QTimer::singleShot(0, this, &AppDelegate::buildStatusMenu); }

void AppDelegate::buildStatusMenu() {
    if (!trayMenu_) return;
    trayMenu_->build(phpUpdateAvailable_);
    if (statusBarItem_) statusBarItem_->setContextMenu(trayMenu_->menu());
}

QMenu* AppDelegate::menu() const { return trayMenu_ ? trayMenu_->menu() : nullptr; }

bool AppDelegate::onboardingRunning() const { return plix::onboardingRunning(defaults_); }

void AppDelegate::applyOptionKey(bool held) {
    if (trayMenu_) trayMenu_->applyOptionKey(held);
}

void AppDelegate::refreshTrayIcon() {
    if (!statusBarItem_) return;
    const QString active = activeVersionSetting(defaults_);
    statusBarItem_->setIcon(trayIcon(active == QStringLiteral("none") ? QString() : active, phpUpdateAvailable_));
}

void AppDelegate::markActiveVersion(const QString& version) {
    if (trayMenu_) trayMenu_->markActiveVersion(version);
}

// ---- notifications and hand-overs ----

void AppDelegate::handleNotification(const QString& name, const QVariantMap& userInfo, const QVariant& object) {
    if (name == QStringLiteral("ShowDumps")) return showDumpsWindow(false);
    if (name == QStringLiteral("openDumps")) return showDumpsWindow(true);
    if (name == QStringLiteral("openMails")) return showMails();
    if (name == QStringLiteral("openSettings")) return showSettings();
    if (name == QStringLiteral("openApplications")) return showSitesWindow(false, false);
    if (name == QStringLiteral("openLogs")) {
        const QVariant path = userInfo.value(QStringLiteral("path"));
        return showLogViewer(path.typeId() == QMetaType::QString ? std::optional(path.toString()) : std::nullopt);
    }
    if (name == QStringLiteral("openIntegrations")) return showSettingsPane(QStringLiteral("integrations"));
    if (name == IDEHelper::noEditorNotification) return showNoEditorNotice();
    if (name == QStringLiteral("ShowSettingsPanel")) {
        const QVariant pane = userInfo.value(QStringLiteral("panel"));
        if (pane.typeId() == QMetaType::QString) showSettingsPane(pane.toString());
        return;
    }
    if (name == QStringLiteral("NewPHPVersionInstalled") || name == QStringLiteral("PHPVersionDeleted") ||
        name == QStringLiteral("OnboardingCompleted"))
        return buildMenu();
    if (name == QStringLiteral("SwitchPHPVersionCommandDidChangeVersion")) {
        const QVariant version = userInfo.value(QStringLiteral("version"));
        if (version.typeId() != QMetaType::QString) return;
        qCInfo(lcShell).noquote() << QStringLiteral("Version changed to ") + version.toString();
        return markActiveVersion(version.toString());
    }
    if (name == QStringLiteral("PHPVersionUpdateAvailable")) {
        const QVariant available = userInfo.value(QStringLiteral("updateAvailable"));
        if (available.typeId() != QMetaType::Bool || available.toBool() == phpUpdateAvailable_) return;
        const bool value = available.toBool();
        QTimer::singleShot(0, this, [this, value] { phpUpdateAvailable_ = value; });
        return buildMenu();
    }
    if (name == QStringLiteral("MailNotificationClicked")) {
        const QVariantMap info = object.toMap();
        const QVariant id = info.value(QStringLiteral("mailId")), mailbox = info.value(QStringLiteral("mailbox"));
        if (id.typeId() != QMetaType::QString || mailbox.typeId() != QMetaType::QString) return;
        showMails();
        if (selectMailInWindow) selectMailInWindow(mailbox.toString(), id.toString());
        return;
    }
}

bool AppDelegate::mailWindowShown() const {
    if (webWindowsProcess_) return webWindowsProcess_->isShown(webWindows::mail);
    return mailWindow_ && mailWindow_->isVisible();
}

void AppDelegate::handleHandOver(const QString& argument) {
    if (isPlixUrl(argument)) handleURL(argument, *this);
}

void AppDelegate::openUrls(const QStringList& urls) {
    for (const QString& url : urls) handleURL(url, *this);
}

void AppDelegate::handleOAuthCallback(const QUrl& url) {
    // The browser sign-ins: the pending authorisation of the URL's state completes (an unknown state is refused).
    platform::oauth::OAuthClient::handleCallback(url);
    DefaultNotificationCenter::shared().post(QStringLiteral("OAuthCallbackReceived"), {{QStringLiteral("url"), url}});
}

bool AppDelegate::confirmCreateSite(const QString& starterKit, const std::optional<QString>& name) {
    QString text = QStringLiteral("A link asks Plix to create a new application from the starter kit \"") + starterKit +
                   QStringLiteral("\"");
    if (name) text += QStringLiteral(" named \"") + *name + QStringLiteral("\"");
    text += QStringLiteral(". The starter kit's set-up commands will run in your projects folder. Continue?");
    qCInfo(lcShell).noquote() << text;
    return confirm(text);
}

// ---- windows ----

ShellWindow* AppDelegate::makeWindow(const WindowSpec& spec, const ShellWindow::ContentFactory& content) {
    auto* window = new ShellWindow(spec, defaults_, content);
    // Once hidden, on the next turn: its content has let go of what it showed by then. And again once the pool's
    // threads that did its last work have ended, which frees what they held.
    connect(window, &ShellWindow::willClose, this, [this](ShellWindow* closing) {
        QTimer::singleShot(0, closing, [closing] { closing->releaseSurface(); });
        QTimer::singleShot(0, this, [] { giveBackCachesAndFreedMemory(); });
        QTimer::singleShot(poolThreadExpiry + std::chrono::seconds(1), this, [] { giveBackFreedMemory(); });
    });
    // A window deleted once closed gives back what its widgets held as soon as they are gone.
    connect(window, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [] { giveBackFreedMemory(); }); });
    return window;
}

void AppDelegate::showSitesWindow(bool track, bool recentre) {
    if (track) AnalyticsClient::shared().capture(QStringLiteral("open_sites_window"));
    setActivationPolicy(ActivationPolicy::regular);
    if (!sitesWindow_) {
        sitesWindow_ = makeWindow(windowSpecs::applications(), contents.applications);
        // Closed, it goes with its dashboard and its pages: what they show lives in the sites' and the wizard's
        // models, so the next request makes the same window again at its saved frame.
        connect(sitesWindow_, &ShellWindow::willClose, this, [this](ShellWindow* closing) {
            if (sitesWindow_ != closing) return;
            sitesWindow_ = nullptr;
            closing->deleteLater();
        });
        if (!sitesWindow_->restoreFrame() || recentre) sitesWindow_->centre();
    } else if (recentre) {
        sitesWindow_->centre();
    }
    sitesWindow_->bringForward();
}

void AppDelegate::showDumpsWindow(bool activate) {
    if (activate) AnalyticsClient::shared().capture(QStringLiteral("open_dumps_window"));
    if (webWindowsProcess_) return webWindowsProcess_->open(webWindows::insights, activate);
    if (!dumpWindow_) {
        dumpWindow_ = makeWindow(windowSpecs::dumps(), contents.dumps);
        dumpWindow_->restoreFrame();
    }
    dumpWindow_->present(activate);
}

void AppDelegate::showMails() {
    AnalyticsClient::shared().capture(QStringLiteral("open_mails_window"));
    if (webWindowsProcess_) return webWindowsProcess_->open(webWindows::mail, true);
    if (!mailWindow_) {
        mailWindow_ = makeWindow(windowSpecs::mails(), contents.mails);
        mailWindow_->centre();
    }
    mailWindow_->bringForward();
}

void AppDelegate::showLogViewer(const std::optional<QString>& path) {
    AnalyticsClient::shared().capture(QStringLiteral("open_logs_window"));
    LogViewerViewModel& model = LogViewerViewModel::shared();
    if (path) model.setSelectedSite(*path);
    const bool reopened = logWindow_ || model.selectedLogFile();
    if (!logWindow_) {
        logWindow_ = makeWindow(windowSpecs::logs(), contents.logs);
        // Closed, it goes: a later showLogs makes it again.
        connect(logWindow_, &ShellWindow::willClose, this, [this](ShellWindow* closing) {
            if (logWindow_ == closing) clearLogWindow();
        });
        logWindow_->centre();
    }
    if (reopened) {
        // What changed while the window was away shows at once; a closed window stopped the watching.
        model.reloadEntries(false, false);
        model.startPolling();
    }
    logWindow_->bringForward();
}

void AppDelegate::searchLogs() {
    if (!logWindow_) return;
    auto* field = logWindow_->findChild<QLineEdit*>(QStringLiteral("Search"));
    if (!field) return;
    logWindow_->bringForward();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void AppDelegate::clearLogWindow() {
    if (!logWindow_) return;
    logWindow_->deleteLater();
    logWindow_ = nullptr;
}

void AppDelegate::showOnboarding() {
    defaults_.set(QStringLiteral("onboarding_completed"), false);
    if (!window_) {
        window_ = makeWindow(windowSpecs::onboarding(), contents.onboarding);
        // One fixed size, no minimise or maximise, and the window manager's close is ignored: onboarding ends by
        // finishing it or by Quit in the tray.
        window_->setFixedSize(windowSpecs::onboarding().contentSize);
        // A minimised onboarding would have no way back but the tray: the window manager is asked to offer moving
        // alone, before the window is first mapped, when the hints are read (a minimise it offers anyway is undone
        // by the window itself).
        window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        window_->centre();
        window_->winId();
        platform::ui::offerOnlyMoving(window_);
    }
    window_->bringForward();
}

void AppDelegate::showSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name) {
    showSitesWindow(false, false);
    pendingStarterKit = starterKit;
    pendingSiteName = name;
    QTimer::singleShot(0, this, [starterKit, name] {
        QVariantMap info;
        if (starterKit) info.insert(QStringLiteral("starterKit"), *starterKit);
        if (name) info.insert(QStringLiteral("name"), *name);
        DefaultNotificationCenter::shared().post(QStringLiteral("OpenSiteWizard"), info);
    });
}

bool AppDelegate::hasOtherVisibleWindow(QWidget* excluded) const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window == excluded || window == servicesPopup_) continue;
        if (window->objectName() == QStringLiteral("SitePreviewCapture")) continue;
        if (qobject_cast<ShellWindow*>(window)) return true;
        if (window->windowType() == Qt::Window && (!window->objectName().isEmpty() || !window->windowTitle().isEmpty()))
            return true;
    }
    return false;
}

// ---- settings ----

void AppDelegate::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = makeWindow(windowSpecs::settings(), contents.settings);
        settingsWindow_->centre();
    }
    settingsWindow_->bringForward();
}

void AppDelegate::showSettingsPane(const QString& pane) {
    const auto location = settingsLocationFor(pane);
    if (!location) {
        showSitesWindow(true, false);
        return;
    }
    // A request that arrives only as a pane name is routed and recorded here; one the history is applying has
    // set the routers already and is only shown.
    // A pane the window does not have is not recorded; the window opens where it was.
    if (!settingsHistory().isApplyingNavigation() && isSettingsPane(location->pane)) {
        GeneralSettingsRouter::shared().setDestination(location->general);
        if (location->pane == QStringLiteral("runtimes"))
            RuntimeSettingsRouter::shared().setDestination(location->runtime);
        if (location->pane == featurePagesPane) FeatureSettingsRouter::shared().setDestination(location->feature);
        settingsHistory().navigate(*location);
    }
    currentSettingsPane_ = location->pane;
    currentSettingsLocation_ = location;
    const bool wasVisible = settingsWindow_ && settingsWindow_->isVisible();
    if (!settingsWindow_) settingsWindow_ = makeWindow(windowSpecs::settings(), contents.settings);
    if (isSettingsPane(location->pane)) settingsWindow_->setProperty("pane", location->pane);
    settingsWindow_->show();
    if (!wasVisible) settingsWindow_->centre();
    settingsWindow_->bringForward();
}

// ---- updates ----

void AppDelegate::setUpUpdater() {
    if (updaterController_) return;
    const QString downloads = Paths::ensuredFolder(QStringLiteral("Updates"), Paths::shared().baseDir);
    updaterController_ =
        new SoftwareUpdater(defaults_, QStringLiteral(PLIX_VERSION), QStringLiteral(PLIX_BUILD), downloads, this);
    connect(updaterController_, &SoftwareUpdater::checkFinished, this, &AppDelegate::showUpdateResult);
}

void AppDelegate::checkForUpdates() {
    if (updaterController_) {
        // The answer of a check the user asked for is shown, whatever it is.
        showNextUpdateResult_ = true;
        updaterController_->checkForUpdates();
    }
    PhpVersionManager::shared().checkForUpdates();
}

void AppDelegate::showUpdateResult(const UpdateCheckResult& result) {
    emit updateCheckFinished(result);
    // A check the user did not ask for speaks only of an update.
    if (!showNextUpdateResult_ && result.outcome != UpdateOutcome::updateReady) return;
    showNextUpdateResult_ = false;
    const UpdateCheckMessage message = updateCheckMessage(result, QStringLiteral(PLIX_VERSION));
    qCInfo(lcShell).noquote() << QStringLiteral("[window] UpdateCheckResult shown: ") + message.title;
    delete updateResult_;
    updateResult_ = new QMessageBox(message.warning ? QMessageBox::Warning : QMessageBox::Information, message.title,
                                    message.title, QMessageBox::Ok);
    updateResult_->setObjectName(QStringLiteral("UpdateCheckResult"));
    updateResult_->setInformativeText(message.text);
    updateResult_->setAttribute(Qt::WA_DeleteOnClose);
    updateResult_->show();
    updateResult_->raise();
    updateResult_->activateWindow();
}

void AppDelegate::showNoEditorNotice() {
    qCInfo(lcShell).noquote() << QStringLiteral("[window] NoEditorNotice shown");
    // One notice however often the button is pressed.
    if (!noEditorNotice_) {
        noEditorNotice_ = new QMessageBox(QMessageBox::Information, QStringLiteral("No editor is installed"),
                                          QStringLiteral("No editor is installed"), QMessageBox::Close);
        noEditorNotice_->setObjectName(QStringLiteral("NoEditorNotice"));
        noEditorNotice_->setInformativeText(
            QStringLiteral("Plix opens files and folders in the editor chosen in Settings → General, and found none "
                           "on this desktop. Install one, or choose the editor there."));
        QPushButton* settings = noEditorNotice_->addButton(QStringLiteral("Open Settings"), QMessageBox::AcceptRole);
        noEditorNotice_->setDefaultButton(settings);
        connect(settings, &QPushButton::clicked, this, [this] { showSettingsPane(QStringLiteral("general")); });
        noEditorNotice_->setAttribute(Qt::WA_DeleteOnClose);
    }
    noEditorNotice_->show();
    noEditorNotice_->raise();
    noEditorNotice_->activateWindow();
}

}  // namespace plix
