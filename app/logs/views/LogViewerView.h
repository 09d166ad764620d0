#pragma once
// The log window's root: the sidebar of sites and files on the left, the content pane with the entries on the right.
#include <QWidget>

class QSplitter;

namespace plix {

class LevelFilterBar;
class LogContentView;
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
    LogContentView* content() const { return content_; }
    LevelFilterBar* filterBar() const;
    LogTableView* table() const;
    LogStatusBar* statusBar() const;
    // Shows the sidebar when hidden, hides it when shown.
    void toggleSidebar();

private:
    QSplitter* split_;
    LogSidebarView* sidebar_;
    LogContentView* content_;
};

// The Logs window's content on the shared model, with the toolbar's sidebar and refresh buttons and its "Search"
// field whose edits set the model's search text; the sites with logs are listed when the toolbar comes on screen.
QWidget* makeLogWindowContent(ShellWindow& window);

}  // namespace plix
