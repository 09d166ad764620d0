#pragma once
// The spine of the tunnel client: one control connection per shared subdomain (WebSocket upgrade, multiplexed
// session, control stream of JSON lines), the server's events, and reconnection. All tasks of a client run on one
// executor; `Configuration` and `State` are also read from other threads (the dashboard) and keep their locks.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/client/mux/Session.h"
#include "tunnel/client/sharing/FrameScheduler.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::client {

// The program's version, set by the entry point before any command runs.
extern std::string Version;

// Webhook-hub membership, set by the command layer before sharing starts.
struct HubOptions {
    // Empty until `hubMember()` first needs it: drawing one seeds the secure random source, which most commands
    // never use.
    std::string Member;
    std::string WakeURLFile;
    std::chrono::milliseconds Replay{0};
};
extern HubOptions hubOptions;
std::string randomMember();
// The member ID: the one set, or a random one drawn on first use and kept for the process.
std::string hubMember();

class Section {
public:
    virtual ~Section() = default;
    virtual void Overwrite(const std::string& text) = 0;
};

// Where all output goes; the command layer implements it. Texts may carry the console's style tags.
class UI {
public:
    virtual ~UI() = default;
    virtual void Error(const std::string& text) = 0;
    virtual void Info(const std::string& text) = 0;
    virtual void Line(const std::string& text) = 0;
    virtual void RenderConnectionTable(const std::vector<std::pair<std::string, std::string>>& rows) = 0;
    virtual void RenderError(const std::string& text) = 0;
    virtual void RenderMessage(const std::string& text) = 0;
    virtual std::shared_ptr<client::Section> Section() = 0;
    virtual void Warn(const std::string& text) = 0;
};

class Configuration {
public:
    Configuration(std::string host, int port, std::string auth, std::optional<std::string> basicAuth = {},
                  std::optional<std::string> magicAuth = {}, bool preventCORS = false);

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& Auth() const { return auth_; }
    const std::optional<std::string>& BasicAuth() const { return basicAuth_; }
    const std::optional<std::string>& MagicAuth() const { return magicAuth_; }
    bool PreventCORS() const { return preventCORS_; }

    std::string ServerHost() const;
    void SetServerHost(std::string host);
    bool IsSecureSharedURL() const;
    void SetIsSecureSharedURL(bool secure);
    // The local site's host and port as the share was started with; visitor streams go there and nowhere else.
    std::string SharedHost() const;
    void SetSharedHost(std::string hostPort);
    int SharedPort() const;
    void SetSharedPort(int port);

    // "wss", except for a tunnel server on a loopback address that is not on port 443.
    std::string WebSocketScheme() const;
    std::string URL(const std::string& subdomain) const;
    std::vector<std::string> AllowedMagicAuthPatterns() const;

    php::Value DNS = "127.0.0.1";
    // Tests: trusted roots in place of the system's for the tunnel server's certificate.
    std::string caFile;

private:
    mutable std::mutex mu_;
    std::string host_;
    std::string serverHost_;
    int port_;
    std::string auth_;
    std::optional<std::string> basicAuth_, magicAuth_;
    bool preventCORS_;
    bool isSecureSharedURL_ = false;
    std::string sharedHost_;
    int sharedPort_ = 0;
};

class State {
public:
    php::Value User() const;
    std::vector<std::string> Subdomains() const;
    std::string LocalURL() const;

private:
    friend class Client;
    mutable std::mutex mu_;
    std::optional<php::Value> user_;
    std::vector<std::string> subdomains_;
    std::string localURL_;
};

class ProxyManager;

class Client : public std::enable_shared_from_this<Client> {
public:
    static std::shared_ptr<Client> New(asio::any_io_executor ex, Configuration& config, UI& ui, ProxyManager& proxy,
                                       State& state);

    int DashboardPort = 0;
    std::function<void(const std::string& site, const std::string& authToken)> OnAuthenticated;
    std::function<void(int code)> Exit;
    bool ShouldExit = true;
    // Seconds of the reconnection delays (1, 2 and 3 of them); tests shorten it.
    std::chrono::steady_clock::duration retryUnit = std::chrono::seconds(1);

    // Starts sharing a local site for each subdomain; returns at once.
    void Share(const std::string& localURL, const std::vector<std::string>& subdomains,
               const std::optional<std::string>& serverHost);
    void SharePort(int port);
    // Sharing on the local network instead of through a server: the LAN URL, or the listener's error. A LAN port
    // of 0 prefers 8080.
    std::expected<std::string, std::string> ShareLAN(const std::string& localURL, const std::string& subdomain,
                                                     int lanPort);
    std::expected<std::string, std::string> SharePortLAN(int localPort, int lanPort);
    // One more tunnel; the data of its "authenticated" event, or none when it failed.
    task<std::optional<php::Object>> ConnectToServer(std::string host, std::string subdomain, php::Value serverHost,
                                                     std::string authToken);
    std::string prepareSharedURL(const std::string& url);
    std::vector<std::pair<std::string, std::string>> connectionRows(const std::string& sharedSite,
                                                                    const std::string& label,
                                                                    const std::string& value) const;
    // The control URL, or an error text when the token cannot be sent.
    std::expected<std::string, std::string> controlURL(const std::string& authToken) const;

    int retries() const { return connectionRetries_; }
    std::int64_t timeConnected() const { return timeConnected_; }

private:
    struct ResultQueue;
    struct ControlConnection;
    struct Attempt {
        bool tcp = false;
        std::string host, subdomain;
        php::Value serverHost;
        std::string authToken;
        int port = 0;
        std::shared_ptr<ResultQueue> queue;
    };
    Client(asio::any_io_executor ex, Configuration& config, UI& ui, ProxyManager& proxy, State& state);

    task<> connect(Attempt attempt);
    task<std::expected<std::shared_ptr<ControlConnection>, std::string>> newControlConnection(
        std::shared_ptr<ws::Conn> conn);
    void attachCommonListeners(ControlConnection& c, const std::shared_ptr<ResultQueue>& queue);
    php::Object authenticated(const std::string& sharedHost, const php::Object& data);
    void authenticatedTCP(int port, const php::Object& data);
    void hubJoined(ControlConnection& c, const php::Object& data);
    void setClosingMessage(const php::Value* message);
    void startRemainingTime(std::int64_t minutes);
    void connectionClosed(Attempt retry);
    void retryConnectionOrExit(Attempt retry);
    void exit();
    void exitNow();
    void deliver(const std::shared_ptr<ResultQueue>& queue, std::optional<php::Object> value);

    asio::any_io_executor ex_;
    Configuration& config_;
    UI& ui_;
    ProxyManager& proxy_;
    State& state_;
    int connectionRetries_ = 0;
    bool hubReplayed_ = false;
    std::int64_t timeConnected_ = 0;
    std::optional<std::string> closingMessage_;
    std::uint64_t tickerGeneration_ = 0;
    bool exited_ = false;
};

// Pieces of the control protocol, for tests and the dashboard.
php::Object authenticateMessage(const std::string& host, const std::string& subdomain, const php::Value& serverHost);
php::Object authenticateTCPMessage(int port);
std::string formatInterval(std::int64_t seconds);
std::optional<std::string> wakeURL();

}  // namespace ravlin::client
