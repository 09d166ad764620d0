#pragma once
// The right-hand pane of the Logs window: a placeholder, a progress indicator, an empty state or the entries
// (level bar, the table above the entry detail, the status line), chosen from the model's state on every change.
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QSplitter;
class QStackedWidget;

namespace plix {

class AppState;
class LevelFilterBar;
class LogEntryDetailView;
class LogStatusBar;
class LogTableView;
class LogViewerViewModel;
class StudioPromptHost;

// A centred symbol, title and description that fill the room they are given.
class LogEmptyStateView : public QWidget {
    Q_OBJECT
public:
    LogEmptyStateView(const QString& systemImage, const QString& title, const QString& description,
                      QWidget* parent = nullptr);
    void show(const QString& systemImage, const QString& title, const QString& description);
    const QString& systemImage() const { return systemImage_; }
    QString title() const;
    QString description() const;

private:
    QString systemImage_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
};

class LogContentView : public QWidget {
    Q_OBJECT
public:
    enum class Shown { emptyState, progress, entries };

    // The entries' "Fix with AI" goes to the prompt host; none in a process without a Studio host.
    LogContentView(LogViewerViewModel& viewModel, AppState& appState, StudioPromptHost* promptHost,
                   QWidget* parent = nullptr);

    Shown shown() const;
    // Shown above whatever else while the file has level counts.
    bool showsLevelBar() const;
    LogEmptyStateView* emptyState() const { return emptyState_; }
    LevelFilterBar* filterBar() const { return filterBar_; }
    LogTableView* table() const { return table_; }
    LogEntryDetailView* detail() const { return detail_; }
    LogStatusBar* statusBar() const { return statusBar_; }
    QSplitter* split() const { return split_; }

private:
    void refresh();

    LogViewerViewModel& viewModel_;
    LevelFilterBar* filterBar_;
    QWidget* filterDivider_;
    QStackedWidget* stack_;
    LogEmptyStateView* emptyState_;
    QWidget* progress_;
    QWidget* entries_;
    QSplitter* split_;
    LogTableView* table_;
    LogEntryDetailView* detail_;
    LogStatusBar* statusBar_;
};

}  // namespace plix
