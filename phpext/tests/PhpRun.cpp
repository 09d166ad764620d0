/*
 * Starts child programs with posix_spawn, either collecting their output until they end or leaving
 * them in the background with a log file. Both ways prepare file actions for the child's standard
 * streams and hand them to one helper, which merges the environment and frees the actions. Each
 * started pid has to be waited for once: runProcess does so itself, while a pid from startProcess
 * has to be passed to stopProcess.
 */
#include "phpext/tests/PhpRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace plix::testing {

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string item = *entry;
        std::string key = item.substr(0, item.find('='));
        // Overridden variables are left out here and added below, so the child does not see two
        // entries for one name.
        if (!extra.contains(key)) {
            result.push_back(item);
        }
    }
    for (const auto& [key, value] : extra) {
        result.push_back(key + "=" + value);
    }
    return result;
}

// The pointers lead into the strings of items, so items must stay alive and unchanged while they
// are used. The closing null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (auto& item : items) {
        result.push_back(item.data());
    }
    result.push_back(nullptr);
    return result;
}

// Spawns argv with the given file actions (destroyed here); throws when the program cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            posix_spawn_file_actions_t& actions) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = mergedEnvironment(env);
    auto argPointers = pointers(args);
    auto envPointers = pointers(environment);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno. It takes
    // argv[0] as a path and does not search PATH.
    int rc = posix_spawn(&pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// A child that exits with 3 gives 3; one killed by signal 9 gives 137. An interrupted wait is
// repeated.
int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes at
    // 1 and 2 stay open there.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    pid_t pid = 0;
    try {
        pid = spawn(argv, env, actions);
    } catch (...) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        throw;
    }
    // The parent must drop its write ends, or the reads below would never see the end of the
    // stream.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    // Both pipes are watched together: a child blocked on a full error pipe would never finish if
    // only its output were being read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    result.exitCode = waitExit(pid);
    return result;
}

int startProcess(const std::vector<std::string>& argv, const std::string& logPath,
                 const std::map<std::string, std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of 1, since it copies what 1 is at that moment. Both streams then share
    // one open file and append to the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    return spawn(argv, env, actions);
}

void stopProcess(int pid) {
    kill(pid, SIGTERM);
    waitExit(pid);
}

}  // namespace plix::testing
