/*
 * Carries a badge's failure report to the main thread and turns it into one desktop notice for a
 * site. The site's key decides everything after that: whether the badge is on, whether the stored
 * list already has the site, and which workspace it belongs to. The key is stored before the
 * notice is built, and the analytics event comes last.
 */
#include "app/foundation/StudioBadgeFailure.h"

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/foundation/WorkspaceSource.h"
#include "app/studio/badge/StudioBadge.h"
#include "app/studio/badge/StudioBadgeMode.h"
#include "app/base/TessikConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/UserNotificationCenter.h"

namespace plix {

StudioBadgeFailureServices StudioBadgeFailureServices::application() {
    AppState& state = AppState::shared();
    return {state,
            platform::UserDefaults::standard(),
            platform::notify::UserNotificationCenter::current(),
            PlixNotificationCenter::shared(),
            AnalyticsClient::shared(),
            state.links().workspaces};
}

void postStudioBadgeFailure(const QString& host, const QString& reason) {
    // The strings are copied into the task, as it may run after the caller's are gone. The
    // services are gathered inside it, so on the main thread.
    platform::dispatch::mainAsync(
        [host, reason] { notifyStudioBadgeFailure(host, reason, StudioBadgeFailureServices::application()); });
}

void notifyStudioBadgeFailure(const QString& host, const QString& reason, const StudioBadgeFailureServices& services) {
    platform::dispatch::assertMainThread();
    if (!services.state.studioEnabled()) return;
    const std::optional<QString> key = badgeSiteKey(host, TessikConfig::load().tld);
    // Returns before the key is stored, so a report that arrives while the badge is off does not
    // use up the site's one notice.
    if (!key || !services.state.isStudioBadgeEnabled(*key)) return;
    QStringList notified = services.defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList());
    if (notified.contains(*key)) return;
    // Recorded before anything is shown: a notice that fails to show is not tried again. The oldest go first: the
    // list lives in the user defaults, which every report would otherwise grow.
    notified.append(*key);
    // With 201 entries, one is removed from the front; that site can then be notified again.
    if (notified.size() > maxStudioBadgeFailureNotices)
        notified.remove(0, notified.size() - maxStudioBadgeFailureNotices);
    services.defaults.set(studioBadgeFailureNoticesKey, QVariant(QVariantList(notified.begin(), notified.end())));

    // "blog.test:8443" is shown as "blog.test". A host of nothing but colons leaves no pieces,
    // hence the check before first().
    const QStringList pieces = host.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString display = pieces.isEmpty() ? QString() : pieces.first();
    platform::notify::Content content;
    content.title = QStringLiteral("Plix Studio");
    content.body =
        QStringLiteral("Plix Studio couldn't load on %1 and may be interfering with its JavaScript.").arg(display);
    std::optional<WorkspaceSites> workspace;
    // A failed load counts as having no workspaces, so the notice takes the form for an ordinary
    // site.
    for (const WorkspaceSites& record : services.workspaces.loadWorkspaces().value_or(QList<WorkspaceSites>()))
        if (record.site == *key) {
            workspace = record;
            break;
        }
    if (workspace) {
        content.body += QStringLiteral(" You can turn the badge off in %1's inspector.").arg(workspace->parentSite);
    } else {
        content.categoryIdentifier = studioBadgeFailedCategory;
        content.userInfo = {{notificationKeys::studioBadgeFailedSite, *key}};
    }
    services.center.setDelegate(&services.delegate);
    // A refused request is not retried: the site stays recorded.
    (void)services.center.add({QStringLiteral("studio.badge-failed.") + *key, content});
    // Any reason but the two known ones is sent as "other", so text from the report never reaches
    // the analytics.
    const QString kind =
        reason == QLatin1String("import") || reason == QLatin1String("mount") ? reason : QStringLiteral("other");
    services.analytics.capture(QStringLiteral("studio_badge_failed_shown"), {{QStringLiteral("reason"), kind}});
}

}  // namespace plix
