// A scripted stand-in of the coding agent, for tests only: it is never installed. "run" reads the request line as
// the agent does. A prompt naming "play:<script>" plays <fixtures>/<script>.jsonl: {"emit": event} writes the
// event, {"await": "answer"} waits for the next input line (the user's answer or plan response; with "expect" the
// script ends there unless the answer is that one), {"write": {"path",
// "content"}} writes a file below the working folder, {"run": [program, arguments...]} runs a program there and
// waits for it (no shell; "{workspace}" and "{base}" in an argument stand for the request's members of those names;
// its output is not the run's), {"exit": code} ends the run with that code. The sidecar's own merge and update runs
// play "merge-local" and "pull-base", a workspace's commit before a merge plays "commit" when no model is
// connected; every other request is carried out by the real agent's code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <cctype>
#include <string>

#include "companions/coding-agent/AgentRun.h"
#include "platform/json/JsonEncoder.h"

extern char** environ;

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

// The program's exit status, -1 when it could not be started; its output goes nowhere.
int runProgram(std::vector<std::string> argv) {
    if (argv.empty()) return -1;
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string substituted(std::string argument, const Json& request) {
    for (const char* key : {"workspace", "base"}) {
        const std::string marker = std::string("{") + key + "}";
        const std::string value = request.is_object() && request.contains(key) && request[key].is_string()
                                      ? request[key].get<std::string>()
                                      : "";
        for (std::size_t at; (at = argument.find(marker)) != std::string::npos;)
            argument.replace(at, marker.size(), value);
    }
    return argument;
}

int play(const std::string& name, const Json& request) {
    const bool named = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!named) {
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
            // A script that goes on only on that answer ends here on any other.
            if (step.contains("expect") && step["expect"].is_string()) {
                const Json given = Json::parse(answer, nullptr, false);
                if (!given.is_object() || given.value("answer", "") != step["expect"].get<std::string>()) {
                    emit({{"type", "agent.message"},
                          {"role", "assistant"},
                          {"content", "Not approved: nothing was done."}});
                    return 0;
                }
            }
        } else if (step.contains("write") && step["write"].is_object()) {
            const std::string path = step["write"].value("path", "");
            if (!safeRelative(path)) continue;
            std::filesystem::create_directories(
                std::filesystem::path(path).parent_path().empty() ? "." : std::filesystem::path(path).parent_path());
            std::ofstream(path) << step["write"].value("content", "");
        } else if (step.contains("run") && step["run"].is_array()) {
            std::vector<std::string> argv;
            for (const Json& part : step["run"])
                if (part.is_string()) argv.push_back(substituted(part.get<std::string>(), request));
            runProgram(argv);
        } else if (step.contains("exit") && step["exit"].is_number_integer()) {
            return step["exit"].get<int>();
        }
    }
    return 0;
}

// The run of one request: a script when the prompt or the sidecar's own run names one, else the real agent's.
int scriptedRun(const Json& request) {
    const std::string prompt = request.is_object() ? request.value("prompt", "") : "";
    if (const std::size_t at = prompt.find("play:"); at != std::string::npos) {
        std::size_t end = at + 5;
        while (end < prompt.size() && !std::isspace(static_cast<unsigned char>(prompt[end]))) ++end;
        if (end > at + 5) return play(prompt.substr(at + 5, end - at - 5), request);
    }
    const std::string label = request.is_object() ? request.value("systemPromptLabel", "") : "";
    if (label == "Merging the workspace") return play("merge-local", request);
    if (label.rfind("Updating from ", 0) == 0) return play("pull-base", request);
    if (label == "Committing workspace changes" && !request.contains("connection")) return play("commit", request);
    return codingagent::runRequest(request, std::filesystem::current_path(), std::cin, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
    return codingagent::agentMain(argc, argv, "Plix coding agent, scripted", scriptedRun);
}
