/*
 * Builds the log window: a splitter with the sidebar and the content pane, and the window's
 * toolbar. Both panes get the same view model, so a choice made in one can reach the other through
 * it. makeLogWindowContent() wires the shared model, a controller and the toolbar together, then
 * hands back the controller's view.
 */
#include "app/logs/views/LogViewerView.h"

#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogContentView.h"
#include "app/logs/views/LogSidebarView.h"
#include "app/logs/views/LogStatusBar.h"
#include "app/logs/views/LogViewController.h"
#include "app/shell/ShellWindows.h"

namespace plix {

LogViewerView::LogViewerView(LogViewerViewModel& viewModel, StudioPromptHost* promptHost, QWidget* parent)
    : QWidget(parent),
      split_(new QSplitter(Qt::Horizontal)),
      sidebar_(new LogSidebarView(viewModel)),
      content_(new LogContentView(viewModel, AppState::shared(), promptHost)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);
    split_->addWidget(sidebar_);
    split_->addWidget(content_);
    // Index 0 is the sidebar: with stretch 0 against 1 it keeps its width while the content takes
    // what the window gains.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setChildrenCollapsible(false);
    split_->setSizes({240, 760});
}

LevelFilterBar* LogViewerView::filterBar() const { return content_->filterBar(); }
LogTableView* LogViewerView::table() const { return content_->table(); }
LogStatusBar* LogViewerView::statusBar() const { return content_->statusBar(); }

// isHidden() reads the explicit flag, so the toggle also works before the window is shown, when
// isVisible() is false in both states.
void LogViewerView::toggleSidebar() { sidebar_->setHidden(!sidebar_->isHidden()); }

QWidget* makeLogWindowContent(ShellWindow& window, StudioPromptHost* promptHost) {
    LogViewerViewModel& model = LogViewerViewModel::shared();
    // Made before the toolbar because the search field's connection below needs it as receiver.
    auto* controller = new LogViewController(window, model, promptHost);
    auto* toolbar = new QToolBar(&window);
    toolbar->setObjectName(QStringLiteral("LogToolbar"));
    toolbar->setMovable(false);
    toolbar->addWidget(new LogViewerToolbarView(model));
    // An empty expanding widget takes the free width and pushes the search field to the far end.
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(space);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("Search"));
    search->setPlaceholderText(QStringLiteral("Search Project Logs"));
    search->setClearButtonEnabled(true);
    search->setMaximumWidth(280);
    // Only the user's edits: text put in by the views (setToolbarSearchText) is not an edit.
    QObject::connect(search, &QLineEdit::textEdited, controller,
                     [controller, search] { controller->controlTextDidChange(search); });
    toolbar->addWidget(search);
    window.addToolBar(toolbar);
    return controller->view();
}

}  // namespace plix
