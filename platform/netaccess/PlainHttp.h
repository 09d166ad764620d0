#pragma once
// One plain http request to a host that may be this machine, where any account can hold the port first: it goes
// over a socket of ours, and nothing is sent until the kernel says the listener that took the connection is the
// user's own (or root's). Qt's network access gives no way to ask that of its connection before it writes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <boost/system/error_code.hpp>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace platform::netaccess {

struct PlainSocket {
    int fd = -1;
    PlainSocket() = default;
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;
    ~PlainSocket();
};

// A connection (non-blocking) to the first of the host's addresses whose listener may hear the request; why there
// is none otherwise.
std::expected<void, QString> connectChecked(const QUrl& url, int timeoutMs, PlainSocket& socket);

// The failure of a send or receive as the user reads it: a time-out names the transfer's.
QString transferError(const boost::system::error_code& error, int timeoutMs);

using PlainHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct PlainRequest {
    QUrl url;
    QByteArray verb = "GET";
    // Sent as they stand, a later one of a name in place of an earlier; Host and Connection are the exchange's.
    PlainHeaders headers;
    std::optional<QByteArray> body;
    // What each step (the connect, a send, a read) may wait for a byte to move; 0 waits without end.
    int timeoutMs = 30000;
};

struct PlainHead {
    int status = 0;
    QByteArray reason;
    PlainHeaders headers;  // as the server sent them, in its order
};

struct PlainFailure {
    enum class Kind {
        connection,  // no listener that may hear the request (another account's among them)
        timeout,  // a step waited longer than the request's time-out
        transfer,  // the connection failed or the answer broke off
        cancelled,
    };
    Kind kind;
    QString message;
};

// What receives the answer, on the exchange's thread. `head` returns false when the body is not wanted (a
// redirect to follow); `data` false to stop reading.
struct PlainSink {
    std::function<bool(const PlainHead&)> head;
    std::function<bool(const QByteArray&)> data;
};

// Ends an exchange under way from another thread: at once while it sends or reads, after the connect otherwise.
class PlainCancel {
public:
    void cancel();
    bool cancelled();

private:
    friend class PlainStep;
    std::mutex lock_;
    boost::asio::io_context* running_ = nullptr;
    bool cancelled_ = false;
};

// The request, on the calling thread until the answer is in, or the sink stopped it; the failure otherwise.
std::expected<void, PlainFailure> exchangePlain(const PlainRequest& request, const PlainSink& sink,
                                                PlainCancel* cancel = nullptr);

}  // namespace platform::netaccess
