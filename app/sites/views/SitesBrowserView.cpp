/*
 * A stack shows one of three pages: a spinner while sites load, an empty state, or a scroll area
 * with one section view per group. Changes of the model go through scheduleRebuild to rebuild,
 * which picks the page and makes the sections afresh. The sections then fill in their cards or
 * rows near the view through makeVisibleRows, which runs after scrolling, resizing and layout
 * passes. Keys and focus go to the model, whose signals come back as rebuilds, scrolling and focus
 * changes. Context menus are built from the widget under the pointer.
 */
#include "app/sites/views/SitesBrowserView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

#include "app/base/DefaultNotificationCenter.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/views/SiteGridSectionView.h"
#include "app/sites/views/SiteGroupSheets.h"
#include "app/sites/views/SiteListSectionView.h"
#include "app/sites/views/SitesBrowserMenus.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {
// The scroll area's content: once a layout pass has placed the sections, the cards and rows near the view follow.
class SectionsContent : public QWidget {
public:
    std::function<void()> placed;

protected:
    // The callback can be empty: rebuild sets it after construction and clears it again when the
    // content is replaced.
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) && placed) placed();
        return handled;
    }
};
}  // namespace

SitesBrowserView::SitesBrowserView(SitesBrowserModel& model, QWidget* parent)
    : QWidget(parent), model_(model), sheets_(new SiteGroupSheets(model, this)) {
    setObjectName(QStringLiteral("SitesBrowser"));
    setAccessibleName(QStringLiteral("Applications list"));
    setFocusPolicy(Qt::StrongFocus);
    stack_ = new QStackedLayout(this);
    loading_ = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loading_);
    auto* spinner = new QProgressBar(loading_);
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(120);
    spinner->setTextVisible(false);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    stack_->addWidget(loading_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the scroll area out of the focus order, the arrow keys reach this widget's
    // keyPressEvent instead of scrolling the area.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SitesBrowserView::makeVisibleRows);
    stack_->addWidget(scroll_);

    connect(&model_, &SitesBrowserModel::contentChanged, this, &SitesBrowserView::scheduleRebuild);
    connect(&model_, &SitesBrowserModel::scrollTargetChanged, this, &SitesBrowserView::scrollTo);
    // The dashboard's list mode shows a second browser of the same model: only the one on screen takes the focus.
    connect(&model_, &SitesBrowserModel::listFocusedChanged, this, [this](bool focused) {
        if (focused && !hasFocus() && isVisible()) setFocus(Qt::OtherFocusReason);
    });
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name) {
                if (name == QLatin1String("FocusApplicationsList")) model_.setListFocused(true);
            });
    // The first page is built at once, without waiting for a turn of the event loop.
    rebuild();
}

void SitesBrowserView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    // Several changes of one turn give one rebuild.
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild in the meantime clears the flag, and this late call then has nothing to
        // do.
        if (rebuildPending_) rebuild();
    });
}

// The offer to add a site appears only without a search text, since a search without matches says
// nothing about whether sites exist. The label's object name "message" is what emptyMessage looks
// it up by.
QWidget* SitesBrowserView::buildEmptyState() {
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(12);
    column->addStretch();
    auto* symbol = symbolLabel(QStringLiteral("square.grid.2x2"), 34, siteColors::secondary(*this), {}, empty);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    const bool noSearch = model_.viewModel().searchText().isEmpty();
    auto* message = new QLabel(
        noSearch ? QStringLiteral("No Applications Found.") : QStringLiteral("No matching applications."), empty);
    message->setObjectName(QStringLiteral("message"));
    QFont f = message->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setWeight(QFont::Medium);
    message->setFont(f);
    QPalette pal = message->palette();
    pal.setColor(QPalette::WindowText, siteColors::secondary(*this));
    message->setPalette(pal);
    column->addWidget(message, 0, Qt::AlignHCenter);
    if (noSearch) {
        auto* add = new QPushButton(QStringLiteral("Add Site"), empty);
        add->setObjectName(QStringLiteral("addSite"));
        add->setIcon(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("plus"), 14, palette().color(QPalette::ButtonText))));
        add->setDefault(true);
        connect(add, &QPushButton::clicked, this, [this] { model_.viewModel().openSiteWizard(); });
        column->addWidget(add, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return empty;
}

// The pages are tried in order: loading, empty, sections. The first two return early and leave the
// former sections in the scroll area, hidden behind the current page.
void SitesBrowserView::rebuild() {
    rebuildPending_ = false;
    ++rebuilds_;
    if (empty_) {
        stack_->removeWidget(empty_);
        // Deletion waits for the event loop, so events still being handled inside the page can
        // finish.
        empty_->deleteLater();
        empty_ = nullptr;
    }
    if (model_.viewModel().loading()) {
        stack_->setCurrentWidget(loading_);
        return;
    }
    const QList<SiteGroupSection> sections = model_.sections();
    // Sections can exist without a single family, so their number alone does not decide whether
    // there is something to show.
    const bool any =
        std::any_of(sections.cbegin(), sections.cend(), [](const auto& s) { return !s.families.isEmpty(); });
    if (!any) {
        empty_ = buildEmptyState();
        stack_->addWidget(empty_);
        stack_->setCurrentWidget(empty_);
        return;
    }
    // Read before the old content is taken out, because the bar's range and value change with the
    // content.
    const int keep = scroll_->verticalScrollBar()->value();
    auto* content = new SectionsContent;
    content->setObjectName(QStringLiteral("sections"));
    content->placed = [this] { makeVisibleRows(); };
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    const bool grid = model_.displayMode() == SitesDisplayMode::grid;
    column->setSpacing(grid ? 26 : 18);
    // The old views go away with the old content, so they must leave these lists before
    // makeVisibleRows runs again.
    gridSections_.clear();
    listSections_.clear();
    for (const SiteGroupSection& section : sections) {
        if (grid) {
            auto* view = new SiteGridSectionView(model_, section, content);
            gridSections_ << view;
            column->addWidget(view);
        } else {
            auto* view = new SiteListSectionView(model_, section, content);
            listSections_ << view;
            column->addWidget(view);
        }
    }
    column->addStretch();
    // Taking the widget out passes its ownership to this method; setWidget alone would delete the
    // old content on the spot.
    if (QWidget* old = scroll_->takeWidget()) {
        // Its last layout passes no longer speak for what is shown.
        if (auto* sections = dynamic_cast<SectionsContent*>(old)) sections->placed = nullptr;
        old->deleteLater();
    }
    scroll_->setWidget(content);
    stack_->setCurrentWidget(scroll_);
    // The bar limits the value to its range: a kept 900 becomes 600 if the new content scrolls
    // only that far.
    scroll_->verticalScrollBar()->setValue(keep);
    content->adjustSize();
    // The views get the viewport only once the content sits inside it, as nearViewport gives no
    // answer for a widget outside.
    for (const auto& view : std::as_const(gridSections_)) view->setViewport(scroll_->viewport());
    for (const auto& view : std::as_const(listSections_)) view->setViewport(scroll_->viewport());
    makeVisibleRows();
    // Once the new content has its final geometry.
    QTimer::singleShot(0, this, &SitesBrowserView::makeVisibleRows);
}

// After a rebuild with sections only one of the two lists is filled, so no test of the display
// mode is needed. The pointers are checked because this can be called at times when a view is
// gone.
void SitesBrowserView::makeVisibleRows() {
    for (const auto& view : std::as_const(gridSections_))
        if (view) view->makeVisibleCards();
    for (const auto& view : std::as_const(listSections_))
        if (view) view->makeVisibleRows();
}

// The sections are asked from top to bottom and the first widget wins, so an id known to two
// groups gives the upper one.
QWidget* SitesBrowserView::siteWidget(const QString& id) {
    for (const auto& view : std::as_const(gridSections_))
        if (QWidget* card = view ? view->cardFor(id) : nullptr) return card;
    for (const auto& view : std::as_const(listSections_))
        if (QWidget* row = view ? view->rowFor(id) : nullptr) return row;
    return nullptr;
}

// Empty text means that the empty state is not the page on screen, not that its message is blank.
QString SitesBrowserView::emptyMessage() const {
    if (!empty_ || stack_->currentWidget() != empty_) return {};
    auto* label = empty_->findChild<QLabel*>(QStringLiteral("message"));
    return label ? label->text() : QString();
}

QWidget* SitesBrowserView::currentContent() const { return stack_->currentWidget(); }

// The model learns the width available to the grid here. The event is only watched and goes on to
// the viewport, and the cards are made a turn later, when the layout has followed the new size.
bool SitesBrowserView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        model_.setGridContentWidth(scroll_->viewport()->width());
        QTimer::singleShot(0, this, &SitesBrowserView::makeVisibleRows);
    }
    return QWidget::eventFilter(watched, event);
}

void SitesBrowserView::scrollTo(const QString& id) {
    QWidget* content = scroll_->widget();
    // A card or row far from the view is made for the scroll (it has its place already).
    QWidget* target = siteWidget(id);
    // Cleared before the test below, so that an id without a widget does not stay behind as an
    // open request.
    model_.clearScrollTarget();
    if (!target) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const QPoint at = target->mapTo(content, QPoint(0, 0));
    // Puts the middle of the target at the middle of the view: at y 1000 with height 40 in a view
    // 600 high, the value is 1000 + 20 - 300 = 720. Near the top the sum turns negative and the
    // clamp makes it the minimum.
    const int centred =
        std::clamp(at.y() + target->height() / 2 - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum());
    // One animation is made on first use and kept, so its connection to the bar exists once
    // however often the view scrolls.
    if (!scrollAnimation_) {
        scrollAnimation_ = new QVariantAnimation(this);
        scrollAnimation_->setDuration(150);
        scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(scrollAnimation_, &QVariantAnimation::valueChanged, bar,
                [bar](const QVariant& value) { bar->setValue(value.toInt()); });
    }
    // A scroll still running is stopped first and the new one starts from where the bar is now, so
    // a quick change of target does not jump.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(centred);
    scrollAnimation_->start();
}

void SitesBrowserView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped because it can come with arrow keys and would spoil a comparison
    // of modifiers. A key the model does not take is ignored, which passes it on to the parent.
    if (!model_.handleKey(event->key(), event->modifiers() & ~Qt::KeypadModifier, event->text())) event->ignore();
}

void SitesBrowserView::focusInEvent(QFocusEvent* event) {
    model_.setListFocused(true);
    QWidget::focusInEvent(event);
}

// Climbs from the hit widget to the nearest card or row, since the click usually lands on a label
// or button inside one. With no hit, or none of these on the way up to this view, the menu has
// just the view options. The menu is returned without being shown, and the caller owns it.
std::unique_ptr<QMenu> SitesBrowserView::contextMenuAt(QWidget* hit) {
    auto menu = std::make_unique<QMenu>(this);
    std::shared_ptr<TessikSite> site;
    for (QWidget* at = hit; at && at != this && !site; at = at->parentWidget()) {
        if (auto* card = qobject_cast<SiteGridCardView*>(at)) site = card->site();
        if (auto* row = qobject_cast<SiteRowBase*>(at)) site = row->site();
    }
    if (site) {
        addSiteCommands(*menu, site, model_, *sheets_);
    } else {
        addViewOptions(*menu, model_);
    }
    return menu;
}

void SitesBrowserView::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* hit = childAt(mapFromGlobal(event->globalPos()));
    std::unique_ptr<QMenu> menu = contextMenuAt(hit);
    // This call returns only when the menu has closed, so the local pointer can own it until then.
    menu->exec(event->globalPos());
}

void SitesBrowserView::focusOutEvent(QFocusEvent* event) {
    // A popup (the linked-sites flyout) keeps the list's focus.
    if (event->reason() != Qt::PopupFocusReason) model_.setListFocused(false);
    QWidget::focusOutEvent(event);
}

}  // namespace plix
