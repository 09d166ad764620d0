#pragma once
// Shows notifications through org.freedesktop.Notifications and reports its ActionInvoked and
// NotificationClosed signals. Nothing waits for the notification server: show() answers at once with an id of the
// sink's own, and the calls go out one after another as the server answers, so that a slow server (or one the bus
// is still starting) never holds up the caller's thread.
#include <QDBusConnection>
#include <QHash>

#include <atomic>
#include <deque>

#include "platform/notify/UserNotificationCenter.h"

class QDBusPendingCallWatcher;

namespace platform::notify {

class DBusNotificationSink : public NotificationSink {
    Q_OBJECT
public:
    // The session bus by default.
    DBusNotificationSink();
    explicit DBusNotificationSink(const QDBusConnection& connection);

    // Any thread. Fails at once only when there is no bus, or when the server was found missing and has not come
    // back; a call the server refuses later closes its id.
    std::expected<uint, NotifyError> show(const ShownNotification& notification) override;
    // Any thread. One still waiting is never sent; one the server shows is closed there (CloseNotification), once
    // it has answered for it.
    void withdraw(uint id) override;

    // Notifications given to show() that the server has not answered yet.
    int waitingCount() const { return waitingCount_.load(); }

    // Notifications waiting beyond this many are dropped, oldest first, and their ids closed.
    static constexpr std::size_t maxWaiting = 64;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    struct Waiting {
        uint id;
        ShownNotification notification;
    };
    void enqueue(uint id, const ShownNotification& notification);
    void sendNext();
    void onAnswered(QDBusPendingCallWatcher* watcher);
    void forget(uint id);
    void withdrawHere(uint id);
    void closeOnServer(uint serverId);

    QDBusConnection connection_;
    std::atomic<uint> nextId_{1};
    std::atomic<int> waitingCount_{0};
    std::atomic<bool> serviceMissing_{false};
    // Owned by the sink's thread.
    std::deque<Waiting> queue_;
    bool inFlight_ = false;
    uint inFlightId_ = 0;
    bool withdrawInFlight_ = false;  // withdrawn while the server had not answered for it yet
    QHash<uint, uint> serverIdById_;
    QHash<uint, uint> idByServerId_;
};

// Records what it is asked to show and plays the server's part on request.
class RecordingNotificationSink : public NotificationSink {
    Q_OBJECT
public:
    std::expected<uint, NotifyError> show(const ShownNotification& notification) override;
    // Takes it off the shown ones, as the server closes it.
    void withdraw(uint id) override;

    // A click on the body ("default") or on an action button.
    void invoke(uint id, const QString& actionKey) { emit actionInvoked(id, actionKey); }
    void dismiss(uint id) { emit closed(id); }

    QMap<uint, ShownNotification> shown;
    QList<uint> withdrawn;
    bool available = true;

private:
    uint nextId_ = 1;
};

}  // namespace platform::notify
