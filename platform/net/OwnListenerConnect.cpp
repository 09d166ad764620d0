/*
 * Resolves a host, connects to its addresses in turn and returns the first socket whose listener
 * passes the ownership check. The check comes after the connect, since it asks about the very
 * connection that was made, and before the caller gets the socket, so nothing is written to a
 * listener that is turned down. Sockets not chosen are closed here.
 */
#include "platform/net/OwnListenerConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"

namespace platform::net {
namespace {

std::error_code systemError(int error) { return {error, std::system_category()}; }

// A connect within the time-out; the socket is left blocking again once it holds a connection. 0 or the error.
int connectWithin(int fd, const addrinfo& address, const std::optional<std::chrono::milliseconds>& timeout) {
    // The old flags are kept so that the end can put them back as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int error = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd done{fd, POLLOUT, 0};
        // Without a time-out, poll waits until the kernel itself gives up on the connect.
        const int limit = timeout ? int(timeout->count()) : -1;
        int ready;
        do ready = ::poll(&done, 1, limit);
        while (ready < 0 && errno == EINTR);
        // A socket also turns writable when its connect failed: SO_ERROR replaces EINPROGRESS with
        // the outcome, 0 for success.
        socklen_t length = sizeof error;
        if (ready != 1)
            error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    if (error == 0 && ::fcntl(fd, F_SETFL, flags) != 0) error = errno;
    return error;
}

}  // namespace

std::expected<int, ConnectRefusal> connectToOwnListener(const std::string& host, const std::string& port,
                                                        const OwnListenerOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // AI_NUMERICSERV takes the port as digits only, so a service name such as "http" ends here
    // too.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return std::unexpected(ConnectRefusal{ConnectRefusal::Reason::hostNotFound, {}, {}});
    // Kept apart from failure, so that an error on a later address cannot overwrite it; a later
    // listener turned down does.
    std::optional<ConnectRefusal> passedOver;
    ConnectRefusal failure;
    int chosen = -1;
    for (const addrinfo* at = found; at && chosen < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure.error = systemError(errno);
            continue;
        }
        if (const int error = connectWithin(fd, *at, options.timeout); error != 0) {
            failure.error = systemError(error);
            ::close(fd);
            continue;
        }
        const sockaddr_storage dialled = addressStorage(at->ai_addr, at->ai_addrlen);
        // In this mode a connection that left the machine skips the owner question; one that
        // stayed goes on to it.
        if (options.check == ListenerCheck::offMachineUnchecked && !reachedThisMachine(fd, dialled)) {
            chosen = fd;
            break;
        }
        const std::optional<uid_t> owner = connectedServerOwner(fd);
        if (owner && isOwnOrRoot(*owner)) {
            chosen = fd;
            break;
        }
        passedOver =
            ConnectRefusal{owner ? ConnectRefusal::Reason::anotherAccount : ConnectRefusal::Reason::unknownOwner,
                           {},
                           addressText(reachedAddress(fd, dialled))};
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (chosen >= 0) return chosen;
    return std::unexpected(passedOver ? std::move(*passedOver) : std::move(failure));
}

}  // namespace platform::net
