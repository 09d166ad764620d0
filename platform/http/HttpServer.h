#pragma once
// A small embedded HTTP/1.1 and WebSocket server on Boost.Beast with a path router. Each accepted connection is
// served on a thread of its own (handlers may block for minutes), up to a cap; header and body sizes are bounded
// where they are read; every WebSocket session writes through its own queue, so frames of two writers never
// interleave and a client that stops reading is dropped instead of holding up the writer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent, "GET"
    std::string target;  // as sent, path and query
    std::string path;  // target before "?"
    Pairs query;  // name and value exactly as written (not decoded); "a" gives ("a", "")
    Pairs headers;  // names in lower case, in arrival order
    std::string body;
    std::map<std::string, std::string> params;  // ":name" segments of the matched route, as written
    bool isWebSocketUpgrade = false;

    // The first header of that lower-case name.
    const std::string* header(std::string_view name) const;
    // The first query pair of that name, undecoded.
    const std::string* queryValue(std::string_view name) const;
};

class WebSocketSession;
using WebSocketPtr = std::shared_ptr<WebSocketSession>;

// Callbacks of one upgraded connection; they run on the session's connection thread.
struct WebSocketHandlers {
    std::function<void(const WebSocketPtr&)> connected;
    std::function<void(const WebSocketPtr&, std::string text)> text;
    std::function<void(const WebSocketPtr&)> disconnected;
    std::size_t messageLimit = 1 << 20;  // a larger incoming message closes the session
    std::size_t sendQueueLimit = 16u << 20;  // bytes waiting to be written; beyond it the session closes
};

struct Response {
    unsigned status = 200;
    std::string reason;  // empty: the standard phrase
    Pairs headers;
    std::string body;
    bool closeConnection = false;
    // Set: the connection is upgraded to a WebSocket served by these handlers (a request that is no upgrade
    // gets 400).
    std::shared_ptr<WebSocketHandlers> upgrade;

    static Response empty(unsigned status) {
        Response r;
        r.status = status;
        return r;
    }
};

using Handler = std::function<Response(Request&)>;
// Runs on the request head (path, query, headers), before any body byte is read; a response refuses the request.
using Guard = std::function<std::optional<Response>(const Request&)>;

struct RouteOptions {
    std::size_t bodyLimit = 1 << 20;
    Guard guard;
};

struct Route {
    std::string method;  // empty: any method
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
    RouteOptions options;
};

class Router {
public:
    // pattern: "/"-separated segments; ":name" matches one segment and hands it over as params[name]. Adding a
    // method and pattern again replaces the handler.
    void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});

    struct Match {
        const Route* route = nullptr;
        std::map<std::string, std::string> params;
    };
    // Routes of the method first, then routes of any method, each in registration order.
    std::optional<Match> match(std::string_view method, std::string_view path) const;
    // Every route whose pattern matches the path, whatever its method.
    std::vector<const Route*> routesForPath(std::string_view path) const;
    const std::vector<Route>& routes() const { return routes_; }

    // Runs first on every request head; a response refuses it.
    Guard filter;
    // Answers requests that match no route; empty: 404 without body.
    Handler unmatched;

private:
    std::vector<Route> routes_;
};

// One upgraded connection. Writing and closing may be called from any thread.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    virtual ~WebSocketSession() = default;
    // Queues one text frame.
    virtual void sendText(std::string text) = 0;
    // Queues text frames in order, handed to the connection's thread at once.
    virtual void sendTexts(std::vector<std::string> texts) {
        for (std::string& text : texts) sendText(std::move(text));
    }
    // Queues one text message, written as a single unmasked FIN frame; fails at once when the session is closed,
    // was dropped (a write that outlived the send time-out included) or its backlog is full.
    virtual std::expected<void, std::error_code> writeText(std::string text) {
        if (!isOpen()) return std::unexpected(std::make_error_code(std::errc::not_connected));
        sendText(std::move(text));
        return {};
    }
    // A write that has not completed within the time drops the session; zero: no limit.
    virtual void setSendTimeout(std::chrono::seconds) {}
    // The connection's descriptor, or -1.
    virtual int socketFileDescriptor() const { return -1; }
    // Closes the connection; the disconnected handler follows.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The request that opened the socket.
    virtual const Request& request() const = 0;
};

struct ServerLimits {
    std::size_t headerLimit = 16 << 10;
    std::size_t maxConnections = 256;
    std::chrono::milliseconds headerTimeout{15000};  // for a request head once a request began
    std::chrono::milliseconds idleTimeout{65000};  // between requests of a kept-alive connection
    std::chrono::milliseconds bodyTimeout{60000};
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds acceptRetryPause{100};  // after EMFILE and the like
};

class HttpServer {
public:
    explicit HttpServer(std::shared_ptr<Router> router = std::make_shared<Router>());
    virtual ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "127.0.0.1" (the default) or "::1"; takes effect at the next start.
    void setListenAddress(std::string address);
    const std::string& listenAddress() const { return address_; }

    // Binds and starts the accept loop on a thread of its own. While the loop runs, a second start changes
    // nothing. Port 0 picks a free port.
    std::expected<void, std::error_code> start(std::uint16_t port);
    // The same on a Unix stream socket at the path (mode 0600; the caller keeps it in a folder of its own), instead
    // of a port: one left there by an earlier run is replaced, anything else at the path is an error; stop()
    // removes it.
    // acceptsPeer checks its peers (SO_PEERCRED) as it does a port's. boundPort() then gives 0.
    std::expected<void, std::error_code> startLocal(const std::string& path);
    // Ends the accept loop and ends every open connection at once (those just accepted included): a WebSocket's
    // client is sent a close frame "going away" and waited for no more. Waits for nothing else, so that several
    // servers stopped together wait only once, in their stop().
    void beginStop();
    // beginStop(), then waits for the filters, guards and handlers under way, then for the connections' threads to
    // end. Once it has returned no handler is called again for any of those connections. No handler may wait for
    // the thread that calls it. WebSocket callbacks are not waited for: their owners gate them. Not called at the
    // same time as start().
    void stop();
    // Whether the accept loop is running.
    bool operating() const;
    std::expected<std::uint16_t, std::error_code> boundPort() const;
    // The listening socket while bound, else -1.
    int listeningDescriptor() const;
    std::size_t openConnections() const;

    Router& router() { return *router_; }
    std::shared_ptr<Router> sharedRouter() const { return router_; }
    ServerLimits limits;
    // Receives the server's own notes (accept pauses); any thread.
    std::function<void(const std::string&)> log;
    // Asked for each accepted connection before anything is read from it; a refused connection is closed
    // unanswered. Empty: every connection is served. Runs on the accept loop's thread; taken at the next start.
    std::function<bool(int descriptor)> acceptsPeer;

    struct State;

protected:
    // The routes a request is dispatched to; a listener in front of another server hands over that one's.
    virtual std::shared_ptr<Router> dispatchRouter() const { return router_; }

private:
    // Both starts: nothing while the loop runs; else a new listener that bind readies (giving the protocol its
    // connections are served as), whose accept loop then runs.
    template <typename Bind>
    std::expected<void, std::error_code> startWith(Bind bind);

    std::shared_ptr<Router> router_;
    std::string address_ = "127.0.0.1";
    std::shared_ptr<State> state_;
    mutable std::mutex mutex_;
};

// The standard reason phrase of a status ("Not Found").
std::string reasonPhrase(unsigned status);

}  // namespace platform::http
