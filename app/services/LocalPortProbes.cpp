/*
 * Answers whether something accepts a connection at a local TCP port or Unix socket by attempting
 * a real connection and dropping it at once. The probes make a non-blocking socket and hand it to
 * connectsWithinLimit, which decides the answer and closes the descriptor. The two port searches
 * share scan, which walks the candidates, while the caller's lambda judges each one. An answer
 * holds only for the moment of the probe, because nothing is reserved.
 */
#include "app/services/LocalPortProbes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

namespace plix {

namespace {

// Connects without blocking and waits for the outcome at most the time limit. The socket is closed here.
bool connectsWithinLimit(int fd, const sockaddr* address, socklen_t length) {
    bool connected = false;
    if (::connect(fd, address, length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        // The handshake is under way, and the socket becomes writable when it ends, whether it
        // succeeded or failed.
        pollfd ready{fd, POLLOUT, 0};
        int polled;
        // A signal that interrupts poll says nothing about the connection, so the wait is
        // repeated.
        do {
            polled = ::poll(&ready, 1, int(probeTimeLimit.count()));
        } while (polled < 0 && errno == EINTR);
        // A refused connection also makes the socket ready, so SO_ERROR has to tell it from an
        // accepted one. On a timeout polled is 0 and the answer is false.
        int error = 0;
        socklen_t size = sizeof error;
        connected = polled == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // Unix sockets answer EAGAIN at once when the listener's backlog is full: not accepting.
    ::close(fd);
    return connected;
}

// Probes one port; none when no socket could be made.
std::optional<bool> acceptsOnLoopback(std::uint16_t port) {
    // SOCK_NONBLOCK is what lets connectsWithinLimit apply its limit, since a blocking connect
    // would wait inside the call.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connectsWithinLimit(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The candidates start, start + 1, ... : at most count of them, none past 65535.
template <typename Visit>
std::optional<std::uint16_t> scan(std::uint16_t start, std::int64_t count, Visit visit) {
    if (count < 1) return std::nullopt;
    // From 65530 with a count of 10 the sum is 65539, so the scan stops at 65535 after six
    // candidates.
    const std::int64_t last = std::min<std::int64_t>(65535, std::int64_t(start) + count - 1);
    // The counter is wider than a port, because a 16-bit one would wrap from 65535 to 0 and never
    // pass last.
    for (std::int64_t port = start; port <= last; ++port) {
        if (visit(std::uint16_t(port))) return std::uint16_t(port);
    }
    return std::nullopt;
}

}  // namespace

bool isLocalPortFree(std::uint16_t port) {
    const std::optional<bool> accepts = acceptsOnLoopback(port);
    // With no socket nothing was learned, so the port is not reported free.
    return accepts && !*accepts;
}

std::optional<std::uint16_t> firstFreeLocalPort(std::uint16_t start, std::int64_t count,
                                                const QSet<std::uint16_t>& leftOut) {
    return scan(start, count, [&](std::uint16_t port) {
        // Checked before probing, so a left-out port costs no connection attempt.
        if (leftOut.contains(port)) return false;
        const std::optional<bool> accepts = acceptsOnLoopback(port);
        return accepts && !*accepts;
    });
}

std::optional<std::uint16_t> firstUnusedPort(std::uint16_t start, const QSet<std::uint16_t>& leftOut,
                                             std::int64_t count) {
    return scan(start, count, [&](std::uint16_t port) { return !leftOut.contains(port); });
}

std::expected<bool, UnixSocketProbeError> probeUnixSocket(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The path and its terminating NUL must fit.
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path)
        return std::unexpected(UnixSocketProbeError::pathTooLong);
    // Copies the path without its NUL. The zeroed address supplies it, as the length check leaves
    // at least one byte over.
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(UnixSocketProbeError::noSocket);
    return connectsWithinLimit(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool isUnixSocketAccepting(const QString& path) { return probeUnixSocket(path).value_or(false); }

}  // namespace plix
