#include "platform/net/LoopbackAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace platform::net {

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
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
    std::memcpy(&stored, address, std::min(length, sizeof stored));
    return stored;
}

namespace {

bool peerOf(int fd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace

sockaddr_storage reachedAddress(int fd, const sockaddr_storage& dialled) {
    sockaddr_storage peer{};
    return peerOf(fd, peer) ? peer : dialled;
}

bool reachedLoopback(int fd, const sockaddr_storage& dialled) {
    sockaddr_storage peer{};
    return peerOf(fd, peer) ? isLoopback(peer) : reachesLoopback(dialled);
}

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
