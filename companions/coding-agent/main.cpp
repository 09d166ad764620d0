// opencode: the coding agent of the devtools sidecar. "run" reads one request line ({"prompt", ...}) on standard
// input and writes the run's events, one JSON object a line, on standard output.
#include <filesystem>
#include <iostream>

#include "companions/coding-agent/AgentRun.h"

int main(int argc, char** argv) {
    return codingagent::agentMain(argc, argv, "Plix coding agent", [](const codingagent::Json& request) {
        return codingagent::runRequest(request, std::filesystem::current_path(), std::cin, std::cout);
    });
}
