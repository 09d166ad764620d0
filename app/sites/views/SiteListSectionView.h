#pragma once
// List mode: a section header above a rounded card of rows, one parent row per family and, when the family
// shows them, its linked rows indented beneath. Rows follow the browser's selection in place.
#include <QBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/sites/browser/SitesBrowserModel.h"

namespace plix {

class LinkedSitesDisclosureButton;
class SiteRowOpenButtons;

// A thin separator starting at an inset from the leading edge.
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

// The place of one row, as tall as the row will be; the row itself is made when the place first scrolls into
// view, so a list of a thousand sites builds only what is seen. Carries the site's id, like the row.
class LazySiteRow : public QWidget {
    Q_OBJECT
public:
    LazySiteRow(const QString& id, int height, std::function<SiteRowBase*(QWidget* parent)> make, QWidget* parent);
    bool isMade() const { return row_ != nullptr; }
    SiteRowBase* make();

private:
    std::function<SiteRowBase*(QWidget*)> make_;
    SiteRowBase* row_ = nullptr;
};

class SiteListSectionView : public QWidget {
    Q_OBJECT
public:
    SiteListSectionView(SitesBrowserModel& browser, const SiteGroupSection& section, QWidget* parent = nullptr);
    // Every row, parents and linked, in order.
    QList<SiteRowBase*> rows() const;
    QList<SiteDivider*> dividers() const;
};

}  // namespace plix
