#pragma once
// The model picker's own WebSocket link to the coding-agent sidecar, on a thread of its own: it opens when asked,
// reopens by itself after a loss while it is wanted, caps what it reads, and hands each JSON message and every
// status change to its handlers on that thread. It talks only to a listener of this user: the owner of the other
// end is checked once the TCP connection stands, before the handshake that carries the token.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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

    // The token goes in the handshake's "Authorization: Bearer" header, as it is.
    ModelPickerClient(const QString& host, quint16 port, const std::optional<QString>& token = std::nullopt);
    // Closes the socket; no handler runs afterwards.
    ~ModelPickerClient();
    ModelPickerClient(const ModelPickerClient&) = delete;
    ModelPickerClient& operator=(const ModelPickerClient&) = delete;

    // Set before the first connect; called on the client's thread.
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
    struct Link;

    // The client's thread only, from here on.
    void open();
    void handshake(std::uint64_t attempt);
    void readNext(std::uint64_t attempt);
    void writeNext();
    void report(const ConnectionStatus& status);
    void fail(std::uint64_t attempt, const ConnectionStatus& status);
    void closeSocket();

    QString host_;
    quint16 port_;
    std::optional<QString> token_;
    bool wanted_ = false;
    // Every open and every close of ours starts a new attempt: callbacks of an older one do nothing.
    std::uint64_t attempt_ = 0;
    bool writing_ = false;
    ConnectionStatus status_;
    // Read by send on any thread.
    std::atomic<bool> isOpen_{false};
    // Last, so that its thread stops first.
    std::unique_ptr<Link> link_;
};

}  // namespace plix
