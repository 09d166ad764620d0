/*
 * Builds the sidebar of the log viewer: a group per site, with the log files of the selected site
 * beneath its header. The sidebar keeps no expansion or selection of its own; a group is open
 * because its site is the one selected in the view model. Clicks write to the model, whose changed
 * signal leads back to refresh(). That takes a snapshot of what the rows depend on and, if it
 * differs from the last one, rebuild() replaces the whole row list. The filter field stands
 * outside that list and survives rebuilds.
 */
#include "app/logs/views/LogSidebarView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/sites/TessikSite.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace logstyle;

namespace {
// Eight sites get no filter field, nine do. The count is taken before filtering, so typing a
// filter cannot make the field disappear.
constexpr int filterFieldFromSites = 9;
}  // namespace

// The selection may name the site's own folder or the folder its link points to, with or without a
// trailing slash; each of these counts as the same site.
bool isSelectedSite(const TessikSite& site, const QString& selectedSite) {
    const QString selected = withoutTrailingSlash(selectedSite);
    if (withoutTrailingSlash(site.path()) == selected) return true;
    const auto linked = site.linkedPath();
    return linked && withoutTrailingSlash(*linked) == selected;
}

// Matches any part of the site's name without regard to case and keeps the order. The path plays
// no part.
QList<std::shared_ptr<TessikSite>> filteredSites(const QList<std::shared_ptr<TessikSite>>& sites,
                                                 const QString& filter) {
    if (filter.isEmpty()) return sites;
    QList<std::shared_ptr<TessikSite>> kept;
    for (const auto& site : sites)
        if (site->site().contains(filter, Qt::CaseInsensitive)) kept.append(site);
    return kept;
}

QString sizeText(float mebibytes) {
    // The units are binary: 2.5 gives "2.5 MB", 0.5 gives "512 KB" and 0.0005, which is about
    // 524.3 bytes, gives "524 bytes".
    if (mebibytes >= 1) return QString::asprintf("%.1f MB", double(mebibytes));
    // A log of a few hundred bytes is no "0 KB": below a kibibyte the bytes are counted.
    const double bytes = double(mebibytes) * 1024 * 1024;
    // The limit is 1023.5 and not 1024 because the format rounds: 1023.7 would otherwise print as
    // "1024 bytes" instead of "1 KB".
    if (bytes < 1023.5) return QString::asprintf("%.0f bytes", bytes);
    return QString::asprintf("%.0f KB", bytes / 1024);
}

void setToolbarSearchText(const QString& text) {
    // Does nothing unless the active window is a main window with a toolbar holding a line edit
    // named "Search". The model is not touched, so callers set its search text themselves.
    auto* window = qobject_cast<QMainWindow*>(QApplication::activeWindow());
    if (!window) return;
    for (QToolBar* toolbar : window->findChildren<QToolBar*>()) {
        auto* field = toolbar->findChild<QLineEdit*>(QStringLiteral("Search"));
        if (!field) continue;
        // setText does not count as an edit, so the field's edit handler does not see it.
        field->setText(text);
        // Emptying the search also takes the cursor out of the field.
        if (text.isEmpty()) field->clearFocus();
        return;
    }
}

// ---- filter field ----

SidebarFilterField::SidebarFilterField(std::function<void(const QString&)> write, const QString& placeholder,
                                       QWidget* parent)
    : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(true);
    setFont(systemFont(QApplication::font().pointSizeF() - 1));
    setAttribute(Qt::WA_MacSmallSize);
    // Typing and the clear button are edits; text set from the binding is not.
    connect(this, &QLineEdit::textEdited, this, [write](const QString& text) { write(text); });
}

void SidebarFilterField::showText(const QString& text) {
    // Typed text comes back here through the model. Setting it again would move the cursor to the
    // end and drop the undo history, so equal text is left alone.
    if (this->text() != text) setText(text);
}

// ---- rows ----

SidebarRow::SidebarRow(bool isSelected, bool isSearchScoped, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), isSelected_(isSelected), isSearchScoped_(isSearchScoped) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

// The 6 extra pixels are the insets of 3 above and below that paintEvent() takes off again, which
// leaves the content one full line of text.
QSize SidebarRow::sizeHint() const { return {120, fontMetrics().height() + 6}; }

QColor SidebarRow::textColor() const { return isSelected_ ? QColor(Qt::white) : primary(palette()); }

// Draws the background shared by the row kinds and leaves the rest to paintContent(). Selection
// wins over search scope: a selected row gets the full accent colour, one that is merely part of
// the search a faint tint of it.
void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    if (isSelected_)
        fill = accent(palette());
    else if (isSearchScoped_)
        fill = withAlpha(accent(palette()), 0.08);
    // A row in neither state stays transparent, and the drawing is skipped.
    if (fill.alpha()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    paintContent(painter, rect().adjusted(6, 3, -6, -3));
}

TimelineRow::TimelineRow(bool isSelected, bool isSearchScoped, std::function<void()> action, QWidget* parent)
    : SidebarRow(isSelected, isSearchScoped, std::move(action), parent) {
    setText(QStringLiteral("All Files"));
    setToolTip(QStringLiteral("All log files of this site interleaved chronologically"));
}

void TimelineRow::paintContent(QPainter& painter, const QRect& area) {
    const QColor symbolColour = isSelected() ? QColor(Qt::white) : secondary(palette());
    const int size = 12;
    // QRect::center() rounds down, which the added 1 makes up for. In an area 16 high starting at
    // 3 the centre is 10, so the symbol covers 5 to 16 and leaves 2 pixels above and below.
    painter.drawPixmap(area.left(), area.center().y() - size / 2 + 1,
                       platform::ui::symbolPixmap(QStringLiteral("clock"), size, symbolColour, devicePixelRatioF()));
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(area.adjusted(size + 5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

LogFileRow::LogFileRow(LogFile logFile, bool isSelected, bool isSearchScoped, std::function<void()> action,
                       std::function<void()> deleteFile, QWidget* parent)
    : SidebarRow(isSelected, isSearchScoped, std::move(action), parent),
      logFile_(std::move(logFile)),
      deleteFile_(std::move(deleteFile)) {
    setText(logFile_.name);
    setToolTip(isSearchScoped ? QStringLiteral("Part of the current site-wide search — click to browse only this file")
                              : logFile_.name);
}

// The menu is a child of the row and goes with it at the latest; whoever opens it decides whether
// it goes sooner.
QMenu* LogFileRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    QAction* remove = menu->addAction(QIcon(platform::ui::symbolPixmap(QStringLiteral("trash"), 16, Qt::red)),
                                      QStringLiteral("Delete"));
    // The handler works with its own copy of the callback and does nothing when that is empty.
    connect(remove, &QAction::triggered, this, [deleteFile = deleteFile_] {
        if (deleteFile) deleteFile();
    });
    return menu;
}

void LogFileRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    // popup() returns while the menu is still open, so it cannot be deleted here; without this
    // attribute each right click would leave another menu on the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The size on the right is measured first and the name gets what remains, so a long name is
// shortened and never runs into the size.
void LogFileRow::paintContent(QPainter& painter, const QRect& area) {
    QRect rest = area;
    if (isSearchScoped()) {
        const int size = 11;
        painter.drawPixmap(rest.left(), rest.center().y() - size / 2 + 1,
                           platform::ui::symbolPixmap(QStringLiteral("magnifyingglass"), size, secondary(palette()),
                                                      devicePixelRatioF()));
        // Moving the left edge keeps the right one in place: the symbol costs the name 11 + 4 = 15
        // pixels, and the size stays where it is.
        rest.setLeft(rest.left() + size + 4);
    }
    const QFont sizeFont = monospacedDigitFont(QApplication::font().pointSizeF() - 2);
    const QString size = sizeText(logFile_.size);
    const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
    painter.setFont(sizeFont);
    painter.setPen(isSelected() ? withAlpha(Qt::white, 0.8) : tertiary(palette()));
    painter.drawText(rest, Qt::AlignRight | Qt::AlignVCenter, size);
    // With 180 pixels and a size text 45 wide, the name gets 180 - 45 - 4 = 131. In a very narrow
    // row the difference would turn negative, so it stops at 0.
    const int nameWidth = std::max(0, rest.width() - sizeWidth - 4);
    painter.setFont(font());
    painter.setPen(textColor());
    // Shortening in the middle keeps both the beginning and the end of the file name readable.
    painter.drawText(QRect(rest.left(), rest.top(), nameWidth, rest.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(logFile_.name, Qt::ElideMiddle, nameWidth));
}

// ---- site group ----

namespace {
// The site's name as a button without a frame. It expands sideways, so the whole width beside the
// triangle can be clicked, and it shortens the text at the right when there is too little room.
class FlatLabel : public QAbstractButton {
public:
    FlatLabel(const QString& text, bool bold, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        QFont labelFont = font();
        labelFont.setWeight(bold ? QFont::DemiBold : QFont::Normal);
        setFont(labelFont);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The same extra height as SidebarRow, so headers and file rows of one font are equally high.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height() + 6}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(primary(palette()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// The triangle beside a site's name, pointing down while checked and to the right otherwise. Being
// checkable, it flips its own state on a click before the signal goes out.
class Disclosure : public QAbstractButton {
public:
    Disclosure(bool expanded, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setChecked(expanded);
        setFixedSize(16, 16);
        setAccessibleName(QStringLiteral("Disclosure"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(secondary(palette()));
        const QPointF c = QRectF(rect()).center();
        QPolygonF triangle;
        if (isChecked())
            triangle << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2) << QPointF(c.x(), c.y() + 3);
        else
            triangle << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() + 3, c.y()) << QPointF(c.x() - 2, c.y() + 4);
        painter.drawPolygon(triangle);
    }
};
}  // namespace

SiteGroupHeader::SiteGroupHeader(const QString& name, bool isExpanded, std::function<void()> toggle,
                                 std::function<void(bool)> setExpanded, QWidget* parent)
    : QWidget(parent), disclosure_(new Disclosure(isExpanded, this)), label_(new FlatLabel(name, isExpanded, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 4, 0);
    row->setSpacing(4);
    row->addWidget(disclosure_);
    row->addWidget(label_, 1);
    // The two parts report differently: the label asks for a toggle, the triangle passes the state
    // it has just taken on. Both callbacks are called without a test for empty, so both have to be
    // given.
    connect(label_, &QAbstractButton::clicked, this, [toggle] { toggle(); });
    connect(disclosure_, &QAbstractButton::clicked, this, [setExpanded](bool checked) { setExpanded(checked); });
}

// ---- sidebar ----

LogSidebarView::LogSidebarView(LogViewerViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      layout_(new QVBoxLayout(this)),
      scroll_(platform::ui::scrollArea()),
      emptyLabel_(new QLabel(QStringLiteral("No sites with logs"), this)) {
    setMinimumWidth(200);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(scroll_, 1);
    QFont callout = emptyLabel_->font();
    callout.setPointSizeF(callout.pointSizeF() - 1);
    // The label is a child of the sidebar but in no layout; rebuild() and resizeEvent() stretch it
    // over the whole area by hand.
    emptyLabel_->setFont(callout);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    QPalette palette = emptyLabel_->palette();
    palette.setColor(QPalette::WindowText, secondary(palette));
    emptyLabel_->setPalette(palette);
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogSidebarView::refresh);
    // Fills the sidebar for the first time. No snapshot exists yet, so this always builds the rows
    // and scrolls to the selected site.
    refresh();
}

QList<SiteGroupHeader*> LogSidebarView::siteHeaders() const {
    // Headers are created with the row container as parent, so direct children suffice, and they
    // come in the order they were created, which is the order on screen. Before the first build
    // the list is empty.
    return rows_ ? rows_->findChildren<SiteGroupHeader*>(Qt::FindDirectChildrenOnly) : QList<SiteGroupHeader*>();
}

// The "All Files" row is a SidebarRow too and comes first when there is one, so the result can be
// one longer than the number of files.
QList<SidebarRow*> LogSidebarView::fileRows() const {
    return rows_ ? rows_->findChildren<SidebarRow*>(Qt::FindDirectChildrenOnly) : QList<SidebarRow*>();
}

void LogSidebarView::refresh() {
    Shown now;
    // Records are compared by address, so a reloaded list with new objects counts as changed even
    // if it names the same sites.
    for (const auto& site : viewModel_.sites()) now.sites.append(site.get());
    now.siteFilter = viewModel_.siteFilter();
    now.selectedSite = viewModel_.selectedSite();
    now.searchText = viewModel_.searchText();
    now.logFiles = viewModel_.logFiles();
    now.timelineMode = viewModel_.timelineMode();
    if (viewModel_.selectedLogFile()) now.selectedFile = viewModel_.selectedLogFile()->id;
    if (shown_ == now) return;
    // Has to be worked out before the snapshot is overwritten in the next step.
    const bool sitesChanged = !shown_ || shown_->sites != now.sites;
    shown_ = now;
    rebuild();
    // Scrolling is tied to a new list of sites; after a mere click or search the user's scroll
    // position is not forced back to the selected site.
    if (sitesChanged) scrollToSelectedSite();
}

void LogSidebarView::rebuild() {
    const auto& sites = viewModel_.sites();
    const bool wantsField = sites.size() >= filterFieldFromSites;
    // The field is made once and kept while enough sites remain. As part of the replaced rows it
    // would lose focus and cursor whenever a typed letter changed the filter.
    if (wantsField && !filterField_) {
        LogViewerViewModel* model = &viewModel_;
        filterField_ = new SidebarFilterField([model](const QString& text) { model->setSiteFilter(text); },
                                              QStringLiteral("Filter Sites"));
        auto* holder = new QWidget;
        auto* margins = new QVBoxLayout(holder);
        margins->setContentsMargins(8, 8, 8, 8);
        margins->addWidget(filterField_);
        QFrame* line = platform::ui::divider();
        // Field and line go in at 0 and 1, which pushes the scroll area below them.
        layout_->insertWidget(0, holder);
        layout_->insertWidget(1, line);
        divider_ = line;
    } else if (!wantsField && filterField_) {
        QWidget* holder = filterField_->parentWidget();
        layout_->removeWidget(holder);
        layout_->removeWidget(divider_);
        // Deleting the holder takes the field with it. Deletion waits for the event loop, so both
        // widgets are hidden at once, and the cleared pointers let a later rebuild create the
        // field anew.
        holder->deleteLater();
        divider_->deleteLater();
        holder->hide();
        divider_->hide();
        filterField_ = nullptr;
        divider_ = nullptr;
    }
    if (filterField_) filterField_->showText(viewModel_.siteFilter());

    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(6, 6, 6, 6);
    list->setSpacing(1);
    LogViewerViewModel* model = &viewModel_;
    const bool searching = !viewModel_.searchText().isEmpty();
    // The member keeps these records alive for the plain pointers that the headers' callbacks
    // hold.
    shownSites_ = filteredSites(sites, viewModel_.siteFilter());
    for (const auto& site : shownSites_) {
        const bool expanded = isSelectedSite(*site, viewModel_.selectedSite());
        TessikSite* record = site.get();
        auto* header = new SiteGroupHeader(
            site->site(), expanded, [this, record] { toggleSite(*record); },
            [this, record](bool value) { setExpanded(*record, value); }, rows);
        // scrollToSelectedSite() finds the header again by this name.
        header->setObjectName(site->path());
        list->addWidget(header);
        // The model's log files are those of the selected site, so a closed group has none to
        // list.
        if (!expanded) continue;
        const QList<LogFile>& files = viewModel_.logFiles();
        // With a single file there is nothing to interleave, so the row appears from two files on.
        if (files.size() >= 2) {
            auto* timeline = new TimelineRow(
                !searching && viewModel_.timelineMode(), searching, [this, searching] { selectTimeline(searching); },
                rows);
            timeline->setContentsMargins(16, 0, 0, 0);
            list->addWidget(timeline);
        }
        for (const LogFile& file : files) {
            // A search spans all files of the site, so during one no row is marked selected and
            // all are shown as part of it. In timeline mode the mark belongs to "All Files"
            // instead.
            const bool selected = !searching && !viewModel_.timelineMode() && viewModel_.selectedLogFile() &&
                                  viewModel_.selectedLogFile()->id == file.id;
            // The callbacks hold a copy of the file, as the model may have replaced its list by
            // the time of the click.
            list->addWidget(new LogFileRow(
                file, selected, searching, [this, file, searching] { selectLogFile(file, searching); },
                [model, file] { model->deleteLogFile(file); }, rows));
        }
    }
    list->addStretch(1);
    // The old rows may be running the click that led here; they go once it has returned.
    if (QWidget* old = scroll_->takeWidget()) {
        // takeWidget() hands the old rows back; setWidget() on its own would delete them on the
        // spot.
        old->hide();
        old->deleteLater();
    }
    rows_ = rows;
    scroll_->setWidget(rows);

    // Depends on the unfiltered list: a filter that matches nothing leaves the rows empty without
    // claiming that there are no sites.
    emptyLabel_->setVisible(sites.isEmpty());
    emptyLabel_->setGeometry(rect());
    emptyLabel_->raise();
}

void LogSidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emptyLabel_->setGeometry(rect());
}

void LogSidebarView::scrollToSelectedSite() {
    QString path;
    for (const auto& site : viewModel_.sites()) {
        if (isSelectedSite(*site, viewModel_.selectedSite())) {
            path = site->path();
            break;
        }
    }
    if (path.isEmpty()) return;
    QPointer<LogSidebarView> self(this);
    // The new rows have no final positions until the event loop has run their layout. The path is
    // carried along instead of the header, since another rebuild may replace the header before the
    // timer fires.
    QTimer::singleShot(0, this, [self, path] {
        if (!self || !self->rows_) return;
        // A site the filter hides has no group to scroll to.
        auto* header = self->rows_->findChild<SiteGroupHeader*>(path, Qt::FindDirectChildrenOnly);
        if (!header) return;
        // The margin asks for half the viewport above and below the header, 200 pixels in one 400
        // high, which brings it near the middle where the list is long enough.
        self->scroll_->ensureWidgetVisible(header, 0, self->scroll_->viewport()->height() / 2);
    });
}

void LogSidebarView::toggleSite(const TessikSite& site) {
    // Clicking the open site clears the selection, which closes its group; clicking any other
    // selects it and thereby closes the one that was open.
    viewModel_.setSelectedSite(isSelectedSite(site, viewModel_.selectedSite()) ? QString() : site.path());
}

void LogSidebarView::setExpanded(const TessikSite& site, bool value) {
    if (value)
        viewModel_.setSelectedSite(site.path());
    else if (isSelectedSite(site, viewModel_.selectedSite()))
        viewModel_.setSelectedSite(QString());
}

void LogSidebarView::selectTimeline(bool isSearchScoped) {
    // The row was built during a search, so choosing it ends that search first. The toolbar field
    // and the model are cleared separately, as neither updates the other here.
    if (isSearchScoped) {
        setToolbarSearchText(QString());
        viewModel_.setSearchText(QString());
    }
    viewModel_.setTimelineMode(true);
}

// The file refers to the copy inside the row's callback. It stays valid when one of these setters
// leads to a rebuild, because the old rows are deleted later and not at once.
void LogSidebarView::selectLogFile(const LogFile& file, bool isSearchScoped) {
    if (isSearchScoped) {
        setToolbarSearchText(QString());
        viewModel_.setSearchText(QString());
    }
    // A file row is marked selected only while timeline mode is off, so choosing a file takes both
    // calls.
    viewModel_.setTimelineMode(false);
    viewModel_.setSelectedLogFile(file);
}

}  // namespace plix
