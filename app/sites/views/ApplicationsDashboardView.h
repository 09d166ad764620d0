#pragma once
// The Applications window's landing page: the inline add-site wizard, the favourite applications, the most
// recently used ones with the card of an application being built, or an empty state; in list mode the wizard
// above the sites browser. What it shows is worked out again from the models on every change.
#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/views/WizardCardHost.h"

class QAbstractButton;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVariantAnimation;

namespace platform {
class UserDefaults;
}

namespace plix {

class AgentActivityStore;
class AppState;
class DashboardComposerSlot;
class ElidedLabel;
class HeroSitePreview;
class LinkedSitesCountButton;
class PendingBuildCardView;
class SiteGroupSheets;
class SitesBrowserModel;
class SitesBrowserView;

// What the dashboard shows, from the models.
struct DashboardContent {
    bool hasApplications = false;  // parked sites or a pending build
    bool listLayout = false;  // the stored mode is exactly "list" and there are applications
    SitesViewModel::Sites favorites;
    SitesViewModel::Sites recent;
    std::optional<SitesViewModel::PendingBuild> pendingBuild;
    bool showsEmptyState = false;
    friend bool operator==(const DashboardContent&, const DashboardContent&) = default;
};
DashboardContent dashboardContent(SitesViewModel& viewModel, const AppState& appState, const QString& displayModeRaw,
                                  int recentLimit);
// The site's url without "http://" and "https://".
QString dashboardDisplayURL(const TessikSite& site);
// With Studio on, the Studio page of the url without its trailing slash; else the url as stored.
std::optional<QUrl> dashboardOpenURL(const TessikSite& site, bool studioEnabled);
// Opens that in the default browser and counts the click; an address that does not parse does nothing.
void openDashboardSite(const TessikSite& site, bool studioEnabled);
QString dashboardEmptyMessage(bool studioEnabled);

class DashboardSiteCardView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const std::shared_ptr<TessikSite>&)> openSite;
        std::function<void(const std::shared_ptr<TessikSite>&)> inspectSite;
    };
    DashboardSiteCardView(std::shared_ptr<TessikSite> site, SitesBrowserModel& browser, AgentActivityStore& agents,
                          Actions actions, QWidget* parent = nullptr);
    const std::shared_ptr<TessikSite>& site() const { return site_; }
    bool isSelected() const { return selected_; }
    bool isHighlighted() const { return highlighted_; }
    bool isAgentRunning() const { return agentBadge_ != nullptr; }
    bool linkedSitesPopoverPresented() const { return popover_ != nullptr; }
    HeroSitePreview* hero() const { return hero_; }
    QString displayURL() const;
    LinkedSitesCountButton* countButton() const { return countButton_; }
    QAbstractButton* openButton() const { return open_; }
    // Selection, highlight and agent state from the models, restyled in place.
    void refreshState();
    void openLinkedSites();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOverlays();
    std::shared_ptr<TessikSite> site_;
    SitesBrowserModel& browser_;
    AgentActivityStore& agents_;
    Actions actions_;
    HeroSitePreview* hero_;
    ElidedLabel* title_;
    QAbstractButton* open_;
    QWidget* agentBadge_ = nullptr;
    LinkedSitesCountButton* countButton_ = nullptr;
    QPointer<QFrame> popover_;
    bool selected_ = false, highlighted_ = false;
};

class ApplicationsDashboardView : public QWidget {
    Q_OBJECT
public:
    ApplicationsDashboardView(SitesViewModel& viewModel, AppState& appState, AgentActivityStore& agents,
                              SitesBrowserModel& browser, platform::UserDefaults& defaults,
                              WizardViewMaker makeWizardView, int recentLimit = 6, QWidget* parent = nullptr);
    ~ApplicationsDashboardView() override;

    const DashboardContent& content() const { return content_; }
    bool usesListLayout() const { return listLayout_; }
    DashboardComposerSlot* composerSlot() const { return slot_; }
    // Card layout only.
    QScrollArea* scrollArea() const { return scroll_; }
    QList<DashboardSiteCardView*> favoriteCards() const { return favoriteCards_; }
    QList<DashboardSiteCardView*> recentCards() const { return recentCards_; }
    PendingBuildCardView* pendingCard() const { return pendingCard_; }
    QLabel* emptyStateMessage() const { return emptyMessage_; }
    // List layout only.
    SitesBrowserView* browser() const { return browserView_; }
    // Works the content out again and rebuilds what changed.
    void refresh();
    // The menu a right click on the site's card opens: the site's commands, as the list's cards have them.
    std::unique_ptr<QMenu> siteMenu(const std::shared_ptr<TessikSite>& site);

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void scheduleRefresh();
    void buildCardLayout();
    void buildListLayout();
    void fillSections();
    QWidget* makeSection(const QString& title, const SitesViewModel::Sites& sites, bool withPending,
                         QList<DashboardSiteCardView*>& cards);
    QWidget* makeEmptyState();
    void refreshCards();
    void scrollToTop();
    void freshenRecentOrder();
    void updateComposerHeight();

    SitesViewModel& viewModel_;
    AppState& appState_;
    AgentActivityStore& agents_;
    SitesBrowserModel& browserModel_;
    // The alias and group sheets the card menus open; made with the first menu.
    SiteGroupSheets* sheets_ = nullptr;
    platform::UserDefaults& defaults_;
    const WizardViewMaker makeWizardView_;
    int recentLimit_;
    DashboardContent content_;
    bool built_ = false;
    // What the sections were last filled from besides the content: the empty state shows once loading is over,
    // and its message follows the Studio switch.
    bool filledWhileLoading_ = false, filledWithStudio_ = false;
    bool listLayout_ = false;
    bool refreshPending_ = false;
    QStackedLayout* stack_;
    QWidget* page_ = nullptr;
    DashboardComposerSlot* slot_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* sections_ = nullptr;
    QVariantAnimation* scrollAnimation_ = nullptr;
    QList<DashboardSiteCardView*> favoriteCards_, recentCards_;
    PendingBuildCardView* pendingCard_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    SitesBrowserView* browserView_ = nullptr;
};

}  // namespace plix
