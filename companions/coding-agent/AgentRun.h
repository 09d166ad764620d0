#pragma once
// One "opencode run": the request line the sidecar wrote, carried out. A commit asked for from the Changes tab with
// its message is made here with the user's own git identity, no model needed; every other request goes to the
// model of the connection the sidecar added, or is answered with what is missing.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "companions/coding-agent/ProviderApi.h"

namespace codingagent {

// The exit code of the run; its events are written to out, answers and tool results are read from in.
int runRequest(const Json& request, const std::filesystem::path& worktree, std::istream& in, std::ostream& out);

struct CommandResult {
    int exitCode = -1;  // -1: it could not be started or did not end by itself
    std::string output;
};
// A program run in the folder with its arguments as given (no shell), its output and error output together.
CommandResult runCommand(const std::filesystem::path& folder, std::vector<std::string> argv);

}  // namespace codingagent
