#pragma once
// The one place that chooses a listener's loopback addresses: every server of ours that listens on loopback takes
// them from a LoopbackListen, which also says whether another account holds the port on one of them, and spells
// them as each server's command line or file takes them.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

// How a server binds loopback.
enum class LoopbackBind {
    // 127.0.0.1 and ::1, where the machine has an IPv6 loopback: with [::1] left free another account could listen
    // there at the same port and meet every client that tries "localhost" as ::1 first.
    bothAddresses,
    // 127.0.0.1 alone, for a server that binds one address: its clients, lines and links name 127.0.0.1, never
    // "localhost", so that none of them tries [::1].
    ipv4Only,
};

class LoopbackListen {
public:
    // The machine's addresses for the bind: 127.0.0.1, then ::1 when the machine can bind it and the bind takes both.
    static LoopbackListen forBind(LoopbackBind bind = LoopbackBind::bothAddresses);

    const std::vector<std::string>& addresses() const { return addresses_; }
    bool includesIPv6() const { return addresses_.size() > 1; }
    // "127.0.0.1,::1" (the MySQL family's --bind-address, PostgreSQL's listen_addresses, MongoDB's --bind_ip),
    // "127.0.0.1 ::1" (the key-value stores' bind).
    std::string joined(std::string_view separator) const;
    // "127.0.0.1:80", then "[::1]:80": nginx's listen lines and host:port arguments.
    std::vector<std::string> hostPorts(std::uint16_t port) const;

    // The uid of another account's listener that holds the port on one of these addresses (or on a wildcard
    // address, which keeps their bind from succeeding). This user's listeners and root's are no other account's:
    // root can act as any account (a container runtime's port proxy is root's), as a client of ours judges it
    // (isOwnOrRoot). None while no other account holds it, or the kernel cannot be asked.
    std::optional<uid_t> heldByAnotherAccount(std::uint16_t port) const;

private:
    explicit LoopbackListen(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}
    std::vector<std::string> addresses_;
};

}  // namespace platform::net
