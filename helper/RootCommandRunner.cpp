#include "helper/RootCommandRunner.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/RootCommands.h"

extern char** environ;

namespace plix::helper {

namespace {

const QString kShell = QStringLiteral("/bin/bash");
const QStringList kShellArguments{QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("--login"),
                                  QStringLiteral("-c")};
const QString kSecurePath = QString::fromLatin1(kSystemPath);
// Output beyond this is drained but not kept: the reply has to fit in one message.
constexpr qsizetype kMaxKeptOutput = 1024 * 1024;

bool isUnsafeVariable(const QString& name) {
    static const QStringList exact{QStringLiteral("BASH_ENV"),   QStringLiteral("ENV"),   QStringLiteral("SHELLOPTS"),
                                   QStringLiteral("BASHOPTS"),   QStringLiteral("PS4"),   QStringLiteral("IFS"),
                                   QStringLiteral("GLOBIGNORE"), QStringLiteral("CDPATH")};
    return name.startsWith(QStringLiteral("LD_")) || name.startsWith(QStringLiteral("BASH_FUNC_")) ||
           exact.contains(name);
}

using ProgramResult = RootProgramResult;

}  // namespace

RootProgramResult runProgram(const QStringList& arguments, const std::optional<Environment>& environment,
                             const std::optional<QString>& workingDirectory, int standardInput) {
    ProgramResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.launchFailure = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        result.launchFailure = QString::fromLocal8Bit(std::strerror(errno));
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput >= 0) posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const QByteArray folder = workingDirectory ? workingDirectory->toLocal8Bit() : QByteArray();
    if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper ignores SIGHUP; what it starts gets every signal's default back.
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<QByteArray> argumentBytes, environmentBytes;
    for (const QString& a : arguments) argumentBytes.push_back(a.toLocal8Bit());
    if (environment) {
        for (auto it = environment->begin(); it != environment->end(); ++it) {
            environmentBytes.push_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
        }
    } else {
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, "LD_", 3) != 0) environmentBytes.emplace_back(*e);
        }
    }
    std::vector<char*> argv, envp;
    for (auto& a : argumentBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environmentBytes) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        result.launchFailure = QString::fromLocal8Bit(std::strerror(spawned));
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&result.output, &result.error};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            if (sinks[i]->size() < kMaxKeptOutput)
                sinks[i]->append(buffer, std::min<qsizetype>(n, kMaxKeptOutput - sinks[i]->size()));
        }
    }
    ::close(err[0]);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

namespace {

// "start-time" of a process as polkit identifies it: field 22 of /proc/<pid>/stat.
std::optional<QString> processStartTime(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    if (fields.size() < 20) return std::nullopt;
    return QString::fromLatin1(fields[19]);
}

platform::xpc::HandlerError declared(AllowedCommandError error, const QString& description) {
    return {AllowedCommandError::typeName, error.encode(), description.toStdString()};
}

// Asks polkit whether the connected process holds the helper's right, letting it ask the user to authenticate.
std::expected<bool, platform::xpc::HandlerError> holdsAuthorizationRight(const platform::xpc::PeerCredentials& peer) {
    auto startTime = processStartTime(peer.pid);
    if (!startTime)
        return std::unexpected(platform::xpc::HandlerError{"AuthorizationError", {}, "The client process is gone."});
    auto result = runProgram({QStringLiteral("/usr/bin/pkcheck"), QStringLiteral("--action-id"),
                              QString::fromLatin1(kAuthorizationRightName), QStringLiteral("--process"),
                              QStringLiteral("%1,%2,%3").arg(peer.pid).arg(*startTime).arg(peer.uid),
                              QStringLiteral("--allow-user-interaction")},
                             Environment{{QStringLiteral("PATH"), kSecurePath}}, std::nullopt);
    if (!result.launchFailure.isEmpty()) {
        return std::unexpected(platform::xpc::HandlerError{
            "AuthorizationError", {}, "The authorization request failed: " + result.launchFailure.toStdString()});
    }
    // 0: authorized; 1: not authorized; 2: would need a challenge; 3: the dialog was dismissed.
    if (result.status >= 0 && result.status <= 3) return result.status == 0;
    return std::unexpected(platform::xpc::HandlerError{
        "AuthorizationError",
        {},
        "The authorization request failed: " + QString::fromUtf8(result.error).trimmed().toStdString()});
}

}  // namespace

void logRootCommandResult(const RootCommandResult& result) {
    helperLog(QStringLiteral("Command output: ") + result.standardOutput.value_or(QStringLiteral("No output")));
    helperLog(QStringLiteral("Command error: ") + result.standardError.value_or(QStringLiteral("No error")));
}

std::optional<QString> readPipeText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

Environment sanitizedEnvironment(const Environment& environment) {
    Environment clean;
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (!isUnsafeVariable(it.key())) clean.insert(it.key(), it.value());
    }
    // Programs named without a path are found in the system's folders only, never in the user's.
    clean.insert(QStringLiteral("PATH"), kSecurePath);
    return clean;
}

RootCommandResult runRootShellCommand(const QString& command, const std::optional<Environment>& environment,
                                      const std::optional<QString>& workingDirectory) {
    helperLog(QStringLiteral("Running command: ") + kShell + QLatin1Char(' ') + kShellArguments.join(QLatin1Char(' ')) +
              QLatin1Char(' ') + command);
    std::optional<Environment> effective;
    if (environment) effective = sanitizedEnvironment(*environment);
    auto program =
        runProgram(QStringList{kShell} + kShellArguments + QStringList{command}, effective, workingDirectory);
    if (!program.launchFailure.isEmpty()) {
        helperLog(QStringLiteral("Command could not be started: ") + program.launchFailure);
        return {-1, std::nullopt, program.launchFailure};
    }
    RootCommandResult result{program.status, readPipeText(program.output), readPipeText(program.error)};
    logRootCommandResult(result);
    return result;
}

std::expected<AllowedCommandReply, platform::xpc::HandlerError> executeAllowedCommand(
    const AllowedCommandMessage& message, const platform::xpc::PeerCredentials& peer) {
    if (message.variant == AllowedCommandMessage::Variant::authorizedCommand) {
        auto granted = holdsAuthorizationRight(peer);
        if (!granted) return std::unexpected(granted.error());
        if (!*granted) {
            return std::unexpected(
                declared({AllowedCommandError::Kind::authorizationFailed},
                         QStringLiteral("The client does not hold the right ") + kAuthorizationRightName));
        }
    }
    const AllowedCommand& command = message.command;
    if (!command.customCommand) return AllowedCommandReply{1, std::nullopt, QStringLiteral("No command to run.")};
    auto form = matchRootCommand(*command.customCommand);
    if (!form) {
        // Shortened: a refused text can be as long as a whole message.
        helperLog(QStringLiteral("Refused command (") + form.error() + QStringLiteral("): ") +
                  command.customCommand->left(300));
        return std::unexpected(declared({AllowedCommandError::Kind::authorizationFailed},
                                        QStringLiteral("The helper does not run this command: ") + form.error()));
    }
    const RootCommandResult result = form->form->run(form->match, command, peer.uid);
    return AllowedCommandReply{result.terminationStatus, result.standardOutput, result.standardError};
}

}  // namespace plix::helper
