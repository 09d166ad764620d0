#pragma once
// The proxy of a platform request, chosen from the environment as a PHP HTTP client on curl chooses it (the
// client's own HTTP_PROXY, HTTPS_PROXY and NO_PROXY, then curl's variables), the SOCKS4 and SOCKS4a connector, and
// the file functions that fail with PHP's file-function messages.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tunnel/commands/ProxyRules.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::commands {

std::string utilsGetenv(const std::string& name);
std::string resolveProxy(const psr7::URI& uri);

bool isSOCKS4(const std::optional<proxyURI>& proxy);
// The proxy the HTTP client itself drives: SOCKS4 proxies are reached by our connector instead.
std::optional<proxyURI> transferProxy(const std::optional<proxyURI>& proxy);

// A connected socket that closes itself.
class socketHandle {
public:
    socketHandle() = default;
    explicit socketHandle(int fd) : fd_(fd) {}
    socketHandle(socketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    socketHandle& operator=(socketHandle&& other) noexcept;
    ~socketHandle();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A TCP connection to host and port, made by the deadline (each address as dialAddress makes it); failures wrap a
// dialError for addr.
std::expected<socketHandle, transferFailure> dialTCP(const std::string& host, int port,
                                                     std::chrono::steady_clock::time_point deadline);
// A connection to one address, made by the deadline. One to a loopback address is refused (foreignListener), and
// closed before anything is sent, when another account's listener holds it.
std::expected<socketHandle, transferFailure> dialAddress(const sockaddr* address, socklen_t length, int type,
                                                         int protocol, std::chrono::steady_clock::time_point deadline);
// A connection through the SOCKS4 or SOCKS4a proxy to the target "host:port".
std::expected<socketHandle, transferFailure> dialSOCKS4(const proxyURI& proxy, const std::string& target,
                                                        std::chrono::steady_clock::time_point deadline);
std::optional<transferFailure> socks4Connect(int fd, const proxyURI& proxy, const std::string& target,
                                             std::chrono::steady_clock::time_point deadline);
// The reply text of a SOCKS4 code.
std::string socks4ReplyText(int code);

// PHP's file functions; failures are ErrorException with the caller's PHP file and line.
std::pair<int, std::string> strerror(int number);
Exception openFailure(const std::string& function, const std::string& path, int number, const std::string& file,
                      std::int64_t line);
std::expected<std::string, Exception> fileGetContents(const std::string& path, const std::string& file,
                                                      std::int64_t line);
// With createOnly the file must not exist yet, and a symbolic link in its place is not followed.
std::optional<Exception> filePutContents(const std::string& path, std::string_view bytes, const std::string& file,
                                         std::int64_t line, unsigned mode = 0666, bool createOnly = false);
std::optional<Exception> fopenForWriting(const std::string& path, const std::string& file, std::int64_t line,
                                         unsigned mode = 0666);

}  // namespace ravlin::commands
