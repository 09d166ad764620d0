#pragma once
// Sharing on the local network: the client itself listens on all interfaces. A site connection carries one
// request, read and rewritten here and then served like a tunnelled stream (authentication, rewriting and the
// request log apply); a port connection is piped to the local port.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/client/sharing/Proxy.h"

namespace ravlin::client {

inline constexpr std::size_t maxLANHead = 1048576;
inline constexpr int preferredLANPort = 8080;
inline constexpr std::string_view lanWarning =
    "Everyone on your local network can open this share. Use --basicAuth or --magic-auth to protect it.";

using LANListener = std::shared_ptr<dial::tcp::acceptor>;

// All interfaces, the given port; with 0, 8080 when free, else one the system chooses.
std::expected<LANListener, std::string> listenLAN(const dial::asio::any_io_executor& ex, int port);
// Accepts until the listener closes; each connection runs the handler in a task of its own.
void acceptLAN(LANListener listener, std::function<task<>(std::shared_ptr<dial::Conn>)> handler);
// The address other machines reach this one under: the route's source, or the first private IPv4 address of an
// interface that is up, or 127.0.0.1.
std::string lanIP();
// Address and port, an IPv6 address in square brackets.
std::string lanHostPort(const std::string& address, int port);
bool isPrivateIPv4(const dial::asio::ip::address& address);

// The request as it goes on: target in origin form, names in lower case, body de-chunked, forwarding headers set.
// Errors: "malformed request line", "stream header too large", "invalid content-length", or the reader's.
task<std::expected<std::string, std::string>> readLANRequest(dial::BufferedReader& reader, dial::Conn& conn,
                                                             const std::string& localHost, const std::string& lanHost,
                                                             const std::string& remote);
// The head with "Connection: close" in place of any Connection header; a 101 head unchanged.
std::string withConnectionClose(std::string_view head);
task<> forwardLANConnection(std::shared_ptr<dial::Conn> conn, int port);

// Where one LAN connection's response goes: the head is held until complete so that it leaves with
// "Connection: close".
class LANResponseWriter : public StreamOut {
public:
    explicit LANResponseWriter(std::shared_ptr<dial::Conn> conn) : conn_(std::move(conn)) {}
    task<bool> write(std::string_view bytes) override;
    void close() override;

private:
    std::shared_ptr<dial::Conn> conn_;
    std::string head_;
    bool headDone_ = false;
    bool failed_ = false;
};

}  // namespace ravlin::client
