#pragma once
// The linked domains of a grid card: a count capsule on the card's preview, and the popover it opens with one
// row per linked site (the text selects the site and closes the popover, the arrow opens the site).
#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

namespace plix {

class SitesBrowserModel;
class TessikSite;

class LinkedSitesCountButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkedSitesCountButton(int count, bool isExpanded, std::function<void()> action, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    int count() const { return count_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int count_;
};

class LinkedSiteFlyoutRow : public QWidget {
    Q_OBJECT
public:
    LinkedSiteFlyoutRow(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, bool isSelected,
                        std::function<void()> dismiss, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    QAbstractButton* openButton() const { return open_; }
    QAbstractButton* mainButton() const { return main_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void updateOpenHelp();
    SitesBrowserModel& browser_;
    std::shared_ptr<TessikSite> site_;
    QAbstractButton* main_;
    QAbstractButton* open_;
    bool selected_;
    bool hovering_ = false;
};

class LinkedSitesFlyoutView : public QFrame {
    Q_OBJECT
public:
    LinkedSitesFlyoutView(SitesBrowserModel& browser, const QList<std::shared_ptr<TessikSite>>& sites,
                          std::function<void()> dismiss, QWidget* parent = nullptr);
    QList<LinkedSiteFlyoutRow*> rows() const { return findChildren<LinkedSiteFlyoutRow*>(); }
    int rowDividerCount() const;
};

// The flyout of the sites in a popup of the anchor, its top centred on the point (in the anchor's coordinates);
// the count button shows it expanded while the popup lives.
QFrame* openLinkedSitesPopover(QWidget& anchor, SitesBrowserModel& browser,
                               const QList<std::shared_ptr<TessikSite>>& sites, LinkedSitesCountButton* countButton,
                               QPoint topCentre);

}  // namespace plix
