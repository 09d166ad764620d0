/*
 * Finds the user's login shell and asks it for one variable by running it with a generated
 * command. A lookup goes from the shell's name, which picks the start-up file, through the key
 * check and the probe command to a time-limited run on a pipe, and then parses what was printed.
 * The calling thread is blocked for the whole run, and a step that cannot go on ends the lookup
 * with an empty optional.
 */
#include "app/process/LoginShell.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QRegularExpression>

#include <chrono>
#include <cstdio>

#include "app/process/ChildProcessMonitor.h"
#include "platform/process/Task.h"
#include "app/process/Logging.h"

namespace plix {

namespace {

constexpr double loginShellTimeout = 10;
constexpr auto killGrace = std::chrono::seconds(1);
// Start-up files may print a lot; the probe's line comes last, so only the newest output is kept past this.
constexpr qsizetype outputLimit = 16 * 1024 * 1024;

// The pattern ends in \z rather than $, which would also match before a final newline and let that
// newline into the shell command. NVM_DIR passes; 1X, A-B and an empty key do not.
bool isVariableName(const QString& key) {
    static const QRegularExpression name(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    return name.match(key).hasMatch();
}

void append(QByteArray& output, const char* data, qsizetype size) {
    output.append(data, size);
    if (output.size() > outputLimit) {
        output.remove(0, output.size() - outputLimit);
    }
}

// Reads until end of file, the end of the shell or the deadline, whichever comes first; true at the deadline.
bool readUntilEnd(platform::Task& task, platform::Pipe& pipe, QByteArray& output,
                  std::chrono::steady_clock::time_point deadline) {
    char buffer[65536];
    bool shellEnded = false;
    for (;;) {
        // Taken anew in every round, so interrupted polls and a steady flow of output cannot push
        // the deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A shell already seen to end needs no signal, even when emptying the pipe ran past
            // the deadline.
            return !shellEnded;
        }
        // The pidfd becomes readable when the shell exits. Without one only the pipe is polled,
        // and the loop then stops at end of file, an error or the deadline.
        pollfd fds[2] = {{pipe.readFd(), POLLIN, 0}, {task.pidfd(), POLLIN, 0}};
        // Once the shell has ended, its output is all in the pipe: take what is there without waiting.
        int ready = ::poll(fds, fds[1].fd >= 0 && !shellEnded ? 2 : 1, shellEnded ? 0 : int(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Output is handled before the shell's end, so shellEnded is set only in a round that
        // found the pipe quiet; one more poll without waiting then catches what was written in
        // between.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(pipe.readFd(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            append(output, buffer, n);
            continue;
        }
        if (shellEnded) {
            return false;
        }
        if (fds[1].revents) {
            shellEnded = true;
        }
    }
}

}  // namespace

QString userLoginShellPath() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
        return QString::fromLocal8Bit(entry->pw_shell);
    }
    return qEnvironmentVariable("SHELL");
}

std::optional<QString> detectUserShellName(const QString& shellPath) {
    for (const char* name : {"bash", "zsh", "fish"}) {
        if (shellPath.contains(QLatin1String(name))) {
            return QString::fromLatin1(name);
        }
    }
    return std::nullopt;
}

std::optional<QString> detectUserShellName() { return detectUserShellName(userLoginShellPath()); }

QString loginShellEnvProbeCommand(const std::optional<QString>& startupFile, const QString& key) {
    QString command;
    if (startupFile) {
        command = QStringLiteral("[[ -f ") + *startupFile + QStringLiteral(" ]] && source ") + *startupFile +
                  QStringLiteral("; ");
    }
    // The leading newline puts the marker on a line of its own even after start-up output that
    // ended without one. The key is inserted as it is, so the caller has to check it first.
    return command + QStringLiteral("printf '\\nPLIX_ENV_") + key + QStringLiteral("=%s\\n' \"$") + key + u'"';
}

std::optional<QString> runLoginShellCommand(const QString& shellPath, const QString& command,
                                            const std::optional<QMap<QString, QString>>& environment,
                                            double timeoutSeconds) {
    auto pipe = platform::Pipe::create();
    if (!pipe) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch login shell ") + shellPath +
                                           QStringLiteral(": no pipe");
        return std::nullopt;
    }
    auto task = platform::Task::create();
    task->launchPath = shellPath;
    task->arguments = {QStringLiteral("-l"), QStringLiteral("-c"), command};
    task->environment = environment;
    task->standardInput = platform::NullDevice{};
    task->standardOutput = pipe;
    task->standardError = platform::NullDevice{};
    ChildProcessMonitor::track(task, QStringLiteral("login-shell"), command);

    // Fixed before the launch, so starting the shell counts against the limit. A negative limit
    // becomes 0, which sends SIGTERM right after the launch.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(qMax(0.0, timeoutSeconds)));
    if (auto launched = task->launch(); !launched) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch login shell ") + shellPath +
                                           QStringLiteral(": ") + launched.error().message;
        return std::nullopt;
    }

    QByteArray output;
    if (readUntilEnd(*task, *pipe, output, deadline)) {
        task->signalProcessGroup(SIGTERM);
        if (!task->waitUntilExit(killGrace)) {
            task->signalProcessGroup(SIGKILL);
        }
    }
    // Closed before the wait, which has no limit: a shell still writing would otherwise block on a
    // full pipe that nobody empties.
    pipe->closeRead();
    task->waitUntilExit();
    if (task->terminationReason() == platform::TerminationReason::uncaughtSignal) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Login shell command timed out or was killed: ") + command;
    }
    return QString::fromUtf8(output);
}

std::optional<QString> parseLoginShellEnvValue(const QString& output, const QString& key) {
    QString marker = QStringLiteral("PLIX_ENV_") + key + u'=';
    // With key PATH and output \nPLIX_ENV_PATH=/usr/bin\n the marker is found at 1 and is 14
    // characters long, so the value runs from 15 up to 23. Searching from the end passes over the
    // same text printed earlier by a start-up file.
    qsizetype at = output.lastIndexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < output.size()) {
        char16_t c = output[end].unicode();
        if (c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            break;
        }
        ++end;
    }
    QString value = output.mid(start, end - start);
    // An unset variable prints nothing after the equals sign, so unset and empty look the same
    // here.
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> loginShellEnvironmentValue(const QString& key, const QString& shellPath) {
    std::optional<QString> name = detectUserShellName(shellPath);
    if (!name) {
        qCInfo(lcProcess, "Unsupported shell.");
        return std::nullopt;
    }
    if (!isVariableName(key)) {
        // The key becomes part of a shell command.
        qCInfo(lcProcess).noquote() << QStringLiteral("Not a variable name: ") + key;
        return std::nullopt;
    }
    std::optional<QString> startupFile;
    if (*name == QStringLiteral("zsh")) {
        startupFile = QStringLiteral("~/.zshrc");
    } else if (*name == QStringLiteral("bash")) {
        startupFile = QStringLiteral("~/.bashrc");
    }
    std::optional<QString> output =
        runLoginShellCommand(shellPath, loginShellEnvProbeCommand(startupFile, key), std::nullopt, loginShellTimeout);
    if (!output) {
        return std::nullopt;
    }
    return parseLoginShellEnvValue(*output, key);
}

std::optional<QString> loginShellEnvironmentValue(const QString& key) {
    return loginShellEnvironmentValue(key, userLoginShellPath());
}

std::optional<QString> loginShellPath() { return loginShellEnvironmentValue(QStringLiteral("PATH")); }

}  // namespace plix
