#pragma once
// The coding agent as the sidecar starts it ("opencode run" in a folder, the request on its standard input), with
// its event lines read back one by one and answers written to it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/json/JsonEncoder.h"

extern char** environ;

namespace codingagent::testing {

class AgentProcess {
public:
    AgentProcess(const std::string& program, const std::string& folder, const platform::json::Value& request) {
        int toAgent[2], fromAgent[2];
        if (::pipe2(toAgent, O_CLOEXEC) != 0 || ::pipe2(fromAgent, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toAgent[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromAgent[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::string path = program, verb = "run";
        char* argv[] = {path.data(), verb.data(), nullptr};
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toAgent[0]);
        ::close(fromAgent[1]);
        input_ = toAgent[1];
        output_ = fromAgent[0];
        send(request);
    }
    ~AgentProcess() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    void send(const platform::json::Value& line) {
        const std::string text = line.dump() + "\n";
        [[maybe_unused]] const ssize_t n = ::write(input_, text.data(), text.size());
    }

    // The next event, none when the agent ended its output or said nothing for 20 s.
    std::optional<platform::json::Value> next() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return platform::json::Value::parse(line, nullptr, false);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return std::nullopt;
            pollfd waiting{output_, POLLIN, 0};
            if (::poll(&waiting, 1, int(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, std::size_t(n));
        }
    }

    int wait() {
        ::close(input_);
        input_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What the kernel shows of the running agent to every user of the machine, and its environment.
    std::string procFile(const char* name) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    bool exited_ = false;
    std::string pending_;
};

}  // namespace codingagent::testing
