// opencode: the coding agent of the devtools sidecar. "run" reads one request line ({"prompt", ...}) on standard
// input and writes the run's events, one JSON object a line, on standard output. A prompt naming "play:<script>"
// plays <fixtures>/<script>.jsonl: {"emit": event} writes the event, {"await": "answer"} waits for the next input
// line (the user's answer or plan response), {"write": {"path", "content"}} writes a file below the working
// folder, {"exit": code} ends the run with that code. Any other prompt gets one short reply.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "platform/json/JsonEncoder.h"

namespace {

using Json = platform::json::Value;

void emit(const Json& event) { std::cout << event.dump() << std::endl; }

std::string fixturesFolder() {
    const char* given = std::getenv("PLIX_CODING_AGENT_FIXTURES");
    return given && *given ? given : CODING_AGENT_FIXTURES;
}

// A path of the script that stays below the working folder.
bool safeRelative(const std::string& path) {
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute()) return false;
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

int play(const std::string& name) {
    static const std::regex scriptName("[A-Za-z0-9_-]+");
    if (!std::regex_match(name, scriptName)) {
        emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", "There is no script named " + name + "."}});
        return 1;
    }
    std::ifstream script(fixturesFolder() + "/" + name + ".jsonl");
    if (!script) {
        emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", "There is no script named " + name + "."}});
        return 1;
    }
    for (std::string line; std::getline(script, line);) {
        if (line.empty()) continue;
        const Json step = Json::parse(line, nullptr, false);
        if (!step.is_object()) continue;
        if (step.contains("emit")) {
            emit(step["emit"]);
        } else if (step.contains("await")) {
            std::string answer;
            if (!std::getline(std::cin, answer)) return 1;  // the sidecar went away
        } else if (step.contains("write") && step["write"].is_object()) {
            const std::string path = step["write"].value("path", "");
            if (!safeRelative(path)) continue;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty() ? "." : std::filesystem::path(path).parent_path());
            std::ofstream(path) << step["write"].value("content", "");
        } else if (step.contains("exit") && step["exit"].is_number_integer()) {
            return step["exit"].get<int>();
        }
    }
    return 0;
}

}  // namespace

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
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    const Json request = Json::parse(line, nullptr, false);
    const std::string prompt = request.is_object() ? request.value("prompt", "") : "";
    static const std::regex directive("play:([^\\s]+)");
    if (std::smatch found; std::regex_search(prompt, found, directive)) return play(found[1].str());
    const std::string firstLine = prompt.substr(0, prompt.find('\n'));
    emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", "I have no model here; your request was: " + firstLine}});
    return 0;
}
