/*
 * Runs the first-start flow as a state machine: goTo stores the step, builds its page and calls
 * refresh, which derives the footer from the members. Helper checks run on a background queue and
 * return to the main thread, where a weak pointer to alive_ tells whether the view still exists.
 * The usual path is welcome, permissions, setup, runtimes, studio, then AI providers if Studio is
 * kept, and success. Leaving permissions writes the configuration if needed and prepares the sites
 * before setup; a finished setup is skipped on later passes.
 */
#include "app/onboarding/flow/OnboardingView.h"

#include <QPainter>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/Bootstrap.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/onboarding/SitesPathView.h"
#include "app/onboarding/SuccessView.h"
#include "app/onboarding/TessikImport.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/flow/OnboardingPages.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/settings/pages/LaunchAtLogin.h"
#include "app/studio/ai/views/OnboardingAIProvidersView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/onboarding/flow/Logging.h"

namespace plix {

namespace {

QString stepName(OnboardingStep step) {
    // Without a default case a compiler can warn when a new step has no name here.
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("welcome");
    case OnboardingStep::permissions: return QStringLiteral("permissions");
    case OnboardingStep::sitesPath: return QStringLiteral("sites folder");
    case OnboardingStep::studio: return QStringLiteral("studio");
    case OnboardingStep::setup: return QStringLiteral("setup");
    case OnboardingStep::runtimes: return QStringLiteral("runtimes");
    case OnboardingStep::aiProviders: return QStringLiteral("ai providers");
    case OnboardingStep::success: return QStringLiteral("success");
    }
    return {};
}

void logHelperStatus(bool upToDate) {
    qCInfo(lcOnboardingFlow).noquote() << (upToDate ? QStringLiteral("[onboarding] helper current")
                                                    : QStringLiteral("[onboarding] helper missing or outdated"));
}

void track(const QString& event, const QMap<QString, QString>& properties = {}) {
    AnalyticsClient::shared().capture(event, properties);
}

}  // namespace

// The entries are matched by position, and the last two have the same shape, so swapping them
// could go unnoticed. The bootstrap is captured by reference and must outlive the view that uses
// these services. The status entry is called from a background queue.
OnboardingView::Services OnboardingView::systemServices(const Bootstrap& bootstrap) {
    return {
        [](bool force) { return HelperInstallationCache::shared().status(force); },
        [&bootstrap](const std::function<void(bool, const QString&)>& done) {
            bootstrap.initializeFromOnboarding(done);
        },
        [&bootstrap] { bootstrap.writeConfiguration(); },
        [&bootstrap] { bootstrap.linkBundledBinaries(); },
    };
}

OnboardingView::OnboardingView(Services services, InternalAPIServer& api, RequiredFunction<void()> openApplications,
                               RequiredFunction<void()> refreshStudioModels, QWidget* parent)
    : LayeredPageFrame(int(progressStepsFor(devtoolsSwitchEnabled()).size()), 0, parent),
      services_(std::move(services)),
      api_(api),
      openApplications_(std::move(openApplications)),
      refreshStudioModels_(std::move(refreshStudioModels)),
      keepStudio_(devtoolsSwitchEnabled()),
      tessikDetected_(earlierTessikSetupExists()) {
    setObjectName(QStringLiteral("OnboardingView"));
    // The Rust and Go states decide the runtimes button's title as they change.
    for (auto signal : {&RustRuntime::installationChanged, &RustRuntime::activityChanged})
        connect(&RustRuntime::shared(), signal, this, &OnboardingView::refresh);
    for (auto signal : {&GoRuntime::installationChanged, &GoRuntime::activityChanged})
        connect(&GoRuntime::shared(), signal, this, &OnboardingView::refresh);
    // Comes last because it builds the first page and footer from the members set above.
    goTo(OnboardingStep::welcome);
}

QList<OnboardingStep> OnboardingView::progressSteps() const { return progressStepsFor(keepStudio_); }

QList<OnboardingStep> OnboardingView::progressStepsFor(bool keepStudio) {
    // The order here is that of the footer's capsules. Keeping Studio gives seven steps, dropping
    // it six, as the AI providers step goes. The sitesPath step has no capsule of its own.
    QList<OnboardingStep> steps{OnboardingStep::welcome, OnboardingStep::permissions, OnboardingStep::setup,
                                OnboardingStep::runtimes, OnboardingStep::studio};
    if (keepStudio) steps << OnboardingStep::aiProviders;
    steps << OnboardingStep::success;
    return steps;
}

// Called by the Studio page's binding while that page is open. It changes the capsules and the
// next step but saves nothing; continueFromStudio does that.
void OnboardingView::setKeepStudio(bool keep) {
    if (keep == keepStudio_) return;
    keepStudio_ = keep;
    refresh();
}

QString OnboardingView::runtimesButtonTitle(bool rustIdle, bool rustMissing, bool goIdle, bool goMissing) {
    // "Skip for now" needs both runtimes missing and idle. If Rust is missing but Go is being
    // installed, goIdle is false and the button says "Continue".
    return rustIdle && rustMissing && goIdle && goMissing ? QStringLiteral("Skip for now") : QStringLiteral("Continue");
}

void OnboardingView::goTo(OnboardingStep step) {
    // The old page is about to be deleted, and refresh writes through this pointer; makePage sets
    // it again for the permissions step. Going to the current step is allowed and builds its page
    // anew.
    permissions_ = nullptr;
    step_ = step;
    qCInfo(lcOnboardingFlow).noquote() << QStringLiteral("[onboarding] ") + stepName(step);
    setPage(makePage(step));
    refresh();
    emit stepChanged(step);
}

// Making a page can have effects beyond the widget, such as analytics events and the completed
// flag, so it should be called just when the page will be shown.
QWidget* OnboardingView::makePage(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome:
    case OnboardingStep::sitesPath: return new WelcomeIntroView;
    case OnboardingStep::permissions:
        // Opens with the present members, so a page reached again shows an installed helper or a
        // running installation at once.
        permissions_ = new HelperPermissionsView(
            {showError_, helperInstalled_, isInstallingHelper_, errorText_}, [this] { installHelper(); },
            LaunchAtLogin::shared());
        return permissions_;
    case OnboardingStep::setup:
        track(QStringLiteral("show_onboarding_setup_view"));
        // The setup page has no primary button in the footer; the flow moves on when this callback
        // reports the end.
        return new OnboardingSetupView(api_, services_.linkBundledBinaries, [this] { setupFinished(); });
    case OnboardingStep::runtimes:
        track(QStringLiteral("show_onboarding_rust_view"));
        return new OnboardingRuntimesView(
            OnboardingSetupManager::lastOutcome(),
            [this] {
                // Only Node.js is installed again (the rest of the set-up stands); the page then says what it left.
                if (!nodeRetry_) nodeRetry_ = new NodeDownloadManager(this);
                // The manager belongs to the view, so it survives the change of page and serves
                // later retries. The result may arrive after the view is gone or the user has
                // moved on, hence the guarded pointer and the step check; otherwise the user would
                // be pulled back to this page.
                retryNodeInstall(*nodeRetry_, [self = QPointer<OnboardingView>(this)] {
                    if (self && self->step_ == OnboardingStep::runtimes) self->goTo(OnboardingStep::runtimes);
                });
            },
            [this] {
                useSystemNode();
                // The page does not follow the outcome, so it is built again to show what the
                // switch to the system's Node.js left.
                goTo(OnboardingStep::runtimes);
            });
    case OnboardingStep::studio:
        track(QStringLiteral("show_onboarding_studio_view"));
        // The binding reads and writes keepStudio_ through the view, so the choice survives
        // leaving the page and coming back.
        return new OnboardingStudioView(
            BoolBinding{[this] { return keepStudio_; }, [this](bool on) { setKeepStudio(on); }});
    case OnboardingStep::aiProviders:
        track(QStringLiteral("show_onboarding_ai_view"));
        return new ai::OnboardingAIProvidersView(
            QStringLiteral("Continue"), [this] { goTo(OnboardingStep::success); },
            [this] { return std::make_unique<ai::OnboardingAIProvidersViewModel>(refreshStudioModels_); },
            onboardingBodyGrey, onboardingAccent);
    case OnboardingStep::success:
        // Completed as soon as the page shows, even when the user quits instead of pressing its button.
        platform::UserDefaults::standard().set(QStringLiteral("onboarding_completed"), true);
        // Posted after the flag is set, so an observer that looks it up finds it true. Going back
        // and returning to this page posts it again, so observers must bear a repeat.
        DefaultNotificationCenter::shared().post(QStringLiteral("OnboardingCompleted"));
        track(QStringLiteral("show_onboarding_success_view"));
        return new SuccessView(RustRuntime::shared(), GoRuntime::shared(), openApplications_);
    }
    // A value outside the enum still yields a widget, since setPage uses its argument without a
    // null check.
    return new QWidget;
}

// Returns the action rather than running it, so the footer and hasBackAction can ask whether there
// is one; the cast is needed because the actions change the view. Welcome, sitesPath and setup
// give an empty function. Runtimes goes back to permissions, past the finished setup.
std::function<void()> OnboardingView::backAction() const {
    auto* self = const_cast<OnboardingView*>(this);
    switch (step_) {
    case OnboardingStep::permissions:
        return [self] {
            // An old error should not greet the user when the permissions page is opened again.
            self->showError_ = false;
            self->goTo(OnboardingStep::welcome);
        };
    case OnboardingStep::runtimes: return [self] { self->goTo(OnboardingStep::permissions); };
    case OnboardingStep::studio: return [self] { self->goTo(OnboardingStep::runtimes); };
    case OnboardingStep::aiProviders: return [self] { self->goTo(OnboardingStep::studio); };
    case OnboardingStep::success:
        return [self] { self->goTo(devtoolsSwitchEnabled() ? OnboardingStep::aiProviders : OnboardingStep::studio); };
    default: return {};
    }
}

bool OnboardingView::hasBackAction() const { return bool(backAction()); }

void OnboardingView::back() {
    if (auto action = backAction()) action();
}

// Derives the page state and the footer from the members and can run at any time, any number of
// times. Code that changes one of those members calls it afterwards.
void OnboardingView::refresh() {
    if (permissions_) permissions_->setState({showError_, helperInstalled_, isInstallingHelper_, errorText_});
    // The primary button: its title, whether it is enabled, and what it does, by page.
    QString title;
    bool enabled = true;
    std::function<void()> action;
    switch (step_) {
    case OnboardingStep::welcome:
    case OnboardingStep::sitesPath:
        title = QStringLiteral("Continue");
        action = [this] { goTo(OnboardingStep::permissions); };
        break;
    case OnboardingStep::permissions:
        title = QStringLiteral("Continue");
        // The helper must be installed and no installation running; during the second status probe
        // the button therefore stays disabled.
        enabled = helperInstalled_ && !isInstallingHelper_;
        action = [this] { continueFromPermissions(); };
        break;
    case OnboardingStep::runtimes: {
        const RustRuntime& rust = RustRuntime::shared();
        const GoRuntime& go = GoRuntime::shared();
        title = runtimesButtonTitle(rust.activity() == RustRuntime::Activity::idle,
                                    rust.installation().kind == RustRuntime::Installation::Kind::missing,
                                    go.activity() == GoRuntime::Activity::idle,
                                    go.installation().kind == GoRuntime::Installation::Kind::missing);
        action = [this] { goTo(OnboardingStep::studio); };
        break;
    }
    case OnboardingStep::studio:
        title = QStringLiteral("Continue");
        action = [this] { continueFromStudio(); };
        break;
    case OnboardingStep::setup:
    case OnboardingStep::aiProviders:
    // The title stays empty for these three steps, so replacePrimary leaves the footer without a
    // button and their pages lead on by themselves.
    case OnboardingStep::success: break;
    }
    // The button is kept while title and step are the same, so a mere status change does not swap
    // it under the pointer. The title alone is not enough: welcome and permissions both say
    // "Continue", but the stored step differs, so the second page gets a fresh button.
    if (title != primaryTitle_ || (primaryButton() && primaryButton()->property("step").toInt() != int(step_))) {
        replacePrimary(title, !enabled);
        primaryTitle_ = title;
        if (primaryButton()) primaryButton()->setProperty("step", int(step_));
    }
    // The two values are opposites when in step, so equality means the kept button is out of date.
    if (primaryButton() && primaryButton()->isDisabledFlag() == enabled) primaryButton()->setDisabledFlag(!enabled);
    // Bound on each refresh, after any replacement, so that the action belongs to the button now
    // in place.
    bindPrimary(action);
    footer()->setOnBack(backAction());
    footer()->setStep(step_, progressSteps());
    // The footer's mask depends on its controls, which may just have changed, so it is computed
    // last.
    placeLayers();
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    checkHelper();
}

void OnboardingView::checkHelper() {
    track(QStringLiteral("show_onboarding_step_1"));
    // Each showing of the window is tracked, but the helper is probed for the first one alone.
    if (didCheckHelper_) return;
    didCheckHelper_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The status function is copied into the task, so the background part touches no member of the
    // view, which may be destroyed meanwhile. The pointer to the view is used on the main thread,
    // after alive_ has been checked.
    platform::dispatch::globalAsync([this, alive, status = services_.helperStatus] {
        const bool upToDate = status(false).upToDate;
        platform::dispatch::mainAsync([this, alive, upToDate] {
            // A result that arrives during an installation is older than what the installation will say.
            if (alive.expired() || isInstallingHelper_) return;
            logHelperStatus(upToDate);
            helperInstalled_ = upToDate;
            refresh();
        });
    });
}

void OnboardingView::installHelper() {
    // A second request during an installation is dropped, so two cannot overlap.
    if (isInstallingHelper_) return;
    showError_ = false;
    isInstallingHelper_ = true;
    // The flag is already set, so the row shows the pill and "Continue" is disabled before the
    // installer starts.
    refresh();
    // The installation writes the configuration before it asks for the grant.
    configurationWritten_ = true;
    std::weak_ptr<bool> alive = alive_;
    services_.installHelper([this, alive](bool success, const QString& failure) {
        // Always after the work that started the installation, also when the installer answers at once.
        platform::dispatch::mainAsync([this, alive, success, failure] {
            if (!alive.expired()) helperInstallFinished(success, failure);
        });
    });
}

void OnboardingView::helperInstallFinished(bool success, const QString& failure) {
    qCInfo(lcOnboardingFlow).noquote() << (success ? QStringLiteral("[onboarding] helper installation finished")
                                                   : QStringLiteral("[onboarding] helper installation failed"));
    if (!success) {
        // Clearing the running flag brings "Grant Access" back, with the installer's reason below
        // it; an empty reason shows the general sentence.
        isInstallingHelper_ = false;
        helperInstalled_ = false;
        showError_ = true;
        errorText_ = failure;
        refresh();
        return;
    }
    // The status is probed again off the main thread; the installation counts as running until it is back.
    std::weak_ptr<bool> alive = alive_;
    platform::dispatch::globalAsync([this, alive, status = services_.helperStatus] {
        // Asked with force, unlike the check at opening, because an answer from before the
        // installation would no longer hold.
        const bool upToDate = status(true).upToDate;
        platform::dispatch::mainAsync([this, alive, upToDate] {
            if (alive.expired()) return;
            logHelperStatus(upToDate);
            isInstallingHelper_ = false;
            helperInstalled_ = upToDate;
            // A successful installation can still end in an error: if the probe says the helper is
            // not current, the user stays here and can try again.
            showError_ = !upToDate;
            // The prompt said yes and the helper still does not answer for this copy.
            errorText_ =
                upToDate ? QString()
                         : QStringLiteral(
                               "The helper was installed but does not answer yet. Click Grant Access to try again.");
            refresh();
        });
    });
}

void OnboardingView::continueFromPermissions() {
    // Guards the step itself, in addition to the disabled button.
    if (!helperInstalled_) return;
    // A helper that already answered for this account at the page's opening left nothing to grant: the
    // configuration a grant would have written is written here, before the set-up run starts the services.
    if (!std::exchange(configurationWritten_, true)) services_.writeConfiguration();
    // These two calls run on each "Continue" from this page, also after coming back to it, so both
    // must stand being repeated.
    SitesPathView::applyDefaultSitesPath();
    migrateTessikConfiguration(tessikDetected_);
    // The first pass leads to the setup; once that has finished, later passes go straight to the
    // runtimes page.
    goTo(didFinishSetup_ ? OnboardingStep::runtimes : OnboardingStep::setup);
}

void OnboardingView::continueFromStudio() {
    // The choice is saved here, when the user moves on, and not at each flip of the switch. It is
    // saved before goTo, as the success page's back action asks the switch again.
    AppState::shared().setStudioEnabled(keepStudio_);
    track(QStringLiteral("onboarding_studio_choice"),
          {{QStringLiteral("enabled"), keepStudio_ ? QStringLiteral("1") : QStringLiteral("0")}});
    goTo(keepStudio_ ? OnboardingStep::aiProviders : OnboardingStep::success);
}

void OnboardingView::setupFinished() {
    // Set before moving on, so that going back to permissions and continuing does not run the
    // setup twice.
    didFinishSetup_ = true;
    goTo(OnboardingStep::runtimes);
}

}  // namespace plix
