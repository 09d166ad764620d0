#pragma once
// The web server's way to a local server the user named (a proxied host): nginx connects to a Unix socket of ours in
// a 0700 folder, and the relay forwards the bytes to the target, but only to a listener of this user. Another
// account can take a loopback port while the user's server is down; every connection to the target is checked
// (the kernel's owner of the socket that accepted it) before a byte of it is sent, and one that another account
// holds is closed unused, so that nginx sees no server there. Root's listener counts as the user's (root can act
// as any account anyway); one the kernel here does not know (in another network namespace) is sent nothing either,
// and the web server gets a page that says so, with a "[proxy]" line on standard output.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform::net {

struct RelayTarget {
    std::string host;  // an address ("127.0.0.1", "::1") or a name ("localhost")
    std::string port;

    friend bool operator==(const RelayTarget&, const RelayTarget&) = default;
};

// "<base>/proxy-relays": the folder of the relays' sockets, made 0700 by whoever makes it.
std::string proxyRelayFolder(const std::string& baseDir);
// The first line of a proxy host's web-server file: "# PROXY_TARGET=" and the target address.
inline constexpr std::string_view proxyTargetMarker = "# PROXY_TARGET=";
// The host and port of "http(s)://host[:port][/path]" (the port of the scheme when none is written); none for any
// other text.
std::optional<RelayTarget> relayTargetOf(std::string_view url);

// "<folder>/<16 hex digits>.sock", the digits a fixed hash of the host: short enough for a socket address whatever
// the host's length, the same in every program that asks.
std::string proxyRelaySocketPath(const std::string& folder, const std::string& host);

class ProxyRelay {
public:
    // Listens on the socket path (a stale socket there is replaced; the socket is the user's only) and forwards.
    static std::expected<std::unique_ptr<ProxyRelay>, std::error_code> listen(const std::string& path,
                                                                              RelayTarget target);
    // The same for a target that moves (an app started again on another port): asked for every connection; none
    // closes the connection unused.
    using CurrentTarget = std::function<std::optional<RelayTarget>()>;
    static std::expected<std::unique_ptr<ProxyRelay>, std::error_code> listen(const std::string& path,
                                                                              CurrentTarget currentTarget);
    // Stops listening, ends the connections under way and removes the socket.
    ~ProxyRelay();
    ProxyRelay(const ProxyRelay&) = delete;
    ProxyRelay& operator=(const ProxyRelay&) = delete;

    const std::string path;
    const RelayTarget target;  // empty for a moving target
    // The CPU time the relay's thread has used: what a request through it costs, apart from its process.
    std::chrono::nanoseconds cpuTime();

private:
    ProxyRelay(std::string path, RelayTarget target, CurrentTarget currentTarget, int listener, int wake[2]);
    static std::expected<std::unique_ptr<ProxyRelay>, std::error_code> listenOn(const std::string& path,
                                                                                RelayTarget target,
                                                                                CurrentTarget currentTarget);
    struct Link;
    class Loop;
    // One thread for every connection of the relay: a thread made per connection costs more than the request
    // (milliseconds on a busy machine).
    void run();

    const CurrentTarget currentTarget_;
    int listener_;
    ino_t socketInode_ = 0;
    int wake_[2];
    std::thread loop_;
    std::atomic<bool> stopping_{false};
};

}  // namespace platform::net
