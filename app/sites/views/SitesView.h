#pragma once
// The Applications window's content: the dashboard while the navigation path is empty, the sites browser once
// "all applications" is pushed, the inspector as a trailing column, and the confirmation before a site is
// unlinked or deleted. A reload starts each time the content comes on screen; leaving the screen clears the
// search.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/base/RequiredFunction.h"
#include "app/sites/views/WizardCardHost.h"

class QLineEdit;
class QStackedLayout;

namespace platform {
class UserDefaults;
}

namespace plix {

class AgentActivityStore;
class ApplicationsDashboardView;
class AppState;
class ShellWindow;
class SitesBrowserModel;
class SitesBrowserView;
class SitesViewModel;
class TessikSite;

struct SiteRemovalConfirmation {
    QString title;
    QString message;  // rich text; empty for "No Site Selected"
    QString destructive;  // empty: only a dismiss button
    bool unlink = false;
};
SiteRemovalConfirmation siteRemovalConfirmation(const TessikSite* selected);

// Makes what the trailing column shows, given the model and the column's visibility; the inspector sits above this
// library, so the window's content is given its maker.
using SiteInspectorMaker =
    plix::RequiredFunction<QWidget*(SitesViewModel&, std::function<void(bool)> show, QWidget* parent)>;

class SitesView : public QWidget {
    Q_OBJECT
public:
    // The inspector's visibility is the view model's (the window's controller gives no outside binding).
    SitesView(SitesViewModel& viewModel, AppState& appState, AgentActivityStore& agents,
              platform::UserDefaults& defaults, const SiteInspectorMaker& makeInspector,
              const WizardViewMaker& makeWizardView, QWidget* parent = nullptr);
    ~SitesView() override;

    SitesBrowserModel& browserModel() const { return *browserModel_; }
    SitesBrowserView* browser() const { return browser_; }
    ApplicationsDashboardView* dashboard() const { return dashboard_; }
    // The trailing column, holding what the inspector maker made.
    QWidget* inspector() const { return inspector_; }
    // Shows the confirmation; answers whether the destructive button was chosen. Replaced by tests.
    std::function<bool(const SiteRemovalConfirmation&)> presentConfirmation;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void confirmRemoval();
    SitesViewModel& viewModel_;
    std::unique_ptr<SitesBrowserModel> browserModel_;
    QStackedLayout* content_;
    ApplicationsDashboardView* dashboard_;
    SitesBrowserView* browser_;
    QWidget* inspector_;
};

}  // namespace plix
