#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// Running the built tunnel client on a pipe or on a pseudo-terminal, as a user meets it.
namespace ravlin::testing {

struct Outcome {
    int code = -1;  // the exit status, or 128 + the signal that ended the process
    std::string out;
};

struct Size {
    unsigned short columns = 80;
    unsigned short rows = 24;
};

// A fixed environment: no colour overrides, a known terminal type and size.
void resetEnvironment(bool terminal, Size size = {});

// Standard output and error on one pipe; `input` is standard input (then closed).
Outcome onPipe(std::vector<std::string> args, const std::string& input = "");
// On a pseudo-terminal that passes line feeds as written; runs to the end without input.
Outcome onTerminal(std::vector<std::string> args, Size size = {});

// A program on a pseudo-terminal, driven key by key.
class TerminalSession {
public:
    explicit TerminalSession(std::vector<std::string> args, Size size = {});
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads until the output holds `text` after what was already matched; false when the program ends first or
    // nothing comes for 20 s.
    bool waitFor(std::string_view text);
    // Writes keys and waits until what the program writes next holds `expected`.
    bool press(std::string_view keys, std::string_view expected);
    // Writes keys without waiting.
    void send(std::string_view keys);
    // Reads to the end and returns the exit status.
    Outcome finish();

    std::string out;

private:
    bool readSome(int timeoutMs);

    int master_ = -1;
    pid_t pid_ = -1;
    std::size_t matched_ = 0;
};

}  // namespace ravlin::testing
