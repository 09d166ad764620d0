/*
 * Looks programs up on the PATH and among the desktop entries, and builds a picker's list from
 * those found. A stored value that this filter left out is added at the end, so the picker can
 * still show the user's choice.
 */
#include "app/base/InstalledPrograms.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace plix {

bool isInstalled(const ProgramChoice& choice) {
    for (const QString& executable : choice.executables)
        if (!QStandardPaths::findExecutable(executable).isEmpty()) return true;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& entry : choice.desktopEntries)
        for (const QString& folder : folders)
            if (QFileInfo(folder + QLatin1Char('/') + entry).isFile()) return true;
    return false;
}

QList<std::pair<QString, QString>> offeredChoices(const QList<ProgramChoice>& choices, const QString& stored) {
    QList<std::pair<QString, QString>> offered;
    // With nothing stored there is nothing to add, so an empty value counts as offered from the
    // start.
    bool storedOffered = stored.isEmpty();
    for (const ProgramChoice& choice : choices) {
        if (!choice.always && !isInstalled(choice)) continue;
        offered.append({choice.label, choice.value});
        storedOffered = storedOffered || choice.value == stored;
    }
    if (storedOffered) return offered;
    QString label = stored;
    for (const ProgramChoice& choice : choices)
        if (choice.value == stored) label = choice.label;
    offered.append({label, stored});
    return offered;
}

}  // namespace plix
