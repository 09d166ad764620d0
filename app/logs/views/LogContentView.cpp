/*
 * Lays out the log pane and picks what it shows from the view model's state. A stack holds three
 * pages: a message, a busy indicator, and the entries with table, detail and status line; the
 * level bar sits above the stack and is shown or hidden separately. The model's changed signal
 * runs refresh, which tests the conditions in a fixed order and switches the page. The table,
 * detail, level bar and status line receive the same view model directly, so refresh passes no
 * entries on to them.
 */
#include "app/logs/views/LogContentView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogEntryDetailView.h"
#include "app/logs/views/LogStatusBar.h"
#include "app/logs/views/LogTableView.h"
#include "app/logs/views/LogViewStyle.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace logstyle;

// ---- empty state ----

LogEmptyStateView::LogEmptyStateView(const QString& systemImage, const QString& title, const QString& description,
                                     QWidget* parent)
    : QWidget(parent), symbol_(new QLabel), title_(new QLabel), description_(new QLabel) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    // This stretch and the one added last share the spare height, which centres the block
    // vertically.
    column->addStretch(1);
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    title_->setFont(systemFont(15, Weight::semibold));
    // The title can contain the user's search text and the description the model's error message.
    // As plain text, something like "<b>" is shown as it stands and not read as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    // Wrapped labels take the column's width and their lines' height: with an alignment the layout would give them
    // their one-line size hint and cut the rest.
    column->addWidget(title_);
    description_->setFont(systemFont(12));
    description_->setTextFormat(Qt::PlainText);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(320);
    QPalette muted = description_->palette();
    muted.setColor(QPalette::WindowText, secondary(palette()));
    description_->setPalette(muted);
    // At most 320 wide and centred by stretches, which keep the height of its lines.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // The large stretch makes the label take nearly the whole row until it reaches its maximum. In
    // a row 200 wide it gets about 196; in one 600 wide its share of about 588 is capped at 320,
    // and the side stretches split the remaining 280.
    centred->addWidget(description_, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(1);
    show(systemImage, title, description);
}

// refresh may call this on every model change, so the symbol is rendered again only when its name
// differs from the last one. The texts are set each time.
void LogEmptyStateView::show(const QString& systemImage, const QString& title, const QString& description) {
    if (systemImage != systemImage_) {
        systemImage_ = systemImage;
        symbol_->setPixmap(platform::ui::symbolPixmap(systemImage, 40, tertiary(palette()), devicePixelRatioF()));
    }
    title_->setText(title);
    description_->setText(description);
}

QString LogEmptyStateView::title() const { return title_->text(); }
QString LogEmptyStateView::description() const { return description_->text(); }

// ---- pane ----

LogContentView::LogContentView(LogViewerViewModel& viewModel, AppState& appState, StudioPromptHost* promptHost,
                               QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      filterBar_(new LevelFilterBar(viewModel)),
      filterDivider_(platform::ui::divider()),
      stack_(new QStackedWidget),
      emptyState_(new LogEmptyStateView(QString(), QString(), QString())),
      progress_(new QWidget),
      entries_(new QWidget),
      split_(new QSplitter(Qt::Vertical)),
      table_(new LogTableView(viewModel, promptHost)),
      detail_(new LogEntryDetailView(viewModel, appState.logFontSize(), promptHost)),
      statusBar_(new LogStatusBar(viewModel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(filterBar_);
    column->addWidget(filterDivider_);
    // The stack alone has a stretch factor, so it takes the height that the level bar and divider
    // leave.
    column->addWidget(stack_, 1);

    QProgressBar* busy = platform::ui::spinner(QSize(80, 8));
    auto* centre = new QVBoxLayout(progress_);
    centre->addWidget(busy, 0, Qt::AlignCenter);

    auto* entries = new QVBoxLayout(entries_);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(0);
    table_->setMinimumHeight(150);
    detail_->setMinimumHeight(200);
    split_->addWidget(table_);
    split_->addWidget(detail_);
    // Without this a drag of the handle could collapse a pane to nothing; with it the minimum
    // heights of 150 and 200 hold.
    split_->setChildrenCollapsible(false);
    // Equal factors make both panes share the change in height when the window is resized.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 1);
    // Both panes share the room; the splitter scales these to its height once laid out.
    split_->setSizes({1000, 1000});
    entries->addWidget(split_, 1);
    entries->addWidget(platform::ui::divider());
    entries->addWidget(statusBar_);

    stack_->addWidget(emptyState_);
    stack_->addWidget(progress_);
    stack_->addWidget(entries_);

    // With the detail view as context, Qt drops the connection when that view is destroyed, so the
    // lambda is not run on a deleted one.
    connect(&appState, &AppState::logFontSizeChanged, detail_, [this](int size) { detail_->setFontSize(size); });
    connect(&viewModel_, &LogViewerViewModel::changed, this, &LogContentView::refresh);
    // Chooses the first page from the state the model already has; the signal reports just the
    // changes after this.
    refresh();
}

// Reads the answer from the stack and stores no state of its own, so it can't disagree with the
// page on display.
LogContentView::Shown LogContentView::shown() const {
    if (stack_->currentWidget() == progress_) return Shown::progress;
    if (stack_->currentWidget() == entries_) return Shown::entries;
    return Shown::emptyState;
}

// isHidden reflects the bar's own flag, set by refresh, and so gives the right answer before the
// window is on screen, when isVisible would be false.
bool LogContentView::showsLevelBar() const { return !filterBar_->isHidden(); }

void LogContentView::refresh() {
    const LogViewerViewModel& model = viewModel_;
    // A reader that failed names its cause: never an empty list read as "no entries".
    const bool failed = !model.errorMessage().isEmpty() && model.fetchedLogs().isEmpty() && !model.isLoadingEntries();
    // An error counts as a failure just when there is nothing else to show: with entries already
    // fetched the table stays, and during a load the message waits until loading ends.
    const QString failure = QStringLiteral("Could Not Read the Log");
    // Without a file the level bar has nothing to filter, so it and its divider are hidden first.
    // The message is the failure if there is one; otherwise it depends on whether the model has
    // sites to choose from.
    if (!model.selectedLogFile()) {
        filterBar_->hide();
        filterDivider_->hide();
        stack_->setCurrentWidget(emptyState_);
        if (failed)
            emptyState_->show(QStringLiteral("exclamationmark.triangle"), failure, model.errorMessage());
        else
            emptyState_->show(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("No Log File Selected"),
                              model.sites().isEmpty()
                                  ? QStringLiteral("None of your sites have log files yet.")
                                  : QStringLiteral("Choose a site from the sidebar to browse its log files."));
        return;
    }
    // Bar and divider change together, so no lone line is left at the top. This runs before the
    // page is chosen, so the bar can also stand above the busy indicator or a message, which lets
    // the user undo a level selection that matches nothing.
    const bool counts = !model.levelCounts().isEmpty();
    filterBar_->setVisible(counts);
    filterDivider_->setVisible(counts);
    // The busy page is for a load with nothing to show yet. A reload with entries still present
    // falls through to the table, so the reader keeps their place on screen.
    if (model.isLoadingEntries() && model.fetchedLogs().isEmpty()) {
        stack_->setCurrentWidget(progress_);
        return;
    }
    // The entries as loaded decide, not the rows left after exclusions: all hidden still shows the table.
    if (!model.fetchedLogs().isEmpty()) {
        stack_->setCurrentWidget(entries_);
        return;
    }
    // From here the list is empty and no load is running, and the first cause that applies is
    // named: failure, then search, then levels, then an empty file. With both a search for
    // "timeout" and a level selected, the message is about the search.
    stack_->setCurrentWidget(emptyState_);
    if (failed)
        emptyState_->show(QStringLiteral("exclamationmark.triangle"), failure, model.errorMessage());
    else if (!model.searchText().isEmpty())
        emptyState_->show(QStringLiteral("magnifyingglass"),
                          QStringLiteral("No Results for “") + model.searchText() + QStringLiteral("”"),
                          QStringLiteral("Check the spelling or try a different search."));
    else if (!model.selectedLevels().isEmpty())
        emptyState_->show(QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("No Matching Entries"),
                          QStringLiteral("No log entries match the selected levels."));
    else
        emptyState_->show(QStringLiteral("doc.text"), QStringLiteral("No Log Entries"),
                          QStringLiteral("Entries will appear here as soon as they are written to this log file."));
}

}  // namespace plix
