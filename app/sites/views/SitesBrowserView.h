#pragma once
// The sites browser: a loading indicator, the empty state, or the scroll area of sections (grid or list),
// rebuilt from the browser model's sections whenever they may have changed. It owns the keyboard focus of the
// list: arrow keys, Return and type-ahead go to the model.
#include <QPointer>
#include <QWidget>

#include <memory>

class QMenu;

#include "app/sites/browser/SitesBrowserModel.h"

class QScrollArea;
class QStackedLayout;
class QVariantAnimation;

namespace plix {
class SiteGroupSheets;
class SiteGridSectionView;
class SiteListSectionView;
}  // namespace plix

namespace plix {

class SitesBrowserView : public QWidget {
    Q_OBJECT
public:
    explicit SitesBrowserView(SitesBrowserModel& model, QWidget* parent = nullptr);
    SitesBrowserModel& model() const { return model_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The empty state's message, or empty while sites or the indicator show.
    QString emptyMessage() const;
    QWidget* currentContent() const;
    // The card or row of the site with that id (the first, when two sections show it), made if it was not; null
    // when no card or row shows it.
    QWidget* siteWidget(const QString& id);
    // Rebuilds now instead of on the next turn of the event loop.
    void rebuild();
    int rebuildCount() const { return rebuilds_; }
    SiteGroupSheets& sheets() const { return *sheets_; }
    // What a secondary click on that widget opens: a card's or row's site menu (from any part of it), else the view
    // options of the background.
    std::unique_ptr<QMenu> contextMenuAt(QWidget* hit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRebuild();
    // Makes the lazy rows and the grid cards within a screen of the visible part.
    void makeVisibleRows();
    void scrollTo(const QString& id);
    QWidget* buildEmptyState();

    SitesBrowserModel& model_;
    SiteGroupSheets* sheets_;
    QStackedLayout* stack_;
    QWidget* loading_;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_;
    QVariantAnimation* scrollAnimation_ = nullptr;
    // Of the current content.
    QList<QPointer<SiteGridSectionView>> gridSections_;
    QList<QPointer<SiteListSectionView>> listSections_;
    bool rebuildPending_ = false;
    int rebuilds_ = 0;
};

}  // namespace plix
