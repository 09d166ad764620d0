/*
 * Asks the session's file manager over D-Bus to show an item or a folder, and falls back to
 * QDesktopServices. Both entry points only build URLs for one helper, which returns without
 * waiting for the reply.
 */
#include "platform/desktop/FileViewer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform::desktop {

namespace {

// One call of the file manager's interface on the paths; the fallback opens with the desktop when it fails or the
// session has no bus.
void askFileManager(const QString& method, const QUrl& item, const QUrl& fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(fallback);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{item.toString()} << QString();
    // No answer within 5000 ms counts as an error too, and so leads to the fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallback](QDBusPendingCallWatcher* done) {
        if (done->isError()) QDesktopServices::openUrl(fallback);
        // The watcher has no parent, so it is released here, and deferred because its own signal
        // is still being delivered.
        done->deleteLater();
    });
}

}  // namespace

void revealInFileManager(const QString& path) {
    // For /home/a/b.txt the fallback is /home/a: opening the file's own URL would launch it in an
    // application.
    askFileManager(QStringLiteral("ShowItems"), QUrl::fromLocalFile(path),
                   QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void showFolder(const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(path);
    askFileManager(QStringLiteral("ShowFolders"), folder, folder);
}

}  // namespace platform::desktop
