#pragma once
#include <map>
#include <string>
#include <vector>

namespace plix::testing {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number when a signal ended the process
    std::string out;
    std::string err;
};

// Runs a program to its end and collects both output streams. `env` adds to (or replaces in) this process's
// environment; `cwd` empty keeps the current folder.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd = {},
                         const std::map<std::string, std::string>& env = {});

// Starts a program in the background with its output streams sent to `logPath`; returns its pid.
int startProcess(const std::vector<std::string>& argv, const std::string& logPath,
                 const std::map<std::string, std::string>& env = {});

// Ends a process started by startProcess and waits for it.
void stopProcess(int pid);

}  // namespace plix::testing
