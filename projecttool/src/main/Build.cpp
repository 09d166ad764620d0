#include "projecttool/src/main/Build.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

extern char** environ;

namespace quandor::app {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::io(errno));
    return Pipe{fds[0], fds[1]};
}

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
}

std::uint8_t exit_code(int status) { return WIFEXITED(status) ? static_cast<std::uint8_t>(WEXITSTATUS(status)) : 1; }

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(Error::io(errno));
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

Result<BuildResult> build_and_run(const Command& command, bool progress) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(std::move(out_pipe.error()));
    auto err_pipe = make_pipe();
    if (!err_pipe) {
        ::close(out_pipe->read);
        ::close(out_pipe->write);
        return std::unexpected(std::move(err_pipe.error()));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe->write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe->write, STDERR_FILENO);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe->write);
    ::close(err_pipe->write);
    if (rc != 0) {
        ::close(out_pipe->read);
        ::close(err_pipe->read);
        return std::unexpected(Error::io(rc));
    }

    // One-message channel: the waiter thread owns the child and its pipes and hands over the finished result.
    auto channel = std::make_shared<std::promise<Result<BuildResult>>>();
    std::future<Result<BuildResult>> result = channel->get_future();
    std::thread([channel, pid, out_fd = out_pipe->read, err_fd = err_pipe->read] {
        BuildResult build;
        drain(out_fd, err_fd, build.out, build.err);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                channel->set_value(std::unexpected(Error::io(errno)));
                return;
            }
        }
        build.status = status;
        channel->set_value(std::move(build));
    }).detach();

    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready && progress &&
        ::isatty(STDERR_FILENO) == 1) {
        style::hide_cursor();
        bool colors = style::colors_enabled();
        auto spinner =
            std::make_unique<prompt::Spinner>(std::string("{spinner") + (colors ? ":.cyan" : "") + "}  {msg}\n ");
        spinner->set_message("Compiling...");
        spinner->enable_steady_tick(std::chrono::milliseconds(100));
        style::SpinnerGuard guard(std::move(spinner));
        result.wait();
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::unexpected(Error::io_text("the build's result channel was closed"));
    }
}

std::string filter_cargo_stderr(std::string_view err) {
    std::string kept;
    bool warning_block = false;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? err.size() : end + 1;
        std::string_view line = err.substr(start, stop - start);
        std::string_view content = line;
        if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
        if (content.empty() || content.front() == ' ') {
            if (!warning_block) kept += line;
        } else {
            std::string bare = style::strip_escapes(line);
            warning_block = bare.size() > 6 && bare.starts_with("warning");
            if (!warning_block) kept += line;
        }
        start = stop;
    }
    return kept;
}

Result<std::filesystem::path> cargo_build(const std::filesystem::path& root, bool progress) {
    bool colors = style::colors_enabled();
    Command command{
        "cargo", {"build", "--quiet", "--message-format", colors ? "json-diagnostic-rendered-ansi" : "json"}, root};
    auto run = build_and_run(command, progress);
    if (!run) return std::unexpected(std::move(run.error()).context("couldn't run Cargo"));

    auto manifest = resolve_path(root / "Cargo.toml");
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    std::string diagnostics;
    std::vector<std::string> executables;
    std::string_view out = run->out;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find('\n', start);
        std::string_view line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? out.size() + 1 : end + 1;
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        auto reason = message.find("reason");
        if (reason == message.end() || !reason->is_string()) continue;
        if (*reason == "compiler-message") {
            auto body = message.find("message");
            if (body == message.end() || !body->is_object()) continue;
            auto level = body->find("level");
            bool is_warning = level != body->end() && level->is_string() && *level == "warning";
            auto rendered = body->find("rendered");
            if (!is_warning && rendered != body->end() && rendered->is_string())
                diagnostics += rendered->get<std::string>();
        } else if (*reason == "compiler-artifact") {
            auto target = message.find("target");
            if (target == message.end() || !target->is_object()) continue;
            auto kind = target->find("kind");
            if (kind == target->end() || !kind->is_array()) continue;
            bool bin = false;
            for (const auto& k : *kind) bin = bin || (k.is_string() && k == "bin");
            if (!bin) continue;
            auto manifest_path = message.find("manifest_path");
            auto executable = message.find("executable");
            if (manifest_path == message.end() || !manifest_path->is_string()) continue;
            auto resolved = resolve_path(manifest_path->get<std::string>());
            if (!resolved || *resolved != *manifest) continue;
            if (executable != message.end() && executable->is_string())
                executables.push_back(executable->get<std::string>());
        }
    }

    if (!succeeded(run->status)) {
        diagnostics += filter_cargo_stderr(text::lossy_utf8(run->err));
        return std::unexpected(Error::failed({std::move(diagnostics), exit_code(run->status)}));
    }
    if (executables.size() > 1) return fail("the application has several binaries; keep one in `src/main.rs`");
    if (executables.empty()) return fail("the application has no binary");
    return std::filesystem::path(executables.front());
}

Result<std::filesystem::path> go_build(const std::filesystem::path& root, bool progress) {
    std::filesystem::path executable = root / "app";
    Command command{"go", {"build", "-o", executable.string(), "."}, root};
    auto run = build_and_run(command, progress);
    if (!run) return std::unexpected(std::move(run.error()).context("couldn't run Go"));
    if (!succeeded(run->status))
        return std::unexpected(Error::failed({text::lossy_utf8(run->err), exit_code(run->status)}));
    return executable;
}

}  // namespace quandor::app
