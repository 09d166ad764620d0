#pragma once
// A private network namespace for the calling process, with only its loopback interface, up: fixed ports and
// addresses there are the test's alone and nothing reaches the machine's real network. Needs root; call it before
// the test starts threads (a thread keeps the namespace it was created in).
#include <string>

namespace plix::testing {

bool enterOwnNetwork(std::string* error);

}  // namespace plix::testing
