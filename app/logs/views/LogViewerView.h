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
class StudioPromptHost;

class LogViewerView : public QWidget {
    Q_OBJECT
public:
    // The entries' "Fix with AI" goes to the prompt host; none in a process without a Studio host.
    LogViewerView(LogViewerViewModel& viewModel, StudioPromptHost* promptHost, QWidget* parent = nullptr);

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
// The prompt host takes the entries' "Fix with AI"; none in a process without a Studio host.
QWidget* makeLogWindowContent(ShellWindow& window, StudioPromptHost* promptHost);

}  // namespace plix
