#pragma once
#include <map>
#include <string>
#include <vector>

namespace quandor::testing {

struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env;  // added to a minimal environment; PATH starts with the fake tools
    bool stderr_tty = false;                  // standard error on a pseudo-terminal
    unsigned short columns = 0;               // window size of that terminal (0: none reported)
};

struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built quandor binary with the arguments.
RunOutput run_quandor(const std::vector<std::string>& args, const RunOptions& options);

// A folder of fake outside programs; each records its working directory and arguments into
// <folder>/calls/<name> and follows the FAKE_* variables of the test.
std::string fake_tools_dir();
// What a fake tool recorded: "cwd=...\n" and one "arg=...\n" per argument; empty when it was not called.
std::string recorded_call(const std::string& tool);

void write_file(const std::string& path, const std::string& contents, bool executable = false);

}  // namespace quandor::testing
