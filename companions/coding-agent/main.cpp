// opencode: the coding agent of the devtools sidecar. "run" reads one request line ({"prompt", ...}) on standard
// input and writes the run's events, one JSON object a line, on standard output.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "companions/coding-agent/AgentRun.h"
#include "companions/coding-agent/Workspace.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--version") {
        std::cout << "opencode 1.0.0 (Plix coding agent)" << std::endl;
        return 0;
    }
    if (command != "run") {
        std::cerr << "usage: opencode run | --version" << std::endl;
        return 2;
    }
    // A stopped run takes the command it runs along.
    struct sigaction stop {};
    stop.sa_handler = [](int) {
        codingagent::endRunningCommand();
        ::_exit(143);
    };
    ::sigaction(SIGTERM, &stop, nullptr);
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    const codingagent::Json request = platform::json::parse(line).value_or(codingagent::Json());
    return codingagent::runRequest(request, std::filesystem::current_path(), std::cin, std::cout);
}
