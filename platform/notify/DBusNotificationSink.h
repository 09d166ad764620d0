#pragma once
// Shows notifications through org.freedesktop.Notifications and reports its ActionInvoked and
// NotificationClosed signals.
#include <QDBusConnection>

#include "platform/notify/UserNotificationCenter.h"

namespace platform::notify {

class DBusNotificationSink : public NotificationSink {
    Q_OBJECT
public:
    // The session bus by default.
    DBusNotificationSink();
    explicit DBusNotificationSink(const QDBusConnection& connection);

    std::expected<uint, NotifyError> show(const ShownNotification& notification) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection connection_;
};

// Records what it is asked to show and plays the server's part on request.
class RecordingNotificationSink : public NotificationSink {
    Q_OBJECT
public:
    std::expected<uint, NotifyError> show(const ShownNotification& notification) override;

    // A click on the body ("default") or on an action button.
    void invoke(uint id, const QString& actionKey) { emit actionInvoked(id, actionKey); }
    void dismiss(uint id) { emit closed(id); }

    QMap<uint, ShownNotification> shown;
    bool available = true;

private:
    uint nextId_ = 1;
};

}  // namespace platform::notify
