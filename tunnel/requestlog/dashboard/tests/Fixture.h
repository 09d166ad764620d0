#pragma once
// A dashboard on a loopback port over a request log in a private folder, and a raw HTTP client for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/requestlog/dashboard/Server.h"

namespace ravlin::dashboard::testing {

// Waits up to 20 s for a condition that another thread makes true.
template <typename F>
bool eventually(F condition) {
    // A steady clock keeps the limit right even if the wall clock is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // The deadline is looked at only after a failed check, so the condition is evaluated at
        // least once and an already true one returns without sleeping.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct FakeState : State {
    std::string LocalURL() const override { return "http://shop.test"; }
    std::vector<std::string> Subdomains() const override {
        return {"https://demo.share.test", "https://two.share.test"};
    }
    php::Value User() const override { return php::Object{{"name", "Ann"}}; }
};

// Connects a socket made beforehand to the loopback port; false on failure (the socket stays the caller's).
inline bool connectSocket(int fd, int port, int family = AF_INET) {
    // Large enough for either family and zeroed; the length passed to connect must be that of the
    // address type filled in.
    sockaddr_storage a{};
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&a);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        six->sin6_addr = in6addr_loopback;
        size = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&a);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) return false;
    // Each later recv gives up after 30 seconds, so a server that stays silent fails a test
    // instead of hanging it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return true;
}

// Connects to the loopback port; -1 on failure.
inline int connectTo(int port, int family = AF_INET) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket() skips this block and its own -1 is returned below, so callers have one
    // failure value to check.
    if (fd >= 0 && !connectSocket(fd, port, family)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL makes a
        // closed peer an error return instead of a SIGPIPE that would kill the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything the server sends until it closes.
inline std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A close, an error and the receive timeout all end the loop, and what came before is
        // kept. An empty result therefore means that no byte was received.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Sends the bytes (in pieces with a pause between them when given several) and gives the whole answer.
inline std::string exchange(int port, const std::vector<std::string>& pieces, int family = AF_INET) {
    int fd = connectTo(port, family);
    if (fd < 0) return "<no connection>";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // After a failed send the answer is still read, since a server may reply and close before
        // it has taken the whole request.
        if (!sendAll(fd, pieces[i])) break;
        // Pauses only between pieces, so three pieces sleep twice; the gap gives the server a
        // chance to see them as separate reads.
        if (i + 1 < pieces.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}
inline std::string exchange(int port, const std::string& bytes, int family = AF_INET) {
    return testing::exchange(port, std::vector<std::string>{bytes}, family);
}

class DashboardFixture {
public:
    // The system chooses the port unless `firstPort` is given.
    explicit DashboardFixture(Limits limits = {}, int firstPort = 0) : logger_(loggerOptions()) {
        // Overwrites whatever port the caller's limits held; the constructor argument decides.
        limits.firstPort = firstPort;
        Options o;
        o.Logger = &logger_;
        o.State = &state_;
        o.Config = [] { return PageConfig{3, "http://127.0.0.1:1"}; };
        // A test sets replayError to have the next replay refused; while it is empty, every replay
        // succeeds.
        o.Replay = [this](const std::string& raw) -> std::optional<std::string> {
            replayed.push_back(raw);
            return replayError;
        };
        o.CreateTunnel = [this](const std::string& url, const std::string& sub) -> std::optional<php::Object> {
            created.emplace_back(url, sub);
            // This one URL stands for a refused tunnel; the attempt is still recorded in
            // `created`.
            if (url == "http://fail.test") return std::nullopt;
            return php::Object{{"url", url}, {"subdomain", sub}};
        };
        auto s = Server::Listen(std::move(o), limits);
        // When listening fails, `server` stays null, and port(), host(), get() and post() all need
        // it to be set.
        if (s) server = std::move(*s);
    }
    // Members are destroyed in reverse order, which would take logger_ and state_ away before the
    // server that points to them, so the server is ended here first.
    ~DashboardFixture() { server.reset(); }
    int port() const { return server->Port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    // A request head with the dashboard's Host and secret.
    std::string get(const std::string& method, const std::string& target, const std::string& extra = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(secretHeader) + ": " +
               server->Secret() + "\r\n" + extra + "\r\n";
    }
    std::string post(const std::string& target, const std::string& body,
                     const std::string& type = "application/json") const {
        return get("POST", target,
                   "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body;
    }
    requestlog::Logger& logger() { return logger_; }

    std::unique_ptr<Server> server;
    std::vector<std::string> replayed;
    std::optional<std::string> replayError;
    std::vector<std::pair<std::string, std::string>> created;

private:
    // Static because it runs in the constructor's initialiser list, before logger_ exists.
    static requestlog::Options loggerOptions() {
        requestlog::Options o;
        o.Dir = plix::testing::makeTempDir("log");
        o.Token = "token";
        return o;
    }
    FakeState state_;
    requestlog::Logger logger_;
};

}  // namespace ravlin::dashboard::testing
