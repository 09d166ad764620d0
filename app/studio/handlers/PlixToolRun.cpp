/*
 * Runs the plix tool to its end and collects what it prints. The call builds the environment,
 * launches the tool with its output on a pipe, and reads until the stream ends or the deadline
 * passes; then it waits for the exit and fills in the result. A caller checks the result for
 * success and asks it for one line of error text to show.
 */
#include "app/studio/handlers/PlixToolRun.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <QDir>

#include <cerrno>

#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "platform/process/Task.h"
#include "app/studio/handlers/Logging.h"

namespace plix {

QString PlixToolRun::errorLine(const QString& command) const {
    if (std::optional<QString> error = extractCLIError(output); error && !error->isEmpty()) return *error;
    const QStringList lines = output.split('\n');
    // Searches from the end, past blank lines: "Working\n\nNo such site\n" gives "No such site".
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->trimmed().isEmpty()) return it->trimmed();
    if (!launched) return QStringLiteral("plix %1 could not be started").arg(command);
    return QStringLiteral("plix %1 failed with status %2").arg(command).arg(exitStatus);
}

PlixToolRun runPlixTool(const QStringList& arguments, const std::optional<QString>& directory,
                        const QMap<QString, QString>& extraEnvironment, bool withStandardError,
                        std::chrono::seconds timeLimit) {
    PlixToolRun run;
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    QMap<QString, QString> environment = processEnvironmentDictionary();
    // The folder must end in a slash, as the tool's name is appended to it directly below;
    // cleanPath strips that slash for the search path.
    QString path = QDir::cleanPath(bin);
    if (const std::optional<QString> login = loginShellPath(); login && !login->isEmpty())
        path += QLatin1Char(':') + *login;
    else if (environment.contains(QStringLiteral("PATH")))
        path += QLatin1Char(':') + environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), path);
    // Inserted last, so a caller's value replaces an inherited one, and even the PATH built above.
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
        environment.insert(it.key(), it.value());

    auto task = platform::Task::create();
    task->launchPath = bin + QStringLiteral("plix");
    task->arguments = arguments;
    task->currentDirectory = directory.value_or(bin);
    task->environment = environment;
    task->standardInput = platform::NullDevice{};
    auto output = platform::Pipe::create();
    if (!output) return run;
    task->standardOutput = output;
    task->standardError = withStandardError ? platform::Stdio(output) : platform::Stdio(platform::NullDevice{});
    if (auto launched = task->launch(); !launched) {
        qCInfo(lcStudioHandlers).noquote() << QStringLiteral("Could not run plix: ") + launched.error().message;
        return run;
    }
    run.launched = true;
    QByteArray bytes;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before each read, so a tool that keeps printing is stopped as well as a silent
        // one.
        if (left.count() <= 0) {
            // A tool that hangs (a database dump waiting on a lock, a prompt) must not hold its caller for ever.
            qCInfo(lcStudioHandlers).noquote() << QStringLiteral("plix %1 took longer than %2 s and was ended")
                                                      .arg(arguments.value(0))
                                                      .arg(timeLimit.count());
            task->signalProcessGroup(SIGKILL);
            break;
        }
        pollfd ready{output->readFd(), POLLIN, 0};
        // Waits in slices of at most 60000 ms, which also fits the int that poll takes. With ten
        // minutes left it sleeps for one, then the loop works out the rest again.
        const int polled = ::poll(&ready, 1, int(std::min<qint64>(left.count(), 60000)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) continue;
        const ssize_t got = ::read(output->readFd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Past the limit the pipe is still drained, or the tool would block on a full pipe.
        const qsizetype room = plixToolOutputLimit - bytes.size();
        if (room > 0) bytes.append(buffer, std::min<qsizetype>(room, got));
    }
    task->waitUntilExit();
    // A tool ended by SIGKILL, signal 9, reports 137, as a shell would.
    run.exitStatus = task->terminationReason() == platform::TerminationReason::exit ? task->terminationStatus()
                                                                                    : 128 + task->terminationStatus();
    // Decoded once at the end, so a character split between two reads stays whole.
    run.output = QString::fromUtf8(bytes);
    return run;
}

}  // namespace plix
