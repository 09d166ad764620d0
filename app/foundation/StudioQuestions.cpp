/*
 * Keeps the questions that wait for the user in one list, at most one for each pair of site and
 * conversation, and mirrors them as desktop notifications. Asking updates the list, signals the
 * change and then notifies; clearing drops the entries, signals and withdraws their notifications.
 * Both build the notification's identifier from the same pair, which is how a later clearing finds
 * it. Centre, delegate and windows are reached through the outlets.
 */
#include "app/foundation/StudioQuestions.h"

#include <QDesktopServices>

#include "app/foundation/AppState.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/foundation/ServerConfiguration.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/UserNotificationCenter.h"

namespace plix {

StudioQuestions::StudioQuestions(Outlets outlets) : outlets_(std::move(outlets)) {}

StudioQuestions& StudioQuestions::shared() {
    platform::dispatch::assertMainThread();
    // Never deleted, so it is not torn down among the other statics at exit. The functions look up
    // their services at each call, not when this object is made.
    static StudioQuestions* questions =
        new StudioQuestions({[]() -> platform::notify::UserNotificationCenter& {
                                 return platform::notify::UserNotificationCenter::current();
                             },
                             []() -> platform::notify::Delegate* { return &PlixNotificationCenter::shared(); },
                             [](const QUrl& url) { QDesktopServices::openUrl(url); },
                             [] { return AppState::shared().agentCompletionNotificationsEnabled(); },
                             [](const QUrl& url, const QString& site, const QString& conversation) {
                                 PlixNotificationCenter::shared().showStudioWindow(url, site, conversation);
                             }});
    return *questions;
}

// "blog.test" and "7" give "agent.question.blog.test.7". A change here has to serve both asked and
// cleared, or old notifications stay behind.
QString StudioQuestions::notificationIdentifier(const QString& site, const QString& conversation) {
    return QStringLiteral("agent.question.") + site + QLatin1Char('.') + conversation;
}

void StudioQuestions::asked(const QString& site, const QString& conversation, const QString& text) {
    platform::dispatch::assertMainThread();
    // The replaced question leaves its place: the new one goes to the end of the list.
    waiting_.removeIf([&](const Waiting& w) { return w.site == site && w.conversation == conversation; });
    waiting_.append({site, conversation, text});
    emit changed();
    // Checked after the list and the signal, so a question still waits in the list when
    // notifications are switched off. An unset function counts as switched on.
    if (outlets_.notify && !outlets_.notify()) return;
    platform::notify::Content content;
    content.title = site + QStringLiteral(": the agent asks");
    // Notification servers may read the body as markup.
    content.body = text.toHtmlEscaped();
    content.categoryIdentifier = category;
    content.userInfo.insert(notificationKeys::studioWindowUrl,
                            ServerConfiguration::studioWindowAddress(site, conversation));
    // The open Studio window of the site, if any, is brought to it rather than a second one opened.
    content.userInfo.insert(notificationKeys::site, site);
    // Without a conversation the entry is left out, so its reader finds none rather than an empty
    // one.
    if (!conversation.isEmpty()) content.userInfo.insert(notificationKeys::sessionId, conversation);
    platform::notify::UserNotificationCenter& center = outlets_.center();
    if (platform::notify::Delegate* delegate = outlets_.delegate()) center.setDelegate(delegate);
    (void)center.add({notificationIdentifier(site, conversation), content});
}

void StudioQuestions::cleared(const QString& site, const QStringList& conversations) {
    platform::dispatch::assertMainThread();
    QStringList answered;
    // The identifiers are collected while the entries are being removed, as the list no longer has
    // them afterwards.
    waiting_.removeIf([&](const Waiting& w) {
        if (w.site != site || !conversations.contains(w.conversation)) return false;
        answered << notificationIdentifier(w.site, w.conversation);
        return true;
    });
    // Nothing matched, so listeners hear of no change; clearing the same conversation twice is
    // quiet.
    if (answered.isEmpty()) return;
    emit changed();
    // Answered where it showed: its notification goes, so that no click opens a window at a question gone.
    platform::notify::UserNotificationCenter& center = outlets_.center();
    for (const QString& identifier : std::as_const(answered)) center.remove(identifier);
}

// Opening does not answer: the question stays in the list until cleared is called for it.
void StudioQuestions::open(const QString& site, const QString& conversation) const {
    const QUrl window(ServerConfiguration::studioWindowAddress(site, conversation));
    if (outlets_.showWindow)
        outlets_.showWindow(window, site, conversation);
    else
        outlets_.openUrl(window);
}

QString studioQuestionLine(const QString& type, const QString& question) {
    // A plan's own text is not used. For a question, "Which colour?\nRed or blue" gives "Which
    // colour?"; a text that begins with a line break gives an empty line and so the general
    // sentence below.
    QString line = type == QLatin1String("agent.plan_approval") ? QStringLiteral("The agent proposes a plan.")
                                                                : question.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.isEmpty()) line = QStringLiteral("The agent asks a question.");
    // A line of 200 becomes 160 and the ellipsis. The cut comes before the marks are named, so no
    // name is cut in half, but the result can be longer than 161.
    if (line.size() > 160) line = line.left(160) + QChar(0x2026);
    // A mark that hides or reorders text is named, as the Studio shows it.
    QString shown;
    for (const QChar c : line) {
        const auto kind = c.category();
        if (kind == QChar::Other_Format || kind == QChar::Other_Control)
            shown += QStringLiteral("\u27e8U+%1\u27e9").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

}  // namespace plix
