/*
 * Shows the model's log rows in a table, paints their badges and tags, and carries selection,
 * paging and the context menu back to the model. Data comes in through refresh(), which hands the
 * rows to LogTableModel and then restores the selected entry; the delegate paints from that table
 * model. User selections and visibility checks go out through zero-delay timers, so the view model
 * is called after the current view update has ended. The updating_ flag separates selection
 * changes made by refresh() from the user's own.
 */
#include "app/logs/views/LogTableView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogEntryExport.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/Logging.h"

namespace plix {

using namespace logstyle;

// The stored raw text wins when there is one. Otherwise a line such as "[2024-03-05 14:07:09]
// error: Disk full" is put together, with the level as stored, not capitalized.
QString rawEntryText(const LogEntry& entry) {
    if (!entry.stringContext.isEmpty()) return entry.stringContext;
    QString text = '[' + entry.datetime + QStringLiteral("] ") + entry.level + QStringLiteral(": ") + entry.message;
    // A context of "null" or "[]" carries no information, so it gets no second line, just like an
    // empty one.
    if (!entry.prettyContext.isEmpty() && entry.prettyContext != QLatin1String("null") &&
        entry.prettyContext != QLatin1String("[]"))
        text += '\n' + entry.prettyContext;
    return text;
}

// Drops the first 11 characters, the ten of the day and one separator, when the day is today:
// "2024-03-05 14:07:09" becomes "14:07:09". The length test makes sure something is left after the
// cut; another day or a shorter text is returned whole.
QString timeText(const QString& datetime, const QDate& today) {
    const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
    if (datetime.size() > 11 && QStringView(datetime).left(10) == day) return datetime.mid(11);
    return datetime;
}

// A row without firstSeen stands for a single time. With it, the row's own entry supplies the end
// of the span and firstSeen the start.
QString timeTooltip(const LogRow& row) {
    if (!row.firstSeen) return row.entry.datetime;
    return QString::number(row.count) + QStringLiteral(" occurrences between ") + *row.firstSeen +
           QStringLiteral(" and ") + row.entry.datetime;
}

void copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// ---- table model ----

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: a valid parent is a cell, and cells have no children.
int LogTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Shown& shown = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == level) return capitalizedLevel(shown.row.entry.level);
        if (index.column() == time) return shown.time;
        // The remaining column is Message. Its text and the time were prepared in setRows(), so
        // painting and scrolling do not format them again.
        return shown.message;
    case Qt::ToolTipRole:
        if (index.column() == time) return timeTooltip(shown.row);
        return {};
    case Qt::FontRole:
        if (index.column() == time) return monospacedDigitFont(12);
        if (index.column() == message) return systemFont(12);
        return {};
    case rowRole: return index.row();
    default: return {};
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles are indexed by section, so their order must match the column numbers.
    static const QString titles[] = {QStringLiteral("Level"), QStringLiteral("Time"), QStringLiteral("Message")};
    return section >= 0 && section < columnCount_ ? titles[section] : QVariant();
}

// Ends in one of three ways: nothing when the rows are unchanged, an insert when rows were added
// at the end, a reset otherwise. The insert matters for paging, since a reset would make the view
// drop its selection.
void LogTableModel::setRows(const QList<LogRow>& rows) {
    const QDate today = QDate::currentDate();
    auto shown = [&](const LogRow& row) {
        return Shown{row, timeText(row.entry.datetime, today), displayMessage(row.entry.message)};
    };
    // Time texts depend on the day they were made for, so after midnight even equal rows are built
    // anew.
    bool extends = today == today_ && rows.size() >= rows_.size();
    // Whole rows are compared, not just ids, and the loop stops at the first difference. A changed
    // row anywhere in the old part therefore leads to a reset.
    for (qsizetype i = 0; extends && i < rows_.size(); ++i) extends = rows_[i].row == rows[i];
    if (extends) {
        if (rows.size() == rows_.size()) return;
        // Qt wants the first and last new row, both inclusive: going from 100 rows to 150
        // announces 100 to 149.
        beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
        for (qsizetype i = rows_.size(); i < rows.size(); ++i) rows_.append(shown(rows[i]));
        endInsertRows();
        return;
    }
    beginResetModel();
    today_ = today;
    rows_.clear();
    rows_.reserve(rows.size());
    for (const LogRow& row : rows) rows_.append(shown(row));
    endResetModel();
}

// A linear search that returns the first match, or -1 when the entry is not among the rows.
int LogTableModel::rowOf(const QString& entryId) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].row.entry.id == entryId) return int(i);
    return -1;
}

// ---- delegate ----

namespace {
// Returns the capsule's size so that the caller can place what follows: a text 30 wide makes a
// capsule 40 wide. The painter's font and pen stay changed, so the caller must set its own before
// drawing on.
QSizeF paintTag(QPainter& painter, qreal x, const QRect& cell, const QString& text, const QFont& font,
                const QColor& colour, const QColor& fill) {
    const QFontMetrics metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 10, metrics.height() + 2);
    const QRectF capsule(x, cell.top() + (cell.height() - size.height()) / 2, size.width(), size.height());
    paintCapsule(painter, capsule, fill);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(capsule, Qt::AlignCenter, text);
    return size;
}
}  // namespace

void LogTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* table = qobject_cast<const LogTableModel*>(index.model());
    // The time column, and an index from another kind of model, get the standard painting in the
    // secondary colour. What follows relies on the cast having succeeded.
    if (!table || index.column() == LogTableModel::time) {
        QStyleOptionViewItem styled = option;
        styled.palette.setColor(QPalette::Text, secondary(option.palette));
        QStyledItemDelegate::paint(painter, styled, index);
        return;
    }
    // The selection highlight and background, without a text.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style would otherwise draw the cell's text beneath the badge, tags and message painted
    // below.
    background.text.clear();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const LogRow& row = table->rowAt(index.row());
    const QRect cell = option.rect.adjusted(4, 0, -4, 0);
    painter->save();
    if (index.column() == LogTableModel::level) {
        LevelBadge{row.entry.level}.paint(*painter, cell, option.palette, option.state & QStyle::State_Selected);
        painter->restore();
        return;
    }
    // x is where the next piece starts. From a left edge of 4, a file tag 60 wide moves it to 70,
    // the gap of 6 included; without tags the message starts at the edge.
    qreal x = cell.left();
    const QColor tagText = secondary(option.palette);
    if (row.entry.fileName)
        x += paintTag(*painter, x, cell, *row.entry.fileName, systemFont(10), tagText,
                      withAlpha(primary(option.palette), 0.06))
                 .width() +
             6;
    if (row.count >= 2)
        x += paintTag(*painter, x, cell, QString::number(row.count) + QStringLiteral("×"),
                      monospacedDigitFont(10, Weight::semibold), tagText, withAlpha(primary(option.palette), 0.08))
                 .width() +
             6;
    const QFont font = systemFont(12);
    painter->setFont(font);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // In a narrow column the tags can reach past the cell, which would make the width negative.
    const int width = std::max(0, cell.right() - int(x));
    painter->drawText(QRectF(x, cell.top(), width, cell.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(table->shownMessage(index.row()), Qt::ElideRight, width));
    painter->restore();
}

// ---- view ----

LogTableView::LogTableView(LogViewerViewModel& viewModel, StudioPromptHost* promptHost, QWidget* parent)
    : QTableView(parent), viewModel_(viewModel), promptHost_(promptHost), model_(new LogTableModel(this)) {
    // Must come before the selection connection further down: setModel() creates the selection
    // model that selectionModel() returns.
    setModel(model_);
    setItemDelegate(new LogTableDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setMinimumHeight(150);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(systemFont(12)).height() + 8);
    QHeaderView* header = horizontalHeader();
    header->setHighlightSections(false);
    header->setMinimumSectionSize(64);
    header->setSectionResizeMode(LogTableModel::level, QHeaderView::Interactive);
    header->setSectionResizeMode(LogTableModel::time, QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Level is as wide as the widest level's badge with the cell's inset, so that none is cut ("Warni…").
    int level = 78;
    for (const char* name : {"emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"})
        level = std::max(level, LevelBadge{QString::fromLatin1(name)}.sizeHint().width() + 8);
    header->resizeSection(LogTableModel::level, level);
    header->resizeSection(LogTableModel::time, 78);
    // The widest a user may drag Level and Time.
    connect(header, &QHeaderView::sectionResized, this, [header, level](int section, int, int size) {
        // The cap for Level is never below the width computed above: if the badges need 128, it is
        // 128 and not 110. Zero means no cap, as for Message. Resizing here emits the signal
        // again, but then the size equals the maximum and the handler stops.
        const int maximum = section == LogTableModel::level  ? std::max(110, level)
                            : section == LogTableModel::time ? 170
                                                             : 0;
        if (maximum && size > maximum) header->resizeSection(section, maximum);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // popup() returns at once, so the menu lives on the heap and deletes itself on closing.
        // The position is in viewport coordinates, which is why the viewport maps it.
        if (QMenu* menu = makeContextMenu(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            connect(menu, &QMenu::aboutToShow, menu, [] { qCInfo(lcLogsViews, "[menu] LogEntryMenu shown"); });
            menu->popup(viewport()->mapToGlobal(pos));
        }
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogTableView::selectionWasChanged);
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogTableView::refresh);
    refresh();
}

void LogTableView::refresh() {
    // Setting rows and restoring the selection both can emit selectionChanged. Without the flag, a
    // reset would be taken for the user clearing the selection and be written to the model.
    updating_ = true;
    const int before = model_->rowCount();
    model_->setRows(viewModel_.rows());
    showSelectedEntry();
    updating_ = false;
    // A new page may still leave the last row in view. Checking again after the count changes lets
    // paging go on until the viewport is filled or no more rows arrive.
    if (model_->rowCount() != before) scheduleVisibilityCheck();
}

void LogTableView::showSelectedEntry() {
    const auto& id = viewModel_.selectedLogEntryId();
    const int row = id ? model_->rowOf(*id) : -1;
    const QModelIndexList current = selectionModel()->selectedRows();
    // No entry is selected, or the selected one is not among the rows now; the model's id is left
    // as it is.
    if (row < 0) {
        if (!current.isEmpty()) selectionModel()->clearSelection();
        return;
    }
    if (current.size() == 1 && current.first().row() == row) return;
    selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the keyboard's current cell along, so that arrow keys start from this row; NoUpdate
    // leaves the selection just made alone.
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

void LogTableView::selectionWasChanged() {
    if (updating_) return;
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Stays empty when nothing is selected, which clears the model's selection as well. The id is
    // copied into the timer's function, so it holds even if the rows are replaced before it runs.
    std::optional<QString> id;
    if (selected.size() == 1) id = model_->rowAt(selected.first().row()).entry.id;
    // The model's observer does the rest; it runs after the view has finished this update.
    QPointer<LogTableView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->viewModel_.setSelectedLogEntryId(id);
    });
}

void LogTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    scheduleVisibilityCheck();
}

void LogTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Sideways scrolling brings no other rows into view.
    if (dy) scheduleVisibilityCheck();
}

void LogTableView::scheduleVisibilityCheck() {
    // Scrolling and resizing can call this many times in one pass of the event loop; the flag
    // folds those calls into a single check.
    if (checkScheduled_) return;
    checkScheduled_ = true;
    QPointer<LogTableView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the check, so that rows added during it can schedule the next one.
        self->checkScheduled_ = false;
        self->checkLastVisibleRow();
    });
}

void LogTableView::checkLastVisibleRow() {
    const int rows = model_->rowCount();
    if (rows == 0 || !isVisible()) return;
    int last = rowAt(viewport()->height() - 1);
    // rowAt() gives -1 when the rows end above the viewport's bottom. With 20 rows of 24 pixels in
    // a viewport 600 high, they end at 480, so the last row, 19, is taken.
    if (last < 0) last = rows - 1;
    // The model pages only for its last row; a row above it in view asks for nothing.
    viewModel_.loadMoreIfNeeded(model_->rowAt(last).entry.id);
}

QMenu* LogTableView::makeContextMenu(const QPoint& viewportPos) {
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid() || index.column() != LogTableModel::message) return nullptr;
    // A copy, because the rows may be replaced while the menu is open; the actions then still work
    // on the entry that was clicked.
    const LogEntry entry = model_->rowAt(index.row()).entry;
    // A top-level menu of its own, like the tray's: the caller owns it.
    auto* menu = new QMenu;
    // The actions keep this plain pointer, so the view model must outlive the open menu.
    LogViewerViewModel* model = &viewModel_;
    connect(menu->addAction(QStringLiteral("Copy Message")), &QAction::triggered, menu,
            [entry] { copyToClipboard(displayMessage(entry.message)); });
    connect(menu->addAction(QStringLiteral("Copy Raw Entry")), &QAction::triggered, menu,
            [entry] { copyToClipboard(rawEntryText(entry)); });
    connect(menu->addAction(QStringLiteral("Copy as Markdown")), &QAction::triggered, menu,
            [entry, model] { copyToClipboard(entryMarkdown(entry, *model)); });
    menu->addSeparator();
    // The pattern is the message as displayed, not the raw entry with its time and level.
    connect(menu->addAction(QStringLiteral("Hide Entries Like This")), &QAction::triggered, menu,
            [entry, model] { model->addExcludePattern(displayMessage(entry.message)); });
    // Decided when the menu is built; without the means for it, neither the separator nor the
    // action appears.
    if (canFixWithAI(viewModel_, promptHost_)) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Fix with AI")), &QAction::triggered, menu,
                [entry, model, host = promptHost_] { fixWithAI(entry, *model, host); });
    }
    return menu;
}

}  // namespace plix
