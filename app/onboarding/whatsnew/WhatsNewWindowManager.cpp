/*
 * Decides whether an update has crossed a release with a page of its own, and runs the window that
 * shows it. showIfNeeded takes a release from pendingStep and passes it to showRelease, which puts
 * a page from pages_ into a new window; the window's willClose signal then leads to
 * windowWillClose, which reports, calls back and frees it. The stored last-seen version and
 * didShowThisLaunch_ hold back the automatic path, while showOrRaise consults neither.
 */
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "PlixBuildInfo.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/helperclient/HelperInstallation.h"
#include "app/foundation/Bootstrap.h"
#include "platform/defaults/UserDefaults.h"
#include "app/onboarding/whatsnew/Logging.h"

namespace plix {

namespace {

const QString lastSeenKey = QStringLiteral("whats_new_last_seen_version");

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

QString whatsNewReleaseVersion(WhatsNewRelease release) {
    switch (release) {
    case WhatsNewRelease::tour: return QStringLiteral("2.0.0");
    case WhatsNewRelease::studio: return QStringLiteral("2.1.0");
    case WhatsNewRelease::runtimes: return QStringLiteral("2.4.0");
    }
    return {};
}

// Drops the last two characters, "2.4.0" to "2.4", so the patch number has to stay a single digit.
QString whatsNewReleaseButton(WhatsNewRelease release) { return whatsNewReleaseVersion(release).chopped(2); }

QString whatsNewReleaseName(WhatsNewRelease release) {
    switch (release) {
    case WhatsNewRelease::tour: return QStringLiteral("tour");
    case WhatsNewRelease::studio: return QStringLiteral("studio");
    case WhatsNewRelease::runtimes: return QStringLiteral("runtimes");
    }
    return {};
}

WhatsNewWindow::WhatsNewWindow(WhatsNewRelease release) : release_(release) {
    setObjectName(QStringLiteral("WhatsNew"));
    setWindowTitle(QStringLiteral("What's New"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(1280, 760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void WhatsNewWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A close asked for while the last one is being handled (a page that closes from its own close step) is the
    // same close.
    if (closing_) return;
    // Never reset, so one window object emits willClose at most once and the closing work is not
    // run twice.
    closing_ = true;
    emit willClose();
}

QString WhatsNewWindowManager::currentVersion() {
    if (!runningVersionForTesting.isEmpty()) return runningVersionForTesting;
    const QString injected = qEnvironmentVariable("PLIX_TEST_RUNNING_VERSION");
    if (!injected.isEmpty()) return injected;
    const QString built = QStringLiteral(PLIX_VERSION);
    return built.isEmpty() ? QStringLiteral("0.0.0") : built;
}

std::optional<WhatsNewRelease> WhatsNewWindowManager::pendingStep() const {
    const QString current = currentVersion();
    const std::optional<QString> lastSeen = platform::UserDefaults::standard().string(lastSeenKey);
    std::optional<WhatsNewRelease> candidate;
    for (WhatsNewRelease release : whatsNewReleases) {
        const QString version = whatsNewReleaseVersion(release);
        if (isVersionLower(current, version)) continue;  // this build predates the release
        // The list runs from oldest to newest, so the first match is the earliest release crossed.
        // With 2.0.0 stored and 2.4.0 running, tour fails the test and studio is taken; with
        // nothing stored, tour is taken.
        if (!lastSeen || isVersionLower(*lastSeen, version)) {
            candidate = release;
            break;
        }
    }
    // Asked only with a candidate: the check may itself record an installation older than the key.
    if (!candidate || !Bootstrap::isOnboardingCompleted()) return std::nullopt;
    return candidate;
}

void WhatsNewWindowManager::showIfNeeded() {
    if (window_ || didShowThisLaunch_) return;
    const std::optional<WhatsNewRelease> release = pendingStep();
    if (!release) return;
    showRelease(*release);
    // The running version is stored, not the release shown: going from 2.0.0 to 2.4.0 opens the
    // studio page and stores 2.4.0, so the runtimes page does not open by itself later. Nothing is
    // stored when no release is pending.
    platform::UserDefaults::standard().set(lastSeenKey, currentVersion());
    didShowThisLaunch_ = true;
}

void WhatsNewWindowManager::showRelease(WhatsNewRelease release) {
    if (host) host->setActivationPolicy(ActivationPolicy::regular);
    auto* window = new WhatsNewWindow(release);
    // Read before the page exists, because the page's switches can change the default while the
    // window is open.
    const bool badgeWasOff = !AppState::shared().studioBadgeEnabled();
    if (QWidget* page = pages_.make(release, *this)) window->layout()->addWidget(page);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a screen smaller than the window it stays fixed at the size that fits, its close button in reach.
        window->setFixedSize(window->size().boundedTo(screen->availableGeometry().size()));
        // Centred after the size is settled, within the available area, which leaves out panels
        // and docks.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    QPointer<WhatsNewWindow> closing(window);
    QObject::connect(window, &WhatsNewWindow::willClose, window,
                     [this, closing, release, badgeWasOff] { windowWillClose(closing, release, badgeWasOff); });
    window_ = window;
    qCInfo(lcOnboardingWhatsnew).noquote()
        << QStringLiteral("[window] WhatsNew shown: ") + whatsNewReleaseName(release);
    bringToFront(window);
    // Runs once control is back in the event loop, when the window system has had a chance to act
    // on the first request.
    QTimer::singleShot(0, &lifetime_, [this] { bringToFrontIfNotKey(); });
}

void WhatsNewWindowManager::showOrRaise(WhatsNewRelease release) {
    if (!window_) return showRelease(release);
    raiseWindow();
}

void WhatsNewWindowManager::raiseWindow() {
    if (!window_) return;
    qCInfo(lcOnboardingWhatsnew).noquote()
        << QStringLiteral("[window] WhatsNew raised: ") + whatsNewReleaseName(window_->release());
    bringToFront(window_);
    QTimer::singleShot(0, &lifetime_, [this] { bringToFrontIfNotKey(); });
}

void WhatsNewWindowManager::bringToFrontIfNotKey() {
    // A window manager may hand the focus back on the way: one more try.
    if (window_ && !window_->isActiveWindow()) bringToFront(window_);
}

void WhatsNewWindowManager::closeAndShowApplications() {
    // The sites window comes first, so that it can count as another visible window when the close
    // below decides on the activation policy.
    if (host) host->showSitesWindow(true, true);
    if (window_) window_->close();
}

void WhatsNewWindowManager::windowWillClose(WhatsNewWindow* closing, WhatsNewRelease release, bool badgeWasOff) {
    if (release == WhatsNewRelease::studio) pages_.studioSettingsReport(badgeWasOff);
    // window_ may already point to a newer window, as showRelease does not check for an open one;
    // that one must stay registered.
    if (window_ == closing) window_ = nullptr;
    qCInfo(lcOnboardingWhatsnew).noquote()
        << QStringLiteral("[window] WhatsNew closed: ") + whatsNewReleaseName(release);
    if (onDismiss) {
        const std::function<void()> dismiss = onDismiss;
        dismiss();
        onDismiss = nullptr;
    }
    // The closing window is left out of the count, since it can still be visible while its close
    // event is being handled.
    if (host && !AppState::shared().showDockIcon() && !host->hasOtherVisibleWindow(closing))
        host->setActivationPolicy(ActivationPolicy::accessory);
    // The manager held the window; nothing else does.
    if (closing) closing->deleteLater();
}

void WhatsNewWindowManager::resetForTesting() {
    // Deleting skips closeEvent, so neither the report nor the dismissal callback runs here.
    delete window_.data();
    window_ = nullptr;
    didShowThisLaunch_ = false;
    onDismiss = nullptr;
}

}  // namespace plix
