/*
 * Keeps at most one What's New window, held by a guarded pointer that empties when the window is
 * destroyed. A request either raises that window or builds a new one, with the step stored as a
 * property on the window itself, so the step vanishes with it.
 */
#include "app/settings/pages/WhatsNewWindowManager.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace plix {

namespace {

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

WhatsNewWindowManager& WhatsNewWindowManager::shared() {
    // Allocated on first use and never deleted, so no destructor runs during static teardown,
    // after the application object has gone.
    static WhatsNewWindowManager* manager = new WhatsNewWindowManager;
    return *manager;
}

QString whatsNewRelease(int step) {
    static const char* releases[] = {"2.0", "2.1", "2.4"};
    // Step 2 gives "2.4", while 3 or -1 gives an empty string. The array and releaseSteps must
    // grow together.
    return step >= 0 && step < WhatsNewWindowManager::releaseSteps ? QString::fromLatin1(releases[step]) : QString();
}

int WhatsNewWindowManager::step() const { return window_ ? window_->property("step").toInt() : -1; }

void WhatsNewWindowManager::show(int step) {
    if (window_) {
        bringToFront(window_);
        // A window manager may hand the focus back on the way: one more try on the next turn.
        QTimer::singleShot(0, window_, [window = window_] {
            if (window && !window->isActiveWindow()) bringToFront(window);
        });
        return;
    }
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("WhatsNewWindow"));
    window->setWindowTitle(QStringLiteral("What's New"));
    window->setProperty("step", step);
    window->resize(1280, 760);
    auto* title = new QLabel(QStringLiteral("What's New in Plix %1").arg(whatsNewRelease(step)));
    title->setObjectName(QStringLiteral("whatsNewTitle"));
    QFont font = title->font();
    font.setPointSize(24);
    font.setBold(true);
    title->setFont(font);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(title, 0, Qt::AlignCenter);
    window_ = window;
    bringToFront(window);
}

}  // namespace plix
