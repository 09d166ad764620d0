#pragma once
// Which local user owns the other end of a loopback TCP connection, as the kernel knows it (NETLINK_SOCK_DIAG).
// A listener of ours asks it for every accepted connection; a client of ours asks it right after connecting, before
// it sends anything: the server end of its connection belongs to the user whose listener accepted it.
#include <sys/types.h>

#include <expected>
#include <system_error>

namespace platform::net {

// The uid that owns the socket at the other end of the connected TCP socket `fd`. Fails when the kernel does not
// know that socket (it is gone), or knows it only as a half-open or closed connection, whose owner it does not keep.
std::expected<uid_t, std::error_code> remoteSocketOwner(int fd);

// Whether the other end of `fd` belongs to this process's effective user. Waits briefly for a connection whose
// other end is still being set up.
bool remoteIsOwnUser(int fd);

}  // namespace platform::net
