#include "app/services/ExtraService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/Logging.h"
#include "app/services/ServiceKinds.h"

namespace plix {

ExtraService::ExtraService(StoredService record, QObject* parent)
    : Service(record.name, parent), storedService(std::move(record)) {
    pid = storedService.idText();
    internalId = pid;
}

void ExtraService::killServerProcesses() {
    const QStringList binaries = serverBinaries();
    // Without a name there is nothing to end.
    if (binaries.isEmpty()) return;
    killProcessesByName(binaries, [] { qCInfo(lcServices, "forceStop Response: ended"); });
}

void ExtraService::launch() {
    const std::optional<ServiceCommand> command = launchCommand();
    if (!command) return;
    if (auto ran = process->runProgram(command->program, command->arguments, command->environment, command->directory);
        !ran) {
        qCInfo(lcServices).noquote() << "Failed to start " + name + ": " + ran.error().message;
    }
    writePidFile();
}

void ExtraService::stopThen(Completion completion) {
    cancelPendingLaunch();
    process->terminate(std::move(completion), extraServiceStopGrace);
}

platform::net::LoopbackListen ExtraService::listen() const { return serviceListen(storedService.type.rawValue); }

QString ExtraService::firstHostPort(const QString& port) const {
    return QString::fromStdString(listen().addresses().front()) + QLatin1Char(':') + port;
}

std::optional<QString> ExtraService::checkedInstallPath() {
    if (StoredService::isValidVersion(storedService.version)) return storedService.installPath();
    const QString message = QStringLiteral("%1: the version \"%2\" is not a valid version, so the service cannot run")
                                .arg(name, storedService.version);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + '\n');
    return std::nullopt;
}

QStringList ExtraService::installedPaths(const QStringList& relatives) const {
    if (!StoredService::isValidVersion(storedService.version)) return {};
    const QString install = storedService.installPath() + QLatin1Char('/');
    QStringList paths;
    for (const QString& relative : relatives) paths << install + relative;
    return paths;
}

SetupResult ExtraService::runSetupTool(const QString& step, const QString& program, const QStringList& arguments,
                                       const std::optional<QString>& directory,
                                       const std::optional<QMap<QString, QString>>& environment) {
    const ProgramRun run = runProgramToEnd(program, arguments, directory, environment);
    if (run.succeeded()) return {};
    QString message =
        run.launched
            ? QStringLiteral("%1 failed: %2 exited with status %3").arg(step, program, QString::number(run.exitStatus))
            : QStringLiteral("%1 failed: %2 could not be started: %3").arg(step, program, run.errors);
    // The end of what the tool said is where it tells why.
    const QString said = (run.output + run.errors).trimmed();
    if (run.launched && !said.isEmpty()) message += QStringLiteral("\n") + said.right(2000);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + '\n');
    return std::unexpected(message);
}

ConfiguredService::ConfiguredService(StoredService record, QString file, QObject* parent)
    : ExtraService(std::move(record), parent), configFile(std::move(file)) {}

void ConfiguredService::writeDefaultConfigFile() {
    // The default texts name the install folder, which such a version may not name.
    if (!StoredService::isValidVersion(storedService.version)) return;
    if (QFileInfo::exists(configFile) || QFileInfo(configFile).isSymLink()) return;
    QString error;
    if (!replaceFile(configFile, defaultConfigText().toUtf8(), &error)) {
        qCInfo(lcServices).noquote()
            << QStringLiteral("Failed to create default %1 file: %2").arg(configFileLabel(), error);
    }
}

QString ExtraService::toolLinkPath(const QString& tool) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    return bin + QFileInfo(tool).fileName();
}

bool ExtraService::areToolsLinked() const {
    for (const QString& tool : clientTools()) {
        if (QFileInfo::exists(toolLinkPath(tool))) return true;
    }
    return false;
}

void ExtraService::linkTools() {
    for (const QString& tool : clientTools()) {
        const QString link = toolLinkPath(tool);
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << QStringLiteral("The file %1 already exists.").arg(link);
            continue;
        }
        QFile target(tool);
        if (!QFile::link(tool, link)) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << target.errorString();
        }
    }
}

void ExtraService::unlinkTools() {
    for (const QString& tool : clientTools()) {
        const QString link = toolLinkPath(tool);
        QFileInfo info(link);
        QFile file(link);
        // No link is nothing to remove (the set-up unlinks before it links): nothing is wrong, nothing is said.
        if (!info.exists() && !info.isSymLink()) continue;
        if (info.isDir() && !info.isSymLink()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to remove symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << QStringLiteral("%1 is a folder.").arg(link);
        } else if (!file.remove()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to remove symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << file.errorString();
        }
    }
}

}  // namespace plix
