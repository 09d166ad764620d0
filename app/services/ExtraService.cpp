#include "app/services/ExtraService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/foundation/Paths.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/XPCClientHelper.h"

namespace plix {

ExtraService::ExtraService(StoredService record, QObject* parent)
    : Service(record.name, parent), storedService(std::move(record)) {
    pid = storedService.idText();
    internalId = pid;
}

QString ExtraService::killCommand(const QStringList& binaries) {
    // The helper matches each name literally; a quote would end the name early, so such a path is left out.
    QStringList names;
    for (const QString& binary : binaries) {
        if (binary.isEmpty() || binary.contains(QLatin1Char('\''))) {
            printLine(QStringLiteral("forceStop: skipping an executable path the kill cannot name: ") + binary);
            continue;
        }
        names << binary;
    }
    return names.isEmpty() ? QString() : byNameKillCommand(names);
}

void ExtraService::killServerProcesses() {
    const QString command = killCommand(serverBinaries());
    // Without a clause there is nothing to kill; an empty "exec " would only make the helper fail.
    if (command.isEmpty()) return;
    XPCClientHelper::shared().send(appProcessRoute, processCommandMessage(command),
                                   [](std::expected<helper::AllowedCommandReply, XpcError> reply) {
                                       printLine(QStringLiteral("forceStop Response: ") + describeResult(reply));
                                   });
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
            printLine(QStringLiteral("Unable to create symbolic link for ") + tool);
            printLine(QStringLiteral("The file %1 already exists.").arg(link));
            continue;
        }
        QFile target(tool);
        if (!QFile::link(tool, link)) {
            printLine(QStringLiteral("Unable to create symbolic link for ") + tool);
            printLine(target.errorString());
        }
    }
}

void ExtraService::unlinkTools() {
    for (const QString& tool : clientTools()) {
        const QString link = toolLinkPath(tool);
        QFileInfo info(link);
        QFile file(link);
        if (!info.exists() && !info.isSymLink()) {
            printLine(QStringLiteral("Unable to remove symbolic link for ") + tool);
            printLine(QStringLiteral("There is no file at %1.").arg(link));
        } else if (info.isDir() && !info.isSymLink()) {
            printLine(QStringLiteral("Unable to remove symbolic link for ") + tool);
            printLine(QStringLiteral("%1 is a folder.").arg(link));
        } else if (!file.remove()) {
            printLine(QStringLiteral("Unable to remove symbolic link for ") + tool);
            printLine(file.errorString());
        }
    }
}

}  // namespace plix
