#pragma once
// The first start's window content: welcome, permissions (the helper and launch at login), the set-up run, the
// optional runtimes, the Studio choice, AI providers while Studio is kept, and success. The view owns every value
// the pages show and every rule that moves between them; the footer shows the back button, one step capsule per
// page and the page's primary button.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/helperclient/HelperInstallation.h"
#include "app/onboarding/OnboardingStep.h"
#include "app/onboarding/flow/LayeredPageFrame.h"
#include "app/base/RequiredFunction.h"

namespace plix {

class Bootstrap;
class HelperPermissionsView;
class InternalAPIServer;
class MeshGradientBackground;
class NodeDownloadManager;
class OnboardingFooter;
class OnboardingPrimaryButton;

class OnboardingView : public LayeredPageFrame {
    Q_OBJECT
public:
    // What the flow asks of the system; tests give fakes.
    struct Services {
        // The helper's status (force: probed again now); called off the main thread.
        RequiredFunction<HelperInstallationCache::Status(bool force)> helperStatus;
        // The configuration steps and the helper installation behind the administrator prompt; the completion gets
        // whether it succeeded and, when not, why, and is called on the main thread.
        RequiredFunction<void(std::function<void(bool, const QString&)>)> installHelper;
        // The configuration steps alone, for a flow that goes on without an installation (the helper already
        // answered for this account); called on the main thread.
        RequiredFunction<void()> writeConfiguration;
        // The set-up page's copy of the command-line tools; blocking, called off the main thread.
        RequiredFunction<void()> linkBundledBinaries;
    };
    // The flow's own: the helper's cached status and the bootstrap's onboarding steps and tools.
    static Services systemServices(const Bootstrap& bootstrap);

    // openApplications is what the success page's button opens; the set-up page starts the services after api;
    // refreshStudioModels is what the providers page asks of the Studio host after a provider change.
    OnboardingView(Services services, InternalAPIServer& api, RequiredFunction<void()> openApplications,
                   RequiredFunction<void()> refreshStudioModels, QWidget* parent = nullptr);

    OnboardingStep step() const { return step_; }
    // The capsules of the footer: the Studio choice adds or removes the AI providers page.
    QList<OnboardingStep> progressSteps() const;
    static QList<OnboardingStep> progressStepsFor(bool keepStudio);
    bool hasBackAction() const;
    void back();

    bool showError() const { return showError_; }
    const QString& errorText() const { return errorText_; }
    bool helperInstalled() const { return helperInstalled_; }
    bool isInstallingHelper() const { return isInstallingHelper_; }
    bool keepStudio() const { return keepStudio_; }
    void setKeepStudio(bool keep);
    bool didFinishSetup() const { return didFinishSetup_; }

    // Every page change, at once; the old page fades out over 0.5 s.
    void goTo(OnboardingStep step);
    void checkHelper();
    void installHelper();
    void continueFromPermissions();
    void continueFromStudio();
    void setupFinished();

    // The runtimes page's button: "Skip for now" only while both toolchains are known missing and idle.
    static QString runtimesButtonTitle(bool rustIdle, bool rustMissing, bool goIdle, bool goMissing);

signals:
    void stepChanged(plix::OnboardingStep step);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void helperInstallFinished(bool success, const QString& failure);
    QWidget* makePage(OnboardingStep step);
    void refresh();
    std::function<void()> backAction() const;

    const Services services_;
    InternalAPIServer& api_;
    const RequiredFunction<void()> openApplications_;
    const RequiredFunction<void()> refreshStudioModels_;
    OnboardingStep step_ = OnboardingStep::welcome;
    bool showError_ = false, helperInstalled_ = false, didCheckHelper_ = false, isInstallingHelper_ = false;
    // An installation (or the permissions page's Continue without one) wrote the configuration.
    bool configurationWritten_ = false;
    bool keepStudio_;
    QString errorText_;
    bool didFinishSetup_ = false;
    const bool tessikDetected_;
    // The runtimes page's Try Again: Node.js alone, installed again.
    NodeDownloadManager* nodeRetry_ = nullptr;

    HelperPermissionsView* permissions_ = nullptr;
    QString primaryTitle_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace plix
