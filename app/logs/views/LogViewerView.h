#pragma once
// The log window's root: the sidebar of sites and files on the left, the filter bar and the entries on the right.
#include <QWidget>

class QSplitter;

namespace plix {

class LevelFilterBar;
class LogSidebarView;
class LogStatusBar;
class LogTableView;
class LogViewerViewModel;
class ShellWindow;

class LogViewerView : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerView(LogViewerViewModel& viewModel, QWidget* parent = nullptr);

    LogSidebarView* sidebar() const { return sidebar_; }
    LevelFilterBar* filterBar() const { return filterBar_; }
    LogTableView* table() const { return table_; }
    LogStatusBar* statusBar() const { return statusBar_; }
    // Shows the sidebar when hidden, hides it when shown.
    void toggleSidebar();

private:
    void refresh();

    LogViewerViewModel& viewModel_;
    QSplitter* split_;
    LogSidebarView* sidebar_;
    LevelFilterBar* filterBar_;
    QWidget* filterDivider_;
    LogTableView* table_;
    LogStatusBar* statusBar_;
};

// The Logs window's content on the shared model, with the toolbar's sidebar and refresh buttons and its "Search"
// field whose edits set the model's search text; the sites with logs are listed when the toolbar comes on screen.
QWidget* makeLogWindowContent(ShellWindow& window);

}  // namespace plix
