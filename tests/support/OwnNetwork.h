#pragma once
// A private network namespace for the calling process, with only its loopback interface, up: fixed ports and
// addresses there are the test's alone and nothing reaches the machine's real network. Needs root; call it before
// the test starts threads (a thread keeps the namespace it was created in).
#include <sys/types.h>

#include <string>

namespace plix::testing {

bool enterOwnNetwork(std::string* error);

// The address of this machine besides loopback in a network runInOwnNetwork made, as a LAN address would be.
inline constexpr const char* ownNetworkMachineAddress = "10.213.1.1";

// Whether this test program is the run runInOwnNetwork started.
bool runsInOwnNetwork();

// Runs this test program's tests of the gtest filter (HIDDEN ones of plix_test, which skip elsewhere) in a network
// namespace of their own, its loopback interface up and holding ownNetworkMachineAddress too. Needs root. Whether
// they passed; the command, to run for what they said, in `command`.
bool runInOwnNetwork(const std::string& filter, std::string* command);

// A TCP listener in another network namespace, reached from the caller's over a veth pair (10.213.0.1 at the
// caller's end, 10.213.0.2 at the other): the kernel of the caller's namespace knows no socket at the other end of a
// connection to it, and its address is none of the caller's machine, as a container's port reached through an
// address translation would be. The namespace is a sleeping child's, ended with this. Needs root, in a network of
// the test's own (runInOwnNetwork).
class ListenerInOtherNetwork {
public:
    static constexpr const char* address = "10.213.0.2";
    explicit ListenerInOtherNetwork(int port);
    ~ListenerInOtherNetwork();
    ListenerInOtherNetwork(const ListenerInOtherNetwork&) = delete;
    ListenerInOtherNetwork& operator=(const ListenerInOtherNetwork&) = delete;

    // The listening socket; -1 when it could not be made, and `error` says why.
    int fd = -1;
    std::string error;

private:
    pid_t child_ = -1;
};

}  // namespace plix::testing
