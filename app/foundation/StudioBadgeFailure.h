#pragma once
// The notice shown once per site when the Studio badge reports that it could not load on one of its pages, with
// "Turn off for this site" (a workspace's notice points to its parent site's inspector instead).
#include <QString>

namespace platform {
class UserDefaults;
}
namespace platform::notify {
class Delegate;
class UserNotificationCenter;
}  // namespace platform::notify

namespace plix {

class AppState;
class AnalyticsClient;
class WorkspaceSource;

struct StudioBadgeFailureServices {
    AppState& state;
    platform::UserDefaults& defaults;
    platform::notify::UserNotificationCenter& center;
    platform::notify::Delegate& delegate;
    AnalyticsClient& analytics;
    // A workspace's notice names its parent site.
    WorkspaceSource& workspaces;
    // The application's own: shared state and its workspaces, standard defaults, the notification centre and its
    // delegate.
    static StudioBadgeFailureServices application();
};

// The sites the stored list of notified sites keeps at most, the latest.
inline constexpr qsizetype maxStudioBadgeFailureNotices = 200;

// Any thread: hands the report to the main thread and returns.
void postStudioBadgeFailure(const QString& host, const QString& reason);
// Main thread.
void notifyStudioBadgeFailure(const QString& host, const QString& reason, const StudioBadgeFailureServices& services);

}  // namespace plix
