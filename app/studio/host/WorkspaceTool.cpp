#include "app/studio/host/WorkspaceTool.h"

#include <unistd.h>

#include <QDir>

#include <cerrno>

#include "app/foundation/LoginShell.h"
#include "app/foundation/Paths.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/Shell.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/process/Task.h"

namespace plix {

QString runWorkspaceTool(const QStringList& arguments, const std::optional<QString>& directory) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    QMap<QString, QString> environment = processEnvironmentDictionary();
    QString path = QDir::cleanPath(bin);
    if (const std::optional<QString> login = loginShellPath(); login && !login->isEmpty())
        path += QLatin1Char(':') + *login;
    else if (environment.contains(QStringLiteral("PATH")))
        path += QLatin1Char(':') + environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), path);
    environment.insert(QStringLiteral("PLIX_WORKSPACE_SOURCE"), QStringLiteral("inspector"));

    auto task = platform::Task::create();
    task->launchPath = bin + QStringLiteral("plix");
    task->arguments = arguments;
    task->currentDirectory = directory.value_or(bin);
    task->environment = environment;
    task->standardInput = platform::NullDevice{};
    task->standardError = platform::NullDevice{};
    auto output = platform::Pipe::create();
    if (!output) return {};
    task->standardOutput = output;
    if (auto launched = task->launch(); !launched) {
        printLine(QStringLiteral("Could not run plix: ") + launched.error().message);
        return {};
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(output->readFd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const qsizetype room = workspaceToolOutputLimit - bytes.size();
        if (room > 0) bytes.append(buffer, std::min<qsizetype>(room, got));
    }
    task->waitUntilExit();
    return QString::fromUtf8(bytes);
}

QStringList workspaceCreateArguments(const std::optional<QString>& databaseMode) {
    QStringList arguments{QStringLiteral("workspace")};
    if (databaseMode && workspaceDatabaseModes().contains(*databaseMode))
        arguments << QStringLiteral("--database=") + *databaseMode;
    return arguments;
}

}  // namespace plix
