/*
 * Classifies socket addresses by their bytes, and connections by what the kernel reports about
 * their ends. The address checks build on one another, from loopback through the wildcard
 * addresses to the machine's interface list, which is read last because it costs a system query.
 * The functions that take a socket prefer the peer's address and fall back to the dialled one when
 * the peer cannot be had.
 */
#include "platform/net/LoopbackAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform::net {

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        // In a mapped address bytes 12 to 15 hold the IPv4 one, so byte 12 is its first number.
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

bool reachesLoopback(const sockaddr_storage& address) {
    if (isLoopback(address)) return true;
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == INADDR_ANY;
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr32[3] == 0);
    }
    return false;
}

sockaddr_storage addressStorage(const void* address, std::size_t length) {
    sockaddr_storage stored{};
    // The limit keeps a long input from overrunning the storage; after a short one the rest stays
    // zero.
    std::memcpy(&stored, address, std::min(length, sizeof stored));
    return stored;
}

namespace {

bool peerOf(int fd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// The IPv4 address itself, or the one mapped into IPv6 (an IPv6 socket's view of an IPv4 peer).
std::optional<in_addr> ipv4Of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    if (address.ss_family != AF_INET6) return std::nullopt;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a)) return std::nullopt;
    in_addr v4{};
    std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
    return v4;
}

// Whether the two name the same host address, whatever their ports (and an IPv4 one the same as it mapped).
bool sameHost(const sockaddr_storage& one, const sockaddr_storage& other) {
    const std::optional<in_addr> oneV4 = ipv4Of(one), otherV4 = ipv4Of(other);
    if (oneV4 || otherV4) return oneV4 && otherV4 && oneV4->s_addr == otherV4->s_addr;
    return one.ss_family == AF_INET6 && other.ss_family == AF_INET6 &&
           IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(one).sin6_addr,
                              &reinterpret_cast<const sockaddr_in6&>(other).sin6_addr);
}

}  // namespace

sockaddr_storage reachedAddress(int fd, const sockaddr_storage& dialled) {
    sockaddr_storage peer{};
    return peerOf(fd, peer) ? peer : dialled;
}

bool isThisMachine(const sockaddr_storage& address) {
    if (isLoopback(address)) return true;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return false;
    ifaddrs* interfaces = nullptr;
    // Unknown is not this machine's: the connection is then judged by the peer's end, which the caller has.
    if (::getifaddrs(&interfaces) != 0) return false;
    bool own = false;
    for (const ifaddrs* each = interfaces; each && !own; each = each->ifa_next) {
        if (!each->ifa_addr) continue;
        // Entries of other families, such as link-layer ones, are skipped. The list gives no
        // length, so the family decides how much to copy.
        const int family = each->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6)
            own = sameHost(address, addressStorage(each->ifa_addr,
                                                   family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    }
    ::freeifaddrs(interfaces);
    return own;
}

bool reachesThisMachine(const sockaddr_storage& address) { return reachesLoopback(address) || isThisMachine(address); }

bool staysOnThisMachine(const sockaddr_storage& local, const sockaddr_storage& peer) {
    // The interface list is read only when both cheaper tests say no.
    return isLoopback(peer) || sameHost(peer, local) || isThisMachine(peer);
}

// Each failed query leaves less to judge by: without the peer the dialled address decides,
// wildcards included; without the local end the peer alone is looked up among this machine's
// addresses.
bool reachedThisMachine(int fd, const sockaddr_storage& dialled) {
    sockaddr_storage peer{}, local{};
    if (!peerOf(fd, peer)) return reachesThisMachine(dialled);
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return isThisMachine(peer);
    return staysOnThisMachine(local, peer);
}

// Any family but AF_INET6 is read as IPv4, so the address must be of one of the two. IPv6 digits
// go in brackets because their colons would run into the port's.
std::string addressText(const sockaddr_storage& address) {
    char digits[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, digits, sizeof digits);
        return '[' + std::string(digits) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, digits, sizeof digits);
    return std::string(digits) + ':' + std::to_string(ntohs(v4.sin_port));
}

}  // namespace platform::net
