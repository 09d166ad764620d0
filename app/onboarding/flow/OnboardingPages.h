#pragma once
// The pages of the first-run onboarding that show what the flow gives them: the welcome page, the permissions page
// (the helper and launch at login), the optional runtimes page and the Studio page. The flow owns every value they
// show and moves between them; the pages hand the user's actions back and write nothing themselves, except the
// launch-at-login switch and the runtime cards, which act at once.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/onboarding/OnboardingSetup.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace plix {

class LaunchAtLogin;
class PermissionActionButton;
class RuntimesIntroView;
class StudioChoicePanel;
class WhatsNewDevtoolsSiteMock;
class WhatsNewSwitch;

class WelcomeIntroView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeIntroView(QWidget* parent = nullptr);
};

class HelperPermissionsView : public QWidget {
    Q_OBJECT
public:
    struct State {
        bool showError = false, helperInstalled = false, isInstallingHelper = false;
        // Why the last installation did not go through; empty: the general sentence.
        QString errorText;
        bool operator==(const State&) const = default;
    };
    HelperPermissionsView(State state, std::function<void()> onInstallHelper, LaunchAtLogin& launchAtLogin,
                          QWidget* parent = nullptr);
    void setState(State state);

    enum class Accessory { granted, installing, grantAccess };
    // The helper row's accessory: the first rule that holds.
    static Accessory accessoryFor(State state);
    Accessory shownAccessory() const;
    PermissionActionButton* grantButton() const { return grant_; }
    QLabel* errorLine() const { return error_; }
    WhatsNewSwitch* launchAtLoginSwitch() const { return launch_; }

private:
    State state_;
    std::function<void()> onInstallHelper_;
    QStackedWidget* accessory_;
    PermissionActionButton* grant_;
    QLabel* error_;
    WhatsNewSwitch* launch_;
};

class OnboardingRuntimesView : public QWidget {
    Q_OBJECT
public:
    // The set-up's outcome opens the page; with something missing, "Try Again" calls onRetry (which installs what
    // failed again), and where this system has a Node.js of its own, "Use This System's Node.js" calls
    // onUseSystemNode.
    explicit OnboardingRuntimesView(const SetupOutcome& outcome = {}, std::function<void()> onRetry = {},
                                    std::function<void()> onUseSystemNode = {}, QWidget* parent = nullptr);
    RuntimesIntroView* intro() const { return intro_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* systemNodeButton() const { return systemNode_; }

private:
    RuntimesIntroView* intro_;
    QPushButton* retry_ = nullptr;
    QPushButton* systemNode_ = nullptr;
};

class OnboardingStudioView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStudioView(BoolBinding keepStudio, QWidget* parent = nullptr);
    WhatsNewDevtoolsSiteMock* demonstration() const { return demo_; }
    StudioChoicePanel* choice() const { return choice_; }

private:
    WhatsNewDevtoolsSiteMock* demo_;
    StudioChoicePanel* choice_ = nullptr;
};

}  // namespace plix
