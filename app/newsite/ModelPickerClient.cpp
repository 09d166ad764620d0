/*
 * Keeps a WebSocket connection on a thread of its own and passes JSON both ways. connect,
 * disconnect and send post their work to that thread's loop, where the socket and the outbox are
 * handled; onStatusChange and onMessage are called there too. A connection goes through open and
 * handshake into readNext, which starts itself again after each message, while writeNext empties
 * the outbox. A loss ends in fail, which plans a new open as long as wanted_ is set. Callbacks
 * carry their attempt number and do nothing once attempt_ has moved on.
 */
#include "app/newsite/ModelPickerClient.h"

#include <QJsonDocument>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <string>
#include <thread>

#include <pthread.h>

#include "platform/net/SocketOwner.h"

namespace plix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Stream = websocket::stream<beast::tcp_stream>;

// What the loop's thread works with. ioc is declared first and so destroyed last, after the timer,
// resolver and socket built on it. The work guard keeps run() from returning while there is
// nothing to do.
struct ModelPickerClient::Link {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    asio::steady_timer retry{ioc};
    tcp::resolver resolver{ioc};
    std::shared_ptr<Stream> socket;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;
    std::thread thread;
};

ModelPickerClient::ModelPickerClient(const QString& host, quint16 port, const std::optional<QString>& token)
    : host_(host), port_(port), token_(token), link_(std::make_unique<Link>()) {
    link_->thread = std::thread([link = link_.get()] {
        pthread_setname_np(pthread_self(), "modelpicker.cli");
        link->ioc.run();
    });
}

// Closes on the loop's thread and waits, so that no handler touches the object after it is gone.
// It must not run on that thread itself, for instance from onMessage: the wait would never end.
ModelPickerClient::~ModelPickerClient() {
    std::promise<void> closed;
    asio::post(link_->ioc, [this, &closed] {
        wanted_ = false;
        ++attempt_;
        closeSocket();
        link_->retry.cancel();
        link_->ioc.stop();
        closed.set_value();
    });
    closed.get_future().wait();
    link_->work.reset();
    link_->thread.join();
}

void ModelPickerClient::connect() {
    asio::post(link_->ioc, [this] {
        wanted_ = true;
        // With a socket in place the call changes nothing; while a retry is pending it opens at
        // once instead of waiting.
        if (!link_->socket) open();
    });
}

void ModelPickerClient::disconnect() {
    asio::post(link_->ioc, [this] {
        wanted_ = false;
        // Makes the callbacks still under way outdated, so that none of them reports an error or
        // plans a retry.
        ++attempt_;
        link_->retry.cancel();
        if (std::shared_ptr<Stream> socket = std::exchange(link_->socket, nullptr)) {
            // The close is ours: what the socket reports about it changes nothing.
            if (isOpen_)
                socket->async_close(websocket::close_code::normal, [socket](error_code) {});
            else
                beast::get_lowest_layer(*socket).close();
        }
        isOpen_ = false;
        link_->outbox.clear();
        report({ConnectionStatus::Kind::disconnected, {}});
    });
}

// True means the message was handed over, not that it was sent. The state is asked again on the
// loop's thread, because the connection may close in between, and the message is then dropped.
bool ModelPickerClient::send(const QJsonObject& message) {
    if (!isOpen_) return false;
    std::string text = QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
    asio::post(link_->ioc, [this, text = std::move(text)]() mutable {
        if (!link_->socket || !isOpen_) return;
        link_->outbox.push_back(std::move(text));
        writeNext();
    });
    return true;
}

void ModelPickerClient::report(const ConnectionStatus& status) {
    // Equal states in a row are announced once.
    if (status == status_) return;
    status_ = status;
    if (onStatusChange) onStatusChange(status);
}

void ModelPickerClient::closeSocket() {
    if (std::shared_ptr<Stream> socket = std::exchange(link_->socket, nullptr))
        beast::get_lowest_layer(*socket).close();
    isOpen_ = false;
    writing_ = false;
    // Messages not yet written are lost with their connection; they aren't sent again on the next
    // one.
    link_->outbox.clear();
}

void ModelPickerClient::open() {
    const std::uint64_t attempt = ++attempt_;
    auto socket = std::make_shared<Stream>(link_->ioc);
    // A message above the limit fails the read, which ends the connection like any other read
    // error.
    socket->read_message_max(std::size_t(maxMessageBytes));
    link_->socket = socket;
    report({ConnectionStatus::Kind::connecting, {}});
    const auto connected = [this, attempt, socket](error_code ec) {
        // An attempt given up meanwhile must not go on to the handshake or report over the newer
        // one.
        if (attempt != attempt_) return;
        if (ec) return fail(attempt, {ConnectionStatus::Kind::error, QString::fromStdString(ec.message())});
        // Another user's program on the port gets neither the token nor a request, and must not feed us.
        if (!platform::net::connectedServerIsOwnUser(beast::get_lowest_layer(*socket).socket().native_handle()))
            return fail(attempt, {ConnectionStatus::Kind::error,
                                  QStringLiteral("The listener on port %1 belongs to another user").arg(port_)});
        handshake(attempt);
    };
    // An address needs no lookup, and without one the resolver's own thread is never started.
    error_code notAnAddress;
    const asio::ip::address address = asio::ip::make_address(host_.toStdString(), notAnAddress);
    if (!notAnAddress) return beast::get_lowest_layer(*socket).async_connect(tcp::endpoint(address, port_), connected);
    link_->resolver.async_resolve(
        host_.toStdString(), std::to_string(port_),
        [this, attempt, socket, connected](error_code ec, tcp::resolver::results_type found) {
            if (attempt != attempt_) return;
            if (ec) return fail(attempt, {ConnectionStatus::Kind::error, QString::fromStdString(ec.message())});
            beast::get_lowest_layer(*socket).async_connect(
                found, [connected](error_code ec, const tcp::endpoint&) { connected(ec); });
        });
}

void ModelPickerClient::handshake(std::uint64_t attempt) {
    std::shared_ptr<Stream> socket = link_->socket;
    // A header carries the token byte for byte; a query would need every "+" and "&" escaped.
    const std::string authorization = token_ && !token_->isEmpty() ? "Bearer " + token_->toStdString() : std::string();
    // The decorator runs when the handshake request is built, so it has to be set before
    // async_handshake.
    socket->set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        if (!authorization.empty()) request.set(beast::http::field::authorization, authorization);
    }));
    const std::string host = host_.toStdString() + ':' + std::to_string(port_);
    socket->async_handshake(host, "/ws", [this, attempt, socket](error_code ec) {
        if (attempt != attempt_) return;
        if (ec) return fail(attempt, {ConnectionStatus::Kind::error, QString::fromStdString(ec.message())});
        isOpen_ = true;
        report({ConnectionStatus::Kind::open, {}});
        readNext(attempt);
    });
}

void ModelPickerClient::readNext(std::uint64_t attempt) {
    std::shared_ptr<Stream> socket = link_->socket;
    // async_read appends to the buffer, so the last message must be cleared out first.
    link_->buffer.clear();
    socket->async_read(link_->buffer, [this, attempt, socket](error_code ec, std::size_t) {
        if (attempt != attempt_) return;
        if (ec == websocket::error::closed) return fail(attempt, {ConnectionStatus::Kind::disconnected, {}});
        if (ec) return fail(attempt, {ConnectionStatus::Kind::error, QString::fromStdString(ec.message())});
        const std::string text = beast::buffers_to_string(link_->buffer.data());
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // Text that isn't valid JSON is skipped, and reading goes on.
        if (error.error == QJsonParseError::NoError && onMessage)
            onMessage(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        if (attempt == attempt_) readNext(attempt);
    });
}

// The stream allows one write at a time, and writing_ keeps to that: with two messages queued, the
// second starts from the first one's callback. The text is shared with the callback because asio
// doesn't copy it and it must live until the write ends.
void ModelPickerClient::writeNext() {
    if (writing_ || link_->outbox.empty() || !link_->socket || !isOpen_) return;
    writing_ = true;
    auto text = std::make_shared<std::string>(std::move(link_->outbox.front()));
    link_->outbox.pop_front();
    const std::uint64_t attempt = attempt_;
    std::shared_ptr<Stream> socket = link_->socket;
    socket->async_write(asio::buffer(*text), [this, attempt, socket, text](error_code ec, std::size_t) {
        if (attempt != attempt_) return;
        writing_ = false;
        // A failed write ends the read too, which reports the loss.
        if (!ec) writeNext();
    });
}

// Reports the state, drops the socket and waits retryDelay before another try, unless disconnect
// has cleared wanted_.
void ModelPickerClient::fail(std::uint64_t attempt, const ConnectionStatus& status) {
    report(status);
    closeSocket();
    if (!wanted_) return;
    link_->retry.expires_after(retryDelay);
    link_->retry.async_wait([this, attempt](error_code ec) {
        // If attempt 3 fails and connect() starts attempt 4 during the wait, the number no longer
        // matches and no second socket is opened.
        if (!ec && wanted_ && attempt == attempt_ && !link_->socket) open();
    });
}

}  // namespace plix
