/*
 * Carries one http exchange over a socket that was connected and owner-checked before a byte of
 * the request is written. exchangePlain takes the descriptor from connectChecked, gives it to a
 * Beast stream, and drives each send or read as one asynchronous operation on the calling thread,
 * so that a time-out or another thread can end it. The answer leaves through the sink, first its
 * head, then the body in pieces. PlainStep and PlainCancel share a lock, a flag and a pointer to
 * the io_context, which is what a cancel stops.
 */
#include "platform/netaccess/PlainHttp.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/OwnListenerConnect.h"

namespace platform::netaccess {

// A descriptor of -1 means nothing to close; exchangePlain sets it so once the stream has taken
// the socket, which would otherwise be closed twice.
PlainSocket::~PlainSocket() {
    if (fd >= 0) ::close(fd);
}

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// The socket passed in must be empty, since its descriptor is overwritten without being closed; on
// failure it stays untouched.
std::expected<void, QString> connectChecked(const QUrl& url, int timeoutMs, PlainSocket& socket) {
    using platform::net::ConnectRefusal;
    // A server off this machine is not asked about: no other account here can hold its address.
    platform::net::OwnListenerOptions options{.check = platform::net::ListenerCheck::offMachineUnchecked};
    if (timeoutMs > 0) options.timeout = std::chrono::milliseconds(timeoutMs);
    const auto connected =
        platform::net::connectToOwnListener(url.host().toStdString(), std::to_string(url.port(80)), options);
    if (connected) {
        socket.fd = *connected;
        return {};
    }
    // A listener whose owner could not be told is refused like another account's; a plain connect
    // failure falls through to the system's own text.
    switch (connected.error().reason) {
    case ConnectRefusal::Reason::hostNotFound:
        return std::unexpected(QStringLiteral("Host %1 not found").arg(url.host()));
    case ConnectRefusal::Reason::anotherAccount:
    case ConnectRefusal::Reason::unknownOwner:
        return std::unexpected(QStringLiteral("the server listening on %1 belongs to another account; nothing was sent")
                                   .arg(QString::fromStdString(connected.error().listener)));
    case ConnectRefusal::Reason::failed: break;
    }
    return std::unexpected(systemError(connected.error().error.value()));
}

QString transferError(const boost::system::error_code& error, int timeoutMs) {
    if (error == boost::beast::error::timeout) return QStringLiteral("no data came for %1 ms").arg(timeoutMs);
    return QString::fromStdString(error.message());
}

// The flag stays set, so a cancel that falls between two steps is seen by the next one. The stop
// happens under the lock, which keeps the io_context from going away meanwhile.
void PlainCancel::cancel() {
    std::lock_guard locked(lock_);
    cancelled_ = true;
    if (running_) running_->stop();
}

bool PlainCancel::cancelled() {
    std::lock_guard locked(lock_);
    return cancelled_;
}

// Runs one send or read of the exchange to its end, unless the exchange is cancelled before or while it runs.
class PlainStep {
public:
    PlainStep(boost::asio::io_context& io, PlainCancel* cancel) : io_(io), cancel_(cancel) {}
    // Withdraws the pointer before the io_context dies: exchangePlain declares its PlainStep after
    // the io_context, so this runs first.
    ~PlainStep() {
        if (!cancel_) return;
        std::lock_guard locked(cancel_->lock_);
        cancel_->running_ = nullptr;
    }
    PlainStep(const PlainStep&) = delete;
    PlainStep& operator=(const PlainStep&) = delete;

    // False when the exchange was cancelled.
    bool run() {
        if (cancel_) {
            // The flag is read and the pointer set under one lock, so a cancel either is seen here
            // or finds the io_context to stop. The restart comes before the pointer is set, as a
            // later one would undo that stop.
            std::lock_guard locked(cancel_->lock_);
            if (cancel_->cancelled_) return false;
            io_.restart();
            cancel_->running_ = &io_;
        } else {
            io_.restart();
        }
        io_.run();
        return !cancel_ || !cancel_->cancelled();
    }

private:
    boost::asio::io_context& io_;
    PlainCancel* cancel_;
};

std::expected<void, PlainFailure> exchangePlain(const PlainRequest& asked, const PlainSink& sink, PlainCancel* cancel) {
    namespace http = boost::beast::http;
    using tcp = boost::asio::ip::tcp;
    using Kind = PlainFailure::Kind;
    const auto cancelled = [] { return std::unexpected(PlainFailure{Kind::cancelled, QStringLiteral("cancelled")}); };
    PlainSocket connected;
    if (auto opened = connectChecked(asked.url, asked.timeoutMs > 0 ? asked.timeoutMs : -1, connected); !opened)
        return std::unexpected(PlainFailure{Kind::connection, opened.error()});
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::system::error_code error;
    // The stream must be told the address family, and the host may have resolved to either, so the
    // socket itself is asked.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(connected.fd, reinterpret_cast<sockaddr*>(&local), &length);
    stream.socket().assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), connected.fd, error);
    if (error) return std::unexpected(PlainFailure{Kind::connection, QString::fromStdString(error.message())});
    // The stream owns the descriptor only once it took it.
    connected.fd = -1;
    PlainStep running(io, cancel);
    // Each step may wait the transfer's time-out for a byte to move, no longer.
    const auto step = [&](auto start) {
        if (asked.timeoutMs > 0)
            stream.expires_after(std::chrono::milliseconds(asked.timeoutMs));
        else
            stream.expires_never();
        start([&](const boost::system::error_code& ended, std::size_t) { error = ended; });
        return running.run();
    };
    const auto failed = [&] {
        return std::unexpected(PlainFailure{error == boost::beast::error::timeout ? Kind::timeout : Kind::transfer,
                                            transferError(error, asked.timeoutMs)});
    };
    // An address without a path ("http://127.0.0.1:8080?since=7") asks for the root, its query kept.
    QByteArray target = asked.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
    http::request<http::string_body> request;
    request.version(11);
    request.method_string(asked.verb.toStdString());
    request.target(target.toStdString());
    for (const auto& [name, value] : asked.headers) request.set(name.toStdString(), value.toStdString());
    request.set(http::field::host,
                asked.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toStdString());
    request.set(http::field::connection, "close");
    if (asked.body) request.body() = asked.body->toStdString();
    // Works out Content-Length from verb and body, so both must be set by now.
    request.prepare_payload();
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Beast's default of 8 KiB of header is less than servers send behind Qt, whose clients come here too.
    parser.header_limit(1024 * 1024);
    // The answer to a HEAD may state a length with no body behind it; without this the read would
    // wait for bytes that never come.
    if (asked.verb == "HEAD") parser.skip(true);
    if (!step([&](auto done) { http::async_write(stream, request, done); })) return cancelled();
    if (!error && !step([&](auto done) { http::async_read_header(stream, buffer, parser, done); })) return cancelled();
    if (error) return failed();
    PlainHead head{.status = int(parser.get().result_int()),
                   .reason = QByteArray::fromStdString(std::string(parser.get().reason()))};
    for (const auto& field : parser.get())
        head.headers.append({QByteArray::fromStdString(std::string(field.name_string())),
                             QByteArray::fromStdString(std::string(field.value()))});
    if (!sink.head(head)) return {};
    std::array<char, 65536> chunk{};
    while (!parser.is_done()) {
        // The parser fills this buffer and lowers size to the room left, so both are set anew for
        // each read: 65036 left of 65536 means 500 bytes came.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        if (!step([&](auto done) { http::async_read_some(stream, buffer, parser, done); })) return cancelled();
        // Says that the chunk is full, not that anything failed; the next round offers an empty
        // one.
        if (error == http::error::need_buffer) error = {};
        const std::size_t filled = chunk.size() - parser.get().body().size;
        // Handed on before the error is looked at, so that bytes which came ahead of a broken
        // connection still reach the sink. The piece may be empty.
        if (!sink.data(QByteArray(chunk.data(), qsizetype(filled)))) return {};
        if (error) return failed();
    }
    return {};
}

}  // namespace platform::netaccess
