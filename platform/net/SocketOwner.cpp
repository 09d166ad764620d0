#include "platform/net/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace platform::net {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The port and address of one end, in the byte order the kernel's lookup takes.
bool fill(const sockaddr_storage& address, __be16* port, __be32 words[4]) {
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        *port = v4->sin_port;
        std::memcpy(&words[0], &v4->sin_addr, sizeof v4->sin_addr);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        *port = v6->sin6_port;
        std::memcpy(words, &v6->sin6_addr, sizeof v6->sin6_addr);
        return true;
    }
    return false;
}

struct Lookup {
    uid_t uid = 0;
    int state = 0;
    unsigned inode = 0;
};

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// A request about TCP sockets of the family in the given states.
DiagRequest diagRequest(int family, std::uint16_t flags, std::uint32_t states) {
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = flags;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    return message;
}

// The descriptor the kernel's answer is read from, or -1 (errno set).
int askKernel(const DiagRequest& message) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The request about the socket at the other end of the connection between the two ends (ours, then the other).
std::expected<DiagRequest, std::error_code> exactRequest(const sockaddr_storage& local,
                                                         const sockaddr_storage& remote) {
    if (local.ss_family != remote.ss_family)
        return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    DiagRequest message = diagRequest(local.ss_family, NLM_F_REQUEST, ~0u);
    // The socket asked about is the remote one: its own end is our peer, its peer is our end.
    if (!fill(remote, &message.request.id.idiag_sport, message.request.id.idiag_src) ||
        !fill(local, &message.request.id.idiag_dport, message.request.id.idiag_dst))
        return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

// The kernel's answer to the request of that sequence number on the netlink socket; answers to earlier ones are
// passed over.
std::expected<Lookup, std::error_code> readAnswer(int fd, std::uint32_t sequence) {
    for (;;) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t size;
        do size = ::recv(fd, reply, sizeof reply, 0);
        while (size < 0 && errno == EINTR);
        if (size < 0) return std::unexpected(lastError());
        bool answered = false;
        for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, static_cast<unsigned>(size));
             header = NLMSG_NEXT(header, size)) {
            if (header->nlmsg_seq != sequence) continue;
            answered = true;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return std::unexpected(std::error_code(error->error ? -error->error : ENOENT, std::system_category()));
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            return Lookup{found->idiag_uid, found->idiag_state, found->idiag_inode};
        }
        if (answered) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

std::expected<Lookup, std::error_code> lookUp(const sockaddr_storage& local, const sockaddr_storage& remote) {
    const auto message = exactRequest(local, remote);
    if (!message) return std::unexpected(message.error());
    Descriptor diag{askKernel(*message)};
    if (diag.fd < 0) return std::unexpected(lastError());
    return readAnswer(diag.fd, 0);
}

std::expected<Lookup, std::error_code> lookUp(int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return std::unexpected(lastError());
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) return std::unexpected(lastError());
    return lookUp(local, remote);
}

std::expected<uid_t, std::error_code> ownerOf(const std::expected<Lookup, std::error_code>& found) {
    if (!found) return std::unexpected(found.error());
    // A connection still in its handshake, and one its owner closed, are kept without their socket: the kernel
    // reports uid 0 and no inode for them, in the states SYN_RECV, TIME_WAIT and (closed first) FIN_WAIT2. That is
    // no owner. A server end not yet accepted has no inode either, but is ESTABLISHED and its listener's.
    const bool ownerless = found->state == TCP_SYN_RECV || found->state == TCP_TIME_WAIT ||
                           (found->state == TCP_FIN_WAIT2 && found->uid == 0 && found->inode == 0);
    if (ownerless) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return found->uid;
}

template <typename Ask>
std::optional<uid_t> serverOwner(const Ask& ask) {
    // The server's end of a fresh loopback connection is complete almost always by the time connect() returns;
    // otherwise the listener's queue completes it within microseconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto owner = ask();
        if (owner) return *owner;
        if (owner.error() != std::errc::resource_unavailable_try_again) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

template <typename Ask>
bool serverIsOwnUser(const Ask& ask) {
    const auto owner = serverOwner(ask);
    return owner && isOwnOrRoot(*owner);
}

// Whether a listener bound to this address takes the loopback port from us; [::1] itself only when asked.
bool coversLoopback(const inet_diag_msg& found, bool withIPv6Loopback) {
    const __be32* words = found.id.idiag_src;
    if (found.idiag_family == AF_INET) return words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY);
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool loopback = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == htonl(1);
    const bool mappedLoopback =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
    return any || mappedLoopback || (withIPv6Loopback && loopback);
}

// The owners of the listeners of the family that take the loopback port from us, in the kernel's order.
std::vector<uid_t> listenerOwners(std::uint8_t family, std::uint16_t port, bool withIPv6Loopback = true) {
    std::vector<uid_t> owners;
    Descriptor diag{askKernel(diagRequest(family, NLM_F_REQUEST | NLM_F_DUMP, 1u << TCP_LISTEN))};
    if (diag.fd < 0) return owners;
    // The dump comes in as many datagrams as it takes, up to the one that says it is done.
    for (;;) {
        alignas(nlmsghdr) char reply[16384];
        ssize_t size;
        do size = ::recv(diag.fd, reply, sizeof reply, 0);
        while (size < 0 && errno == EINTR);
        if (size <= 0) return owners;
        for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, static_cast<unsigned>(size));
             header = NLMSG_NEXT(header, size)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return owners;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(found->id.idiag_sport) == port && coversLoopback(*found, withIPv6Loopback))
                owners.push_back(found->idiag_uid);
        }
    }
}

}  // namespace

bool hasIPv6Loopback() {
    const Descriptor probe{::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (probe.fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return ::bind(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<uid_t> loopbackListenerOwner(std::uint16_t port) {
    for (const std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
        if (const auto owners = listenerOwners(family, port); !owners.empty()) return owners.front();
    }
    return std::nullopt;
}

std::vector<uid_t> loopbackListenerOwners(int family, std::uint16_t port, bool withIPv6Loopback) {
    if (family != AF_INET && family != AF_INET6) return {};
    return listenerOwners(std::uint8_t(family), port, withIPv6Loopback);
}

std::optional<std::uint16_t> unheldLoopbackPortAfter(std::uint16_t port, int count) {
    for (int candidate = int(port) + 1; candidate <= std::min(int(port) + count, 65535); ++candidate) {
        if (loopbackListenerOwner(std::uint16_t(candidate))) continue;
        const Descriptor probe{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (probe.fd < 0) return std::nullopt;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(candidate));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return std::uint16_t(candidate);
    }
    return std::nullopt;
}

std::expected<uid_t, std::error_code> remoteSocketOwner(int fd) { return ownerOf(lookUp(fd)); }

std::expected<uid_t, std::error_code> remoteSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote) {
    return ownerOf(lookUp(local, remote));
}

bool isOwnOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool remoteIsOwnUser(int fd) {
    auto owner = remoteSocketOwner(fd);
    return owner && *owner == ::geteuid();
}

bool unixPeerIsOwnUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

bool connectedServerIsOwnUser(int fd) {
    return serverIsOwnUser([fd] { return remoteSocketOwner(fd); });
}

bool connectedServerIsOwnUser(const sockaddr_storage& local, const sockaddr_storage& remote) {
    return serverIsOwnUser([&] { return remoteSocketOwner(local, remote); });
}

std::optional<uid_t> connectedServerOwner(int fd) {
    return serverOwner([fd] { return remoteSocketOwner(fd); });
}

OwnerLookup::OwnerLookup() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    // The kernel answers an exact request before sendto returns; the limit only keeps a lost answer from holding
    // the caller.
    const timeval limit{0, 200000};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

OwnerLookup::~OwnerLookup() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<uid_t, std::error_code> OwnerLookup::remoteOwner(const sockaddr_storage& local,
                                                               const sockaddr_storage& remote) {
    if (fd_ < 0) return remoteSocketOwner(local, remote);
    auto message = exactRequest(local, remote);
    if (!message) return std::unexpected(message.error());
    message->header.nlmsg_seq = ++sequence_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &*message, sizeof *message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::unexpected(lastError());
    return ownerOf(readAnswer(fd_, sequence_));
}

}  // namespace platform::net
