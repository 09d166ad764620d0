/*
 * Opens log windows and uses the window title as their identity: before a window is made, the
 * visible top-level windows are searched for that title, and a match is raised instead. No
 * registry of open windows is kept, so closing one needs no bookkeeping. The title a caller
 * searches for must therefore equal the one the constructor sets.
 */
#include "app/services/views/ServiceLogWindow.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/logs/panes/LogView.h"
#include "app/logs/panes/ServiceLogContentView.h"
#include "app/services/Adminer.h"
#include "app/services/ExtraService.h"

namespace plix {

// setUp has to come first, because it installs the layout that the view is added to.
ServiceLogWindow::ServiceLogWindow(Service* service) {
    setUp(service->name + QStringLiteral(" logs"));
    auto* view = new LogView(service, this);
    pane_ = view->pane();
    layout()->addWidget(view);
}

ServiceLogWindow::ServiceLogWindow(InternalAPIServer& server) {
    setUp(QStringLiteral("Internal API logs"));
    auto* view = new InternalApiLogView(server, this);
    pane_ = view->pane();
    layout()->addWidget(view);
}

// A closed window deletes itself, so a pointer returned by the open functions must not be kept
// past that without a guard such as QPointer.
void ServiceLogWindow::setUp(const QString& title) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumSize(1000, 600);
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

QString ServiceLogWindow::text() const { return pane_->text(); }

QWidget* findWindowTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && widget->windowTitle() == title) return widget;
    }
    return nullptr;
}

namespace {

// A window of another class with the same title fails the cast and does not count as open. The
// make callback runs only when nothing was found, so no spare window is built.
template <typename Make>
ServiceLogWindow* focusOrOpen(const QString& title, Make make) {
    if (auto* open = qobject_cast<ServiceLogWindow*>(findWindowTitled(title))) {
        open->raise();
        open->activateWindow();
        return open;
    }
    ServiceLogWindow* window = make();
    // Centred on the screen the pointer is on.
    if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ?: QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace

ServiceLogWindow* openServiceLogsWindow(Service* service) {
    if (!service) return nullptr;
    return focusOrOpen(service->name + QStringLiteral(" logs"), [service] { return new ServiceLogWindow(service); });
}

ServiceLogWindow* openInternalApiLogsWindow(InternalAPIServer& internalApi) {
    return focusOrOpen(QStringLiteral("Internal API logs"),
                       [&internalApi] { return new ServiceLogWindow(internalApi); });
}

void connectToService(ExtraService* service) {
    if (!service) return;
    TablePlus tablePlus;
    if (tablePlus.isInstalled()) {
        tablePlus.open(service->storedService);
        return;
    }
    Adminer().open(service->storedService);
}

}  // namespace plix
