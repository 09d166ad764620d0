/*
 * Creates the log viewer's view and turns plain key presses in its window into selection moves on
 * the model. Showing the view installs the controller as an event filter on the whole application,
 * so handleKeyDown has to sort out the presses meant for other windows. Closing the window removes
 * that filter and stops the model's polling; destruction removes the filter too.
 */
#include "app/logs/views/LogViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogViewerView.h"
#include "app/shell/ShellWindows.h"

namespace plix {

namespace {

// The first table view in the tree: a view before its children, the children in order.
QTableView* firstTable(QWidget* widget) {
    if (auto* table = qobject_cast<QTableView*>(widget)) return table;
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        if (!childWidget) continue;
        if (QTableView* found = firstTable(childWidget)) return found;
    }
    return nullptr;
}

bool isTextInput(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget);
}

}  // namespace

LogViewController::LogViewController(ShellWindow& window, LogViewerViewModel& viewModel, StudioPromptHost* promptHost)
    : QObject(&window), viewModel_(viewModel), window_(&window), view_(new LogViewerView(viewModel, promptHost)) {
    // The window's 1000 × 800 holds the toolbar too, as the window's own content size does.
    window.setMinimumSize(1000, 800);
    view_->installEventFilter(this);
    connect(&window, &ShellWindow::willClose, this, [this](ShellWindow* closing) { windowWillClose(closing); });
}

LogViewController::~LogViewController() { removeKeyMonitor(); }

void LogViewController::controlTextDidChange(QObject* sender) {
    auto* field = qobject_cast<QLineEdit*>(sender);
    if (!field) return;
    // Setting the search text schedules the search 0.25 s later.
    viewModel_.setSearchText(field->text());
}

// The view can be shown many times; the flag keeps it to one install and also gates the key
// handling in eventFilter.
void LogViewController::installKeyMonitor() {
    if (keyMonitor_) return;
    qApp->installEventFilter(this);
    keyMonitor_ = true;
}

void LogViewController::removeKeyMonitor() {
    if (!keyMonitor_) return;
    qApp->removeEventFilter(this);
    keyMonitor_ = false;
}

void LogViewController::windowWillClose(QObject* window) {
    auto* closing = qobject_cast<ShellWindow*>(window);
    if (!closing) return;
    // Disconnected first, so a repeated willClose does not run the teardown again.
    disconnect(closing, &ShellWindow::willClose, this, nullptr);
    removeKeyMonitor();
    viewModel_.stopPolling();
}

void LogViewController::focusSearch() {
    if (!window_) return;
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("Search"));
    if (!field) return;
    window_->bringForward();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void LogViewController::scrollSelectionIntoView() {
    QPointer<LogViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        if (QTableView* table = firstTable(self->view_)) {
            // A table without a model has no selection model, which counts as nothing selected.
            const QModelIndexList rows =
                table->selectionModel() ? table->selectionModel()->selectedRows() : QModelIndexList();
            if (!rows.isEmpty() && rows.first().row() >= 0) table->scrollTo(rows.first());
        }
        emit self->selectionScrolled();
    });
}

bool LogViewController::eventFilter(QObject* watched, QEvent* event) {
    // Each appearance of the view installs the monitor (once).
    if (watched == view_ && event->type() == QEvent::Show) installKeyMonitor();
    // The filter sits on both the application and the view, so a key for the view can pass here
    // twice. A taken key ends at the application's pass, and a refused one has changed nothing.
    if (keyMonitor_ && event->type() == QEvent::KeyPress && handleKeyDown(watched, event)) return true;
    return QObject::eventFilter(watched, event);
}

bool LogViewController::handleKeyDown(QObject* receiver, QEvent* event) {
    auto* target = qobject_cast<QWidget*>(receiver);
    QWidget* ownWindow = view_->window();
    // The application filter also sees events for objects that are not widgets and for other
    // windows. A view that is still its own top-level window takes no keys.
    if (!target || !ownWindow || ownWindow == view_ || target->window() != ownWindow) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is left out of the mask, so a layout that needs it to type "/" still works, while
    // Shift+J yields "J" and matches nothing.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Letters belong to a focused text field. LogTextView derives from QPlainTextEdit, so it
    // counts as one although it is read-only.
    if (isTextInput(ownWindow->focusWidget())) return false;
    const QString characters = key->text();
    if (characters == QStringLiteral("j")) {
        viewModel_.selectAdjacentEntry(1);
    } else if (characters == QStringLiteral("k")) {
        viewModel_.selectAdjacentEntry(-1);
    } else if (characters == QStringLiteral("e")) {
        viewModel_.selectNextError();
    } else if (characters == QStringLiteral("/")) {
        focusSearch();
        // Returns early because the selection has not moved and there is nothing to scroll to.
        return true;
    } else {
        return false;
    }
    scrollSelectionIntoView();
    return true;
}

}  // namespace plix
