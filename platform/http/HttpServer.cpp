#include "platform/http/HttpServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <condition_variable>
#include <limits>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dispatch/Gate.h"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using boost::system::error_code;

namespace {

std::vector<std::string> splitSegments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        // Empty segments (a leading, trailing or doubled "/") do not count.
        if (slash > start) segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

bool matches(const Route& route, const std::vector<std::string>& segments, std::map<std::string, std::string>* params) {
    if (route.segments.size() != segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string& want = route.segments[i];
        if (!want.empty() && want[0] == ':') continue;
        if (want != segments[i]) return false;
    }
    if (params) {
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (!route.segments[i].empty() && route.segments[i][0] == ':')
                (*params)[route.segments[i].substr(1)] = segments[i];
    }
    return true;
}

Pairs splitQuery(std::string_view query) {
    Pairs pairs;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(start, amp - start);
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(std::string(part), std::string());
            else
                pairs.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return pairs;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isResourceShortage(const error_code& ec) {
    int v = ec.value();
    return ec.category() == boost::system::system_category() &&
           (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM);
}

bool isTransientAcceptError(const error_code& ec) {
    int v = ec.value();
    return ec.category() == boost::system::system_category() &&
           (v == ECONNABORTED || v == EINTR || v == EAGAIN || v == EPROTO || v == EPERM || v == ETIMEDOUT ||
            v == ENETDOWN || v == EHOSTUNREACH || v == ENETUNREACH || v == ENONET || v == EOPNOTSUPP);
}

// The event loop of one connection's thread. Sessions that outlive the thread post nothing once it has ended.
struct Loop {
    asio::io_context ioc{1};
    std::mutex mutex;
    bool alive = true;

    template <typename F>
    bool post(F&& f) {
        std::lock_guard lock(mutex);
        if (!alive) return false;
        asio::post(ioc, std::forward<F>(f));
        return true;
    }
    // At once on the loop's own thread, else posted. A post from the loop's thread waits in that thread's own
    // queue until the running handler returns, so what other threads post meanwhile would overtake it.
    template <typename F>
    bool dispatch(F&& f) {
        if (ioc.get_executor().running_in_this_thread()) {
            f();
            return true;
        }
        return post(std::forward<F>(f));
    }
};

}  // namespace

// Server-wide state shared with the accept loop and the connection threads, which may outlive the server object.
struct HttpServer::State {
    std::function<void(const std::string&)> log;
    // The connection threads alive (or about to start); stop() waits for them to end.
    std::atomic<std::size_t> connections{0};
    std::mutex endedMutex;
    std::condition_variable ended;
    // Filters, guards and handlers run under a pass; stop() closes the gate and waits for those under way.
    platform::dispatch::Gate handlers;

    std::mutex liveMutex;
    std::uint64_t nextConnection = 0;
    std::map<std::uint64_t, std::function<void()>> cancellers;

    // One bound listener; replaced when a dead accept loop is started again.
    struct Listener {
        asio::io_context ioc{1};
        std::optional<tcp::acceptor> acceptor;
        std::optional<local::acceptor> localAcceptor;  // instead of acceptor, for a Unix socket
        std::string localPath;  // the Unix socket's, removed at the stop
        std::thread thread;
        std::atomic<bool> running{false};
        std::uint16_t port = 0;
        int descriptor = -1;
        ServerLimits limits;  // as they were at the start, for this loop and its connections
        std::function<bool(int)> acceptsPeer;
    };
    std::unique_ptr<Listener> listener;

    void note(const std::string& line) {
        if (log) log(line);
    }

    std::uint64_t registerCanceller(std::function<void()> cancel) {
        std::lock_guard lock(liveMutex);
        std::uint64_t id = ++nextConnection;
        cancellers[id] = std::move(cancel);
        return id;
    }
    void replaceCanceller(std::uint64_t id, std::function<void()> cancel) {
        std::lock_guard lock(liveMutex);
        if (auto it = cancellers.find(id); it != cancellers.end()) it->second = std::move(cancel);
    }
    void unregister(std::uint64_t id) {
        std::lock_guard lock(liveMutex);
        cancellers.erase(id);
    }
    // Shuts every registered connection down and forgets it, so that none of them dispatches another request.
    void cancelAll() {
        std::lock_guard lock(liveMutex);
        for (auto& [id, cancel] : cancellers) cancel();
        cancellers.clear();
    }
    // Whether the connection may still dispatch: not cancelled by stop(). A request read in full before the
    // shutdown would otherwise still reach its handler after stop() returned.
    bool live(std::uint64_t id) {
        std::lock_guard lock(liveMutex);
        return cancellers.contains(id);
    }
};

namespace {

using State = HttpServer::State;

class Session final : public WebSocketSession {
public:
    Session(std::shared_ptr<State> state, std::shared_ptr<Loop> loop, beast::tcp_stream&& stream, Request request,
            std::shared_ptr<WebSocketHandlers> handlers)
        : state_(std::move(state)),
          loop_(std::move(loop)),
          ws_(std::move(stream)),
          request_(std::move(request)),
          handlers_(std::move(handlers)) {}

    void sendText(std::string text) override {
        std::vector<std::string> texts;
        texts.push_back(std::move(text));
        sendTexts(std::move(texts));
    }

    void sendTexts(std::vector<std::string> texts) override {
        if (!open_ || texts.empty()) return;
        std::size_t size = 0;
        for (const std::string& text : texts) size += text.size();
        if (queued_.fetch_add(size) + size > handlers_->sendQueueLimit) {
            // The client does not keep up: drop it rather than let its backlog grow.
            queued_.fetch_sub(size);
            abort();
            return;
        }
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        if (!loop_->dispatch([self, texts = std::move(texts), size]() mutable {
                if (self->closing_ && !self->writing_) {
                    // The close frame is on its way; nothing may be written after it.
                    self->queued_.fetch_sub(size);
                    return;
                }
                for (std::string& text : texts) self->queue_.push_back(std::move(text));
                if (!self->writing_) self->writeNext();
            }))
            queued_.fetch_sub(size);
    }

    std::expected<void, std::error_code> writeText(std::string text) override {
        if (const int failed = failure_.load())
            return std::unexpected(std::error_code(failed, std::generic_category()));
        if (!open_) return std::unexpected(std::make_error_code(std::errc::not_connected));
        const std::size_t size = text.size();
        if (queued_.load() + size > handlers_->sendQueueLimit) {
            failure_ = int(std::errc::no_buffer_space);
            abort();
            return std::unexpected(std::make_error_code(std::errc::no_buffer_space));
        }
        sendText(std::move(text));
        return {};
    }

    void setSendTimeout(std::chrono::seconds timeout) override { sendTimeout_ = timeout.count(); }
    int socketFileDescriptor() const override { return descriptor_; }

    void close() override {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        loop_->post([self] { self->doClose(); });
    }

    // The server stops: the client is told that it goes away and the connection ends at once, with no wait for the
    // client's answer (a browser's socket behind a proxy would hold the stop for as long as the proxy waits).
    void goAway() {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        loop_->post([self] { self->goAwayNow(); });
    }

    bool isOpen() const override { return open_; }
    const Request& request() const override { return request_; }

    asio::awaitable<void> run(bhttp::request<bhttp::string_body> upgrade) {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(handlers_->messageLimit);
        // One frame per message: a reader sees each text whole, with its length in the frame's header.
        ws_.auto_fragment(false);
        descriptor_ = beast::get_lowest_layer(ws_).socket().native_handle();
        error_code ec;
        co_await ws_.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        open_ = true;
        // The callbacks run under a pass, as HTTP handlers do: once stop() has returned, none runs or is running,
        // so their owner may go (a message's work, a git run say, would otherwise outlive it).
        if (auto pass = state_->handlers.enter(); pass && handlers_->connected) handlers_->connected(self);
        beast::flat_buffer buffer;
        for (;;) {
            co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // After a stop the message is dropped, and the close the stop began goes on as it would.
            if (ws_.got_text() && handlers_->text)
                if (auto pass = state_->handlers.enter())
                    handlers_->text(self, beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        open_ = false;
        closeTimer_.cancel();
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        if (auto pass = state_->handlers.enter(); pass && handlers_->disconnected) handlers_->disconnected(self);
    }

private:
    // While more than one frame waits, the kernel holds partial segments back, so that a burst of frames goes out
    // in full segments instead of one wake-up of the reader per frame; it is let go as soon as the queue is empty.
    void cork(bool on) {
        if (corked_ == on) return;
        corked_ = on;
        const int value = on ? 1 : 0;
        ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                     sizeof value);
    }

    void writeNext() {
        writing_ = true;
        if (queue_.size() > 1) cork(true);
        ws_.text(true);
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        if (const long seconds = sendTimeout_.load(); seconds > 0) {
            // A reader that stopped taking bytes would hold the frame (and every later one) for ever.
            writeTimer_.expires_after(std::chrono::seconds(seconds));
            writeTimer_.async_wait([self](error_code ec) {
                if (ec || !self->writing_) return;
                self->failure_ = int(std::errc::timed_out);
                self->abortNow();
            });
        }
        ws_.async_write(asio::buffer(queue_.front()), [self](error_code ec, std::size_t) {
            self->writeTimer_.cancel();
            self->queued_.fetch_sub(self->queue_.front().size());
            self->queue_.pop_front();
            if (ec) {
                if (!self->failure_) self->failure_ = ec.value() ? int(std::errc::broken_pipe) : 0;
                self->writing_ = false;
                self->queue_.clear();
                self->queued_ = 0;
                self->abortNow();
                return;
            }
            if (!self->queue_.empty()) {
                self->writeNext();
                return;
            }
            self->cork(false);
            self->writing_ = false;
            if (self->closing_) self->sendCloseFrame();
        });
    }

    void doClose() {
        if (closing_ || !open_) return;
        closing_ = true;
        if (!writing_) {
            sendCloseFrame();
            return;
        }
        // The close frame follows what is queued; a client that does not take it in time is cut off.
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        closeTimer_.expires_after(std::chrono::seconds(5));
        closeTimer_.async_wait([self](error_code ec) {
            if (!ec && self->writing_) self->abortNow();
        });
    }

    void sendCloseFrame() {
        closeTimer_.cancel();
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        ws_.async_close(websocket::close_code::normal, [self](error_code) {});
        // A client that does not answer the close soon is cut off: the connection's thread, and the stop that
        // waits for it, would otherwise wait out the handshake timeout.
        closeTimer_.expires_after(std::chrono::seconds(2));
        closeTimer_.async_wait([self](error_code ec) {
            if (!ec && self->open_) self->abortNow();
        });
    }

    void goAwayNow() {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // A close frame of the server's, unmasked, with the code "going away" (1001); only between two frames,
        // and only as far as the socket takes it without waiting.
        if (open_ && !writing_ && !closing_) {
            static constexpr unsigned char frame[] = {0x88, 0x02, 0x03, 0xE9};
            (void)::send(socket.native_handle(), frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        closing_ = true;
        // The frame goes out before the end of the stream; the pending read ends, and with it the session.
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    void abort() {
        auto self = std::static_pointer_cast<Session>(shared_from_this());
        loop_->post([self] { self->abortNow(); });
    }
    void abortNow() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Loop> loop_;
    websocket::stream<beast::tcp_stream> ws_;
    Request request_;
    std::shared_ptr<WebSocketHandlers> handlers_;
    std::deque<std::string> queue_;  // touched on the loop's thread only
    asio::steady_timer closeTimer_{ws_.get_executor()};
    asio::steady_timer writeTimer_{ws_.get_executor()};
    std::atomic<long> sendTimeout_{0};
    std::atomic<int> failure_{0};  // errno of the write that dropped the session
    int descriptor_ = -1;
    bool writing_ = false;
    bool corked_ = false;
    bool closing_ = false;
    std::atomic<bool> open_{false};
    std::atomic<std::size_t> queued_{0};
};

Request requestHead(const bhttp::request<bhttp::string_body>& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::string_view target = request.target;
    std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = splitQuery(target.substr(question + 1));
    for (const auto& field : message)
        request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    request.isWebSocketUpgrade = websocket::is_upgrade(message);
    return request;
}

bhttp::response<bhttp::string_body> makeResponse(const Response& response, unsigned version, bool keepAlive) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(response.status);
    if (!response.reason.empty()) out.reason(response.reason);
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    out.body() = response.body;
    out.keep_alive(keepAlive);
    out.prepare_payload();
    return out;
}

Response dispatchSafely(const Handler& handler, Request& request) {
    try {
        return handler(request);
    } catch (...) {
        return Response::empty(500);
    }
}

asio::awaitable<void> writeAndClose(beast::tcp_stream& stream, const Response& response, unsigned version,
                                    const ServerLimits& limits) {
    auto out = makeResponse(response, version, false);
    stream.expires_after(limits.writeTimeout);
    error_code ec;
    co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
}

// A body past the route's limit: a 413 that says so. The client may still be sending; what it sends is read and
// dropped for a moment after the answer (closing with unread bytes would reset the connection, and the client
// could lose the answer), up to a bound.
asio::awaitable<void> refuseBody(beast::tcp_stream& stream, std::size_t limit, unsigned version,
                                 const ServerLimits& limits) {
    Response response = Response::empty(413);
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = "The request body is larger than this route takes: at most " + std::to_string(limit) + " bytes.";
    co_await writeAndClose(stream, response, version, limits);
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    constexpr std::size_t lingerBytes = std::size_t(16) << 20;
    static thread_local char sink[16384];
    stream.expires_after(std::chrono::seconds(2));
    for (std::size_t drained = 0; drained < lingerBytes;) {
        const std::size_t n =
            co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        drained += n;
    }
}

asio::awaitable<void> serveHttp(std::shared_ptr<State> state, std::shared_ptr<Router> router,
                                std::shared_ptr<Loop> loop, beast::tcp_stream& stream, std::uint64_t connection,
                                ServerLimits limits) {
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.headerLimit));
        // The route's own limit is set once the head names the route: Beast's default of 1 MiB would refuse a
        // longer Content-Length while the head is read, before any route is known.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        stream.expires_after(first ? limits.headerTimeout : limits.idleTimeout);
        first = false;
        error_code ec;
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == bhttp::error::header_limit)
                co_await writeAndClose(stream, Response::empty(431), 11, limits);
            else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                     ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
                co_await writeAndClose(stream, Response::empty(400), 11, limits);
            break;
        }
        auto& message = parser.get();
        const unsigned version = message.version();
        Request request = requestHead(message);

        auto pass = state->handlers.enter();
        if (!pass) {
            co_await writeAndClose(stream, Response::empty(503), version, limits);
            break;
        }
        std::optional<Response> refusal;
        const Route* route = nullptr;
        if (router->filter) refusal = router->filter(request);
        if (!refusal) {
            if (auto match = router->match(request.method, request.path)) {
                route = match->route;
                request.params = std::move(match->params);
                if (route->options.guard) refusal = route->options.guard(request);
            }
        }
        if (refusal) {
            pass.reset();
            // The body stays unread, so the connection cannot carry another request.
            co_await writeAndClose(stream, *refusal, version, limits);
            break;
        }
        // Not held while the body is read: a stop waits for handlers, not for slow clients.
        pass.reset();

        const std::size_t bodyLimit = route ? route->options.bodyLimit : std::size_t(64) << 10;
        if (auto length = parser.content_length(); length && *length > bodyLimit) {
            co_await refuseBody(stream, bodyLimit, version, limits);
            break;
        }
        parser.body_limit(bodyLimit);
        if (!parser.is_done()) {
            if (auto expect = message.find(bhttp::field::expect);
                expect != message.end() && beast::iequals(expect->value(), "100-continue")) {
                static const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(limits.writeTimeout);
                co_await asio::async_write(stream, asio::buffer(proceed),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
            stream.expires_after(limits.bodyTimeout);
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == bhttp::error::body_limit) {
                co_await refuseBody(stream, bodyLimit, version, limits);
                break;
            }
            if (ec) break;
        }
        const bool keepAlive = message.keep_alive();
        request.body = std::move(message.body());
        stream.expires_never();

        if (!state->live(connection)) break;
        Response response;
        if (auto handling = state->handlers.enter(); !handling)
            response = Response::empty(503);
        else if (route)
            response = dispatchSafely(route->handler, request);
        else if (router->unmatched)
            response = dispatchSafely(router->unmatched, request);
        else
            response = Response::empty(404);

        if (response.upgrade) {
            if (!request.isWebSocketUpgrade) {
                co_await writeAndClose(stream, Response::empty(400), version, limits);
                break;
            }
            auto handlers = response.upgrade;
            auto session = std::make_shared<Session>(state, loop, std::move(stream), std::move(request), handlers);
            std::weak_ptr<Session> weak = session;
            state->replaceCanceller(connection, [weak] {
                if (auto s = weak.lock()) s->goAway();
            });
            co_await session->run(parser.release());
            co_return;
        }

        bool keep = keepAlive && !response.closeConnection;
        auto out = makeResponse(response, version, keep);
        stream.expires_after(limits.writeTimeout);
        co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep) break;
    }
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Set on a connection's thread, which stop() then does not wait for.
thread_local bool onConnectionThread = false;

// A connection thread ends: counted only once everything it made is gone, so that a stop that waited for it leaves
// nothing of it behind.
void connectionEnded(State& state) {
    std::lock_guard lock(state.endedMutex);
    --state.connections;
    state.ended.notify_all();
}

void serveConnectionOn(const std::shared_ptr<State>& state, const std::shared_ptr<Router>& router,
                       const ServerLimits& limits, tcp protocol, int fd, std::uint64_t id) {
    auto loop = std::make_shared<Loop>();
    {
        tcp::socket socket(loop->ioc);
        error_code ec;
        socket.assign(protocol, fd, ec);
        if (ec) {
            state->unregister(id);
            ::close(fd);
            return;
        }
        // Replies are written whole; nothing is gained by holding back a small last segment.
        socket.set_option(tcp::no_delay(true), ec);
        beast::tcp_stream stream(std::move(socket));
        // Once the connection's coroutine has ended nothing of it needs another turn: a WebSocket session that its
        // owner still holds keeps its stream's timer armed, which would hold this thread, and a stop waiting for it,
        // until the owner lets the session go. What is ready by then runs below.
        asio::co_spawn(loop->ioc, serveHttp(state, router, loop, stream, id, limits),
                       [ioc = &loop->ioc](const std::exception_ptr&) { ioc->stop(); });
        loop->ioc.run();
        // Unregistered before the socket closes, so a cancel never reaches a reused descriptor.
        state->unregister(id);
    }
    {
        std::lock_guard lock(loop->mutex);
        loop->alive = false;
    }
    loop->ioc.restart();
    loop->ioc.poll();
}

// Serves the connection registered as `id` by the accept loop.
void serveConnection(std::shared_ptr<State> state, std::shared_ptr<Router> router, ServerLimits limits, tcp protocol,
                     int fd, std::uint64_t id) {
    onConnectionThread = true;
    serveConnectionOn(state, router, limits, protocol, fd, id);
    connectionEnded(*state);
}

// Refuses a connection beyond the cap with a 503 written without waiting.
template <typename Socket>
void refuseBusy(Socket& socket) {
    static const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(busy), ec);
    socket.close(ec);
}

// A connection of a Unix socket is served as a TCP one: only reading, writing, shutting down and closing are asked of
// it, which both answer alike.
template <typename Acceptor>
asio::awaitable<void> acceptLoop(std::shared_ptr<State> state, State::Listener* listener,
                                 std::shared_ptr<Router> router, Acceptor& acceptor, tcp protocol) {
    asio::steady_timer pause(listener->ioc);
    bool noted = false;
    for (;;) {
        error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            if (isResourceShortage(ec)) {
                if (!noted) state->note("accept paused: " + ec.message());
                noted = true;
                pause.expires_after(listener->limits.acceptRetryPause);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            if (isTransientAcceptError(ec)) continue;
            state->note("accept loop ended: " + ec.message());
            co_return;
        }
        noted = false;
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        if (listener->acceptsPeer && !listener->acceptsPeer(socket.native_handle())) {
            socket.close(ec);
            continue;
        }
        if (state->connections.load() >= listener->limits.maxConnections) {
            refuseBusy(socket);
            continue;
        }
        ++state->connections;
        int fd = socket.release(ec);
        if (ec) {
            --state->connections;
            continue;
        }
        // Registered here, on the accept loop's thread, and not by the connection's own thread: stop() joins this
        // thread before it cancels, so no accepted connection can miss the cancel and be served afterwards.
        const std::uint64_t id = state->registerCanceller([fd] { ::shutdown(fd, SHUT_RDWR); });
        try {
            std::thread(serveConnection, state, router, listener->limits, protocol, fd, id).detach();
        } catch (const std::system_error&) {
            state->unregister(id);
            ::close(fd);
            --state->connections;
        }
    }
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

const std::string* Request::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return &value;
    return nullptr;
}

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
    Route route;
    route.method = std::move(method);
    route.segments = splitSegments(pattern);
    route.pattern = std::move(pattern);
    route.handler = std::move(handler);
    route.options = std::move(options);
    // A second handler for the same method and pattern takes the place of the first.
    for (Route& existing : routes_) {
        if (existing.method == route.method && existing.pattern == route.pattern) {
            existing = std::move(route);
            return;
        }
    }
    routes_.push_back(std::move(route));
}

std::optional<Router::Match> Router::match(std::string_view method, std::string_view path) const {
    const auto segments = splitSegments(path);
    for (bool any : {false, true}) {
        for (const Route& route : routes_) {
            if (any ? !route.method.empty() : route.method != method) continue;
            Match found;
            if (matches(route, segments, &found.params)) {
                found.route = &route;
                return found;
            }
        }
    }
    return std::nullopt;
}

std::vector<const Route*> Router::routesForPath(std::string_view path) const {
    const auto segments = splitSegments(path);
    std::vector<const Route*> found;
    for (const Route& route : routes_)
        if (matches(route, segments, nullptr)) found.push_back(&route);
    return found;
}

HttpServer::HttpServer(std::shared_ptr<Router> router)
    : router_(std::move(router)), state_(std::make_shared<State>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setListenAddress(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
}

template <typename Bind>
std::expected<void, std::error_code> HttpServer::startWith(Bind bind) {
    std::lock_guard lock(mutex_);
    if (state_->listener && state_->listener->running) return {};
    if (auto& old = state_->listener) {
        // A loop that ended on its own: release its socket before binding again.
        if (old->thread.joinable()) old->thread.join();
        old.reset();
    }
    state_->log = log;
    state_->handlers.open();

    auto listener = std::make_unique<State::Listener>();
    listener->limits = limits;
    listener->acceptsPeer = acceptsPeer;
    // The protocol the connections are served as.
    const std::expected<tcp, std::error_code> protocol = bind(*listener);
    if (!protocol) return std::unexpected(protocol.error());

    auto state = state_;
    auto router = dispatchRouter();
    State::Listener* raw = listener.get();
    raw->running = true;
    if (raw->acceptor)
        asio::co_spawn(raw->ioc, acceptLoop(state, raw, router, *raw->acceptor, *protocol), asio::detached);
    else
        asio::co_spawn(raw->ioc, acceptLoop(state, raw, router, *raw->localAcceptor, *protocol), asio::detached);
    raw->thread = std::thread([raw] {
        raw->ioc.run();
        raw->running = false;
    });
    state_->listener = std::move(listener);
    return {};
}

namespace {

std::unexpected<std::error_code> failure(const error_code& e) {
    return std::unexpected(std::error_code(e.value(), std::system_category()));
}

}  // namespace

std::expected<void, std::error_code> HttpServer::start(std::uint16_t port) {
    return startWith([&](State::Listener& listener) -> std::expected<tcp, std::error_code> {
        error_code ec;
        auto address = asio::ip::make_address(address_, ec);
        if (ec) return std::unexpected(std::error_code(ec.value(), std::generic_category()));
        tcp::endpoint endpoint(address, port);
        listener.acceptor.emplace(listener.ioc);
        if (listener.acceptor->open(endpoint.protocol(), ec); ec) return failure(ec);
        // Asio leaves its sockets open across exec: a program the application starts would keep the port.
        ::fcntl(listener.acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
        if (endpoint.protocol() == tcp::v6()) listener.acceptor->set_option(asio::ip::v6_only(true), ec);
        listener.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (listener.acceptor->bind(endpoint, ec); ec) return failure(ec);
        if (listener.acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) return failure(ec);
        listener.port = listener.acceptor->local_endpoint(ec).port();
        if (ec) return failure(ec);
        listener.descriptor = listener.acceptor->native_handle();
        return endpoint.protocol();
    });
}

std::expected<void, std::error_code> HttpServer::startLocal(const std::string& path) {
    return startWith([&](State::Listener& listener) -> std::expected<tcp, std::error_code> {
        if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
            return std::unexpected(std::make_error_code(std::errc::filename_too_long));
        // A socket a stopped server left behind is taken over; anything else at the path is not touched.
        struct stat found {};
        if (::lstat(path.c_str(), &found) == 0) {
            if (!S_ISSOCK(found.st_mode)) return std::unexpected(std::make_error_code(std::errc::file_exists));
            ::unlink(path.c_str());
        }
        error_code ec;
        listener.localAcceptor.emplace(listener.ioc);
        if (listener.localAcceptor->open(local(), ec); ec) return failure(ec);
        ::fcntl(listener.localAcceptor->native_handle(), F_SETFD, FD_CLOEXEC);
        if (listener.localAcceptor->bind(local::endpoint(path), ec); ec) return failure(ec);
        listener.localPath = path;
        ::chmod(path.c_str(), 0600);
        if (listener.localAcceptor->listen(asio::socket_base::max_listen_connections, ec); ec) return failure(ec);
        listener.descriptor = listener.localAcceptor->native_handle();
        return tcp::v4();
    });
}

void HttpServer::beginStop() {
    std::lock_guard lock(mutex_);
    if (auto& listener = state_->listener) {
        State::Listener* raw = listener.get();
        asio::post(raw->ioc, [raw] {
            error_code ignored;
            if (raw->acceptor) raw->acceptor->close(ignored);
            if (raw->localAcceptor) raw->localAcceptor->close(ignored);
        });
        if (raw->thread.joinable()) raw->thread.join();
        // A client finds no socket rather than one nobody answers.
        if (!raw->localPath.empty()) ::unlink(raw->localPath.c_str());
        listener.reset();
    }
    state_->cancelAll();
}

void HttpServer::stop() {
    beginStop();
    // Outside the lock, so handlers may still ask the server for its port and state.
    state_->handlers.close();
    // The connections were shut down: their threads end at once, and with them what they hold (a session's
    // coroutine and its buffers), so that nothing of theirs outlives the stop. A stop on one of them cannot wait for
    // itself; a thread held past the bound (a handler's work outside the gate) is let go.
    if (onConnectionThread) return;
    std::unique_lock lock(state_->endedMutex);
    state_->ended.wait_for(lock, std::chrono::seconds(10), [&] { return state_->connections.load() == 0; });
}

bool HttpServer::operating() const {
    std::lock_guard lock(mutex_);
    return state_->listener && state_->listener->running;
}

std::expected<std::uint16_t, std::error_code> HttpServer::boundPort() const {
    std::lock_guard lock(mutex_);
    if (!state_->listener) return std::unexpected(std::make_error_code(std::errc::not_connected));
    return state_->listener->port;
}

int HttpServer::listeningDescriptor() const {
    std::lock_guard lock(mutex_);
    return state_->listener ? state_->listener->descriptor : -1;
}

std::size_t HttpServer::openConnections() const { return state_->connections.load(); }

std::string reasonPhrase(unsigned status) {
    return std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

}  // namespace platform::http
