#include "platform/notify/DBusNotificationSink.h"

#include <QDBusMessage>

namespace platform::notify {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 5000;
}  // namespace

DBusNotificationSink::DBusNotificationSink() : DBusNotificationSink(QDBusConnection::sessionBus()) {}

DBusNotificationSink::DBusNotificationSink(const QDBusConnection& connection) : connection_(connection) {
    if (!connection_.isConnected()) {
        return;
    }
    // QtDBus connects bus signals by slot signature only.
    connection_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onClosed(uint, uint)));
}

std::expected<uint, NotifyError> DBusNotificationSink::show(const ShownNotification& notification) {
    if (!connection_.isConnected()) {
        return std::unexpected(NotifyError::noService);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << notification.appName << notification.replacesId << QString() << notification.summary << notification.body
         << notification.actions << notification.hints << -1;
    QDBusMessage reply = connection_.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::unexpected(reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
                                   ? NotifyError::noService
                                   : NotifyError::refused);
    }
    return reply.arguments().constFirst().toUInt();
}

void DBusNotificationSink::onActionInvoked(uint id, const QString& actionKey) { emit actionInvoked(id, actionKey); }

void DBusNotificationSink::onClosed(uint id, uint) { emit closed(id); }

std::expected<uint, NotifyError> RecordingNotificationSink::show(const ShownNotification& notification) {
    if (!available) {
        return std::unexpected(NotifyError::noService);
    }
    uint id = notification.replacesId != 0 ? notification.replacesId : nextId_++;
    shown.insert(id, notification);
    return id;
}

}  // namespace platform::notify
