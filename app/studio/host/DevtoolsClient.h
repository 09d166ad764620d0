#pragma once
// The application's WebSocket client to the local devtools helper sidecar: at most one socket, every status change
// reported, every received message handed over as a JSON value, JSON objects sent as text messages, a reconnect of
// its own after an unexpected close, and obedience to the developer-tools switch. Its state lives on a thread of
// its own ("ai.devtools.client"); callbacks run there. Each owner creates its own client.
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix {

class DevtoolsClient : public std::enable_shared_from_this<DevtoolsClient> {
public:
    using Json = platform::json::Value;

    struct ConnectionStatus {
        enum class Kind { error, idle, connecting, open, disconnected };
        Kind kind = Kind::idle;
        QString message;  // error only
        bool operator==(const ConnectionStatus&) const = default;
        // "idle", "connecting", "open", "disconnected", "error".
        QString name() const;
    };

    // Incoming messages above this size fail the socket.
    static constexpr std::size_t maximumMessageSize = 64u << 20;

    // Added to the client registry.
    static std::shared_ptr<DevtoolsClient> create(QString host, int port, std::optional<QString> token);
    ~DevtoolsClient();
    DevtoolsClient(const DevtoolsClient&) = delete;
    DevtoolsClient& operator=(const DevtoolsClient&) = delete;

    const QString host;
    const int port;
    const std::optional<QString> token;

    // Set once by the owner right after construction; called on the client's thread.
    std::function<void(const Json&)> onMessage;
    std::function<void(const ConnectionStatus&)> onStatusChange;
    // Runs the work after the delay, on any thread; the reconnect schedule goes through it. Set at construction
    // to a timer of the client's own; tests put a clock of theirs in its place.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleAfter;

    // Asynchronous: wants a connection and opens the socket when none runs.
    void connect();
    // Asynchronous: no longer wants one and closes the socket (code 1000).
    void disconnect();
    // On the caller's thread, without waiting for the client's thread: true when the message was handed to a
    // running socket (one still opening included). A failure later is only logged.
    bool send(const Json& message);

    // Every registered client closes its socket; what each wants stays as it was.
    static void closeAll();
    // Every registered client that wants a connection opens its socket again.
    static void resumeAllWanting();

    // Snapshots, for tests and probes.
    ConnectionStatus status() const;
    bool wantsConnection() const { return wantsConnection_; }
    // The URL the client connects to; none when host or port cannot make one.
    std::optional<QString> url() const;
    // Runs the work on the client's thread and waits for it.
    void sync(const std::function<void()>& work);

    struct Link;

private:
    DevtoolsClient(QString host, int port, std::optional<QString> token);
    void post(std::function<void()> work);
    void openSocket();
    void closeSocket();
    void handleClose();
    void scheduleReconnect();
    void setStatus(ConnectionStatus status);
    void fail(std::uint64_t generation, const QString& message);
    void deliver(const std::string& text);
    void writeNext();

    std::shared_ptr<Link> link_;
    ConnectionStatus status_;  // client thread; copied under the link's lock for status()
    int reconnectAttempts_ = 0;
    std::uint64_t reconnectToken_ = 0;
    bool intentionallyClosed_ = false;
    std::atomic<bool> wantsConnection_{false};
    std::atomic<bool> running_{false};
};

}  // namespace plix
