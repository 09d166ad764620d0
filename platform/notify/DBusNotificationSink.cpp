/*
 * Sends desktop notifications over D-Bus one call at a time and translates between the sink's own
 * ids, handed out before the server answers, and the ids the server picks. A request passes from
 * show() to enqueue() on the sink's thread, sendNext() puts the front of the queue on the bus, and
 * onAnswered() stores the server's id and starts the next call. The queue, the in-flight state and
 * both id maps stay on that thread and need no lock. A second, recording sink keeps notifications
 * in memory and makes no bus call.
 */
#include "platform/notify/DBusNotificationSink.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>

#include <utility>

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
    // A server found missing is tried again once one takes the name.
    auto* watcher = new QDBusServiceWatcher(service, connection_, QDBusServiceWatcher::WatchForRegistration, this);
    // onAnswered() sets the flag when the bus reports the service unknown; until a registration
    // clears it here, show() refuses at once.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { serviceMissing_ = false; });
}

std::expected<uint, NotifyError> DBusNotificationSink::show(const ShownNotification& notification) {
    if (!connection_.isConnected() || serviceMissing_) {
        return std::unexpected(NotifyError::noService);
    }
    // A replacement keeps the id its caller already holds: replacesId 7 returns 7 and uses up no
    // number. Counting starts at 1 because 0 means that nothing is replaced.
    const uint id = notification.replacesId != 0 ? notification.replacesId : nextId_++;
    // Counted before the hand-over, so a request still in the event loop is included. Whatever
    // ends a request lowers the count once: a merge, a drop, a withdrawal or the answer.
    ++waitingCount_;
    if (QThread::currentThread() == thread()) {
        enqueue(id, notification);
    } else {
        // The lambda holds its own copy, since the caller's reference may be gone by the time it
        // runs. With the sink as context, Qt discards the call if the sink is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, id, notification] { enqueue(id, notification); }, Qt::QueuedConnection);
    }
    return id;
}

void DBusNotificationSink::withdraw(uint id) {
    if (QThread::currentThread() == thread()) {
        withdrawHere(id);
    } else {
        // Queued like show(), so a show() and a later withdraw() from the same thread arrive in
        // that order.
        QMetaObject::invokeMethod(
            this, [this, id] { withdrawHere(id); }, Qt::QueuedConnection);
    }
}

void DBusNotificationSink::withdrawHere(uint id) {
    bool waited = false;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->id == id) {
            queue_.erase(it);
            --waitingCount_;
            waited = true;
            // One match is enough: enqueue() keeps at most one waiting entry per id.
            break;
        }
    }
    // Closed on the server once it has answered for the call under way.
    if (inFlight_ && inFlightId_ == id) {
        // For a first showing the server's id is still unknown, so onAnswered() does the closing,
        // and closed() is emitted then.
        withdrawInFlight_ = true;
        return;
    }
    // A replacement that waited: the server shows the one it replaced.
    const uint serverId = serverIdById_.value(id, 0);
    if (serverId != 0) closeOnServer(serverId);
    // Forgetting the mapping now means the server's later NotificationClosed finds no id, so
    // closed() is not emitted twice. An id that neither waited nor is known to the server emits
    // nothing.
    if (waited || serverId != 0) forget(id);
}

void DBusNotificationSink::closeOnServer(uint serverId) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << serverId;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DBusNotificationSink::enqueue(uint id, const ShownNotification& notification) {
    // A replacement of a notification still waiting takes its place: the server shows only the last one.
    for (Waiting& waiting : queue_) {
        if (waiting.id == id) {
            waiting.notification = notification;
            // show() counted both requests but one entry remains: two calls for id 5 make the
            // count 2, and this brings it back to 1.
            --waitingCount_;
            return;
        }
    }
    queue_.push_back({id, notification});
    // With 64 waiting, a 65th pushes out the front one. The call under way has left the queue and
    // does not count towards the limit.
    while (queue_.size() > maxWaiting) {
        const uint dropped = queue_.front().id;
        queue_.pop_front();
        --waitingCount_;
        forget(dropped);
    }
    sendNext();
}

void DBusNotificationSink::sendNext() {
    // One call at a time lets a replacement wait for the answer that supplies the server id it
    // must name.
    if (inFlight_ || queue_.empty()) {
        return;
    }
    Waiting next = std::move(queue_.front());
    queue_.pop_front();
    const ShownNotification& notification = next.notification;
    // The server knows its own id of the notification replaced, once it has answered for it.
    const uint replaces = serverIdById_.value(next.id, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // D-Bus matches arguments by order and type. A replaces value of 0 asks for a new
    // notification, and -1 leaves the expiry time to the server.
    call << notification.appName << replaces << QString() << notification.summary << notification.body
         << notification.actions << notification.hints << -1;
    inFlight_ = true;
    inFlightId_ = next.id;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotificationSink::onAnswered);
}

void DBusNotificationSink::onAnswered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    // Copied, and the in-flight state cleared, before anything is emitted: a slot on closed() may
    // call show() and start the next call, which overwrites inFlightId_. The sendNext() at the end
    // then returns early.
    const uint id = inFlightId_;
    const bool withdrawn = std::exchange(withdrawInFlight_, false);
    inFlight_ = false;
    --waitingCount_;
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        if (reply.error().type() == QDBusError::ServiceUnknown) {
            serviceMissing_ = true;
        }
        forget(id);
    } else {
        // The server may answer a replacement with a new id. If 3 was mapped to 40 and the answer
        // is 41, the entry from 40 to 3 goes, so a late signal for 40 no longer reaches 3.
        if (const uint old = serverIdById_.value(id, 0); old != 0 && old != reply.value()) {
            idByServerId_.remove(old);
        }
        serverIdById_.insert(id, reply.value());
        idByServerId_.insert(reply.value(), id);
        if (withdrawn) {
            closeOnServer(reply.value());
            forget(id);
        }
    }
    sendNext();
}

// Ends an id. One dropped or refused before the server ever answered has no mapping but is still
// reported closed. The signal comes last, so slots see the maps already updated.
void DBusNotificationSink::forget(uint id) {
    if (const auto it = serverIdById_.constFind(id); it != serverIdById_.constEnd()) {
        idByServerId_.remove(it.value());
        serverIdById_.erase(it);
    }
    emit closed(id);
}

void DBusNotificationSink::onActionInvoked(uint serverId, const QString& actionKey) {
    if (const auto it = idByServerId_.constFind(serverId); it != idByServerId_.constEnd()) {
        emit actionInvoked(it.value(), actionKey);
    }
}

void DBusNotificationSink::onClosed(uint serverId, uint) {
    const auto it = idByServerId_.constFind(serverId);
    if (it == idByServerId_.constEnd()) {
        return;  // another application's notification
    }
    // Copied out because erase() invalidates the iterator. Both maps are cleared before the
    // signal, so a slot that calls withdraw() finds no server id left to close.
    const uint id = it.value();
    idByServerId_.erase(it);
    serverIdById_.remove(id);
    emit closed(id);
}

void RecordingNotificationSink::withdraw(uint id) {
    if (shown.remove(id) == 0) {
        return;
    }
    withdrawn.append(id);
    emit closed(id);
}

std::expected<uint, NotifyError> RecordingNotificationSink::show(const ShownNotification& notification) {
    if (!available) {
        return std::unexpected(NotifyError::noService);
    }
    // A replacement overwrites the entry under its id, so shown holds just the latest form.
    uint id = notification.replacesId != 0 ? notification.replacesId : nextId_++;
    shown.insert(id, notification);
    return id;
}

}  // namespace platform::notify
