#pragma once
// The "AI Providers" block of the AI settings: the connected providers with their models and "Disconnect", the
// featured providers not yet connected, and behind "Show all providers" every other provider the sidecar knows,
// searchable and capped at 40 rows.
#include <QWidget>

#include <memory>
#include <optional>

#include "app/studio/ai/providers/OnboardingAIProvidersViewModel.h"

class QVBoxLayout;

namespace plix::ai {

struct OtherProviderRow {
    QString id, name, description;
    bool operator==(const OtherProviderRow&) const = default;
};

class AIProvidersView : public QWidget {
    Q_OBJECT
public:
    static constexpr int otherRowCap = 40;

    explicit AIProvidersView(std::unique_ptr<OnboardingAIProvidersViewModel> viewModel, QWidget* parent = nullptr);
    ~AIProvidersView() override;

    OnboardingAIProvidersViewModel& viewModel() const { return *viewModel_; }
    bool showMore() const { return showMore_; }
    const QString& search() const { return search_; }

    // The derived lists, as drawn.
    QString displayName(const QString& id) const;
    QStringList connectedList() const;
    QList<OpenCodeProvider> availableList() const;
    QList<OtherProviderRow> otherProviders() const;  // filtered and sorted, before the cap
    // The line under the other providers; empty when there is none.
    QString footerText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* connectedRow(const QString& id);
    QWidget* providerRow(const QString& id, const QString& name, const QString& description);

    std::unique_ptr<OnboardingAIProvidersViewModel> viewModel_;
    bool showMore_ = false;
    QString search_;
    // The provider whose panel the last build showed (and the one this build shows), and whether this build comes
    // from a row's Connect or Cancel or from the show-more button: only those open and close animated.
    std::optional<QString> shownExpanded_, openedNow_;
    bool animateToggle_ = false;
    bool animateMore_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace plix::ai
