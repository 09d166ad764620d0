#pragma once
// The inspection dashboard: a small HTTP/1.1 and WebSocket server on 127.0.0.1 beside a share. It serves the
// embedded web application, answers a JSON API over the request log and pushes log entries to the open pages.
//
// Only the user who runs the share is answered: a connection from another account (its uid, as the kernel records
// it for the peer's socket) is closed at once. Against web pages in the user's own browser, the Host must be the
// dashboard's own address (no DNS rebinding), a WebSocket's Origin must be the dashboard's own, and every /api
// route and /socket need the per-run secret that the served page carries.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/client/dial/Conn.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/requestlog/Logger.h"

namespace ravlin::client {
class State;
}

namespace ravlin::dashboard {

namespace asio = boost::asio;
using dial::task;
using tcp = asio::ip::tcp;

// The sharing state the page shows.
class State {
public:
    virtual ~State() = default;
    virtual std::string LocalURL() const = 0;
    virtual std::vector<std::string> Subdomains() const = 0;
    virtual php::Value User() const = 0;
};

// The tunnel connection's state as the dashboard reads it.
class TunnelState : public State {
public:
    explicit TunnelState(const client::State& state) : state_(state) {}
    std::string LocalURL() const override;
    std::vector<std::string> Subdomains() const override;
    php::Value User() const override;

private:
    const client::State& state_;
};

struct PageConfig {
    php::Value MaxLogs;
    php::Value PlatformURL;
};

struct Options {
    requestlog::Logger* Logger = nullptr;
    dashboard::State* State = nullptr;
    std::function<PageConfig()> Config;
    // Sends a raw request to the local site through the tunnel's client; the error text on failure.
    std::function<std::optional<std::string>(const std::string& raw)> Replay;
    // Opens a further tunnel; its record, or none when it failed.
    std::function<std::optional<php::Object>(const std::string& url, const std::string& subdomain)> CreateTunnel;
};

// Where outside data enters, and how long a peer may take.
struct Limits {
    // The first port tried; 0 lets the system choose (tests).
    int firstPort = 4040;
    std::size_t maxHead = 1 << 20;
    std::int64_t maxBody = 8 << 20;
    std::size_t maxConnections = 64;
    // A request must arrive whole within this time; a page must take each batch of messages within writeTimeout.
    std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(30);
    // A page that lets more than this wait in its queue is dropped.
    std::size_t maxQueuedBytes = 8 << 20;
    std::uint64_t maxMessage = 64 << 10;
};

inline constexpr std::string_view secretHeader = "X-Dashboard-Secret";

// What a handler receives.
struct quandorRequest {
    std::string method;
    php::Object query;
    php::Object request;
    bool isJSON = false;
    std::string content;

    // The named input: query first (path parameters included), then the body.
    const php::Value* input(std::string_view name) const;
    php::Object all() const;
};
// A value as PHP's string conversion reads it; fails for a list or an object.
std::expected<std::string, std::string> stringValue(const php::Value* value);
// A strict read: the value must be present and no list or object.
std::optional<std::string> strictInput(const quandorRequest& request, std::string_view name);
php::Object jsonBag(std::string_view text);
quandorRequest newQuandorRequest(const std::string& method, const std::string& contentType, const std::string& query,
                                 std::string content);
// The declared body length; nullopt when the value is no PHP numeric string in the 64-bit range.
std::optional<std::int64_t> contentLength(const std::vector<std::string>& values);

int DetectPort(int start);
cli::Exception listenError(int port, const boost::system::error_code& ec);

// The response texts.
std::string respondJSON(const php::Value& value, int code);
std::string respondHTML(const std::string& text);
std::string status(int code);
std::string closeWithText(int code, const std::vector<std::pair<std::string, std::string>>& headers = {});

class Server : public requestlog::Frontend {
public:
    static std::expected<std::unique_ptr<Server>, cli::Exception> Listen(Options options, Limits limits = {});
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }
    // The per-run secret the page carries to the API and the socket.
    const std::string& Secret() const { return secret_; }
    void Broadcast(const std::string& message) override;
    // Stops accepting; open connections run to their end.
    std::optional<std::string> Close();
    // Connected pages (tests).
    std::size_t pages();

    // The handlers, each giving the whole response, or nothing to close the connection without one.
    using Answer = std::optional<std::string>;
    Answer dashboardPage(const quandorRequest& r);
    Answer files(const quandorRequest& r);
    Answer tunnels(const quandorRequest& r);
    Answer createTunnel(const quandorRequest& r);
    Answer logs(const quandorRequest& r);
    Answer log(const quandorRequest& r);
    Answer search(const quandorRequest& r);
    Answer pushLogs(const quandorRequest& r);
    Answer replay(const quandorRequest& r);
    Answer replayModified(const quandorRequest& r);
    Answer clearLogs(const quandorRequest& r);

private:
    struct connection;
    struct socket;
    Server(Options options, Limits limits);
    task<> serve(tcp::acceptor& listener);
    task<> handle(std::shared_ptr<dial::Conn> conn, std::shared_ptr<connection> self);
    task<> upgrade(std::shared_ptr<dial::Conn> conn, const std::string& head, std::string rest);
    task<> drain(std::shared_ptr<socket> s);
    void reap();
    bool allowedHost(const std::string& host) const;
    bool ownOrigin(const std::string& origin) const;

    Options options_;
    Limits limits_;
    asio::io_context acceptContext_;
    // 127.0.0.1, then [::1] where the machine has it, at one port.
    std::vector<tcp::acceptor> listeners_;
    std::thread acceptThread_;
    int port_ = 0;
    std::string secret_;
    std::mutex mu_;
    std::vector<std::shared_ptr<socket>> sockets_;
    std::mutex connectionsMu_;
    std::list<std::shared_ptr<connection>> connections_;
};

}  // namespace ravlin::dashboard
