#pragma once
// Whether an address, or what a connection reached, is this machine's: its loopback, or one of its own addresses,
// where any account can listen first (0.0.0.0 and [::] take them all), so that a client of ours asks whose listener
// it reached before it sends a byte.
#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace platform::net {

// Whether the address is one of this machine's loopback addresses: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool isLoopback(const sockaddr_storage& address);

// Whether a connection dialled to the address ends at a loopback listener: a loopback address, or 0.0.0.0, [::] and
// 0.0.0.0 mapped into IPv6, which the kernel takes to one too. For judging before the connect.
bool reachesLoopback(const sockaddr_storage& address);

// The address as a sockaddr_storage: the first `length` bytes, at most a storage's.
sockaddr_storage addressStorage(const void* address, std::size_t length);

// The address the connected socket `fd` reached: its peer's, or `dialled` where the kernel no longer tells (the
// connection is already gone).
sockaddr_storage reachedAddress(int fd, const sockaddr_storage& dialled);

// Whether the address is this machine's own: loopback, or an address of one of its network interfaces (its LAN
// address among them), which a connection reaches without leaving the machine.
bool isThisMachine(const sockaddr_storage& address);

// Whether a connection dialled to the address ends at a listener on this machine: reachesLoopback, or one of its
// own addresses. For judging before the connect.
bool reachesThisMachine(const sockaddr_storage& address);

// Whether a connection between the two ends (ours, then the peer's) stays on this machine: the peer is loopback, our
// own end's address (what a connection to one of the machine's own addresses gets), or another of its addresses.
bool staysOnThisMachine(const sockaddr_storage& local, const sockaddr_storage& peer);

// Whether the connected socket `fd` reached a listener on this machine: by the peer's address, not the one dialled
// (0.0.0.0 reaches 127.0.0.1), as staysOnThisMachine judges it; where the kernel no longer tells the peer, whether
// `dialled` reaches this machine.
bool reachedThisMachine(int fd, const sockaddr_storage& dialled);

// "127.0.0.1:8000" or "[::1]:8000".
std::string addressText(const sockaddr_storage& address);

}  // namespace platform::net
