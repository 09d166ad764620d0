/*
 * Starts a run of the agent from the command line and chooses what the request needs. agentMain
 * reads the request from the first input line and passes it on; runRequest either commits with the
 * user's message through CommitRun, reports a connection error, starts an AgentLoop with the given
 * connection, or says that no model is there. CommitRun issues its git steps through runCommand,
 * which starts a program without a shell and collects its output. Progress goes out as one JSON
 * event per line.
 */
#include "companions/coding-agent/AgentRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "companions/coding-agent/AgentLoop.h"
#include "companions/coding-agent/Workspace.h"

// POSIX leaves this declaration to the program. Passing it to the spawn gives the command the
// agent's own environment, which git needs to find the user's configuration.
extern char** environ;

namespace codingagent {

namespace {

// In bytes. Output beyond it is read and dropped.
constexpr std::size_t maxCommandOutput = 64 * 1024;

std::string text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string trimmed(std::string value) {
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!value.empty() && space(value.back())) value.pop_back();
    std::size_t start = 0;
    while (start < value.size() && space(value[start])) ++start;
    return value.substr(start);
}

// The command as a user would type it, for the transcript only: nothing runs it through a shell.
std::string shown(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& part : argv) {
        // An empty argument is not plain, so it shows as '' and does not vanish from the line.
        const bool plain = !part.empty() && part.find_first_of(" \t\n'\"\\$`!*?") == std::string::npos;
        std::string quoted = "'";
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        for (char c : part) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += (out.empty() ? "" : " ") + (plain ? part : quoted + "'");
    }
    return out;
}

const char* const noModelText =
    "No AI provider is connected, so there is no model to work on this. Connect one in Plix > Settings > AI and send the prompt again.";

// Runs the git steps in order and stops at the first that fails, with nothing undone: after a
// failed push the commit is still there locally. git commit also fails when there is nothing to
// commit.
class CommitRun {
public:
    CommitRun(std::filesystem::path folder, std::ostream& out) : folder_(std::move(folder)), out_(out) {}

    // The staged commit with the user's message and identity, pushed when asked; the exit code of the run.
    int run(const std::string& message, bool push) {
        if (!step({"git", "add", "-A"})) return 1;
        // No -c user.*: the commit is the user's, with the identity their git configuration gives.
        if (!step({"git", "commit", "-q", "-m", message})) return 1;
        if (push && !step({"git", "push", "-q"})) return 1;
        emit({{"type", "agent.message"},
              {"role", "assistant"},
              {"content", std::string(push ? "Committed and pushed" : "Committed") + " the changes as \"" +
                              firstLine(message) + "\"."}});
        return 0;
    }

private:
    // Without a line break find gives npos, and substr then returns the whole message.
    static std::string firstLine(const std::string& message) { return message.substr(0, message.find('\n')); }

    void emit(const Json& event) { out_ << event.dump() << std::endl; }

    // Reports the command, runs it and reports its output, whether it worked or not; a failure
    // adds an agent.error with git's own words. The ids count up as commit-1, commit-2, so each
    // result can be matched to its command.
    bool step(const std::vector<std::string>& argv) {
        const std::string id = "commit-" + std::to_string(++steps_);
        emit({{"type", "agent.tool_use"}, {"id", id}, {"tool", "Bash"}, {"input", {{"command", shown(argv)}}}});
        const CommandResult result = runCommand(folder_, argv);
        emit({{"type", "agent.tool_result"}, {"id", id}, {"output", result.output}});
        if (result.exitCode == 0) return true;
        const std::string said = trimmed(result.output);
        emit({{"type", "agent.error"},
              {"error", shown(argv) + " failed" + (said.empty() ? std::string(".") : ": " + said)}});
        return false;
    }

    std::filesystem::path folder_;
    std::ostream& out_;
    unsigned steps_ = 0;
};

// The labels are compared exactly, and runRequest compares the pushing one again, so a change of
// its wording must be made in both places.
bool isCommitLabel(const std::string& label) {
    return label == "Committing changes" || label == "Committing workspace changes" ||
           label == "Committing and pushing changes";
}

}  // namespace

// Returns 0 for --version, 2 for wrong usage or when no request line came, and otherwise what run
// returns.
int agentMain(int argc, char** argv, const std::string& edition, const std::function<int(const Json&)>& run) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--version") {
        std::cout << "opencode 1.0.0 (" << edition << ")" << std::endl;
        return 0;
    }
    if (command != "run") {
        std::cerr << "usage: opencode run | --version" << std::endl;
        return 2;
    }
    // A stopped run takes the command it runs along.
    struct sigaction stop {};
    // Runs in signal context, hence _exit, which skips exit handlers and stream flushing. 143 is
    // 128 + 15, the shell's code for an end by SIGTERM.
    stop.sa_handler = [](int) {
        endRunningCommand();
        ::_exit(143);
    };
    ::sigaction(SIGTERM, &stop, nullptr);
    // Takes just one line; what follows stays in std::cin, where a run can read the answers to its
    // questions.
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    return run(platform::json::parse(line).value_or(Json()));
}

// Takes argv by value because posix_spawnp wants pointers to mutable characters; they point into
// these strings, which must live until the spawn. Output and exit code come back once the command
// has ended.
CommandResult runCommand(const std::filesystem::path& folder, std::vector<std::string> argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the command; the copies made by dup2
    // below do not inherit the flag and stay open.
    if (::pipe2(output, O_CLOEXEC) != 0) return result;
    std::vector<char*> pointers;
    for (std::string& part : argv) pointers.push_back(part.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without this the command would share the agent's standard input and could swallow the lines
    // meant for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (spawned != 0) {
        ::close(output[0]);
        result.output = argv[0] + " could not be started.";
        return result;
    }
    char buffer[8192];
    // Reads until the write ends are closed, the parent's own among them, which was closed above.
    // Reading goes on past the limit, since a command facing a full pipe would block and never
    // end.
    for (;;) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With 60000 bytes held and 8192 read, only 65536 - 60000 = 5536 are added.
        if (result.output.size() < maxCommandOutput)
            result.output.append(buffer, std::min(std::size_t(n), maxCommandOutput - result.output.size()));
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A command ended by a signal has no exit code, so the field keeps its initial value.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// The order of the checks matters: a commit with a message comes first and so works without a
// provider, and a reported connection error comes before the use of a connection.
int runRequest(const Json& request, const std::filesystem::path& worktree, std::istream& in, std::ostream& out) {
    auto emit = [&](const Json& event) { out << event.dump() << std::endl; };
    const std::string label = text(request, "systemPromptLabel");
    const std::string message = trimmed(text(request, "commitMessage"));
    const bool push = label == "Committing and pushing changes";
    // The user's own message needs no model: it is committed as it stands.
    if (isCommitLabel(label) && !message.empty()) return CommitRun(worktree, out).run(message, push);
    if (const Json& refused = request.value("connectionError", Json()); refused.is_object()) {
        emit({{"type", "agent.error"},
              {"error", refused.value("error", "The model cannot be reached.")},
              {"providerId", refused.value("providerId", "")}});
        return 1;
    }
    if (const Json& given = request.value("connection", Json()); given.is_object()) {
        Connection connection{given.value("providerId", ""), given.value("providerName", ""),
                              given.value("api", "openai"),  given.value("baseUrl", ""),
                              given.value("key", ""),        given.value("model", "")};
        // The loop gets the connection as its own argument, and the request it keeps is a copy
        // without it, so the key is not held there a second time.
        Json rest = request;
        rest.erase("connection");
        return AgentLoop(std::move(connection), Workspace(worktree), rest, in, out).run();
    }
    if (isCommitLabel(label)) {
        // Nothing to write the message with: the run says so and commits nothing.
        emit(
            {{"type", "agent.error"},
             {"error",
              "Nothing was committed: no commit message was given and no AI provider is connected to write one. Type a commit message, or connect a provider in Plix > Settings > AI."}});
        return 1;
    }
    emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", noModelText}});
    // Having no provider is answered with an ordinary message and exit code 0, whereas a commit
    // that could not be made returns 1 above.
    return 0;
}

}  // namespace codingagent
