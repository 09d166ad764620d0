#pragma once
// One "opencode run": the request line the sidecar wrote, carried out. A commit asked for from the Changes tab with
// its message is made here with the user's own git identity, no model needed; every other request goes to the
// model of the connection the sidecar added, or is answered with what is missing.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "companions/coding-agent/ProviderApi.h"

namespace codingagent {

// The exit code of the run; its events are written to out, answers and tool results are read from in.
int runRequest(const Json& request, const std::filesystem::path& worktree, std::istream& in, std::ostream& out);

// The agent's command line, the agent's and its tests' stand-in's alike: "--version" prints
// "opencode 1.0.0 (<edition>)"; "run" lets SIGTERM end the running command with the run, reads the request line from
// standard input and gives run's exit code (2 without a line); anything else prints the usage and gives 2.
int agentMain(int argc, char** argv, const std::string& edition, const std::function<int(const Json&)>& run);

struct CommandResult {
    int exitCode = -1;  // -1: it could not be started or did not end by itself
    std::string output;
};
// A program run in the folder with its arguments as given (no shell), its output and error output together.
CommandResult runCommand(const std::filesystem::path& folder, std::vector<std::string> argv);

}  // namespace codingagent
