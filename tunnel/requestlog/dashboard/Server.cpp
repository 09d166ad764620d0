/*
 * Runs the dashboard's HTTP and WebSocket server on the loopback addresses. Listen binds a port
 * and starts one accept thread, where serve admits connections and gives each its own io_context
 * and thread. There handle reads one request, checks host, origin and secret, finds the route and
 * either runs its handler or turns the connection into a WebSocket. Broadcast may run on another
 * thread: it puts messages into each page's queue, which drain sends on that page's own thread.
 * connectionsMu_ guards the connection list, mu_ the list of pages, and each page's mu its queue.
 */
#include "tunnel/requestlog/dashboard/Server.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>

#include "platform/net/SocketOwner.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/ws/ServerHandshake.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/php/psr7/Message.h"
#include "tunnel/requestlog/Settings.h"

namespace ravlin::dashboard {

using dial::error_code;

std::string TunnelState::LocalURL() const { return state_.LocalURL(); }
std::vector<std::string> TunnelState::Subdomains() const { return state_.Subdomains(); }
php::Value TunnelState::User() const { return state_.User(); }

// One accepted connection: its own executor on its own thread, so its handler may block on the request log.
struct Server::connection {
    asio::io_context context;
    std::thread thread;
    // Set by the thread once run() has returned, which tells reap that a join will not wait for
    // work.
    std::atomic<bool> done{false};
};

// One open page.
struct Server::socket {
    explicit socket(std::shared_ptr<ws::Conn> c, asio::any_io_executor ex)
        : conn(std::move(c)), wake(ex), executor(ex) {}
    std::shared_ptr<ws::Conn> conn;
    // Guards queue, queuedBytes and closed, which Broadcast and the page's own thread both change.
    std::mutex mu;
    std::deque<std::string> queue;
    // The sum of the sizes in queue. A batch that drain has taken out is no longer counted.
    std::size_t queuedBytes = 0;
    bool closed = false;
    // Set or notified from code running on executor; Broadcast therefore posts there instead of
    // touching it directly.
    dial::Signal wake;
    asio::any_io_executor executor;

    // Marks the page and drops its waiting messages, and may be called twice. It neither closes
    // the connection nor wakes drain, so the caller has to do both where they are needed.
    void close() {
        std::lock_guard lock(mu);
        closed = true;
        queue.clear();
        queuedBytes = 0;
    }
};

namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A missing header and an empty one both give an empty string; where the difference matters, as
// with Origin, HasHeader has to be asked.
std::string firstValue(const psr7::Request& r, std::string_view name) {
    auto values = r.Header(name);
    return values.empty() ? std::string() : values.front();
}

// A response that can't be built becomes an empty text, which answerAndClose treats as closing
// without an answer.
std::string response(int code, const std::vector<psr7::Header>& headers, std::string body) {
    auto r = psr7::NewResponse(code, headers, std::move(body));
    return r ? r->String() : std::string();
}

// The uid of the process that owns the peer's end of a loopback connection, as the kernel says. No descriptor or
// memory left to ask with sets `unread`: that says nothing of the peer.
std::optional<uid_t> peerUid(tcp::socket& s, bool& unread) {
    const auto owner = platform::net::remoteSocketOwner(s.native_handle());
    const int error = owner ? 0 : owner.error().value();
    // These four errors mean that this process or the system is short of descriptors or memory.
    // serve then keeps the connection and asks again, whereas any other error turns it away.
    unread = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
    if (!owner) return std::nullopt;
    return *owner;
}

// Gives 24 random bytes as 48 hex digits, high half first: the byte 0xAF becomes "af". If the
// generator fails the process ends, as there is no weaker source to fall back on.
std::string randomSecret() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool sameSecret(std::string_view given, const std::string& secret) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the texts differ.
    return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string mediaType(std::string_view value) {
    // Without a ";" the find gives npos and the whole value is kept. "Application/JSON ;
    // charset=utf-8" becomes "application/json".
    std::string type(value.substr(0, value.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::size_t start = type.find_first_not_of(" \t");
    return lower(start == std::string::npos ? std::string() : type.substr(start));
}

// A reader that yields bytes already taken off the connection before the connection's own.
class prefixedReader : public dial::Reader {
public:
    prefixedReader(std::string prefix, std::shared_ptr<dial::Conn> conn)
        : prefix_(std::move(prefix)), conn_(std::move(conn)) {}
    task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override {
        // The prefix may take several reads when the buffer is smaller than it. The connection is
        // not touched before the prefix is used up, so the bytes keep their order.
        if (!prefix_.empty()) {
            std::size_t n = std::min(buffer.size(), prefix_.size());
            std::memcpy(buffer.data(), prefix_.data(), n);
            prefix_.erase(0, n);
            ec = {};
            co_return n;
        }
        co_return co_await conn_->readSome(buffer, ec);
    }

private:
    std::string prefix_;
    std::shared_ptr<dial::Conn> conn_;
};

// One row of the routing table. An empty methods list accepts any method, and parameters names the
// pattern's groups from group 1 on.
struct dashboardRoute {
    std::vector<std::string> methods;
    php::Regex pattern;
    std::vector<std::string> parameters;
    // Null for the socket row, which handle passes to upgrade before it would call a handler.
    Server::Answer (Server::*handler)(const quandorRequest&);
    bool upgrade = false;
    // Needs the per-run secret (every /api route and the socket).
    bool api = true;
};

const std::vector<std::unique_ptr<dashboardRoute>>& routes() {
    // Built once, on first use; the language makes this initialisation safe when several
    // connection threads arrive together. The table is not changed afterwards, so it is read
    // without a lock.
    static const auto table = [] {
        std::vector<std::unique_ptr<dashboardRoute>> t;
        auto add = [&](std::vector<std::string> methods, std::string_view pattern, std::vector<std::string> params,
                       Server::Answer (Server::*handler)(const quandorRequest&), bool upgrade = false,
                       bool api = true) {
            t.push_back(std::unique_ptr<dashboardRoute>(
                new dashboardRoute{std::move(methods), php::Regex(pattern), std::move(params), handler, upgrade, api}));
        };
        // Rows are tried from the top and the first one that fits both path and method wins. A
        // path may stand in several rows with different methods, as /api/logs does.
        add({"GET"}, "^/socket$", {}, nullptr, true);
        add({"GET"}, "^/$", {}, &Server::dashboardPage, false, false);
        // (?s) lets the dot match line feeds too, as the path is already decoded when it is
        // matched. The page and its files take no secret, because a browser loads them before the
        // application has it.
        add({}, "(?s)^/files/(.*)$", {"path"}, &Server::files, false, false);
        add({"GET"}, "^/api/tunnels$", {}, &Server::tunnels);
        add({"POST"}, "^/api/tunnel$", {}, &Server::createTunnel);
        add({"GET"}, "^/api/logs$", {}, &Server::logs);
        add({"GET"}, "^/api/log/([^/]+)$", {"log"}, &Server::log);
        add({"POST"}, "^/api/logs/search$", {}, &Server::search);
        add({"POST"}, "^/api/logs$", {}, &Server::pushLogs);
        add({"GET"}, "^/api/replay/([^/]+)$", {"log"}, &Server::replay);
        add({"POST"}, "^/api/replay-modified$", {}, &Server::replayModified);
        add({"GET"}, "^/api/logs/clear$", {}, &Server::clearLogs);
        return t;
    }();
    return table;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Reads the first value by PHP's rules for numeric strings: "1e3" gives 1000, " 12.9 " gives 12
// and "-5" gives -5. A missing header means 0, and text that is not a number gives nullopt.
std::optional<std::int64_t> contentLength(const std::vector<std::string>& values) {
    if (values.empty()) return 0;
    static const php::Regex numeric(R"(^[ \t\n\r\v\f]*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?[ \t\n\r\v\f]*$)");
    const std::string& v = values.front();
    if (!numeric.Matches(v)) return std::nullopt;
    std::string_view t = v;
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    if (auto n = php::ParseInteger(t)) return *n;
    double d = std::trunc(php::ParseDecimal(t));
    // The upper bound is 2^63 itself and is excluded, because the largest 64-bit integer is one
    // less. Written as a negated test, it also turns down NaN, and casting any of these values
    // would be undefined.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// The query comes first here, in contrast to all(): for a POST with a=1 in the query and a=2 in
// the body, input gives 1 and all gives 2. Route parameters arrive in the query as well.
const php::Value* quandorRequest::input(std::string_view name) const {
    if (const php::Value* v = query.Get(name)) return v;
    return request.Get(name);
}

php::Object quandorRequest::all() const {
    // A GET or HEAD that is not JSON starts from the query and ignores form fields in a body.
    // Otherwise the body is the base, and the query fills in the keys it lacks.
    php::Object out = (!isJSON && (method == "GET" || method == "HEAD")) ? query : request;
    for (const std::string& key : query.keys())
        if (!out.Has(key)) out.Set(key, *query.Get(key));
    return out;
}

// A missing value counts as an empty string, and a list or object is an error. Use strictInput
// where a missing value must be refused too.
std::expected<std::string, std::string> stringValue(const php::Value* value) {
    if (!value) return std::string();
    if (value->isList() || value->isArray())
        return std::unexpected(std::string("ErrorException: Array to string conversion"));
    return php::ToString(*value);
}

std::optional<std::string> strictInput(const quandorRequest& request, std::string_view name) {
    const php::Value* v = request.input(name);
    if (!v || v->isList() || v->isArray()) return std::nullopt;
    return php::ToString(*v);
}

// Brings any JSON text into the form of named fields: [7,8] becomes {"0": 7, "1": 8} and a bare 5
// becomes {"0": 5}. Empty text, invalid JSON and null give no fields.
php::Object jsonBag(std::string_view text) {
    if (text.empty()) return {};
    auto decoded = php::JSONDecodeAssoc(text);
    if (!decoded || decoded->isNull()) return {};
    if (decoded->isArray()) return decoded->asObject();
    php::Object out;
    if (decoded->isList()) {
        const php::List& list = decoded->asList();
        for (std::size_t i = 0; i < list.size(); ++i) out.Set(std::to_string(i), list[i]);
        return out;
    }
    out.Set("0", *decoded);
    return out;
}

quandorRequest newQuandorRequest(const std::string& method, const std::string& contentType, const std::string& query,
                                 std::string content) {
    quandorRequest r;
    r.method = upper(method);
    r.query = php::ParseStr(query);
    r.isJSON = contentType.find("/json") != std::string::npos || contentType.find("+json") != std::string::npos;
    // The content is parsed before it is moved into r.content, where pushLogs reads it unparsed.
    // What is not JSON is read as form fields, whatever its type says.
    r.request = r.isJSON ? jsonBag(content) : php::ParseStr(content);
    r.content = std::move(content);
    return r;
}

std::string respondJSON(const php::Value& value, int code) {
    // Bytes that are not valid UTF-8 are left out, so that one odd value in a log does not make
    // the whole answer fail. If encoding fails all the same, the body is empty but the code stays.
    auto json = php::JSONEncode(value, php::jsonInvalidUtf8Ignore);
    return response(code, {{"Content-Type", {"application/json"}}}, json ? *json : std::string());
}

std::string respondHTML(const std::string& text) { return response(200, {{"Content-Type", {"text/html"}}}, text); }

std::string status(int code) { return response(code, {}, ""); }

// Despite the name there is no text: the answer is a status and headers with an empty body.
std::string closeWithText(int code, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<psr7::Header> all{{"X-Powered-By", {"Ratchet/0.4.4"}}};
    for (const auto& [name, value] : headers) all.push_back({name, {value}});
    return response(code, all, "");
}

// The ports browsers refuse to open (the Fetch standard's bad ports): a dashboard there could not be shown.
static bool browserRefuses(int port) {
    // Must stay in ascending order, because the lookup is a binary search.
    static constexpr std::array refused{
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
        69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
        135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
        540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
        4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    return std::binary_search(refused.begin(), refused.end(), port);
}

// Looks for a port from start upward where nobody answers on 127.0.0.1. A successful connection
// means that the port is taken. The result is a guess that can be outdated at once, so Listen
// still has to handle a failing bind.
int DetectPort(int start) {
    asio::io_context io;
    for (int port = start;; ++port) {
        // 0 leaves the choice to the system, so there is nothing to probe.
        if (port == 0) return 0;
        if (browserRefuses(port)) continue;
        tcp::socket probe(io);
        error_code ec;
        probe.open(tcp::v4(), ec);
        if (ec) return port;
        // A connection refused at once is the usual answer; the time limit covers a filtered port.
        asio::steady_timer limit(io, std::chrono::seconds(1));
        bool connected = false, finished = false;
        probe.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
                            [&](const error_code& e) {
                                connected = !e;
                                finished = true;
                                // Cancelling the timer lets run() return now instead of after the
                                // full second.
                                limit.cancel();
                            });
        limit.async_wait([&](const error_code& e) {
            // Closing the probe makes the pending connect fail, so a port that stays silent for a
            // second counts as free.
            if (!e && !finished) probe.close();
        });
        // A context that has run out of work stays stopped; restart is needed before run does
        // anything.
        io.restart();
        io.run();
        if (!connected) return port;
    }
}

cli::Exception listenError(int port, const error_code& ec) {
    cli::Exception e;
    e.Class = "RuntimeException";
    e.File = "TcpServer.php";
    e.Line = 188;
    std::string reason = ec.message(), suffix;
    if (ec == asio::error::address_in_use) {
        reason = "Address already in use";
        suffix = " (EADDRINUSE)";
    } else if (ec == asio::error::access_denied) {
        reason = "Permission denied";
        suffix = " (EACCES)";
    }
    e.Message = "Failed to listen on \"tcp://127.0.0.1:" + std::to_string(port) + "\": " + reason + suffix;
    // The value is an errno in the system category alone; errors of other categories get 0.
    e.Code = ec.category() == boost::system::system_category() ? ec.value() : 0;
    return e;
}

Server::Server(Options options, Limits limits)
    : options_(std::move(options)), limits_(limits), secret_(randomSecret()) {}

std::expected<std::unique_ptr<Server>, cli::Exception> Server::Listen(Options options, Limits limits) {
    int port = DetectPort(limits.firstPort);
    std::unique_ptr<Server> server(new Server(std::move(options), limits));
    error_code ec;
    // Another program can take the free port between the probe and the bind (several shares starting at once), or
    // hold it on [::1] alone: the search goes on from the next port then.
    for (int attempt = 0;; ++attempt) {
        ec = {};
        // Releases an IPv4 listener left from an attempt whose [::1] half failed.
        server->listeners_.clear();
        tcp::acceptor ipv4(server->acceptContext_);
        ipv4.open(tcp::v4(), ec);
        if (!ec) ipv4.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
        if (!ec) ipv4.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) {
            // With port 0 the number is known only after the bind, and the IPv6 listener has to
            // use the same one.
            const unsigned short bound = ipv4.local_endpoint().port();
            server->listeners_.push_back(std::move(ipv4));
            // [::1] at the same port too, where the machine has it: another account listening there would meet
            // every browser that tries "localhost" as ::1 first.
            tcp::acceptor ipv6(server->acceptContext_);
            error_code v6;
            ipv6.open(tcp::v6(), v6);
            if (!v6) ipv6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), bound), v6);
            if (!v6) ipv6.listen(asio::socket_base::max_listen_connections, v6);
            if (!v6)
                server->listeners_.push_back(std::move(ipv6));
            else if (v6 != asio::error::address_family_not_supported &&
                     v6 != boost::system::errc::address_not_available)
                ec = v6;
        }
        // A taken port is the one error worth another try; the search ends after 50 retries or at
        // port 65535.
        if (!ec || ec != asio::error::address_in_use || port >= 65535 || attempt >= 50) break;
        // Port 0 is kept, so that the system picks a new number on the next attempt.
        if (port != 0) port = DetectPort(port + 1);
    }
    if (ec) {
        server->listeners_.clear();
        return std::unexpected(listenError(port, ec));
    }
    server->port_ = server->listeners_.front().local_endpoint().port();
    // serve holds a reference to its listener, so the list must not change from here on.
    for (tcp::acceptor& listener : server->listeners_)
        asio::co_spawn(server->acceptContext_, server->serve(listener), asio::detached);
    // Started last, after the coroutines are queued, so that run() finds work. The thread uses a
    // bare pointer, which stays valid because the destructor joins it.
    server->acceptThread_ = std::thread([s = server.get()] { s->acceptContext_.run(); });
    return server;
}

Server::~Server() {
    Close();
    // After this join no new connection can be added, so the list taken below is complete.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::shared_ptr<connection>> all;
    {
        std::lock_guard lock(connectionsMu_);
        // Taken out under the lock but joined without it.
        all.swap(connections_);
    }
    // All contexts are stopped before the first join, so the threads wind down side by side. A
    // handler already running finishes first.
    for (auto& c : all) c->context.stop();
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
    {
        std::lock_guard lock(mu_);
        // The pages hold connections that belong to these contexts, so the list lets go of them
        // while the contexts still exist.
        sockets_.clear();
    }
    // The connections' executors go last: their pending tasks still hold the sockets.
    all.clear();
}

std::optional<std::string> Server::Close() {
    std::promise<void> closed;
    auto done = closed.get_future();
    // Once run() has returned, a posted task would not be carried out. This also covers the
    // destructor calling Close after an earlier call has ended the accept loop.
    if (acceptContext_.stopped()) return std::nullopt;
    // The listeners are closed on the accept thread, where serve uses them; this ends the pending
    // accepts with operation_aborted.
    asio::post(acceptContext_, [this, &closed] {
        error_code ec;
        for (tcp::acceptor& listener : listeners_) listener.close(ec);
        closed.set_value();
    });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::string("the dashboard does not stop");
    return std::nullopt;
}

std::size_t Server::pages() {
    std::lock_guard lock(mu_);
    return sockets_.size();
}

// Frees finished connections. Each thread is joined before its entry goes, since destroying a
// joinable std::thread ends the process.
void Server::reap() {
    std::lock_guard lock(connectionsMu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

task<> Server::serve(tcp::acceptor& listener) {
    // A connection accepted while descriptors are short (to read the socket table with, or for its executor) is
    // kept here and taken on after the pause, not closed: its visitor gets the answer a moment later.
    std::optional<tcp::socket> waiting;
    for (;;) {
        error_code ec;
        bool pause = false;
        if (!waiting) {
            // Accepted on the listener's own executor: a connection's executor needs descriptors of its own, and
            // making one inside the accept could only end the process when there are none.
            tcp::socket peer = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // This is how the loop ends after Close.
                if (ec == asio::error::operation_aborted || !listener.is_open()) co_return;
                // Out of descriptors or memory: the connection waits in the backlog and is taken a moment later,
                // instead of the dashboard never accepting again.
                pause = true;
            } else {
                waiting.emplace(std::move(peer));
            }
        }
        if (waiting) {
            // Clears out finished connections first, so that they don't count against
            // maxConnections.
            reap();
            std::size_t open = 0;
            {
                std::lock_guard lock(connectionsMu_);
                open = connections_.size();
            }
            bool later = false;
            auto uid = peerUid(*waiting, later);
            std::shared_ptr<connection> c;
            std::optional<tcp::socket> own;
            // The peer's socket must belong to the same user as this process, and there must be
            // room for another connection. An owner that could not be determined is refused,
            // except when later is set.
            if (!later && uid && *uid == ::geteuid() && open < limits_.maxConnections) {
                try {
                    c = std::make_shared<connection>();
                    // The executor's reactor, with descriptors of its own, comes with its first socket.
                    own.emplace(c->context);
                } catch (const std::exception&) {
                    c.reset();
                    later = true;
                }
            }
            if (later) {
                pause = true;
            } else if (!c) {
                // A refused connection is closed without any answer.
                waiting->close(ec);
                waiting.reset();
            } else {
                tcp::socket peer = std::move(*waiting);
                waiting.reset();
                try {
                    const auto protocol = peer.local_endpoint().protocol();
                    // The accepted socket is tied to the accept context. Its descriptor is taken
                    // out and assigned to a socket of the connection's own context; the protocol
                    // has to be read before that, while peer still has the descriptor.
                    const int fd = peer.release();
                    own->assign(protocol, fd, ec);
                    // After release nobody else owns the descriptor, so a failed assign has to
                    // close it here.
                    if (ec) {
                        ::close(fd);
                        throw boost::system::system_error(ec);
                    }
                    auto conn = std::make_shared<dial::Conn>(std::move(*own));
                    // Queued before the thread starts, because run() returns at once when its
                    // context has no work.
                    asio::co_spawn(c->context, handle(conn, c), asio::detached);
                    std::lock_guard lock(connectionsMu_);
                    c->thread = std::thread([c] {
                        c->context.run();
                        // run() returns when the request is answered or, for a page, when both
                        // upgrade and drain have ended.
                        c->done = true;
                    });
                    connections_.push_back(c);
                } catch (const std::exception&) {
                    // No thread for it now: this visitor is turned away, the next ones are served.
                    peer.close(ec);
                    pause = true;
                }
            }
        }
        if (pause) {
            asio::steady_timer wait(acceptContext_, std::chrono::milliseconds(50));
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // Close may have run during the pause. A waiting connection is then dropped with the
            // coroutine.
            if (!listener.is_open()) co_return;
        }
    }
}

// The port is part of the comparison: on port 4040, "LOCALHOST:4040" fits and a bare "localhost"
// does not. A browser that reached [::1] by name still sends localhost.
bool Server::allowedHost(const std::string& host) const {
    std::string h = lower(host), port = ":" + std::to_string(port_);
    return h == "127.0.0.1" + port || h == "localhost" + port;
}

bool Server::ownOrigin(const std::string& origin) const {
    std::string o = lower(origin), port = ":" + std::to_string(port_);
    return o == "http://127.0.0.1" + port || o == "http://localhost" + port;
}

namespace {

// Built outside the coroutine: g++ 12 mishandles initializer lists in coroutine frames.
std::string notAllowed(const std::string& allow) { return closeWithText(405, {{"Allow", allow}}); }

task<> answerAndClose(std::shared_ptr<dial::Conn> conn, std::string text) {
    error_code ec;
    // An empty text stands for no answer, and the peer just sees the connection close. A write
    // error needs no handling, as closing follows either way.
    if (!text.empty()) co_await conn->write(text, ec);
    conn->close();
}

// A refusal while the peer may still be sending: what it sends is read and dropped for a moment, so that the answer
// is not lost to a reset.
task<> refuse(std::shared_ptr<dial::Conn> conn, std::string text) {
    error_code ec;
    co_await conn->write(text, ec);
    conn->shutdownSend();
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::string sink(65536, '\0');
    // Stops at the peer's end of data, at the 2-second deadline or once 16 MiB have been read.
    for (std::size_t total = 0; !ec && total < (16u << 20);) total += co_await conn->readSome(asio::buffer(sink), ec);
    conn->close();
}

}  // namespace

// Handles one request per connection. The checks come in a fixed order: size of the head, syntax,
// host, origin, route, secret, then body size and type. The refusals from the secret on thus
// happen before a handler runs or the rest of the body is read.
task<> Server::handle(std::shared_ptr<dial::Conn> conn, std::shared_ptr<connection> self) {
    (void)self;
    error_code ec;
    // One deadline covers the head and the body together, so a slow sender can't extend it by
    // sending in small pieces.
    conn->setDeadline(std::chrono::steady_clock::now() + limits_.requestTimeout);
    std::string buffer;
    std::size_t headEnd = 0;
    std::string chunk(65536, '\0');
    for (;;) {
        std::size_t n = co_await conn->readSome(asio::buffer(chunk), ec);
        if (ec) {
            conn->close();
            co_return;
        }
        buffer.append(chunk.data(), n);
        // Stray empty lines before a request are skipped, as HTTP allows.
        while (buffer.starts_with("\r\n")) buffer.erase(0, 2);
        std::size_t end = buffer.find("\r\n\r\n");
        // Covers a head that is still incomplete and one that was completed beyond the limit by
        // the last read.
        if ((end == std::string::npos && buffer.size() > limits_.maxHead) ||
            (end != std::string::npos && end + 4 > limits_.maxHead)) {
            {
                std::string text = closeWithText(413);
                co_await refuse(conn, text);
            }
            co_return;
        }
        if (end != std::string::npos) {
            headEnd = end + 4;
            break;
        }
    }
    std::string head = buffer.substr(0, headEnd);
    // Whatever was read past the head is the start of the body or, on the socket route, the first
    // WebSocket bytes.
    std::string body = buffer.substr(headEnd);
    auto request = psr7::ParseRequest(head);
    if (!request) {
        {
            std::string text = closeWithText(500);
            co_await answerAndClose(conn, text);
        }
        co_return;
    }
    if (!allowedHost(firstValue(*request, "host"))) {
        {
            std::string text = closeWithText(403);
            co_await answerAndClose(conn, text);
        }
        co_return;
    }
    std::string origin = firstValue(*request, "origin");
    // A request without an Origin header goes on here, but one with an empty Origin does not. The
    // socket route asks for the header again further down.
    if (request->HasHeader("origin") && !ownOrigin(origin)) {
        {
            std::string text = closeWithText(403);
            co_await answerAndClose(conn, text);
        }
        co_return;
    }

    // Decoded before matching, so the patterns and captured parameters see plain text.
    // "/api/log/a%2Fb" becomes a path with one more slash and no longer fits the log route.
    std::string path = php::RawURLDecode(request->URI().Path());
    if (path.empty()) path = "/";
    std::string method = upper(request->Method());
    if (method == "HEAD") method = "GET";
    const dashboardRoute* chosen = nullptr;
    php::Regex::Groups groups;
    std::vector<std::string> allowed;
    for (const auto& row : routes()) {
        auto found = row->pattern.Search(path);
        if (!found) continue;
        if (row->methods.empty() || std::find(row->methods.begin(), row->methods.end(), method) != row->methods.end()) {
            chosen = row.get();
            groups = std::move(*found);
            break;
        }
        // Gathers the methods of rows whose path fits, without repeats. DELETE on /api/logs is
        // answered with 405 and "Allow: GET, POST"; with no such row the answer is 404.
        for (const std::string& m : row->methods)
            if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) allowed.push_back(m);
    }
    if (!chosen) {
        std::string allow;
        for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        {
            std::string text = allowed.empty() ? closeWithText(404) : notAllowed(allow);
            co_await answerAndClose(conn, text);
        }
        co_return;
    }
    auto query = php::ParseQuery(request->URI().Query());
    if (chosen->api) {
        std::string given = firstValue(*request, secretHeader);
        if (chosen->upgrade) {
            // A browser's WebSocket can't set headers of its own, so this route takes the secret
            // from the query and ignores the header.
            given.clear();
            for (const auto& p : query)
                if (p.Key == "secret" && !p.Values.empty() && p.Values.front()) given = *p.Values.front();
        }
        // Here the origin is required, not just checked when present: a missing one is an empty
        // string and does not match.
        if (!sameSecret(given, secret_) || (chosen->upgrade && !ownOrigin(origin))) {
            {
                std::string text = closeWithText(403);
                co_await answerAndClose(conn, text);
            }
            co_return;
        }
    }
    if (chosen->upgrade) {
        co_await upgrade(conn, head, std::move(body));
        co_return;
    }

    std::vector<php::QueryParam> params;
    for (std::size_t i = 0; i < chosen->parameters.size(); ++i) {
        // Group 0 is the whole match, so parameter i is group i + 1. A group that took no part
        // gives a parameter without a value.
        auto g = i + 1 < groups.size() ? groups[i + 1] : std::nullopt;
        php::QueryParam p;
        p.Key = chosen->parameters[i];
        p.Values.push_back(g ? std::optional<std::string>(std::string(*g)) : std::optional<std::string>());
        params.push_back(std::move(p));
    }
    // Route parameters and query become one list, which is written as a query string again below.
    // This lets a handler read "log" from the path through input() like any other field.
    params = php::MergeQuery(std::move(params), query);

    auto declared = contentLength(request->Header("content-length"));
    // A length that is not a number closes the connection without an answer.
    if (!declared) {
        conn->close();
        co_return;
    }
    if (*declared > limits_.maxBody) {
        {
            std::string text = closeWithText(413);
            co_await refuse(conn, text);
        }
        co_return;
    }
    std::string contentType = firstValue(*request, "content-type");
    // The type matters only when there is a body: an API POST with neither a declared nor a
    // received byte passes without one.
    if (chosen->api && method == "POST" && (*declared > 0 || !body.empty()) &&
        mediaType(contentType) != "application/json") {
        {
            std::string text = closeWithText(415);
            co_await refuse(conn, text);
        }
        co_return;
    }
    // A negative length counts as 0, which also keeps the cast from producing a huge size.
    std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(*declared, 0));
    while (body.size() < want) {
        std::size_t n = co_await conn->readSome(asio::buffer(chunk), ec);
        if (ec) {
            conn->close();
            co_return;
        }
        body.append(chunk.data(), n);
    }
    // Bytes past the declared length are no part of this request.
    body.resize(want);
    // The handler may block for longer than the request deadline allows, so no deadline runs
    // during the call.
    conn->clearDeadline();
    quandorRequest r = newQuandorRequest(method, contentType, php::BuildQuery(params), std::move(body));
    // Runs on this connection's thread, so a slow handler holds up no other visitor. Handlers of
    // several connections can run at the same time.
    Answer answer = (this->*chosen->handler)(r);
    // A peer that stops reading the answer gives its connection up after the same time as a page its messages.
    conn->setDeadline(std::chrono::steady_clock::now() + limits_.writeTimeout);
    {
        std::string text = answer ? *answer : std::string();
        co_await answerAndClose(conn, text);
    }
}

// Completes the handshake, registers the page and reads until the connection ends. handle has
// already parsed this same head with success, so the result is used without a check.
task<> Server::upgrade(std::shared_ptr<dial::Conn> conn, const std::string& head, std::string rest) {
    auto parsed = psr7::ParseRequest(head);
    auto [answer, accepted] = ws::ServerHandshake(*parsed);
    error_code ec;
    co_await conn->write(answer, ec);
    // A refused handshake has an answer too, which is sent before closing.
    if (ec || !accepted) {
        conn->close();
        co_return;
    }
    conn->clearDeadline();
    // The bytes in rest were read along with the head and have to come first, or the start of the
    // first frame would be lost.
    auto reader = std::make_shared<dial::BufferedReader>(std::make_shared<prefixedReader>(std::move(rest), conn), 4096);
    auto wsConn = std::make_shared<ws::Conn>(conn, reader, false, "");
    wsConn->MessageLimit = limits_.maxMessage;
    auto ex = co_await asio::this_coro::executor;
    auto page = std::make_shared<socket>(wsConn, ex);
    // drain shares this executor and its single thread, so reading and sending on the connection
    // don't run in parallel.
    asio::co_spawn(ex, drain(page), asio::detached);
    {
        std::lock_guard lock(mu_);
        sockets_.push_back(page);
    }
    for (;;) {
        (void)co_await wsConn->ReadMessage(ec);
        if (ec) break;
    }
    {
        std::lock_guard lock(mu_);
        auto it = std::find(sockets_.begin(), sockets_.end(), page);
        if (it != sockets_.end()) sockets_.erase(it);
    }
    // closed is set before the wake, so that drain finds it when it resumes and ends. Otherwise it
    // would wait on, and the connection's thread would not finish.
    page->close();
    page->wake.set();
    conn->close();
}

// Takes the whole queue at once and sends it without holding the lock, so Broadcast does not wait
// for a slow page. Messages go out in the order they were queued.
task<> Server::drain(std::shared_ptr<socket> s) {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::lock_guard lock(s->mu);
            if (s->closed) co_return;
            batch.swap(s->queue);
            s->queuedBytes = 0;
        }
        if (batch.empty()) {
            // The loop checks the queue and closed again after every wake, so a wake without a
            // message does no harm.
            co_await s->wake.wait();
            continue;
        }
        // The time limit applies to the whole batch, not to each message.
        s->conn->Raw()->setDeadline(std::chrono::steady_clock::now() + limits_.writeTimeout);
        for (const std::string& message : batch) {
            error_code ec = co_await s->conn->SendText(message);
            if (ec) {
                // Marks the page first, so that Broadcast skips it from now on. Closing the raw
                // connection then ends the read loop in upgrade, which removes the page from the
                // list.
                s->close();
                co_await s->conn->CloseWith(1000);
                s->conn->Raw()->close();
                co_return;
            }
        }
        s->conn->Raw()->clearDeadline();
    }
}

void Server::Broadcast(const std::string& message) {
    std::vector<std::shared_ptr<socket>> copy;
    {
        std::lock_guard lock(mu_);
        // Copied so that mu_ is not held while each page's lock is taken. The shared pointers keep
        // a page alive if it closes meanwhile.
        copy = sockets_;
    }
    for (const auto& s : copy) {
        bool drop = false;
        {
            std::lock_guard lock(s->mu);
            if (s->closed) continue;
            // With a limit of 1000 bytes and 900 queued, a message of 200 drops the page, while
            // one of 100 still fits. The message itself is not queued for a dropped page.
            if (s->queuedBytes + message.size() > limits_.maxQueuedBytes) {
                drop = true;
            } else {
                s->queue.push_back(message);
                s->queuedBytes += message.size();
            }
        }
        if (drop) {
            // A page that falls this far behind is dropped; it reconnects and reloads the list.
            s->close();
            // The connection and the signal belong to the page's thread, so the closing is posted
            // there. It makes the read in upgrade fail and wakes drain.
            asio::post(s->executor, [s] {
                s->conn->Raw()->close();
                s->wake.set();
            });
        } else {
            asio::post(s->executor, [s] { s->wake.notify(); });
        }
    }
}

// ---- the JSON API ----

Server::Answer Server::tunnels(const quandorRequest&) {
    php::List urls;
    for (const std::string& u : options_.State->Subdomains()) urls.push_back(u);
    return respondJSON(php::Object{{"tunnels", std::move(urls)}}, 200);
}

Server::Answer Server::logs(const quandorRequest&) {
    auto list = options_.Logger->RequestList();
    // A failing logger gives nullopt here and in the handlers below, so the page sees a closed
    // connection, not an error status.
    if (!list) return std::nullopt;
    return respondJSON(std::move(*list), 200);
}

Server::Answer Server::log(const quandorRequest& r) {
    auto id = strictInput(r, "log");
    if (!id) return std::nullopt;
    auto found = options_.Logger->Find(*id);
    if (!found) return std::nullopt;
    // An unknown id is an ordinary outcome with its own answer, in contrast to a failed lookup
    // above.
    if (!*found) return status(404);
    auto json = (*found)->JSON();
    if (!json) return std::nullopt;
    return respondJSON(std::move(*json), 200);
}

Server::Answer Server::search(const quandorRequest& r) {
    auto term = strictInput(r, "search_term");
    if (!term) return std::nullopt;
    auto list = options_.Logger->Search(*term);
    if (!list) return std::nullopt;
    return respondJSON(std::move(*list), 200);
}

// Sends the request body to all open pages exactly as it came, not the parsed fields. The answer
// is 200 even when no page is open or one is dropped for lagging behind.
Server::Answer Server::pushLogs(const quandorRequest& r) {
    Broadcast(r.content);
    return status(200);
}

Server::Answer Server::clearLogs(const quandorRequest&) {
    // Clear reports failure by a result that tests true. On success the answer is the empty list,
    // which is the new state of the log.
    if (options_.Logger->Clear()) return std::nullopt;
    return respondJSON(php::List{}, 200);
}

}  // namespace ravlin::dashboard
