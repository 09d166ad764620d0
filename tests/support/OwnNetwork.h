#pragma once
// A private network namespace for the calling process, with only its loopback interface, up: fixed ports and
// addresses there are the test's alone and nothing reaches the machine's real network. Needs root; call it before
// the test starts threads (a thread keeps the namespace it was created in).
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

}  // namespace plix::testing
