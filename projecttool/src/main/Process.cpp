#include "projecttool/src/main/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "projecttool/src/main/Text.h"

extern char** environ;

namespace quandor::process {
namespace {

// The inherited environment with the command's additions; an addition replaces a variable of the same name.
std::vector<std::string> environment_with(const Command& command) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [key, value] : command.env) out.push_back(key + "=" + value);
    return out;
}

void close_pair(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

bool Output::succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::uint8_t Output::exit_code() const {
    return WIFEXITED(status) ? static_cast<std::uint8_t>(WEXITSTATUS(status)) : 1;
}

namespace {

Result<Child> spawn_from(const Command& command, int input_fd) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::io(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        close_pair(out_pipe);
        return std::unexpected(Error::io(error));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** env = environ;
    if (!command.env.empty()) {
        env_strings = environment_with(command);
        for (std::string& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(Error::io(rc));
    }
    return Child{pid, out_pipe[0], err_pipe[0]};
}

}  // namespace

Result<Child> spawn(const Command& command) { return spawn_from(command, -1); }

Result<Child> spawn_with_input(const Command& command, int input_fd) { return spawn_from(command, input_fd); }

Result<Output> collect(Child child) {
    Output output;
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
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
    while (::waitpid(child.pid, &output.status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(Error::io(errno));
    }
    return output;
}

Result<Output> capture(const Command& command) {
    auto child = spawn(command);
    if (!child) return std::unexpected(std::move(child.error()));
    return collect(*child);
}

std::string failure_text(const Output& output) {
    std::string text = text::trim(text::lossy_utf8(output.err));
    if (text.empty()) text = text::trim(text::lossy_utf8(output.out));
    return text;
}

Result<void> run_command(const Command& command) {
    std::string program = text::lossy_utf8(command.program);
    auto output = capture(command);
    if (!output) return std::unexpected(std::move(output.error()).context("couldn't run `" + program + "`"));
    if (output->succeeded()) return {};
    std::vector<std::string> args;
    for (const std::string& arg : command.args) args.push_back(text::lossy_utf8(arg));
    return fail("`" + program + " " + text::join(args, " ") + "` failed\n" + failure_text(*output));
}

}  // namespace quandor::process
