#pragma once
// A client's connection to a TCP listener, handed over only once the kernel said whose listener took it: any
// account can listen first on a port of this machine (its loopback, or one of its own addresses), or take the port
// after the user's server went, and would read whatever the client sends.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace platform::net {

// Which listeners a connection may be handed over to.
enum class ListenerCheck {
    // Only one the kernel here names as the user's or root's: another account's, and one it knows nothing of (in
    // another network namespace, or on another machine), are passed over.
    knownOwnOnly,
    // One that is not another account's: a listener on this machine is checked as above; one elsewhere, which no
    // other account of this machine can hold, is not asked about.
    offMachineUnchecked,
};

struct OwnListenerOptions {
    ListenerCheck check = ListenerCheck::knownOwnOnly;
    // The longest the connect to one address may take; the system's own limit when none.
    std::optional<std::chrono::milliseconds> timeout;
};

// Why no address of the host gave a connection.
struct ConnectRefusal {
    enum class Reason {
        hostNotFound,  // the name stands for no address
        failed,  // no address took the connection; `error` says why for the last one tried
        anotherAccount,  // a listener took it that the kernel names as another account's
        unknownOwner,  // a listener took it whose owner the kernel here cannot tell
    };
    Reason reason = Reason::failed;
    std::error_code error;
    // For a listener passed over: the address that took the connection, "127.0.0.1:8000" or "[::1]:8000".
    std::string listener;
};

// A connected socket (blocking, close-on-exec, the caller's to close) to the first of the host's addresses, in the
// resolver's order, whose listener passes the check; nothing was sent on those passed over. Without one, a listener
// passed over says more than the other addresses' errors and is the refusal given.
std::expected<int, ConnectRefusal> connectToOwnListener(const std::string& host, const std::string& port,
                                                        const OwnListenerOptions& options = {});

}  // namespace platform::net
