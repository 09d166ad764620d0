#include "app/logs/views/LogViewerView.h"

#include <QFrame>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogSidebarView.h"
#include "app/logs/views/LogStatusBar.h"
#include "app/logs/views/LogTableView.h"
#include "app/shell/ShellWindows.h"

namespace plix {

LogViewerView::LogViewerView(LogViewerViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      split_(new QSplitter(Qt::Horizontal)),
      sidebar_(new LogSidebarView(viewModel)),
      filterBar_(new LevelFilterBar(viewModel)),
      filterDivider_(new QFrame),
      table_(new LogTableView(viewModel)),
      statusBar_(new LogStatusBar(viewModel)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);
    auto* entries = new QWidget;
    auto* column = new QVBoxLayout(entries);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    static_cast<QFrame*>(filterDivider_)->setFrameShape(QFrame::HLine);
    static_cast<QFrame*>(filterDivider_)->setFrameShadow(QFrame::Sunken);
    column->addWidget(filterBar_);
    column->addWidget(filterDivider_);
    column->addWidget(table_, 1);
    auto* statusDivider = new QFrame;
    statusDivider->setFrameShape(QFrame::HLine);
    statusDivider->setFrameShadow(QFrame::Sunken);
    column->addWidget(statusDivider);
    column->addWidget(statusBar_);
    split_->addWidget(sidebar_);
    split_->addWidget(entries);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setChildrenCollapsible(false);
    split_->setSizes({240, 760});
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogViewerView::refresh);
    refresh();
}

void LogViewerView::toggleSidebar() { sidebar_->setHidden(!sidebar_->isHidden()); }

void LogViewerView::refresh() {
    // The bar is there only while the file has level counts.
    const bool counts = !viewModel_.levelCounts().isEmpty();
    filterBar_->setVisible(counts);
    filterDivider_->setVisible(counts);
}

QWidget* makeLogWindowContent(ShellWindow& window) {
    LogViewerViewModel& model = LogViewerViewModel::shared();
    auto* view = new LogViewerView(model);
    auto* toolbar = new QToolBar(&window);
    toolbar->setObjectName(QStringLiteral("LogToolbar"));
    toolbar->setMovable(false);
    toolbar->addWidget(new LogViewerToolbarView(model));
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(space);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("Search"));
    search->setPlaceholderText(QStringLiteral("Search Project Logs"));
    search->setClearButtonEnabled(true);
    search->setMaximumWidth(280);
    // Only the user's edits: text put in by the views (setToolbarSearchText) is not an edit.
    QObject::connect(search, &QLineEdit::textEdited, &model, [&model](const QString& text) { model.setSearchText(text); });
    toolbar->addWidget(search);
    window.addToolBar(toolbar);
    return view;
}

}  // namespace plix
