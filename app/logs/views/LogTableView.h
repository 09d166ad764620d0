#pragma once
// The log table: Level, Time and Message of the model's rows in a QTableView over a table model (no widget per
// row), one selection bound to the model's selected entry, the next page asked for as the last rows come into
// view, and a menu of copy, hide and AI actions on each message.
#include <QAbstractTableModel>
#include <QDate>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <optional>

#include "app/logs/LogRecords.h"

class QMenu;

namespace plix {

class LogViewerViewModel;
class StudioPromptHost;

// The raw text of an entry: its string context when it has one, else the entry as its log line.
QString rawEntryText(const LogEntry& entry);
// The time of day for an entry of today, else its whole date and time.
QString timeText(const QString& datetime, const QDate& today = QDate::currentDate());
// The Time column's tooltip: the date and time, or the span of a grouped row.
QString timeTooltip(const LogRow& row);
// Clears the clipboard and puts the one text on it.
void copyToClipboard(const QString& text);

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { level, time, message, columnCount_ };
    enum Role { rowRole = Qt::UserRole + 1 };

    explicit LogTableModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes the model's rows: rows added after the ones shown are inserted, anything else resets the table.
    void setRows(const QList<LogRow>& rows);
    const LogRow& rowAt(int row) const { return rows_[row].row; }
    const QString& shownMessage(int row) const { return rows_[row].message; }
    int rowOf(const QString& entryId) const;

private:
    struct Shown {
        LogRow row;
        QString time;
        QString message;
    };
    QList<Shown> rows_;
    QDate today_;
};

// Paints the level badge and the message with its file and count tags.
class LogTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class LogTableView : public QTableView {
    Q_OBJECT
public:
    // The menu offers the prompt host "Fix with AI"; none in a process without a Studio host.
    LogTableView(LogViewerViewModel& viewModel, StudioPromptHost* promptHost, QWidget* parent = nullptr);

    LogTableModel* tableModel() const { return model_; }
    // The menu of the row under the point in the viewport, for the caller to own; none outside the Message column.
    QMenu* makeContextMenu(const QPoint& viewportPos);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void refresh();
    void showSelectedEntry();
    void selectionWasChanged();
    void checkLastVisibleRow();
    void scheduleVisibilityCheck();

    LogViewerViewModel& viewModel_;
    StudioPromptHost* const promptHost_;
    LogTableModel* model_;
    bool updating_ = false;
    bool checkScheduled_ = false;
};

}  // namespace plix
