#pragma once
// Grid mode: a section header above an adaptive grid of cards, one per family: preview, host, folder, PHP and
// Node badges, the agent spinner and, for a family with linked sites, the count button of its flyout.
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/sites/browser/SitesBrowserModel.h"

namespace plix {

class AdaptiveSiteGridLayout;
class LinkedSitesCountButton;
class LinkedSitesFlyoutView;

class SiteGridCardView : public QWidget {
    Q_OBJECT
public:
    SiteGridCardView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent = nullptr);
    const std::shared_ptr<TessikSite>& site() const { return family_.parent; }
    bool isHighlighted() const;
    bool linkedSitesPopoverPresented() const { return popover_ != nullptr; }
    LinkedSitesCountButton* countButton() const { return countButton_; }
    LinkedSitesFlyoutView* flyout() const;
    void refreshState();
    void openFlyout();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    SitesBrowserModel& browser_;
    SiteFamily family_;
    QWidget* preview_;
    QWidget* agentBadge_ = nullptr;
    LinkedSitesCountButton* countButton_ = nullptr;
    QPointer<QFrame> popover_;
    bool highlighted_ = false;
};

class SiteGridSectionView : public QWidget {
    Q_OBJECT
public:
    SiteGridSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent = nullptr);
    QList<SiteGridCardView*> cards() const { return findChildren<SiteGridCardView*>(); }
    AdaptiveSiteGridLayout* grid() const { return grid_; }

private:
    AdaptiveSiteGridLayout* grid_ = nullptr;
};

}  // namespace plix
