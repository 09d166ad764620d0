#include "app/studio/host/DevtoolsClient.h"

#include <QUrl>
#include <QUrlQuery>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "app/foundation/DevtoolsSwitch.h"
#include "platform/net/SocketOwner.h"
#include "app/studio/host/Logging.h"

namespace plix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The thread and the socket of one client. The thread holds the link, so a client freed on its own thread (by the
// last callback holding it) leaves the loop to end by itself.
struct DevtoolsClient::Link {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    std::thread thread;
    mutable std::mutex lock;  // guards status snapshots only
    DevtoolsClient::ConnectionStatus status;

    // Client thread only.
    std::shared_ptr<websocket::stream<beast::tcp_stream>> task;
    std::uint64_t generation = 0;
    bool handshaken = false;
    bool writing = false;
    std::deque<std::string> outbox;
};

namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::weak_ptr<DevtoolsClient>>& registry() {
    static std::vector<std::weak_ptr<DevtoolsClient>> clients;
    return clients;
}

std::vector<std::shared_ptr<DevtoolsClient>> registeredClients() {
    std::lock_guard guard(registryLock());
    std::vector<std::shared_ptr<DevtoolsClient>> clients;
    std::erase_if(registry(), [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : registry())
        if (auto client = weak.lock()) clients.push_back(client);
    return clients;
}

}  // namespace

QString DevtoolsClient::ConnectionStatus::name() const {
    switch (kind) {
    case Kind::error: return QStringLiteral("error");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::open: return QStringLiteral("open");
    case Kind::disconnected: return QStringLiteral("disconnected");
    }
    return QStringLiteral("idle");
}

DevtoolsClient::DevtoolsClient(QString host_, int port_, std::optional<QString> token_)
    : host(std::move(host_)), port(port_), token(std::move(token_)), link_(std::make_shared<Link>()) {
    std::weak_ptr<Link> weakLink = link_;
    scheduleAfter = [weakLink](std::chrono::milliseconds delay, std::function<void()> work) {
        auto link = weakLink.lock();
        if (!link) return;
        auto timer = std::make_shared<asio::steady_timer>(link->ioc, delay);
        timer->async_wait([timer, work = std::move(work)](error_code ec) {
            if (!ec) work();
        });
    };
    link_->thread = std::thread([link = link_] {
        pthread_setname_np(pthread_self(), "ai.devtools.cli");
        link->ioc.run();
    });
}

std::shared_ptr<DevtoolsClient> DevtoolsClient::create(QString host, int port, std::optional<QString> token) {
    std::shared_ptr<DevtoolsClient> client(new DevtoolsClient(std::move(host), port, std::move(token)));
    std::lock_guard guard(registryLock());
    registry().push_back(client);
    return client;
}

DevtoolsClient::~DevtoolsClient() {
    if (std::this_thread::get_id() == link_->thread.get_id()) {
        link_->work.reset();
        // Freed by a callback of its own: the loop ends once this work item returns.
        if (link_->task) beast::get_lowest_layer(*link_->task).close();
        link_->ioc.stop();
        link_->thread.detach();
        return;
    }
    std::promise<void> closed;
    asio::post(link_->ioc, [link = link_, &closed] {
        if (link->task) beast::get_lowest_layer(*link->task).close();
        link->task.reset();
        link->ioc.stop();
        closed.set_value();
    });
    closed.get_future().wait();
    link_->work.reset();
    link_->thread.join();
}

void DevtoolsClient::post(std::function<void()> work) {
    std::weak_ptr<DevtoolsClient> weak = weak_from_this();
    asio::post(link_->ioc, [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work();
    });
}

void DevtoolsClient::sync(const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(link_->ioc, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

DevtoolsClient::ConnectionStatus DevtoolsClient::status() const {
    std::lock_guard guard(link_->lock);
    return link_->status;
}

void DevtoolsClient::connect() {
    post([this] {
        wantsConnection_ = true;
        openSocket();
    });
}

void DevtoolsClient::disconnect() {
    post([this] {
        wantsConnection_ = false;
        closeSocket();
    });
}

void DevtoolsClient::closeAll() {
    for (const auto& client : registeredClients()) client->post([raw = client.get()] { raw->closeSocket(); });
}

void DevtoolsClient::resumeAllWanting() {
    for (const auto& client : registeredClients())
        client->post([raw = client.get()] {
            if (!raw->wantsConnection_) return;
            raw->reconnectAttempts_ = 0;
            raw->openSocket();
        });
}

std::optional<QString> DevtoolsClient::url() const {
    if (host.isEmpty() || port <= 0 || port > 65535) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/ws"));
    if (token && !token->isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(*token)));
        url.setQuery(query);
    }
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

void DevtoolsClient::setStatus(ConnectionStatus status) {
    status_ = status;
    {
        std::lock_guard guard(link_->lock);
        link_->status = status;
    }
    if (onStatusChange) onStatusChange(status);
}

void DevtoolsClient::openSocket() {
    if (!devtoolsSwitchEnabled()) return;
    if (link_->task) return;
    intentionallyClosed_ = false;
    setStatus({ConnectionStatus::Kind::connecting, {}});
    const std::optional<QString> address = url();
    if (!address) {
        setStatus({ConnectionStatus::Kind::error, QStringLiteral("Invalid Plix Devtools URL")});
        return;
    }
    const QUrl parsed(*address);
    const std::string target =
        parsed.path(QUrl::FullyEncoded).toStdString() +
        (parsed.hasQuery() ? "?" + parsed.query(QUrl::FullyEncoded).toStdString() : std::string());
    const std::string hostHeader = host.toStdString() + ":" + std::to_string(port);

    auto task = std::make_shared<websocket::stream<beast::tcp_stream>>(link_->ioc);
    task->read_message_max(maximumMessageSize);
    task->auto_fragment(false);
    link_->task = task;
    link_->handshaken = false;
    const std::uint64_t generation = ++link_->generation;
    running_ = true;
    setStatus({ConnectionStatus::Kind::open, {}});
    reconnectAttempts_ = 0;

    auto resolver = std::make_shared<tcp::resolver>(link_->ioc);
    std::weak_ptr<DevtoolsClient> weak = weak_from_this();
    resolver->async_resolve(
        host.toStdString(), std::to_string(port), [=, this](error_code ec, tcp::resolver::results_type results) {
            (void)resolver;
            auto self = weak.lock();
            if (!self || generation != link_->generation) return;
            if (ec) return fail(generation, QString::fromStdString(ec.message()));
            beast::get_lowest_layer(*task).async_connect(results, [=, this](error_code ec, const tcp::endpoint&) {
                auto self = weak.lock();
                if (!self || generation != link_->generation) return;
                if (ec) return fail(generation, QString::fromStdString(ec.message()));
                // Our client talks only to a listener of its own user.
                if (!platform::net::connectedServerIsOwnUser(beast::get_lowest_layer(*task).socket().native_handle()))
                    return fail(generation, QStringLiteral("The Plix Devtools port belongs to another user"));
                task->async_handshake(hostHeader, target, [=, this](error_code ec) {
                    auto self = weak.lock();
                    if (!self || generation != link_->generation) return;
                    if (ec) return fail(generation, QString::fromStdString(ec.message()));
                    link_->handshaken = true;
                    writeNext();
                    auto buffer = std::make_shared<beast::flat_buffer>();
                    auto read = std::make_shared<std::function<void()>>();
                    *read = [=, this] {
                        task->async_read(*buffer, [=, this](error_code ec, std::size_t) {
                            auto self = weak.lock();
                            if (!self || generation != link_->generation) {
                                *read = nullptr;
                                return;
                            }
                            if (ec) {
                                *read = nullptr;
                                return fail(generation, QString::fromStdString(ec.message()));
                            }
                            deliver(beast::buffers_to_string(buffer->data()));
                            buffer->consume(buffer->size());
                            if (link_->task == task) (*read)();
                        });
                    };
                    (*read)();
                });
            });
        });
}

void DevtoolsClient::deliver(const std::string& text) {
    // Text and binary messages alike; what does not parse arrives as null.
    if (onMessage) onMessage(platform::json::parse(text).value_or(Json(nullptr)));
}

void DevtoolsClient::fail(std::uint64_t generation, const QString& message) {
    if (generation != link_->generation || !link_->task) return;
    setStatus({ConnectionStatus::Kind::error, message});
    handleClose();
}

void DevtoolsClient::handleClose() {
    if (link_->task) beast::get_lowest_layer(*link_->task).close();
    link_->task.reset();
    running_ = false;
    ++link_->generation;
    for (std::size_t i = 0; i < link_->outbox.size(); ++i)
        qCInfo(lcStudioHost, "[DevtoolsClient] send error: the socket closed before the message went out");
    link_->outbox.clear();
    link_->writing = false;
    setStatus({ConnectionStatus::Kind::disconnected, {}});
    if (!intentionallyClosed_) scheduleReconnect();
}

void DevtoolsClient::scheduleReconnect() {
    const int n = reconnectAttempts_;
    const auto delay = std::chrono::seconds(std::min(1 << std::min(n, 4), 15));
    reconnectAttempts_ = n + 1;
    const std::uint64_t ticket = ++reconnectToken_;
    std::weak_ptr<DevtoolsClient> weak = weak_from_this();
    scheduleAfter(delay, [weak, ticket] {
        auto self = weak.lock();
        if (!self) return;
        self->post([raw = self.get(), ticket] {
            if (ticket == raw->reconnectToken_) raw->openSocket();
        });
    });
}

void DevtoolsClient::closeSocket() {
    intentionallyClosed_ = true;
    ++reconnectToken_;
    if (auto task = link_->task) {
        ++link_->generation;
        if (link_->handshaken) {
            task->async_close(websocket::close_code::normal,
                              [task](error_code) { beast::get_lowest_layer(*task).close(); });
        } else {
            beast::get_lowest_layer(*task).close();
        }
    }
    link_->task.reset();
    running_ = false;
    link_->outbox.clear();
    link_->writing = false;
    setStatus({ConnectionStatus::Kind::disconnected, {}});
}

bool DevtoolsClient::send(const Json& message) {
    if (!running_) return false;
    auto text = platform::json::encode(message);
    if (!text) return false;
    post([this, text = std::move(*text)]() mutable {
        // Closed after the send was taken: the same loss as a queued message's when the socket closes.
        if (!link_->task) {
            qCInfo(lcStudioHost, "[DevtoolsClient] send error: the socket closed before the message went out");
            return;
        }
        link_->outbox.push_back(std::move(text));
        writeNext();
    });
    return true;
}

void DevtoolsClient::writeNext() {
    if (link_->writing || !link_->handshaken || link_->outbox.empty() || !link_->task) return;
    link_->writing = true;
    auto task = link_->task;
    const std::uint64_t generation = link_->generation;
    task->text(true);
    auto text = std::make_shared<std::string>(std::move(link_->outbox.front()));
    link_->outbox.pop_front();
    std::weak_ptr<DevtoolsClient> weak = weak_from_this();
    task->async_write(asio::buffer(*text), [weak, text, generation, this](error_code ec, std::size_t) {
        auto self = weak.lock();
        if (!self || generation != link_->generation) return;
        link_->writing = false;
        if (ec) {
            qCInfo(lcStudioHost).noquote()
                << QStringLiteral("[DevtoolsClient] send error: ") + QString::fromStdString(ec.message());
            return;
        }
        writeNext();
    });
}

}  // namespace plix
