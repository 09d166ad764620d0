#pragma once
#include <map>
#include <string>

namespace plix::testing {

// Sends one FastCGI responder request over a Unix socket and returns what the application wrote to its output
// stream (headers and body). Throws on a transport failure.
std::string fastCgiRequest(const std::string& socketPath, const std::map<std::string, std::string>& params);

}  // namespace plix::testing
