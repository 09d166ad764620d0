#pragma once
// The section header that collapses a section, the chevron that shows a family's linked rows, the round quick
// action buttons of a row, and the "Open" capsule of the dashboard's cards.
#include <QAbstractButton>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace plix {

class AppState;
class SitesBrowserModel;
struct SiteGroupSection;
class TessikSite;

// The site's quick actions, in the inspector's order.
enum class InspectorQuickAction { studio, editor, terminal, gondal, database, browser, finder, profiler };
QString quickActionSymbol(InspectorQuickAction action);
QString quickActionHelp(InspectorQuickAction action);

class SiteSectionHeaderView : public QAbstractButton {
    Q_OBJECT
public:
    SiteSectionHeaderView(const QString& title, int count, bool isExpanded, bool isCollapsible,
                          std::function<void()> toggle, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool showsCount() const { return !expanded_; }
    bool showsChevron() const { return collapsible_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    int count_;
    bool expanded_, collapsible_;
};

// A section view's column with its header at the top (collapsible unless a search is typed); named after the group.
QVBoxLayout* addSectionHeader(SitesBrowserModel& browser, const SiteGroupSection& section, int spacing,
                              QWidget& sectionView);

// A chevron turned down when open; draws in the caption font's size.
void drawChevron(QPainter& painter, const QRectF& box, bool down, const QColor& colour);

class LinkedSitesDisclosureButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkedSitesDisclosureButton(int count, bool isExpanded, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 30}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool expanded_;
};

class SiteRowActionButton : public QAbstractButton {
    Q_OBJECT
public:
    SiteRowActionButton(InspectorQuickAction action, const QString& accessibilityTitle, std::function<void()> perform,
                        QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 26}; }
    bool isHovering() const { return hovering_; }
    InspectorQuickAction action() const { return action_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    // The second click of a double click never runs the action again.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    InspectorQuickAction action_;
    bool hovering_ = false;
};

class SiteRowOpenButtons : public QWidget {
    Q_OBJECT
public:
    SiteRowOpenButtons(AppState& appState, std::shared_ptr<TessikSite> site, const QString& siteTitle,
                       std::function<void(const TessikSite&)> openSite, QWidget* parent = nullptr);
    SiteRowActionButton* studioButton() const { return studio_; }

private:
    SiteRowActionButton* studio_;
};

class SiteOpenButton : public QPushButton {
    Q_OBJECT
public:
    SiteOpenButton(const QString& siteTitle, std::function<void()> action, QWidget* parent = nullptr);
};

}  // namespace plix
