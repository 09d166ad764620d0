#pragma once
// Grid mode: a section header above an adaptive grid of cards, one per family: preview, host, folder, PHP and
// Node badges, the agent spinner and, for a family with linked sites, the count button of its flyout.
//
// Every family has its place in the grid (a card is as tall as any other at one width, so the places need no
// card), but cards are made only for the places in or near the visible part of the scroll area; a card that
// scrolls far away is handed to another family. A card paints its contents itself: a thousand cards of nested
// labels and layouts cost more than a frame to make or lay out.
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteViewParts.h"

namespace plix {

class AdaptiveSiteGridLayout;
class HeroSitePreview;
class LinkedSitesCountButton;
class LinkedSitesFlyoutView;
class SiteGridSlot;

class SiteGridCardView : public QWidget {
    Q_OBJECT
public:
    SiteGridCardView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent = nullptr);
    // Shows another family, or the same one after a change (the search text); a flyout of another site closes.
    void setFamily(const SiteFamily& family);
    const SiteFamily& family() const { return family_; }
    const std::shared_ptr<TessikSite>& site() const { return family_.parent; }
    bool isHighlighted() const;
    bool linkedSitesPopoverPresented() const { return popover_ != nullptr; }
    LinkedSitesCountButton* countButton() const { return countButton_; }
    HeroSitePreview* hero() const { return hero_; }
    LinkedSitesFlyoutView* flyout() const;
    void refreshState();
    void openFlyout();
    // The height of every card at a width, in the font the cards inherit.
    static int heightForWidth(const QFont& font, int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightForWidth(font(), width); }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeBadges();
    QList<std::pair<QRectF, QString>> statusIcons() const;

    SitesBrowserModel& browser_;
    SiteFamily family_;
    QString host_;
    QString phpBadge_, nodeBadge_;
    HighlightedLine title_{Qt::ElideRight};
    HighlightedLine folder_{Qt::ElideMiddle};
    HeroSitePreview* hero_ = nullptr;
    QWidget* agentBadge_ = nullptr;
    LinkedSitesCountButton* countButton_ = nullptr;
    QPointer<QFrame> popover_;
    bool highlighted_ = false;
};

class SiteGridSectionView : public QWidget {
    Q_OBJECT
public:
    SiteGridSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent = nullptr);
    // Every family's card in order; makes the ones the grid has not made yet.
    QList<SiteGridCardView*> cards();
    // The cards made so far, in order.
    QList<SiteGridCardView*> madeCards() const;
    // The card of the site with that id, made if it was not; null when no family of the section has it.
    SiteGridCardView* cardFor(const QString& id);
    AdaptiveSiteGridLayout* grid() const { return grid_; }
    // The scroll area's viewport: the cards within a screen of what it shows are made, the ones two screens away
    // are handed on.
    void setViewport(QWidget* viewport);
    void makeVisibleCards();

private:
    SiteGridCardView* make(SiteGridSlot* slot);
    void release(SiteGridSlot* slot);

    SitesBrowserModel& browser_;
    AdaptiveSiteGridLayout* grid_ = nullptr;
    QWidget* gridHolder_ = nullptr;
    QPointer<QWidget> viewport_;
    QList<SiteGridSlot*> slots_;  // owned by the layout
    QList<SiteGridCardView*> spare_;
};

}  // namespace plix
