#include "tunnel/commands/Proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"
#include "tunnel/client/dial/ForeignListener.h"
#include "tunnel/commands/Entry.h"

namespace ravlin::commands {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<std::string> processEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::pair<std::string, std::string> splitTarget(const std::string& target, bool& ok) {
    ok = true;
    if (!target.empty() && target[0] == '[') {
        auto close = target.find(']');
        if (close != std::string::npos && close + 1 < target.size() && target[close + 1] == ':')
            return {target.substr(1, close - 1), target.substr(close + 2)};
        ok = false;
        return {};
    }
    auto colon = target.rfind(':');
    if (colon == std::string::npos || target.find(':') != colon) {
        ok = false;
        return {};
    }
    return {target.substr(0, colon), target.substr(colon + 1)};
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until fd is ready for the events; false when the deadline came first.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        int ms = remainingMs(deadline);
        if (ms == 0) return false;
        int n = ::poll(&p, 1, ms);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next call reports the error
    }
}

transferFailure systemFailure(int number, const std::string& dialled = "") {
    transferFailure failure{std::strerror(number), {}};
    failure.chain.reserve(2);
    if (!dialled.empty()) failure.chain.emplace_back(dialError{dialled});
    failure.chain.emplace_back(systemError{number});
    return failure;
}

const std::map<int, std::string>& socks4Replies() {
    static const std::map<int, std::string> table = {
        {91, "request rejected or failed."},
        {92, "request rejected because SOCKS server cannot connect to identd on the client."},
        {93, "request rejected because the client program and identd report different user-ids."},
    };
    return table;
}

std::string firstUpper(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

Exception fileError(std::string message, const std::string& file, std::int64_t line) {
    return Exception{"ErrorException", std::move(message), file, line};
}

}  // namespace

std::string utilsGetenv(const std::string& name) {
    if (auto value = serverLookup(name)) return *value;
    return processEnv(name).value_or("");
}

std::string resolveProxy(const psr7::URI& uri) {
    std::map<std::string, std::string> table;
    for (auto [scheme, variable] : {std::pair{"http", "HTTP_PROXY"}, std::pair{"https", "HTTPS_PROXY"}}) {
        std::string value = utilsGetenv(variable);
        if (!value.empty() && value != "0") table[scheme] = value;
    }
    const std::string& scheme = uri.Scheme();
    if (auto it = table.find(scheme); it != table.end()) {
        std::string noProxy = utilsGetenv("NO_PROXY");
        if (noProxy.empty() || noProxy == "0") return it->second;
        std::string compact;
        for (char c : noProxy)
            if (c != ' ') compact += c;
        std::vector<std::string> rules;
        std::size_t from = 0;
        while (true) {
            std::size_t comma = compact.find(',', from);
            rules.push_back(compact.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        return uriInNoProxy(uri, rules) ? "" : it->second;
    }
    std::vector<std::string> candidates = {scheme + "_proxy"};
    if (scheme != "http") candidates.push_back(upper(scheme) + "_PROXY");
    candidates.push_back("all_proxy");
    candidates.push_back("ALL_PROXY");
    for (const auto& name : candidates) {
        auto value = processEnv(name);
        if (!value || value->empty()) continue;
        for (const char* list : {"no_proxy", "NO_PROXY"}) {
            auto noProxy = processEnv(list);
            if (!noProxy || noProxy->empty()) continue;
            if (uriInNoProxy(uri, splitNoProxy(*noProxy))) return "";
            break;
        }
        return *value;
    }
    return "";
}

bool isSOCKS4(const std::optional<proxyURI>& proxy) {
    return proxy && (proxy->scheme == "socks4" || proxy->scheme == "socks4a");
}

std::optional<proxyURI> transferProxy(const std::optional<proxyURI>& proxy) {
    return isSOCKS4(proxy) ? std::nullopt : proxy;
}

socketHandle& socketHandle::operator=(socketHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

socketHandle::~socketHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<socketHandle, transferFailure> dialTCP(const std::string& host, int port,
                                                     std::chrono::steady_clock::time_point deadline) {
    std::string addr =
        host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        if (remainingMs(deadline) == 0)
            return std::unexpected(transferFailure{"i/o timeout", {dialError{addr}, lookupError{host, true}}});
        return std::unexpected(transferFailure{fmt::format("lookup {}: {}", host, gai_strerror(rc)),
                                               {dialError{addr}, lookupError{host}}});
    }
    int lastError = ECONNREFUSED;
    bool timedOut = false;
    std::optional<transferFailure> foreign;
    for (addrinfo* a = found; a; a = a->ai_next) {
        auto connection = dialAddress(a->ai_addr, a->ai_addrlen, a->ai_socktype, a->ai_protocol, deadline);
        if (connection) {
            ::freeaddrinfo(found);
            return connection;
        }
        if (connection.error().find<foreignListener>()) {
            foreign = std::move(connection.error());
            continue;
        }
        if (connection.error().find<timeoutError>()) {
            timedOut = true;
            break;
        }
        if (const systemError* system = connection.error().find<systemError>()) lastError = system->number;
    }
    ::freeaddrinfo(found);
    if (timedOut) return std::unexpected(transferFailure{"i/o timeout", {dialError{addr}, timeoutError{}}});
    // Another account's listener on one of the addresses says more than the others' errors.
    if (foreign) return std::unexpected(std::move(*foreign));
    return std::unexpected(systemFailure(lastError, addr));
}

std::expected<socketHandle, transferFailure> dialAddress(const sockaddr* address, socklen_t length, int type,
                                                         int protocol, std::chrono::steady_clock::time_point deadline) {
    socketHandle fd(::socket(address->sa_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (fd.get() < 0) return std::unexpected(systemFailure(errno));
    if (::connect(fd.get(), address, length) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(systemFailure(errno));
        if (!waitFor(fd.get(), POLLOUT, deadline))
            return std::unexpected(transferFailure{"i/o timeout", {timeoutError{}}});
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return std::unexpected(systemFailure(error));
    }
    // Any account can listen first on a free loopback port (or on 0.0.0.0, for the machine's own addresses): the
    // user's requests (and token) go only to the user's own listener there (or root's), as every dial of the
    // tunnel's connector does.
    const sockaddr_storage dialled = platform::net::addressStorage(address, length);
    if (platform::net::reachedThisMachine(fd.get(), dialled) && !platform::net::connectedServerIsOwnUser(fd.get())) {
        const std::string uri = "tcp://" + platform::net::addressText(platform::net::reachedAddress(fd.get(), dialled));
        return std::unexpected(transferFailure{ravlin::dial::foreignListenerRefusal(uri), {foreignListener{uri}}});
    }
    return fd;
}

std::string socks4ReplyText(int code) {
    auto it = socks4Replies().find(code);
    return it == socks4Replies().end() ? "Unknown." : it->second;
}

std::optional<transferFailure> socks4Connect(int fd, const proxyURI& proxy, const std::string& target,
                                             std::chrono::steady_clock::time_point deadline) {
    bool ok = false;
    auto [host, portText] = splitTarget(target, ok);
    if (!ok) return transferFailure{"address " + target + ": missing port in address", {}};
    int port = 0;
    if (auto value = boundedUnsignedInteger(portText, 65535)) port = static_cast<int>(*value);
    bool socks4a = proxy.scheme == "socks4a";

    std::string request = {4, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    if (socks4a) {
        request += std::string("\0\0\0\1", 4);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0 || !found) {
            if (found) ::freeaddrinfo(found);
            if (remainingMs(deadline) == 0) return transferFailure{"i/o timeout", {lookupError{host, true}}};
            std::string text = "Could not resolve proxy: " + proxy.host;
            return transferFailure{text, {socksError{text}}};
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        request.append(reinterpret_cast<const char*>(&address->sin_addr.s_addr), 4);
        ::freeaddrinfo(found);
    }
    request += proxy.user();
    request += '\0';
    if (socks4a) {
        request += host;
        request += '\0';
    }

    std::size_t written = 0;
    while (written < request.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return transferFailure{"i/o timeout", {timeoutError{}}};
        ssize_t n = ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return systemFailure(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    unsigned char reply[8];
    std::size_t got = 0;
    while (got < sizeof reply) {
        if (!waitFor(fd, POLLIN, deadline)) return transferFailure{"i/o timeout", {timeoutError{}}};
        ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n == 0) {
            std::string text = "Failed to receive SOCKS response, proxy closed connection";
            return transferFailure{text, {socksError{text}}};
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return systemFailure(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    if (reply[0] != 0) {
        std::string text = "SOCKS4 reply has wrong version, version should be 0.";
        return transferFailure{text, {socksError{text}}};
    }
    if (reply[1] == 90) return std::nullopt;
    std::string text =
        fmt::format("[SOCKS] cannot complete SOCKS4 connection to {}.{}.{}.{}:{}. ({}), {}", reply[4], reply[5],
                    reply[6], reply[7], reply[2] << 8 | reply[3], reply[1], socks4ReplyText(reply[1]));
    return transferFailure{text, {socksError{text}}};
}

std::expected<socketHandle, transferFailure> dialSOCKS4(const proxyURI& proxy, const std::string& target,
                                                        std::chrono::steady_clock::time_point deadline) {
    auto connection = dialTCP(proxy.host, proxy.port, deadline);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto failure = socks4Connect(connection->get(), proxy, target, deadline)) return std::unexpected(*failure);
    return std::move(*connection);
}

std::pair<int, std::string> strerror(int number) { return {number, firstUpper(std::strerror(number))}; }

Exception openFailure(const std::string& function, const std::string& path, int number, const std::string& file,
                      std::int64_t line) {
    std::string reason = number == ENOTDIR ? "No such file or directory" : strerror(number).second;
    return fileError(function + "(" + path + "): Failed to open stream: " + reason, file, line);
}

std::expected<std::string, Exception> fileGetContents(const std::string& path, const std::string& file,
                                                      std::int64_t line) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(openFailure("file_get_contents", path, errno, file, line));
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        int number = errno;
        ::close(fd);
        struct stat st {};
        long long count = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? st.st_size + 8192 : 8192;
        auto [code, text] = strerror(number);
        return std::unexpected(
            fileError(fmt::format("file_get_contents(): Read of {} bytes failed with errno={} {}", count, code, text),
                      file, line));
    }
    ::close(fd);
    return bytes;
}

std::optional<Exception> filePutContents(const std::string& path, std::string_view bytes, const std::string& file,
                                         std::int64_t line, unsigned mode, bool createOnly) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (createOnly ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return openFailure("file_put_contents", path, errno, file, line);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto [code, text] = strerror(errno);
            ::close(fd);
            return fileError(
                fmt::format("file_put_contents(): Write of {} bytes failed with errno={} {}", bytes.size(), code, text),
                file, line);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<Exception> fopenForWriting(const std::string& path, const std::string& file, std::int64_t line,
                                         unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return openFailure("fopen", path, errno, file, line);
    if (::close(fd) != 0) return fileError(strerror(errno).second, file, line);
    return std::nullopt;
}

}  // namespace ravlin::commands
