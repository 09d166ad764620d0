#include "app/services/views/ServiceLogWindow.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QFutureWatcher>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/services/Adminer.h"
#include "app/services/ExtraService.h"
#include "app/services/PrivilegedService.h"

namespace plix {

ServiceLogWindow::ServiceLogWindow(Service* service) {
    setUp(service->name + QStringLiteral(" logs"));
    if (auto* privileged = qobject_cast<PrivilegedService*>(service)) {
        auto* watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] { show(watcher->result()); });
        watcher->setFuture(privileged->fetchLogs());
        return;
    }
    show(service->logs());
    connect(service, &Service::logsChanged, this, &ServiceLogWindow::show);
}

ServiceLogWindow::ServiceLogWindow(InternalAPIServer& server) {
    setUp(QStringLiteral("Internal API logs"));
    show(server.logs());
    connect(&server, &InternalAPIServer::logsChanged, this, &ServiceLogWindow::show);
}

void ServiceLogWindow::setUp(const QString& title) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumSize(1000, 600);
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    view_->setFont(mono);
    layout->addWidget(view_);
}

void ServiceLogWindow::show(const QString& text) {
    QScrollBar* bar = view_->verticalScrollBar();
    // Following the end only while the reader is there: one scrolled up to read stays where they are.
    const bool atEnd = bar->value() == bar->maximum();
    view_->setPlainText(text);
    if (atEnd) bar->setValue(bar->maximum());
}

QString ServiceLogWindow::text() const { return view_->toPlainText(); }

QWidget* findWindowTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && widget->windowTitle() == title) return widget;
    }
    return nullptr;
}

namespace {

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

ServiceLogWindow* openInternalApiLogsWindow() {
    return focusOrOpen(QStringLiteral("Internal API logs"), [] { return new ServiceLogWindow(InternalAPIServer::shared()); });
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
