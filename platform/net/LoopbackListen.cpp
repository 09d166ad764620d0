#include "platform/net/LoopbackListen.h"

#include <sys/socket.h>

#include <utility>

#include "platform/net/SocketOwner.h"

namespace platform::net {

LoopbackListen LoopbackListen::forBind(LoopbackBind bind) {
    std::vector<std::string> addresses{"127.0.0.1"};
    if (bind == LoopbackBind::bothAddresses && hasIPv6Loopback()) addresses.emplace_back("::1");
    return LoopbackListen(std::move(addresses));
}

std::string LoopbackListen::joined(std::string_view separator) const {
    std::string text;
    for (const std::string& address : addresses_) {
        // No address is empty, so an empty text means that nothing has been written yet.
        if (!text.empty()) text += separator;
        text += address;
    }
    return text;
}

std::vector<std::string> LoopbackListen::hostPorts(std::uint16_t port) const {
    std::vector<std::string> spelled;
    spelled.reserve(addresses_.size());
    // A colon marks the IPv6 address, whose own colons would otherwise run into the port's.
    for (const std::string& address : addresses_)
        spelled.push_back((address.find(':') == std::string::npos ? address : "[" + address + "]") + ":" +
                          std::to_string(port));
    return spelled;
}

std::optional<uid_t> LoopbackListen::heldByAnotherAccount(std::uint16_t port) const {
    // A listener on [::] without IPV6_V6ONLY takes 127.0.0.1's port too: the IPv6 table is asked for a one-address
    // bind as well.
    for (const int family : {AF_INET, AF_INET6}) {
        for (const uid_t owner : loopbackListenerOwners(family, port, includesIPv6()))
            if (!isOwnOrRoot(owner)) return owner;
    }
    return std::nullopt;
}

}  // namespace platform::net
