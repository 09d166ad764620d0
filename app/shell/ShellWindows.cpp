#include "app/shell/ShellWindows.h"

#include <QTimer>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "platform/defaults/UserDefaults.h"
#include "app/shell/Logging.h"

namespace plix {

namespace windowSpecs {
WindowSpec applications() {
    return {QStringLiteral("Applications"),
            QStringLiteral("Applications"),
            QStringLiteral("Applications"),
            {1100, 680},
            {900, 560}};
}
WindowSpec dumps() {
    return {QStringLiteral("Insights"), QStringLiteral("Dumps"), QStringLiteral("Dumps"), {610, 440}, {300, 350}};
}
WindowSpec mails() {
    return {QStringLiteral("Mails"), QStringLiteral("Mails"), QStringLiteral("Mails"), {1100, 600}, {}};
}
WindowSpec logs() {
    return {QStringLiteral("Logs"), QStringLiteral("LogViewer"), QStringLiteral("LogViewer"), {1000, 800}, {}};
}
WindowSpec onboarding() {
    return {QStringLiteral("Plix"), QStringLiteral("Onboarding"), QStringLiteral("Plix"), {1280, 760}, {}, false};
}
WindowSpec settings() {
    return {QStringLiteral("Settings"), QStringLiteral("Settings"), QStringLiteral("Settings"), {780, 560}, {}};
}
}  // namespace windowSpecs

QString ShellWindow::frameKey(const QString& autosaveName) { return QStringLiteral("window_frame ") + autosaveName; }

ShellWindow::ShellWindow(WindowSpec spec, platform::UserDefaults& defaults, const ContentFactory& content)
    : spec_(std::move(spec)), defaults_(defaults) {
    setObjectName(spec_.identifier);
    setWindowTitle(spec_.title);
    resize(spec_.contentSize);
    if (!spec_.minimumSize.isEmpty()) setMinimumSize(spec_.minimumSize);
    setCentralWidget(content(*this));
}

bool ShellWindow::restoreFrame() {
    if (spec_.autosaveName.isEmpty()) return false;
    const auto saved = defaults_.data(frameKey(spec_.autosaveName));
    return saved && restoreGeometry(*saved);
}

void ShellWindow::saveFrame() {
    if (!spec_.autosaveName.isEmpty()) defaults_.set(frameKey(spec_.autosaveName), saveGeometry());
}

void ShellWindow::centre() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // A size made for a larger screen is fitted to a small one, and so is the minimum of a window that can be
    // resized, so that its toolbar and edges stay in reach. One of a fixed size stays fixed, at the size that fits:
    // its own buttons would otherwise lie under the panel or beyond the screen's edge, with no way to reach them.
    QSize room = available.size() - (frameGeometry().size() - size());
    if (minimumSize() == maximumSize()) {
        if (width() > room.width() || height() > room.height()) setFixedSize(size().boundedTo(room));
    } else {
        setMinimumSize(minimumSize().boundedTo(room));
        room = room.expandedTo(minimumSize());
        if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
    }
    QRect frame = frameGeometry();
    frame.moveCenter(available.center());
    move(frame.topLeft());
}

void ShellWindow::present(bool activate) {
    if (activate) {
        bringForward();
    } else if (!isVisible()) {
        show();
    }
}

void ShellWindow::releaseSurface() {
    if (isVisible() || !testAttribute(Qt::WA_WState_Created)) return;
    destroy();
}

void ShellWindow::bringForward() {
    if (!isVisible())
        qCInfo(lcShell).noquote() << QStringLiteral("[window] ") + spec_.identifier + QStringLiteral(" shown");
    show();
    raise();
    activateWindow();
}

void ShellWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager's frame is known only once the window is on screen: a fixed window that no longer fits
    // with it is fitted again (each fit only shrinks, so this ends).
    if (minimumSize() != maximumSize() || !isVisible() || fitting_) return;
    const QScreen* screen = this->screen();
    if (!screen || screen->availableGeometry().contains(frameGeometry())) return;
    fitting_ = true;
    centre();
    fitting_ = false;
}

void ShellWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A window that only ends by finishing it comes straight back: a window manager may offer minimise whatever
    // the hints say, and once minimised it would have no way back but the tray.
    if (!spec_.closable && event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            bringForward();
            qCInfo(lcShell).noquote() << QStringLiteral("[window] ") + spec_.identifier +
                                             QStringLiteral(" restored from a minimise");
        });
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    // The window manager's request arrives as a spontaneous event; the application's own close() does not.
    if (!spec_.closable && event->spontaneous()) {
        event->ignore();
        return;
    }
    saveFrame();
    qCInfo(lcShell).noquote() << QStringLiteral("[window] ") + spec_.identifier + QStringLiteral(" closed");
    emit willClose(this);
    // Closing hides: the window and its content stay for the next request.
    hide();
    event->ignore();
}

}  // namespace plix
