#pragma once
// The AI-provider page of onboarding and the What's New tour, and the shared Studio switch, in the least form the
// onboarding needs: the AI subsystem puts its provider connections behind the hooks below.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QProgressBar;

namespace plix {

class OnboardingPrimaryButton;
class WhatsNewSwitch;

// The provider list and connection state of one page.
class OnboardingAIProvidersViewModel : public QObject {
    Q_OBJECT
public:
    explicit OnboardingAIProvidersViewModel(QObject* parent = nullptr);
    const QStringList& providers() const { return providers_; }
    // Whether any provider is connected now.
    bool anyConnected() const;
    // Set by the AI subsystem: the providers that can be connected, and how many are connected.
    static inline std::function<QStringList()> availableProviders;
    static inline std::function<int()> connectedProviderCount;

private:
    QStringList providers_;
};

class OnboardingAIProvidersView : public QWidget {
    Q_OBJECT
public:
    OnboardingAIProvidersView(QString continueTitle, std::function<void()> onContinue, QColor bodyTextColor, QColor accentColor,
                              QWidget* parent = nullptr);
    OnboardingAIProvidersViewModel& viewModel() { return *viewModel_; }
    OnboardingPrimaryButton* continueButton() const { return continue_; }

private:
    std::function<void()> onContinue_;
    OnboardingAIProvidersViewModel* viewModel_;
    OnboardingPrimaryButton* continue_;
};

// The Studio master switch as the Studio pages show it; `source` names the page in its usage event.
class StudioSwitch : public QWidget {
    Q_OBJECT
public:
    explicit StudioSwitch(QString source, QWidget* parent = nullptr);
    WhatsNewSwitch* toggle() const { return switch_; }
    bool isAsking() const { return asking_; }

    // Set by the Studio host: hands back the names of the Studio work running now (on the main thread). Unset:
    // nothing runs.
    static inline std::function<void(std::function<void(QStringList)>)> runningWork;
    // Asks whether to stop that work; true turns Studio off. Replaceable for tests.
    static inline std::function<bool(QWidget* parent, const QString& message)> confirmTurnOff;
    // "This stops a, b and c."
    static QString turnOffMessage(const QStringList& work);

private:
    void turnOff();
    void finish(bool enabled, bool stoppedWork);
    void refresh();

    QString source_;
    WhatsNewSwitch* switch_;
    QProgressBar* spinner_;
    bool asking_ = false;
};

}  // namespace plix
