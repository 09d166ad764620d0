/*
 * Routes clicks on notifications to signals, to the desktop or to an open Studio session. The
 * constructor makes the object the delegate of the system's centre, didReceive then picks a branch
 * from the action and the keys in the user information, and the Studio branches ask the focus
 * object first and open the address only if no session was brought up. Answers may arrive after
 * the object is gone, so the routing callbacks hold a guarded pointer and test it. The shared
 * instance is made once and is not deleted here.
 */
#include "app/foundation/PlixNotificationCenter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/StudioQuestions.h"
#include "app/foundation/StudioSessionFocus.h"
#include "app/process/DetachedLaunch.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

using platform::notify::Category;
using platform::notify::Response;

namespace {

// The stored type must be a text, so a number is not converted. A missing key yields an invalid
// value and fails the same test, while an empty text passes.
std::optional<QString> text(const QVariantMap& info, const QString& key) {
    QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QUrl> validUrl(const QVariantMap& info, const QString& key) {
    auto value = text(info, key);
    if (!value) {
        return std::nullopt;
    }
    // Strict mode rejects malformed addresses instead of repairing them. A relative text such as
    // "sites/demo" is valid to QUrl but has no scheme, so the second test drops it.
    QUrl url(*value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// The Exec line of a desktop entry without its field codes, split into program and arguments.
QStringList desktopEntryCommand(const QString& desktopId) {
    QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A desktop entry can hold further groups, such as actions with their own Exec lines; only the
    // one in the main group starts the application itself.
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]";
        } else if (inEntry && line.startsWith(u"Exec=")) {
            QStringList parts = QProcess::splitCommand(line.mid(5));
            // Field codes stand for files or addresses that are not passed here. "Exec=browser
            // --new-window %u" gives "browser" and "--new-window".
            parts.removeIf([](const QString& part) { return part.size() == 2 && part.startsWith(u'%'); });
            return parts;
        }
    }
    return {};
}

// Blocks while gio answers (up to 5 s): never on the main thread.
bool launchDefaultHandler(const QUrl& url) {
    // gio names the scheme's default handler as a desktop entry id.
    QProcess query;
    platform::process::passOnlyStandardStreams(query);
    query.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/") + url.scheme()});
    // A missing gio, an answer later than five seconds and an error code all end here, and the
    // caller then opens the page instead.
    if (!query.waitForFinished(5000) || query.exitCode() != 0) {
        return false;
    }
    // Takes the first desktop entry id in the output, so text ending in ": firefox.desktop" gives
    // "firefox.desktop". The pattern is static so that it is compiled once.
    static const QRegularExpression entry(QStringLiteral("([\\w.-]+\\.desktop)"));
    auto match = entry.match(QString::fromUtf8(query.readAllStandardOutput()));
    if (!match.hasMatch()) {
        return false;
    }
    QStringList command = desktopEntryCommand(match.captured(1));
    if (command.isEmpty()) {
        return false;
    }
    QString program = command.takeFirst();
    return launchDetached(program, command);
}

}  // namespace

DesktopOpener DesktopOpener::system() {
    return {[](const QUrl& url) { QDesktopServices::openUrl(url); },
            [](const QUrl& url, std::function<void(bool)> done) {
                // The query blocks, so it runs on a background queue; the result then hops back
                // because callers expect done on the main thread.
                platform::dispatch::globalAsync([url, done = std::move(done)] {
                    const bool launched = launchDefaultHandler(url);
                    platform::dispatch::mainAsync([done, launched] { done(launched); });
                });
            }};
}

namespace {
// Atomic because the first use may come from any thread.
std::atomic<PlixNotificationCenter*> sharedCenter = nullptr;
}  // namespace

PlixNotificationCenter& PlixNotificationCenter::shared() {
    // The hook's return value is ignored: it has to go through makeShared, which sets the pointer
    // that is read again on the next line.
    if (!sharedCenter && makeSharedOnFirstUse) makeSharedOnFirstUse();
    PlixNotificationCenter* center = sharedCenter;
    if (!center) qFatal("The notification centre was asked for before the composition root made it");
    return *center;
}

PlixNotificationCenter& PlixNotificationCenter::makeShared(StudioSessionFocus* focus) {
    if (sharedCenter) qFatal("The notification centre was made twice");
    auto* center = new PlixNotificationCenter(platform::notify::UserNotificationCenter::current(), AppState::shared(),
                                              AnalyticsClient::shared(), DesktopOpener::system(), focus);
    // A test's may be made on any thread; its signals and scheduled work belong to the main thread.
    if (QCoreApplication::instance() && center->thread() != QCoreApplication::instance()->thread()) {
        // Possible only because the object has no parent and this still runs on the thread that
        // made it, as Qt requires for a move.
        center->moveToThread(QCoreApplication::instance()->thread());
    }
    // Published last, so other threads cannot get the object through shared before it has moved to
    // the main thread.
    sharedCenter = center;
    return *center;
}

PlixNotificationCenter::PlixNotificationCenter(platform::notify::UserNotificationCenter& center, AppState& state,
                                               AnalyticsClient& analytics, DesktopOpener opener,
                                               StudioSessionFocus* focus)
    : center_(center), state_(state), analytics_(analytics), opener_(std::move(opener)), focus_(focus) {
    center_.setDelegate(this);
}

PlixNotificationCenter::~PlixNotificationCenter() {
    // If another delegate has taken over in the meantime, it is left in place.
    if (center_.delegate() == this) {
        center_.setDelegate(nullptr);
    }
}

void PlixNotificationCenter::registerCategories() {
    const QList<Category> added{
        {studioBadgeFailedCategory, {{studioBadgeTurnOffAction, QStringLiteral("Turn off for this site")}}},
        {StudioQuestions::category, {{StudioQuestions::answerAction, QStringLiteral("Answer in the Studio window")}}}};
    // The existing categories are fetched and passed back with ours. Those with our identifiers
    // are removed first, so registering twice leaves one of each. The list is captured by value
    // because the answer may come after this method has returned.
    center_.getNotificationCategories([this, added](QList<Category> existing) {
        existing.removeIf([&](const Category& category) {
            return std::any_of(added.begin(), added.end(),
                               [&](const Category& a) { return a.identifier == category.identifier; });
        });
        center_.setNotificationCategories(existing + added);
    });
}

// The work queued for the main thread checks that the centre is still there when it runs.
void PlixNotificationCenter::didReceive(const Response& response, std::function<void()> completion) {
    // The order of the branches matters: a notification with a valid Studio window address is
    // handled by the second one, for the answer button and for a plain click, and does not reach
    // the general click handling below it.
    const QVariantMap& info = response.request.content.userInfo;
    if (response.actionIdentifier == studioBadgeTurnOffAction) {
        if (auto site = text(info, notificationKeys::studioBadgeFailedSite)) {
            // The site is copied into the task, since the response is only a reference and may be
            // gone when the task runs.
            platform::dispatch::mainAsync([self = QPointer(this), site = *site] {
                if (self) self->turnOffStudioBadge(site);
            });
        }
    } else if (auto window = validUrl(info, notificationKeys::studioWindowUrl);
               window && (response.actionIdentifier == StudioQuestions::answerAction ||
                          response.actionIdentifier == platform::notify::defaultActionIdentifier)) {
        showStudioWindow(*window, text(info, notificationKeys::site).value_or(QString()),
                         text(info, notificationKeys::sessionId).value_or(QString()));
    } else if (response.actionIdentifier == platform::notify::defaultActionIdentifier) {
        // The first match wins: with both a mail id and a Studio address, only the mail signal is
        // sent.
        if (text(info, notificationKeys::mailId)) {
            emit mailNotificationClicked(info);
        } else if (auto page = validUrl(info, notificationKeys::ostrelDeploymentUrl)) {
            opener_.openUrl(*page);
        } else if (auto studio = validUrl(info, notificationKeys::studioUrl)) {
            QString site = text(info, notificationKeys::site).value_or(QString());
            auto sessionId = text(info, notificationKeys::sessionId);
            if (focus_) {
                focus_->focusStudioSession(site, sessionId, [self = QPointer(this), url = *studio](bool focused) {
                    if (self) self->openStudioUrl(url, focused);
                });
            } else {
                // No Studio host in this process: no browser shows the session.
                platform::dispatch::mainAsync([self = QPointer(this), url = *studio] {
                    if (self) self->openStudioUrl(url, false);
                });
            }
        }
        // Stands outside the chain above, so a created site is handled even if one of those keys
        // matched too.
        if (auto site = text(info, notificationKeys::createdSite)) {
            platform::dispatch::mainAsync([self = QPointer(this), site = *site] {
                if (!self) return;
                // The window is requested before the site is named, so that there is a window in
                // which to select it.
                emit self->showSitesWindowRequested();
                emit self->createdSiteClicked(site);
            });
        }
    }
    // Runs for unknown actions as well, and does not wait for the work queued above.
    completion();
}

// A Studio window the user opened for the site is brought to the question, keeping what is typed in it. Without one,
// the window opens through the desktop, as an address the user typed: one no page started, which may answer what it
// shows.
void PlixNotificationCenter::showStudioWindow(const QUrl& window, const QString& site, const QString& conversation) {
    // Without a host, or without a site to look up, there is no open window to find, so the
    // address is opened directly.
    if (!focus_ || site.isEmpty()) {
        opener_.openUrl(window);
        return;
    }
    focus_->showStudioWindow(site, conversation, [self = QPointer(this), window](bool shown) {
        if (self) self->openStudioUrl(window, shown);
    });
}

void PlixNotificationCenter::openStudioUrl(const QUrl& url, bool focused) {
    // Not focused means that no browser shows the session, so the address is opened. When it is
    // focused, opening the address again could add a second page, so only the application is
    // brought forward.
    if (!focused) {
        opener_.openUrl(url);
        return;
    }
    // Without an application to bring forward, the page opens after all.
    opener_.activateApplicationForUrl(url, [self = QPointer(this), url](bool launched) {
        if (self && !launched) self->opener_.openUrl(url);
    });
}

void PlixNotificationCenter::turnOffStudioBadge(const QString& site) {
    // The effective state is compared before and after, so a click for a site whose badge is
    // already off sends no analytics event.
    bool before = state_.isStudioBadgeEnabled(site);
    state_.setStudioBadgeMode(StudioBadgeMode::off, site);
    if (state_.isStudioBadgeEnabled(site) != before) {
        analytics_.capture(QStringLiteral("studio_badge_site_set"),
                           {{QStringLiteral("mode"), QStringLiteral("off")},
                            {QStringLiteral("source"), QStringLiteral("notification")}});
    }
}

}  // namespace plix
