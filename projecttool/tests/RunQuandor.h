#pragma once
#include <map>
#include <string>
#include <vector>

namespace quandor::testing {

struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env;  // added to a minimal environment; PATH starts with the fake tools
    bool stderr_tty = false;  // standard error on a pseudo-terminal
    unsigned short columns = 0;  // window size of that terminal (0: none reported)
    std::string program;  // another program than quandor (the test driver)
};

struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built quandor binary with the arguments.
RunOutput run_quandor(const std::vector<std::string>& args, const RunOptions& options);

// A run with standard input and standard error on a pseudo-terminal that is the run's controlling terminal,
// in its normal (canonical, echoing) mode; standard output goes to a pipe.
class Session {
public:
    Session(const std::vector<std::string>& args, RunOptions options);
    ~Session();
    // Reads the terminal until its output since the start contains the text; false after 10 s without it.
    bool wait_for(std::string_view text);
    void send(std::string_view bytes);
    void signal(int number);
    RunOutput finish();
    // The terminal's mode as the run left it.
    bool canonical_echo_mode() const;
    // Terminal output so far, with the terminal's "\r\n" turned back into "\n".
    std::string output() const;

private:
    void read_some(int timeout_ms);

    int pid_ = -1;
    int master_ = -1;
    int out_ = -1;
    std::string err_;
    std::string out_text_;
    bool master_open_ = true;
};

// A folder of fake outside programs; each records its working directory and arguments into
// <folder>/calls/<name> and follows the FAKE_* variables of the test.
std::string fake_tools_dir();
// What a fake tool recorded: "cwd=...\n" and one "arg=...\n" per argument; empty when it was not called.
std::string recorded_call(const std::string& tool);

void write_file(const std::string& path, const std::string& contents, bool executable = false);

}  // namespace quandor::testing
