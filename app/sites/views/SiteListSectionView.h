#pragma once
// List mode: a section header above a rounded card of rows, one parent row per family and, when the family
// shows them, its linked rows indented beneath. Rows follow the browser's selection in place.
#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/sites/browser/SitesBrowserModel.h"

namespace plix {

class LinkedSitesDisclosureButton;
class SiteRowOpenButtons;

// A thin separator starting at an inset from the leading edge (the flyout's; the list's card draws its own).
class SiteDivider : public QWidget {
    Q_OBJECT
public:
    explicit SiteDivider(int inset, QWidget* parent = nullptr);
    int inset() const { return inset_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int inset_;
};

// What both rows share: the tinted background, hover, clicks, the accessibility value.
class SiteRowBase : public QWidget {
    Q_OBJECT
public:
    SiteRowBase(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, QWidget* parent);
    const std::shared_ptr<TessikSite>& site() const { return site_; }
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    // Restyles for the browser's current selection and agent activity.
    virtual void refreshState();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    QWidget* addFolderLine(QLayout* block);
    virtual QString baseAccessibilityValue() const { return {}; }

    SitesBrowserModel& browser_;
    std::shared_ptr<TessikSite> site_;
    QWidget* agentBadge_ = nullptr;
    QBoxLayout* line_ = nullptr;  // the row's parts; the agent badge goes in at badgeIndex_
    int badgeIndex_ = 0;
    bool selected_ = false;
    bool hovering_ = false;
};

class SiteListRowView : public SiteRowBase {
    Q_OBJECT
public:
    SiteListRowView(SitesBrowserModel& browser, const SiteFamily& family, QWidget* parent = nullptr);
    LinkedSitesDisclosureButton* disclosure() const { return disclosure_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    LinkedSitesDisclosureButton* disclosure_ = nullptr;
};

class LinkedSiteListRowView : public SiteRowBase {
    Q_OBJECT
public:
    LinkedSiteListRowView(SitesBrowserModel& browser, std::shared_ptr<TessikSite> site, QWidget* parent = nullptr);
    void refreshState() override;
};

class SiteListCard;

// Every row has its place on the section's card (parent rows are as tall as the first, linked rows as the first
// linked row, dividers are drawn by the card), but rows are made only for the places in or near the visible part
// of the scroll area, so a list of a thousand sites builds only what is seen; rows that scroll far away go.
class SiteListSectionView : public QWidget {
    Q_OBJECT
public:
    SiteListSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent = nullptr);
    // Every row, parents and linked, in order; makes the ones not made yet.
    QList<SiteRowBase*> rows();
    // The rows made so far, in order.
    QList<SiteRowBase*> madeRows() const;
    // The insets of the dividers between the rows, top to bottom.
    QList<int> dividerInsets() const;
    // The row of the site with that id, made if it was not; null when the section shows no row of it.
    SiteRowBase* rowFor(const QString& id);
    // The scroll area's viewport, as for the grid sections.
    void setViewport(QWidget* viewport);
    void makeVisibleRows();

private:
    SiteListCard* card_ = nullptr;
    QPointer<QWidget> viewport_;
};

}  // namespace plix
