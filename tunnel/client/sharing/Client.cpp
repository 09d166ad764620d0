#include "tunnel/client/sharing/Client.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <sstream>

#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::client {

std::string Version = "4.6.0";

std::string randomMember() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no secure randomness: nothing safe to do
    std::string out = "ravlin-";
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

HubOptions hubOptions{"", "", std::chrono::milliseconds(0)};

std::string hubMember() {
    static std::mutex drawing;
    std::lock_guard lock(drawing);
    if (hubOptions.Member.empty()) hubOptions.Member = randomMember();
    return hubOptions.Member;
}

namespace {

bool isLoopbackHost(const std::string& host) {
    std::string h = host;
    if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
    if (h == "localhost") return true;
    error_code ec;
    auto address = asio::ip::make_address(h, ec);
    return !ec && address.is_loopback();
}

std::string text(const php::Object& data, std::string_view key) { return php::ToString(data.Value(key)); }

}  // namespace

// ---- Configuration and State ----

Configuration::Configuration(std::string host, int port, std::string auth, std::optional<std::string> basicAuth,
                             std::optional<std::string> magicAuth, bool preventCORS)
    : host_(host),
      serverHost_(host),
      port_(port),
      auth_(std::move(auth)),
      basicAuth_(std::move(basicAuth)),
      magicAuth_(std::move(magicAuth)),
      preventCORS_(preventCORS) {}

std::string Configuration::ServerHost() const {
    std::lock_guard lock(mu_);
    return serverHost_;
}
void Configuration::SetServerHost(std::string host) {
    std::lock_guard lock(mu_);
    serverHost_ = std::move(host);
}
bool Configuration::IsSecureSharedURL() const {
    std::lock_guard lock(mu_);
    return isSecureSharedURL_;
}
void Configuration::SetIsSecureSharedURL(bool secure) {
    std::lock_guard lock(mu_);
    isSecureSharedURL_ = secure;
}
std::string Configuration::SharedHost() const {
    std::lock_guard lock(mu_);
    return sharedHost_;
}
void Configuration::SetSharedHost(std::string hostPort) {
    std::lock_guard lock(mu_);
    sharedHost_ = std::move(hostPort);
}
int Configuration::SharedPort() const {
    std::lock_guard lock(mu_);
    return sharedPort_;
}
void Configuration::SetSharedPort(int port) {
    std::lock_guard lock(mu_);
    sharedPort_ = port;
}

std::string Configuration::WebSocketScheme() const {
    // The token travels in the URL: only a server on this machine gets it without TLS.
    return port_ == 443 || !isLoopbackHost(host_) ? "wss" : "ws";
}

std::string Configuration::URL(const std::string& subdomain) const {
    std::string url = subdomain + "." + ServerHost();
    if (port_ != 443) url += ":" + std::to_string(port_);
    return url;
}

std::vector<std::string> Configuration::AllowedMagicAuthPatterns() const {
    std::vector<std::string> out;
    if (!magicAuth_ || magicAuth_->empty()) return out;
    std::string_view rest = *magicAuth_;
    for (;;) {
        auto comma = rest.find(',');
        std::string piece(php::Trim(rest.substr(0, comma)));
        if (!piece.empty() && piece != "0") out.push_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

php::Value State::User() const {
    std::lock_guard lock(mu_);
    return user_ ? *user_ : php::Value(php::List{});
}
std::vector<std::string> State::Subdomains() const {
    std::lock_guard lock(mu_);
    return subdomains_;
}
std::string State::LocalURL() const {
    std::lock_guard lock(mu_);
    return localURL_;
}

// ---- messages ----

std::optional<std::string> wakeURL() {
    if (hubOptions.WakeURLFile.empty()) return std::nullopt;
    std::ifstream in(hubOptions.WakeURLFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    std::string url(php::Trim(content.str()));
    if (url.empty()) return std::nullopt;
    return url;
}

php::Object authenticateMessage(const std::string& host, const std::string& subdomain, const php::Value& serverHost) {
    bool given = !subdomain.empty() && subdomain != "0";
    php::Object data{{"type", "http"},
                     {"host", host},
                     {"server_host", serverHost},
                     {"subdomain", given ? php::Value(subdomain) : php::Value()}};
    if (given) {
        data.Set("hub_member", hubMember());
        if (auto url = wakeURL()) data.Set("wake_url", *url);
    }
    return php::Object{{"event", "authenticate"}, {"data", std::move(data)}};
}

php::Object authenticateTCPMessage(int port) {
    return php::Object{{"event", "authenticate"}, {"data", php::Object{{"type", "tcp"}, {"port", port}}}};
}

std::string formatInterval(std::int64_t s) {
    if (s < 0) s = -s;
    return fmt::format("{:02}:{:02}:{:02}", (s / 3600) % 24, (s / 60) % 60, s % 60);
}

// ---- control connection ----

struct Client::ResultQueue {
    explicit ResultQueue(const asio::any_io_executor& ex) : filled(ex) {}
    dial::Signal filled;
    std::optional<std::optional<php::Object>> value;
};

struct Client::ControlConnection : std::enable_shared_from_this<ControlConnection> {
    std::shared_ptr<ws::Conn> ws;
    std::shared_ptr<FrameScheduler> scheduler;
    std::shared_ptr<mux::Session> mux;
    std::shared_ptr<mux::Stream> control;
    std::map<std::string, std::vector<std::function<void(const php::Object&)>>> listeners;
    std::deque<std::string> outgoing;
    bool writing = false;

    void on(const std::string& event, std::function<void(const php::Object&)> handler) {
        listeners[event].push_back(std::move(handler));
    }

    // Queues one message; whole lines leave in order through one writer.
    void send(const php::Object& message) {
        auto encoded = php::JSONEncode(php::Value(message), php::jsonInvalidUtf8Ignore);
        if (!encoded) return;
        outgoing.push_back(*encoded + "\n");
        if (writing) return;
        writing = true;
        auto self = shared_from_this();
        asio::co_spawn(
            mux->executor(),
            [self]() -> task<> {
                while (!self->outgoing.empty()) {
                    std::string line = std::move(self->outgoing.front());
                    self->outgoing.pop_front();
                    error_code ec;
                    co_await self->control->write(line, ec);
                    if (ec) self->outgoing.clear();  // the reading side sees the broken connection
                }
                self->writing = false;
            },
            asio::detached);
    }

    void handle(const std::string& line) {
        auto decoded = php::JSONDecode(line);
        if (!decoded || !decoded->isArray()) return;
        const php::Object& message = decoded->asObject();
        const php::Value* event = message.Get("event");
        std::string name = event && event->isString() ? event->asString() : "";
        const php::Value* data = message.Get("data");
        php::Object payload = data && data->isArray() ? data->asObject() : php::Object{};
        auto it = listeners.find(name);
        if (it != listeners.end()) {
            auto handlers = it->second;
            for (auto& h : handlers) h(payload);
        }
        if (name == "ping") send(php::Object{{"event", "pong"}});
    }

    task<> run() {
        dial::BufferedReader reader(control, 4096);
        for (;;) {
            error_code ec;
            std::string line = co_await readLine(reader, ec);
            if (ec) break;
            line.pop_back();
            handle(line);
        }
        mux->Close();
    }
};

// ---- Client ----

Client::Client(asio::any_io_executor ex, Configuration& config, UI& ui, ProxyManager& proxy, State& state)
    : ex_(ex), config_(config), ui_(ui), proxy_(proxy), state_(state) {}

std::shared_ptr<Client> Client::New(asio::any_io_executor ex, Configuration& config, UI& ui, ProxyManager& proxy,
                                    State& state) {
    std::shared_ptr<Client> c(new Client(ex, config, ui, proxy, state));
    c->Exit = [](int code) { std::exit(code); };
    return c;
}

void Client::exit() {
    if (ShouldExit) exitNow();
}

void Client::exitNow() {
    // Once the process is ending nothing reconnects (an Exit that returns, as in tests, ends the client).
    exited_ = true;
    if (Exit) Exit(1);
}

void Client::deliver(const std::shared_ptr<ResultQueue>& queue, std::optional<php::Object> value) {
    if (!queue || queue->value) return;
    queue->value = std::move(value);
    queue->filled.set();
}

std::string Client::prepareSharedURL(const std::string& url) {
    auto parts = psr7::ParseURL(url);
    if (!parts) return url;
    bool https = parts->scheme && *parts->scheme == "https";
    config_.SetIsSecureSharedURL(https);
    std::string host = parts->host ? *parts->host : parts->path.value_or("");
    if (parts->port) return host + ":" + std::to_string(*parts->port);
    return https ? host + ":443" : host;
}

std::expected<std::string, std::string> Client::controlURL(const std::string& authToken) const {
    for (unsigned char c : authToken)
        if (c < 0x20 || c == 0x7f) return std::unexpected("The auth token contains control characters.");
    return config_.WebSocketScheme() + "://" + config_.Host() + ":" + std::to_string(config_.Port()) +
           "/ravlin/control?authToken=" + php::RawURLEncode(authToken) + "&version=" + php::RawURLEncode(Version) +
           "&protocol=2";
}

std::vector<std::pair<std::string, std::string>> Client::connectionRows(const std::string& sharedSite,
                                                                        const std::string& label,
                                                                        const std::string& value) const {
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Shared site", sharedSite},
        {"Dashboard", "http://127.0.0.1:" + std::to_string(DashboardPort)},
        {label, value},
    };
    if (config_.MagicAuth()) {
        auto patterns = config_.AllowedMagicAuthPatterns();
        std::string joined;
        for (std::size_t i = 0; i < patterns.size(); ++i) joined += (i ? ", " : "") + patterns[i];
        rows.emplace_back("Magic Auth", patterns.empty() ? "Enabled (any email)" : "Enabled (" + joined + ")");
    }
    return rows;
}

void Client::Share(const std::string& localURL, const std::vector<std::string>& subdomains,
                   const std::optional<std::string>& serverHost) {
    {
        std::lock_guard lock(state_.mu_);
        state_.localURL_ = localURL;
    }
    std::string host = prepareSharedURL(localURL);
    config_.SetSharedHost(host);
    auto self = shared_from_this();
    for (const auto& subdomain : subdomains) {
        Attempt a;
        a.host = host;
        a.subdomain = subdomain;
        a.serverHost = serverHost ? php::Value(*serverHost) : php::Value();
        a.authToken = config_.Auth();
        asio::co_spawn(
            ex_, [self, a]() -> task<> { co_await self->connect(a); }, asio::detached);
    }
}

void Client::SharePort(int port) {
    config_.SetSharedPort(port);
    Attempt a;
    a.tcp = true;
    a.port = port;
    a.authToken = config_.Auth();
    auto self = shared_from_this();
    asio::co_spawn(
        ex_, [self, a]() -> task<> { co_await self->connect(a); }, asio::detached);
}

task<std::optional<php::Object>> Client::ConnectToServer(std::string host, std::string subdomain, php::Value serverHost,
                                                         std::string authToken) {
    Attempt a;
    a.host = host;
    a.subdomain = subdomain;
    a.serverHost = serverHost;
    a.authToken = authToken;
    a.queue = std::make_shared<ResultQueue>(ex_);
    auto queue = a.queue;
    auto self = shared_from_this();
    asio::co_spawn(
        ex_, [self, a]() -> task<> { co_await self->connect(a); }, asio::detached);
    co_await queue->filled.wait();
    co_return *queue->value;
}

task<std::expected<std::shared_ptr<Client::ControlConnection>, std::string>> Client::newControlConnection(
    std::shared_ptr<ws::Conn> conn) {
    if (conn->ResponseHeader("X-Ravlin-Protocol") != "2") {
        co_await conn->CloseWith(1000);
        co_return std::unexpected("The server does not support version 2 of the Ravlin protocol.");
    }
    auto c = std::make_shared<ControlConnection>();
    c->ws = conn;
    c->scheduler = FrameScheduler::New(conn->Raw());
    mux::Config config;
    c->mux = mux::Session::Client(ex_, conn->Reader(), c->scheduler, config);
    std::weak_ptr<mux::Session> weak = c->mux;
    auto scheduler = c->scheduler;
    asio::co_spawn(
        ex_,
        [scheduler, weak]() -> task<> {
            std::function<task<std::optional<Clock::duration>>()> ping =
                [weak]() -> task<std::optional<Clock::duration>> {
                auto s = weak.lock();
                if (!s) co_return std::nullopt;
                co_return co_await s->Ping();
            };
            co_await scheduler->adaptSendBuffer(ping);
        },
        asio::detached);
    error_code ec;
    c->control = co_await c->mux->Open(ec);
    if (ec) {
        c->mux->Close();
        co_return std::unexpected(ec.message());
    }
    auto session = c->mux;
    ProxyManager* proxy = &proxy_;
    asio::co_spawn(
        ex_,
        [session, scheduler, proxy]() -> task<> {
            for (;;) {
                error_code e;
                auto stream = co_await session->Accept(e);
                if (e) co_return;
                asio::co_spawn(
                    session->executor(),
                    [proxy, stream, scheduler]() -> task<> { co_await proxy->ServeStream(stream, scheduler); },
                    asio::detached);
            }
        },
        asio::detached);
    co_return c;
}

void Client::setClosingMessage(const php::Value* message) {
    if (message && !message->isNull())
        closingMessage_ = php::ToString(*message);
    else
        closingMessage_.reset();
}

void Client::attachCommonListeners(ControlConnection& c, const std::shared_ptr<ResultQueue>& queue) {
    c.on("info", [this](const php::Object& d) { ui_.Info(text(d, "message")); });
    c.on("warning", [this](const php::Object& d) { ui_.Warn(text(d, "message")); });
    c.on("error", [this](const php::Object& d) { ui_.RenderError(text(d, "message")); });
    c.on("authenticationFailed", [this, queue](const php::Object& d) {
        ui_.Error(text(d, "message"));
        deliver(queue, std::nullopt);
        exit();
    });
    c.on("closeWithoutReconnect", [this, queue](const php::Object& d) {
        ui_.RenderError(text(d, "message"));
        deliver(queue, std::nullopt);
        exit();
    });
    c.on("setMaximumConnectionLength",
         [this](const php::Object& d) { startRemainingTime(php::ToInt(d.Value("length"))); });
}

void Client::startRemainingTime(std::int64_t minutes) {
    auto section = ui_.Section();
    // One ticker per client: a new event replaces the running one.
    std::uint64_t generation = ++tickerGeneration_;
    auto self = shared_from_this();
    asio::co_spawn(
        ex_,
        [self, section, minutes, generation]() -> task<> {
            asio::steady_timer timer(self->ex_);
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                next += std::chrono::seconds(1);
                timer.expires_at(next);
                error_code ec;
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (self->tickerGeneration_ != generation) co_return;
                std::int64_t t = self->timeConnected_++;
                section->Overwrite("  Remaining time: " + formatInterval(minutes * 60 - t - 1));
            }
        },
        asio::detached);
}

php::Object Client::authenticated(const std::string& sharedHost, const php::Object& data) {
    const php::Value* serverHost = data.Get("server_host");
    std::string host = serverHost && !serverHost->isNull() ? php::ToString(*serverHost) : config_.Host();
    config_.SetServerHost(host);
    php::Value message = data.Value("message");
    if (php::ToBool(message)) ui_.RenderMessage(php::ToString(message));
    setClosingMessage(data.Get("closing_message"));
    std::string site = text(data, "subdomain") + "." + host;
    ui_.RenderConnectionTable(connectionRows(sharedHost, "Public URL", "https://" + site));
    ui_.Line("");
    {
        std::lock_guard lock(state_.mu_);
        state_.subdomains_.push_back(std::string(config_.Port() == 443 ? "https" : "http") + "://" + site);
        const php::Value* user = data.Get("user");
        state_.user_ = user && !user->isNull() ? *user : php::Value(php::Object{{"can_specify_subdomains", 0}});
    }
    php::Object result;
    result.Set("site", site);
    return result;
}

void Client::hubJoined(ControlConnection& c, const php::Object& data) {
    const php::Value* hub = data.Get("hub");
    if (hub && hub->isArray()) {
        const php::Object& h = hub->asObject();
        ui_.Info("Joined the webhook hub <options=bold>" + text(data, "subdomain") + "</> (" + text(h, "members") +
                 " members, " + text(h, "response") + ")");
    }
    if (hubOptions.Replay.count() > 0) {
        if (hubReplayed_) return;
        hubReplayed_ = true;
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch() - hubOptions.Replay)
                         .count();
        c.send(php::Object{{"event", "hubReplay"}, {"data", php::Object{{"since", static_cast<std::int64_t>(since)}}}});
    }
}

void Client::authenticatedTCP(int port, const php::Object& data) {
    ui_.Info(text(data, "message"));
    ui_.Info("Local-Port:\t\t<options=bold>" + std::to_string(port) + "</>");
    ui_.Info("Shared-Port:\t\t<options=bold>" + text(data, "shared_port") + "</>");
    ui_.Info("Ravlin-URL:\t\t<options=bold>tcp://" + config_.Host() + ":" + text(data, "shared_port") + "</>");
    ui_.Line("");
    setClosingMessage(data.Get("closing_message"));
}

task<> Client::connect(Attempt attempt) {
    auto self = shared_from_this();
    auto url = controlURL(attempt.authToken);
    if (!url) {
        ui_.Error("Could not connect to the server.");
        ui_.Error(url.error());
        deliver(attempt.queue, std::nullopt);
        exit();
        co_return;
    }
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Ravlin-Control", "enabled"}};
    ws::DialOptions options;
    options.caFile = config_.caFile;
    std::string target = *url;
    auto conn = co_await ws::Dial(target, headers, options);
    if (!conn) {
        if (retries() <= 0) {
            ui_.Error("Could not connect to the server.");
            ui_.Error(conn.error().message);
            deliver(attempt.queue, std::nullopt);
            exit();
        } else {
            retryConnectionOrExit(attempt);
        }
        co_return;
    }
    connectionRetries_ = 0;
    timeConnected_ = 0;
    auto control = co_await newControlConnection(*conn);
    if (!control) {
        ui_.Error(control.error());
        deliver(attempt.queue, std::nullopt);
        exit();
        co_return;
    }
    auto c = *control;
    auto queue = attempt.queue;
    if (attempt.tcp) {
        c->send(authenticateTCPMessage(attempt.port));
        attachCommonListeners(*c, queue);
        int port = attempt.port;
        c->on("authenticated", [this, port](const php::Object& d) { authenticatedTCP(port, d); });
    } else {
        c->send(authenticateMessage(attempt.host, attempt.subdomain, attempt.serverHost));
        attachCommonListeners(*c, queue);
        c->on("subdomainTaken", [this, queue](const php::Object& d) {
            ui_.Error(text(d, "message"));
            deliver(queue, std::nullopt);
            exit();
        });
        std::string host = attempt.host, token = attempt.authToken;
        ControlConnection* raw = c.get();
        c->on("authenticated", [this, host, token, queue, raw](const php::Object& d) {
            php::Object result = authenticated(host, d);
            hubJoined(*raw, d);
            if (OnAuthenticated) OnAuthenticated(result.Value("site").asString(), token);
            deliver(queue, d);
        });
    }
    co_await c->run();
    // The caller of ConnectToServer keeps waiting on the retries until one of them answers.
    connectionClosed(attempt);
}

void Client::connectionClosed(Attempt retry) {
    if (exited_) return;
    if (closingMessage_ && !closingMessage_->empty() && *closingMessage_ != "0") ui_.RenderMessage(*closingMessage_);
    ui_.Error("Connection to server closed.");
    retryConnectionOrExit(std::move(retry));
}

void Client::retryConnectionOrExit(Attempt retry) {
    int n = ++connectionRetries_;
    if (n > 3) {
        deliver(retry.queue, std::nullopt);
        exitNow();
        return;
    }
    auto self = shared_from_this();
    auto delay = retryUnit * n;
    asio::co_spawn(
        ex_,
        [self, retry, delay]() -> task<> {
            asio::steady_timer timer(self->ex_, delay);
            error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (self->exited_) co_return;
            self->ui_.Info("Retrying connection (" + std::to_string(self->retries()) + "/3)");
            co_await self->connect(retry);
        },
        asio::detached);
}

}  // namespace ravlin::client
