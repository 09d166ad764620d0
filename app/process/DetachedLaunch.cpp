#include "app/process/DetachedLaunch.h"

#include <QProcess>

namespace plix {

bool launchDetached(const QString& program, const QStringList& arguments, const QString& directory) {
    // Qt's detached start forks twice and calls setsid in between, so the program is neither a child of this
    // process nor in its session or one of its groups.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!directory.isEmpty()) process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

}  // namespace plix
