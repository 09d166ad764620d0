#include "app/Application.h"

#include <QApplication>
#include <QByteArrayView>
#include <QMessageBox>
#include <QPushButton>

#include "app/dumps/views/DumpServerLogView.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/dumps/views/DumpSettingsScreen.h"
#include "app/dumps/views/DumpViewController.h"
#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/helperclient/HelperInstallation.h"
#include "app/insights/InsightsPipeline.h"
#include "app/mail/PersistenceController.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/DevtoolsClient.h"
#include "app/studio/host/HostSessionFocus.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/workspaces/WorkspaceEngine.h"
#include "app/foundation/AppState.h"
#include "app/foundation/Bootstrap.h"
#include "app/helperclient/HelperSetup.h"
#include "app/scripting/ScriptingCommands.h"
#include "app/scripting/CatalogueCommands.h"
#include "app/scripting/PhpCommands.h"
#include "app/scripting/ServiceCommands.h"
#include "app/scripting/SiteCommands.h"
#include "app/scripting/WindowCommands.h"
#include "app/services/OwnPorts.h"
#include "app/services/ServiceStatusCommands.h"
#include "app/ApplicationSetUp.h"
#include "app/SingleInstance.h"
#include "app/WebWindows.h"
#include "app/Logging.h"
#include "app/logs/views/LogViewerView.h"
#include "app/mail/views/window/MailViewController.h"
#include "app/onboarding/flow/OnboardingView.h"
#include "app/onboarding/SuccessView.h"
#include "app/shell/SoftwareUpdater.h"
#include "app/php/views/RuntimeSettingsScreen.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/settings/ServicesScreen.h"
#include "app/services/views/site/SiteServicesInspectorSection.h"
#include "app/settings/SettingsWindow.h"
#include "app/integrations/settings/IntegrationSettingsContent.h"
#include "app/integrations/settings/RavlinSettingsScreen.h"
#include "app/settings/pages/AboutScreen.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/DebugSettingsScreen.h"
#include "app/settings/pages/FeatureSettingsScreen.h"
#include "app/settings/pages/GeneralSettingsScreen.h"
#include "app/settings/pages/MailSettingsScreen.h"
#include "app/settings/pages/ShortcutScreen.h"
#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"
#include "app/shell/AppDelegate.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/shell/ServiceAlertBox.h"
#include "app/shell/ShellShortcuts.h"
#include "app/shell/WebWindowsProcess.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "app/newsite/views/ComposerMenus.h"
#include "app/newsite/views/SiteWizardView.h"
#include "app/sites/views/WizardCardHost.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/services/ServicesManager.h"
#include "app/sites/SiteModelLinks.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/views/SitesViewController.h"
#include "app/sites/inspector/SitesInspectorView.h"
#include "app/sites/views/SitesView.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/views/AppServerPreviewSessions.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/ai/dictation/DictationService.h"
#include "app/studio/ai/views/AISettingsScreen.h"
#include "app/studio/ai/views/DictationControls.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/RunningWorkSummary.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/OpenWhenReachable.h"
#include "app/base/LateBound.h"
#include "app/base/Paths.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/workspaces/RegistryWorkspaceSource.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/ChildGroupKeeper.h"

#include <QPointer>

#include <optional>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

void presentAlert(const QString& title, const QString& message, int style) {
    // Without a display nobody could dismiss a box: the alert goes to the terminal.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        qCInfo(lcApp).noquote() << title + QStringLiteral(": ") + message;
        return;
    }
    // Shown without a loop of its own: the launch goes on behind it (the tray appears, the services start) and a
    // quit signal is handled as ever.
    auto* box = new QMessageBox(style == int(plix::AlertStyle::critical)  ? QMessageBox::Critical
                                : style == int(plix::AlertStyle::warning) ? QMessageBox::Warning
                                                                          : QMessageBox::Information,
                                title, message, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// After a cancelled helper prompt or a failed installation: ask again, or go on without the helper (the web stack
// then shows as stopped).
bool askHelperRetry(const QString& message) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        qCInfo(lcApp).noquote() << QStringLiteral("Error: ") + message;
        return false;
    }
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Error"),
        message + QStringLiteral("\n\nWithout the helper, the web server and the DNS resolver cannot run."));
    QPushButton* again = box.addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Continue Without Helper"), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    box.exec();
    return box.clickedButton() == again;
}

// The Studio switch's clients: the sidecar clients follow the switch (a stopped sidecar resets every Studio session's
// sidecar state), the tool updater keeps the sidecar tools up to date while it is on, and off closes the Studio's
// browser sockets.
class StudioSwitchClients final : public plix::StudioClientSteps {
public:
    StudioSwitchClients(plix::updates::BundledToolUpdater& toolUpdater,
                        plix::RequiredFunction<void()> closeStudioSockets)
        : toolUpdater_(toolUpdater), closeStudioSockets_(std::move(closeStudioSockets)) {}
    void reconnectClients() override { plix::DevtoolsClient::resumeAllWanting(); }
    void startToolUpdater() override { toolUpdater_.start(); }
    void stopToolUpdater() override { toolUpdater_.stop(); }
    void closeClients() override { plix::DevtoolsClient::closeAll(); }
    void closeStudioSockets() override { closeStudioSockets_(); }

private:
    plix::updates::BundledToolUpdater& toolUpdater_;
    const plix::RequiredFunction<void()> closeStudioSockets_;
};

// The settings window: every pane is made by the room that owns it; the window keeps the sidebar's order.
QWidget* makeSettingsWindowContent(plix::ShellWindow& window, plix::AppDelegate& delegate,
                                   plix::ServicesManager& services, const plix::AIPaneParts& studioParts,
                                   const plix::Bootstrap& bootstrap, plix::WhatsNewWindowManager& whatsNew,
                                   plix::InternalAPIServer& internalApi, const plix::DictationServices& dictation) {
    // The General pane's switch is the updater's automatic-check flag; the updater exists once the launch began.
    const plix::AutomaticUpdateFlag automaticUpdates{
        [&delegate] { return delegate.updater() ? delegate.updater()->automaticallyChecksForUpdates() : true; },
        [&delegate](bool on) {
            if (delegate.updater()) delegate.updater()->setAutomaticallyChecksForUpdates(on);
        }};
    const plix::SettingsPaneMakers makers{
        .general =
            [automaticUpdates] {
                return plix::makeGeneralSettingsPane(automaticUpdates,
                                                     [] { return new plix::IntegrationSettingsContent(); });
            },
        .runtimes = [&services] { return plix::makeRuntimesSettingsPane(services); },
        .ai = [studioParts] { return plix::makeAISettingsPane(studioParts); },
        .ravlin = plix::makeRavlinSettingsPane,
        .mails = plix::makeMailSettingsPane,
        .dumps = [&delegate] { return plix::makeInsightsSettingsPane(delegate); },
        .debug = plix::makeDebugSettingsPane,
        .services = plix::makeServicesSettingsPane,
        .features = [&delegate] { return plix::makeFeatureSettingsPane(delegate); },
        .shortcuts = [] { return plix::makeShortcutsSettingsPane(platform::shortcuts::GlobalShortcuts::shared()); },
        .advanced = [&internalApi, &bootstrap] { return plix::makeAdvancedSettingsPane(internalApi, bootstrap); },
        .about = [&whatsNew] { return plix::makeAboutSettingsPane(whatsNew); },
    };
    return new plix::SettingsWindowContent(&window, makers, [&dictation] { return dictation.isAvailable(); });
}

// The internal API server, given the Insights pipeline it hands every decoded batch to and the one Studio host it
// reaches, as the log viewer's prompts do; what reached it before it was made reaches it from here on.
struct InternalApiSide {
    InternalApiSide(plix::InsightsPipeline& pipeline, plix::DevtoolsOrchestrator& studio,
                    plix::LateBinding<plix::InternalAPIServer> binding)
        : studioHost(std::make_shared<plix::DevtoolsStudioHost>(studio)), server(pipeline, studioHost) {
        std::move(binding).bind(server);
    }
    // The Insights window's link to the server and the store, made when first asked: the store opens then.
    plix::InsightsServerLink& insightsLink() {
        if (!link) link.emplace(server, plix::PersistenceController::shared());
        return *link;
    }

    const std::shared_ptr<plix::DevtoolsStudioHost> studioHost;
    plix::InternalAPIServer server;
    std::optional<plix::ServerInsightsLink> link;
};

// SIGTERM and SIGINT run the quit sequence, so that the services stop with the application.
int quitSignalPipe[2] = {-1, -1};
void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(quitSignalPipe[1], &byte, 1);
}

// What the Studio host reaches of the objects made after it: the tool updaters, and for its pages' desktop requests
// the shell's delegate and the API server while they live (none can come before: no page attaches before the server
// listens).
struct StudioHostReaches {
    plix::LateBound<plix::updates::BundledToolUpdater> tools;
    plix::LateBound<plix::updates::WidgetUpdater> widget;
    plix::LateBound<plix::AppDelegate> delegate;
    plix::LateBound<plix::InternalAPIServer> api;
};

// The Studio host and its sessions (a library above the host), with what their pages ask of the desktop. Its queue
// and watches run on threads of their own while it lives.
std::shared_ptr<plix::DevtoolsOrchestrator> makeStudioHost(const plix::DictationServices& dictation,
                                                           const std::shared_ptr<plix::InsightsPipeline>& insights,
                                                           const StudioHostReaches& later) {
    return plix::DevtoolsOrchestrator::createForApplication({
        .makeSession = plix::makeDevtoolsSession,
        .insights = insights->store,
        .pendingToolUpdateMessage = [tools = later.tools] { return tools->pendingDevtoolsUpdateMessage(); },
        .openStudioPage = [](const QString& address) { plix::openWhenReachable(address); },
        .newerWidgetVersion = [widget = later.widget](const QString& running) -> std::optional<QString> {
            std::optional<QString> installed = widget->currentWidgetVersion();
            if (installed && plix::updates::isVersionNewer(*installed, running)) return installed;
            return std::nullopt;
        },
        .dictation = dictation,
        .showSettings =
            [delegate = later.delegate](const QString& pane) {
                if (plix::AppDelegate* shell = delegate.get()) shell->showSettingsPane(pane);
            },
        .showDumpsWindow =
            [delegate = later.delegate] {
                if (plix::AppDelegate* shell = delegate.get()) shell->showDumpsWindow(true);
            },
        .showMailWindow =
            [delegate = later.delegate] {
                if (plix::AppDelegate* shell = delegate.get()) shell->showMails();
            },
        .preserveLogs =
            [api = later.api] {
                if (plix::InternalAPIServer* server = api.get()) server->preserveLogs();
            },
        // A finished agent run may have changed the site: its preview snapshot is taken again.
        .invalidatePreview =
            [](const QString& site) { plix::SitePreviewSnapshotService::shared().invalidatePreviews(site); },
        .applyToolUpdates = [tools = later.tools] { tools->applyPendingUpdatesSoon(); },
    });
}

// The Studio widget's updater, which reaches the tool updater made after it.
plix::updates::WidgetUpdater::Options widgetUpdaterOptions(
    plix::DevtoolsOrchestrator& studio, const plix::LateBound<plix::updates::BundledToolUpdater>& tools) {
    return {
        .base = plix::Paths::shared().baseDir,
        .resources = plix::Paths::resourcesDir(),
        .fetchRemoteResource = [tools](const QString& name,
                                       qint64 internal) { return tools->fetchRemoteResource(name, internal); },
        // The message goes out on the host's queue.
        .broadcastBundleVersion = [&studio](const QString& version) { studio.broadcastBundleVersion(version); },
    };
}

// The services, whose list the launch sets up after the migrations; they restart for the rooms below them (the
// application state, the PHP settings, the dump capture), and a restart asked before that finds none running. The
// mail companion hands every mail to the internal API server, made after them: it runs only while that listens. Then
// the services screens' model, made when the launch first lists the services; its checks and questions are message
// boxes.
plix::ServicesManager& makeServices(plix::DevtoolsOrchestrator& studio,
                                    const plix::LateBound<plix::InternalAPIServer>& api) {
    plix::ServicesManager& services = plix::ServicesManager::makeShared({
        .isolatedSitePhpVersions = plix::isolatedSitePhpVersions,
        .apiServerProblem =
            [api] {
                const plix::InternalAPIServer* server = api.get();
                return server ? server->notListeningReason() : QStringLiteral("the internal API server is not running");
            },
        .closeAllStudioSessions = [&studio] { studio.closeAllSessions(); },
        // The sites whose mail Plix pointed at itself follow its mail port once its mail server holds it: a port
        // named before that could be another account's by the time the server binds it.
        .mailServerListens = [] { plix::keepWrittenMailSettingsInStep(); },
    });
    plix::ServiceViewModel::makeShared({.presentAlert = plix::presentServiceAlert});
    return services;
}

// The services, the services screens' model, the application state and the desktop's notifications, with what
// each reaches above its room, and the Studio switch's clients, which the AI pane shows. The state and the services
// are the process's own (their shared() answers them); the parts they were given stay as long.
struct ApplicationState {
    ApplicationState(plix::DevtoolsOrchestrator& studio, plix::updates::BundledToolUpdater& toolUpdater,
                     const plix::LateBound<plix::InternalAPIServer>& api)
        : services(makeServices(studio, api)),
          // The Studio switch's clients close the internal API server's Studio sockets, the server being made after
          // the state it reads.
          parts(*new Parts{.studioClients = StudioSwitchClients(toolUpdater,
                                                                [api] {
                                                                    if (plix::InternalAPIServer* server = api.get())
                                                                        server->closeStudioSessions();
                                                                }),
                           .sessionFocus = plix::HostSessionFocus(studio)}),
          // The application state, with what it reaches above its room, and its background probe of the default
          // Node version. The Studio switch's sidecar moves between the services and the workspace engine.
          state(plix::AppState::makeShared(
              platform::UserDefaults::standard(),
              {services, parts.nodeVersionProbe, parts.workspaceSource, {parts.sidecarSteps, parts.studioClients}})) {
        state.startDefaultNodeVersionProbe();
        // The desktop's notifications: a click on "Agent finished" asks the Studio host for the session.
        plix::PlixNotificationCenter::makeShared(&parts.sessionFocus);
    }

    // What the state and the notification centre reach, kept for the process as they are.
    struct Parts {
        plix::ShellNodeVersionProbe nodeVersionProbe;
        plix::RegistryWorkspaceSource workspaceSource;
        plix::HandedOverSidecar sidecarSteps;
        StudioSwitchClients studioClients;
        plix::HostSessionFocus sessionFocus;
    };
    plix::ServicesManager& services;
    Parts& parts;
    plix::AppState& state;
};

// A window's content is made when the window first opens, once the delegate it may reach exists: the contents are
// the delegate's own, made before it.
plix::AppDelegate::WindowContents windowContents(const plix::LateBound<plix::AppDelegate>& shell,
                                                 plix::DevtoolsOrchestrator& studio, plix::ServicesManager& services,
                                                 plix::SitesViewModel& sitesModel, InternalApiSide& api,
                                                 const plix::Bootstrap& bootstrap,
                                                 plix::WhatsNewWindowManager& whatsNew,
                                                 const plix::AIPaneParts& studioParts,
                                                 const plix::DictationServices& dictation) {
    plix::InternalAPIServer& internalApi = api.server;
    return {
        .applications =
            [shell, &studio, &sitesModel, &dictation](plix::ShellWindow& window) {
                // The inspector's sections lead to the settings panes through the delegate.
                // The dashboard's wizard card holds the add-site wizard, whose model picker leads to the AI pane.
                return plix::makeSitesWindowContent(
                    window, *shell, sitesModel,
                    [shell, &studio](plix::SitesViewModel& model, std::function<void(bool)> show, QWidget* parent) {
                        return new plix::SitesInspectorView(model, *shell, studio, std::move(show), parent);
                    },
                    [shell, &dictation](const plix::WizardCardHost& host, QWidget* parent) {
                        return plix::makeSiteWizardCard(
                            host.wizard, host.viewModel, *shell,
                            [&dictation](plix::WizardViewModel& wizard, QWidget* parent) -> QWidget* {
                                if (!dictation.isAvailable()) return nullptr;
                                const QPointer<plix::WizardViewModel> prompt(&wizard);
                                return new plix::DictationButton(
                                    {[prompt] { return prompt ? prompt->prompt() : QString(); },
                                     [prompt](const QString& text) {
                                         if (prompt) prompt->setPrompt(text);
                                     }},
                                    [&dictation] { return dictation.make(); }, parent);
                            },
                            host.onRequestClose, host.composerMaxHeight, parent);
                    });
            },
        .dumps =
            [shell, &api](plix::ShellWindow& window) {
                return plix::makeDumpsWindowContent(window, *shell, api.insightsLink());
            },
        .mails =
            [](plix::ShellWindow& window) { return plix::makeMailWindowContent(window, plix::presentServiceAlert); },
        // The log viewer's "Fix with AI" goes to the Studio host.
        .logs = [&api](plix::ShellWindow& window) { return plix::makeLogWindowContent(window, api.studioHost.get()); },
        .onboarding = [shell, &bootstrap, &internalApi, &studioParts](plix::ShellWindow&) -> QWidget* {
            return new plix::OnboardingView(
                plix::OnboardingView::systemServices(bootstrap), internalApi,
                [shell] { shell->showSitesWindow(true, true); }, studioParts.refreshStudioModels);
        },
        .settings =
            [shell, &services, &bootstrap, &whatsNew, &internalApi, &studioParts,
             &dictation](plix::ShellWindow& window) {
                return makeSettingsWindowContent(window, *shell, services, studioParts, bootstrap, whatsNew,
                                                 internalApi, dictation);
            }};
}

// The command-line tool and the helper reach the application here.
std::unique_ptr<platform::scripting::ScriptingServer> startScripting(plix::AppDelegate& delegate,
                                                                     plix::InternalAPIServer& internalApi) {
    auto scripting = plix::startScriptingServer();
    if (scripting) {
        // The helper's reports of its supervised processes, and the service commands of the command-line tool.
        plix::registerServiceStatusCommands(*scripting);
        plix::registerServiceCommands(*scripting);
        plix::registerPhpCommands(*scripting);
        plix::registerSiteCommands(*scripting, delegate);
        plix::registerCatalogueCommands(*scripting);
        plix::registerWindowCommands(*scripting, &delegate, internalApi);
    }
    return scripting;
}

// Later starts hand their arguments and reopens to the delegate.
void listenForOtherInstances(plix::InstanceServer& instance, const std::expected<QString, QString>& socket,
                             plix::AppDelegate& delegate) {
    instance.onArgument = [&delegate](const QString& argument) { delegate.handleHandOver(argument); };
    instance.onReopen = [&delegate] { delegate.handleReopen(); };
    if (!socket) return;
    if (auto listening = instance.listen(*socket); !listening)
        qCInfo(lcApp).noquote() << QStringLiteral("Failed to listen for other instances: ") + listening.error();
}

void quitOnSignals(QApplication& application, plix::AppDelegate& delegate) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] { delegate.shutDown(); });
    std::signal(SIGTERM, onQuitSignal);
    std::signal(SIGINT, onQuitSignal);
}

// After a provider was connected or removed, the Studio's pages get the models again.
std::function<void()> refreshingStudioModels(plix::DevtoolsOrchestrator& studio) {
    return [&studio] { studio.requestModels(true); };
}
// The Studio switch names the work that turning it off would stop.
plix::StudioSwitch::RunningWork namingRunningWork(plix::DevtoolsOrchestrator& studio) {
    return [&studio](std::function<void(QStringList)> answer) { plix::runningWorkSummary(studio, std::move(answer)); };
}

}  // namespace

namespace plix {

namespace {

// The composition root, a layer for each long-lived object: a layer's object is made from the layers below it, so
// an object moved below what it needs names something not declared there and does not build, and the objects go in
// the reverse order. What an object made first reaches of one made after it goes through a handle of `later`, bound
// where that object is made; once the root exists, every handle is bound.

// What the process sets up before any object, and the handles.
struct ProcessLayer {
    ProcessLayer(QApplication& application, std::expected<QString, QString> instanceSocket)
        : application(application), instanceSocket(std::move(instanceSocket)) {
        // The services, pools and sidecars started from here on end with this process even when it is killed, so
        // that the next start finds none of them still holding their ports.
        platform::ChildGroupKeeper::enable();
        // Beside another account's running Plix, what only this one's listens on moves off the ports that account
        // holds, before the Studio host, the services and the API server read them.
        moveOffOtherAccountsPorts();
    }
    QApplication& application;
    const std::expected<QString, QString> instanceSocket;
    struct Later {
        Late<updates::WidgetUpdater> widget = lateBound<updates::WidgetUpdater>();
        Late<updates::BundledToolUpdater> tools = lateBound<updates::BundledToolUpdater>();
        Late<InternalAPIServer> api = lateBound<InternalAPIServer>();
        Late<AppDelegate> delegate = lateBound<AppDelegate>();
    } later;
};

// Dictation on the device, for the Studio widget's bridge, the wizard's prompt and the AI settings; it is asked at
// once whether this machine can dictate.
struct DictationLayer : ProcessLayer {
    using ProcessLayer::ProcessLayer;
    const DictationServices dictation{[] { return std::make_unique<OnDeviceDictationService>(); }};
};

// The Insights analysis, fed by the internal API server and read by the Studio's Insights tool.
struct InsightsLayer : DictationLayer {
    using DictationLayer::DictationLayer;
    const std::shared_ptr<InsightsPipeline> insights = InsightsPipeline::followingConfiguration();
};

struct StudioLayer : InsightsLayer {
    using InsightsLayer::InsightsLayer;
    const std::shared_ptr<DevtoolsOrchestrator> studioHost = makeStudioHost(
        dictation, insights, {later.tools.handle, later.widget.handle, later.delegate.handle, later.api.handle});
    DevtoolsOrchestrator& studio = *studioHost;
};

// The Studio widget's updater and the tool updater, which check each other.
struct WidgetUpdaterLayer : StudioLayer {
    using StudioLayer::StudioLayer;
    MadeBound<updates::WidgetUpdater> widgetUpdater{std::move(later.widget.binding),
                                                    widgetUpdaterOptions(studio, later.tools.handle)};
};

struct ToolUpdaterLayer : WidgetUpdaterLayer {
    using WidgetUpdaterLayer::WidgetUpdaterLayer;
    MadeBound<updates::BundledToolUpdater> toolUpdater{
        std::move(later.tools.binding), updates::BundledToolUpdater::applicationOptions(studio, *widgetUpdater)};
};

struct StateLayer : ToolUpdaterLayer {
    using ToolUpdaterLayer::ToolUpdaterLayer;
    const ApplicationState state{studio, *toolUpdater, later.api.handle};
};

// The start-up's steps, with what the app servers add to them and the helper step's dialogs.
struct BootstrapLayer : StateLayer {
    using StateLayer::StateLayer;
    const Bootstrap bootstrap{
        {
            .start =
                [] {
                    AppServerManager::shared().start();
                    AppServerPreviewSessions::registerShared();
                },
            .writeWebServerPieces =
                [](qint64, const QString& folder) { AppServerWebConfig::writeWebServerConfiguration(folder); },
        },
        {.alert = presentAlert, .askRetry = askHelperRetry},
        // The sidecar tools: seeded with the other tools, kept up to date while the switch is on.
        [&tools = *toolUpdater] { tools.prepareAllAtLaunch(); }};
};

struct WhatsNewLayer : BootstrapLayer {
    using BootstrapLayer::BootstrapLayer;
    WhatsNewWindowManager whatsNew{whatsNewPages({refreshingStudioModels(studio), namingRunningWork(studio)})};
};

// The sites model, which the Applications window shows.
struct SitesLayer : WhatsNewLayer {
    using WhatsNewLayer::WhatsNewLayer;
    static SitesViewModel::Environment environment(DevtoolsOrchestrator& studio) {
        SitesViewModel::Environment sites = SitesViewModel::Environment::application(studio);
        sites.siteFilesArrived = [](const QString& name) {
            SitePreviewSnapshotService::shared().invalidatePreviews(name);
        };
        return sites;
    }
    SitesViewModel sitesModel{environment(studio)};
};

struct ApiLayer : SitesLayer {
    using SitesLayer::SitesLayer;
    InternalApiSide api{*insights, studio, std::move(later.api.binding)};
};

// What the AI pane is given, which the window contents keep.
struct StudioPartsLayer : ApiLayer {
    using ApiLayer::ApiLayer;
    const AIPaneParts studioParts{refreshingStudioModels(studio), namingRunningWork(studio),
                                  [&dictation = dictation] { return dictation.isAvailable(); },
                                  state.parts.studioClients};
};

struct ShellLayer : StudioPartsLayer {
    using StudioPartsLayer::StudioPartsLayer;
    MadeBound<AppDelegate> shell{
        std::move(later.delegate.binding), platform::UserDefaults::standard(), application.arguments().mid(1),
        windowContents(later.delegate.handle, studio, state.services, sitesModel, api, bootstrap, whatsNew, studioParts,
                       dictation),
        AppDelegate::Collaborators{
            .state = state.state,
            .services = state.services,
            .internalApi = api.server,
            .studio = studio,
            .toolUpdater = *toolUpdater,
            .widgetUpdater = *widgetUpdater,
            .bootstrap = bootstrap,
            .whatsNew = whatsNew,
            .stopAppServers =
                [](bool force) {
                    AppServerManager& manager = AppServerManager::shared();
                    manager.queue().syncFor([&] { manager.stopAll(force); }, std::chrono::hours(1));
                },
            .stopPreviewCaptures = [] { SitePreviewSnapshotService::shared().stopCapturing(); }}};
};

// The Mail and Insights windows draw with the web engine: in a process of their own, which ends a while after they
// closed, so that the engine's memory does not stay with the application.
struct WebWindowsLayer : ShellLayer {
    WebWindowsLayer(QApplication& application, std::expected<QString, QString> instanceSocket)
        : ShellLayer(application, std::move(instanceSocket)) {
        connectWebWindowsProcess(webWindowsProcess, *shell, api.server,
                                 [this]() -> InsightsServerLink& { return api.insightsLink(); });
    }
    WebWindowsProcess webWindowsProcess;
};

// Later starts hand their arguments and reopens to the delegate; SIGTERM and SIGINT quit.
struct InstanceLayer : WebWindowsLayer {
    InstanceLayer(QApplication& application, std::expected<QString, QString> instanceSocket)
        : WebWindowsLayer(application, std::move(instanceSocket)) {
        listenForOtherInstances(instance, this->instanceSocket, *shell);
        quitOnSignals(this->application, *shell);
    }
    InstanceServer instance;
};

struct ScriptingLayer : InstanceLayer {
    using InstanceLayer::InstanceLayer;
    const std::unique_ptr<platform::scripting::ScriptingServer> scripting = startScripting(*shell, api.server);
};

// nginx's site map follows the parked folders and config.json; a listing leaves it alone.
struct SiteMapLayer : ScriptingLayer {
    SiteMapLayer(QApplication& application, std::expected<QString, QString> instanceSocket)
        : ScriptingLayer(application, std::move(instanceSocket)) {
        // The bootstrap's site-tool configuration reaches nginx's site map.
        QObject::connect(&state.state, &AppState::siteFoldersChanged, [] { updateSiteRootMap(); });
        siteRootMapWatcher.start();
        // The sites model answers reloads and created-site clicks from the start.
        sitesModel.followApplication();
        // Pictures of sites that are no longer listed, and pictures a month old, leave the cache after each listing.
        QObject::connect(&sitesModel, &SitesViewModel::sitesListed, [](const SitesViewModel::Sites& sites) {
            SitePreviewSnapshotService::shared().pruneCache(sites);
        });
    }
    SiteRootMapWatcher siteRootMapWatcher;
};

}  // namespace

struct Application::Composed : SiteMapLayer {
    using SiteMapLayer::SiteMapLayer;
};

Application::Application(int& argc, char** argv)
    : argc_(argc),
      argv_(argv),
      webWindowsProcess_(argc > 1 && QByteArrayView(argv[1]) == webWindows::processArgument.toLatin1()) {
    if (webWindowsProcess_) return;
    // Without a display (a server, CI) the application still runs its services.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    prepareApplicationEnvironment();
    application_ = std::make_unique<QApplication>(argc_, argv_);
    setUpApplication(*application_);

    // A second start hands its arguments to the running one. This comes before the bootstrap: the bootstrap's
    // stale-process handling would otherwise stop the first instance's web server and FPM.
    // A socket that is not the user's own gets nothing: this start goes on as the first one.
    auto instanceSocket = instanceSocketPath();
    if (!instanceSocket) {
        qCInfo(lcApp).noquote() << QStringLiteral("Failed to listen for other instances: ") + instanceSocket.error();
    } else if (const auto handed = handToRunningInstance(*instanceSocket, application_->arguments().mid(1)); !handed) {
        qCInfo(lcApp).noquote() << QStringLiteral("Not handing over to the running instance: ") + handed.error();
    } else if (*handed) {
        handedOver_ = true;
        return;
    }
    composed_ = std::make_unique<Composed>(*application_, std::move(instanceSocket));
    const ProcessLayer::Later& later = composed_->later;
    requireBound(later.widget.handle, later.tools.handle, later.api.handle, later.delegate.handle);
}

// The objects go in the reverse order of their making, the application object last.
Application::~Application() {
    composed_.reset();
    application_.reset();
}

int Application::run() {
    if (webWindowsProcess_) return runWebWindowsProcess(argc_, argv_);
    if (!composed_) return 0;
    AppDelegate& delegate = *composed_->shell;
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    // A quit that came while the launch waited in a dialog has run its course already.
    if (delegate.hasQuit()) return 0;
    return QApplication::exec();
}

std::optional<Application::Made> Application::made() const {
    if (!composed_) return std::nullopt;
    Composed& root = *composed_;
    const ProcessLayer::Later& later = root.later;
    return Made{
        .studio = &root.studio,
        .widgetUpdater = &*root.widgetUpdater,
        .toolUpdater = &*root.toolUpdater,
        .services = &root.state.services,
        .state = &root.state.state,
        .sites = &root.sitesModel,
        .internalApi = &root.api.server,
        .delegate = &*root.shell,
        .webWindowsProcess = &root.webWindowsProcess,
        .siteRootMapWatcher = &root.siteRootMapWatcher,
        .hostReachesWidgetUpdater = later.widget.handle.get(),
        .hostReachesToolUpdater = later.tools.handle.get(),
        .hostReachesDelegate = later.delegate.handle.get(),
        .hostReachesInternalApi = later.api.handle.get(),
    };
}

}  // namespace plix
