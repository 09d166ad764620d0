#pragma once
// The full-window page of first-run onboarding and of What's New on which the user connects AI providers: a
// spinner while the sidecar warms up, a notice with "Retry" when it cannot be reached, else the Claude Code CLI
// row and the featured providers, each opening into its connect form. Its bottom button always moves on.
#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/studio/ai/providers/OnboardingAIProvidersViewModel.h"

class QVBoxLayout;

namespace plix::ai {

class OnboardingAIProvidersView : public QWidget {
    Q_OBJECT
public:
    using ModelFactory = std::function<std::unique_ptr<OnboardingAIProvidersViewModel>()>;
    OnboardingAIProvidersView(const QString& continueTitle, std::function<void()> onContinue,
                              const ModelFactory& viewModel, const QColor& bodyTextColor, const QColor& accentColor,
                              QWidget* parent = nullptr);
    ~OnboardingAIProvidersView() override;

    OnboardingAIProvidersViewModel& viewModel() const { return *viewModel_; }
    // Where "onboarding_ai_skipped" goes; the usage-analytics client unless a test looks.
    std::function<void(const QString&)> recordEvent;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* providerList();
    QWidget* card(bool highlighted);
    void pressContinue();

    QString continueTitle_;
    std::function<void()> onContinue_;
    std::unique_ptr<OnboardingAIProvidersViewModel> viewModel_;
    QColor body_, accent_;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    // The provider whose panel the last build showed, and whether this build comes from a row's own
    // Connect or Cancel: only those open and close a panel animated.
    std::optional<QString> shownExpanded_;
    bool animateToggle_ = false;
};

}  // namespace plix::ai
