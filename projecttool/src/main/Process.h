#pragma once
#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "projecttool/src/main/Error.h"

// Outside programs started from argument vectors, standard input from the null device and both outputs captured.
namespace quandor::process {

struct Command {
    std::string program;  // a bare name is looked up on PATH
    std::vector<std::string> args;
    std::filesystem::path cwd;  // empty: the tool's own
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
};

struct Output {
    int status = 0;  // as from waitpid
    std::string out;
    std::string err;
    bool succeeded() const;
    // The build tool's exit code, or 1 when a signal ended it.
    std::uint8_t exit_code() const;
};

// A started child whose output pipes are still open.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts the command; the start failure (missing program, not executable, folder gone) is the error.
Result<Child> spawn(const Command& command);
// The same with standard input read from the descriptor (the output of another child, for a pipeline).
Result<Child> spawn_with_input(const Command& command, int input_fd);
// Reads both pipes to their end together, then reaps the child.
Result<Output> collect(Child child);
Result<Output> capture(const Command& command);

// Runs the command to completion: "couldn't run `{}`" when it cannot start, "`{} {}` failed\n{}" when it exits
// with anything but status 0.
Result<void> run_command(const Command& command);

// The captured text a failure shows: standard error trimmed, or standard output when that is empty.
std::string failure_text(const Output& output);

}  // namespace quandor::process
