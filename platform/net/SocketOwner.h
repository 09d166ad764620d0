#pragma once
// Which local user owns the other end of a loopback TCP connection, as the kernel knows it (NETLINK_SOCK_DIAG).
// A listener of ours asks it for every accepted connection; a client of ours asks it right after connecting, before
// it sends anything: the server end of its connection belongs to the user whose listener accepted it.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>
#include <vector>

namespace platform::net {

// The uid that owns the socket at the other end of the connected TCP socket `fd`. Fails when the kernel does not
// know that socket (it is gone), or keeps it only as a half-open or closing connection without its owner.
std::expected<uid_t, std::error_code> remoteSocketOwner(int fd);
// The same for a connection known by its two ends (ours, then the other), for sockets whose descriptor a library
// keeps to itself.
std::expected<uid_t, std::error_code> remoteSocketOwner(const sockaddr_storage& local, const sockaddr_storage& remote);

// remoteSocketOwner(local, remote) on a netlink socket kept for the asker's life, for one that asks for every
// connection it opens (a relay): no socket made and closed for each. One thread's at a time.
class OwnerLookup {
public:
    OwnerLookup();
    ~OwnerLookup();
    OwnerLookup(const OwnerLookup&) = delete;
    OwnerLookup& operator=(const OwnerLookup&) = delete;
    // Fails with resource_unavailable_try_again for a server end the kernel is still setting up (or closing), as
    // remoteSocketOwner does.
    std::expected<uid_t, std::error_code> remoteOwner(const sockaddr_storage& local, const sockaddr_storage& remote);

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

// Whether a listener of this uid counts as the user's own for a client: the user's, or root's (root can act as any
// account anyway: a container runtime's port proxy is root's).
bool isOwnOrRoot(uid_t owner);

// For a listener: whether the client end of the accepted connection `fd` belongs to this process's effective user.
// Answers at once.
bool remoteIsOwnUser(int fd);

// For a listener on a Unix socket: whether the process that connected (SO_PEERCRED) runs as this process's
// effective user.
bool unixPeerIsOwnUser(int fd);

// For a client: whether the server end of its fresh connection `fd` belongs to this process's effective user, or
// to root.
// Waits a few milliseconds at most for a server end that the kernel is still setting up.
bool connectedServerIsOwnUser(int fd);
bool connectedServerIsOwnUser(const sockaddr_storage& local, const sockaddr_storage& remote);
// The uid owning the server end of the fresh connection `fd`, after the same wait; none when the kernel cannot
// tell (the server end is gone).
std::optional<uid_t> connectedServerOwner(int fd);

// Whether this machine has an IPv6 loopback address to bind. What listens asks LoopbackListen (LoopbackListen.h),
// which chooses its addresses from this.
bool hasIPv6Loopback();

// The uid of a TCP listener that keeps a loopback bind of the port from succeeding: one on 127.0.0.1, ::1 or a
// wildcard address of either family. None when nothing listens there (or the kernel cannot be asked). Whether such
// a listener is another account's is LoopbackListen::heldByAnotherAccount's to say.
std::optional<uid_t> loopbackListenerOwner(std::uint16_t port);
// The owners of every such listener of the family (AF_INET, AF_INET6) in the kernel's order; of the IPv6 ones,
// those on [::1] itself only withIPv6Loopback (a wildcard or a mapped 127.0.0.1 always).
std::vector<uid_t> loopbackListenerOwners(int family, std::uint16_t port, bool withIPv6Loopback = true);
// The first of the `count` ports after `port` that no listener holds on either loopback address and that this
// process can bind on 127.0.0.1 now; none when every one is taken.
std::optional<std::uint16_t> unheldLoopbackPortAfter(std::uint16_t port, int count = 100);

}  // namespace platform::net
