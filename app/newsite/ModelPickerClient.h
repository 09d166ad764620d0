#pragma once
// The model picker's own WebSocket link to the coding-agent sidecar, on a serial queue of its own: it opens when
// asked, reopens by itself after a loss while it is wanted, takes only a listener of this user, caps what it
// reads, and hands each JSON message and every status change to its handlers on that queue.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Dispatch.h"

class QWebSocket;

namespace plix {

class ModelPickerClient {
public:
    struct ConnectionStatus {
        enum class Kind { error, idle, connecting, open, disconnected };
        Kind kind = Kind::idle;
        QString error;  // for `error`
        bool operator==(const ConnectionStatus&) const = default;
    };

    // A message larger than this closes the connection (it reopens as after any loss).
    static constexpr qint64 maxMessageBytes = 16 * 1024 * 1024;

    ModelPickerClient(const QString& host, quint16 port, const std::optional<QString>& token = std::nullopt);
    // Closes the socket; no handler runs afterwards.
    ~ModelPickerClient();
    ModelPickerClient(const ModelPickerClient&) = delete;
    ModelPickerClient& operator=(const ModelPickerClient&) = delete;

    // Set before the first connect; called on the client's queue.
    std::function<void(const ConnectionStatus&)> onStatusChange;
    std::function<void(const QJsonValue&)> onMessage;
    // The pause before reopening after a loss.
    std::chrono::milliseconds retryDelay{1000};

    // Wanted: opens the socket, and reopens it after every loss.
    void connect();
    // Not wanted: closes the socket (code 1000), reports disconnected and stays closed.
    void disconnect();
    // One text message; false (nothing sent) while no socket is open.
    bool send(const QJsonObject& message);

private:
    void open();
    void report(const ConnectionStatus& status);
    void lost();

    QString host_;
    quint16 port_;
    std::optional<QString> token_;
    // On the queue only.
    QWebSocket* socket_ = nullptr;
    bool wanted_ = false;
    quint64 attempt_ = 0;
    ConnectionStatus status_;
    // Read by send on any thread.
    std::atomic<bool> isOpen_{false};
    // Last, so that it stops first.
    platform::dispatch::SerialQueue queue_;
};

}  // namespace plix
