#pragma once
// The one delegate of the application's user-notification centre: registers the application's category and
// turns a click on a notification, or on its action button, into the matching step in the application.
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include "platform/notify/UserNotificationCenter.h"

namespace plix {

class AppState;
class AnalyticsClient;
class StudioSessionFocus;

// User-information keys the routing reads; values are texts, anything else counts as absent.
namespace notificationKeys {
inline const QString studioBadgeFailedSite = QStringLiteral("studioBadgeFailedSite");
inline const QString mailId = QStringLiteral("mailId");
inline const QString ostrelDeploymentUrl = QStringLiteral("ostrelDeploymentUrl");
inline const QString studioUrl = QStringLiteral("studioUrl");
// The Studio window at a waiting question, which the desktop opens as it is where the site has no Studio window open.
inline const QString studioWindowUrl = QStringLiteral("studioWindowUrl");
inline const QString site = QStringLiteral("site");
inline const QString sessionId = QStringLiteral("sessionId");
inline const QString createdSite = QStringLiteral("createdSite");
}  // namespace notificationKeys

inline const QString studioBadgeFailedCategory = QStringLiteral("studio.badge-failed");
inline const QString studioBadgeTurnOffAction = QStringLiteral("studio.badge-failed.turn-off");

// Opening pages and applications on the desktop.
struct DesktopOpener {
    std::function<void(const QUrl&)> openUrl;
    // Launches or activates the application that opens such a URL, without the URL. Returns at once; `done` gets
    // whether one was launched (false when there is none), on the main thread.
    std::function<void(const QUrl&, std::function<void(bool)> done)> activateApplicationForUrl;

    // xdg-open, and the desktop entry of the URL scheme's default handler.
    static DesktopOpener system();
};

class PlixNotificationCenter : public QObject, public platform::notify::Delegate {
    Q_OBJECT
public:
    // The delegate of the current centre that the composition root made with makeShared; asking before that ends
    // the process.
    static PlixNotificationCenter& shared();
    // Called once, by the composition root after the application state, with the Studio host's focus (none in a
    // process without a host); kept until the process ends.
    static PlixNotificationCenter& makeShared(StudioSessionFocus* focus);
    // Test and benchmark programs, which have no composition root, make it here on its first use, on any thread
    // (app/foundation/tests/SharedStateForTests.cpp); none in the application.
    static inline PlixNotificationCenter* (*makeSharedOnFirstUse)() = nullptr;
    // A click on a Studio notification asks the focus whether a browser shows the session; without one the page
    // opens.
    PlixNotificationCenter(platform::notify::UserNotificationCenter& center, AppState& state,
                           AnalyticsClient& analytics, DesktopOpener opener, StudioSessionFocus* focus);
    ~PlixNotificationCenter() override;

    // Adds the Studio badge-failure category; categories registered by others survive.
    void registerCategories();

    void didReceive(const platform::notify::Response& response, std::function<void()> completion) override;
    // The Studio window at a question: the site's open one the user opened is brought to the conversation, else
    // the address opens through the desktop. Main thread.
    void showStudioWindow(const QUrl& window, const QString& site, const QString& conversation);

signals:
    // The mail window shows the mail: the clicked notification's whole user information.
    void mailNotificationClicked(const QVariantMap& userInfo);
    // The application shows its sites window.
    void showSitesWindowRequested();
    // A notification of a site the composer created was clicked: the sites window selects it.
    void createdSiteClicked(const QString& site);

private:
    void turnOffStudioBadge(const QString& site);
    void openStudioUrl(const QUrl& url, bool focused);

    platform::notify::UserNotificationCenter& center_;
    AppState& state_;
    AnalyticsClient& analytics_;
    DesktopOpener opener_;
    StudioSessionFocus* const focus_;
};

}  // namespace plix
