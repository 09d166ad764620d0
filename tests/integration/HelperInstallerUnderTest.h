#pragma once
// The helper installer as the root tests run it: it installs only from root-owned files beside it, so as root it
// runs from the run's private root-owned folder, laid out as the build lays it out (bin/ with the application and
// the helper, share/plix/systemd/ with the units), wherever the build lies.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

inline QString helperInstallerUnderTest() {
    if (::geteuid() != 0) return QStringLiteral(PLIX_HELPER_INSTALLER);
    const QFileInfo installer(QStringLiteral(PLIX_HELPER_INSTALLER));
    const QString bin = installer.absolutePath();
    for (const QString& name : {QStringLiteral("Plix"), QStringLiteral("de.tarvimox.plix.helper")}) {
        rootOwnedCopy((bin + "/" + name).toStdString(), "bin/" + name.toStdString());
    }
    const QDir units(bin + "/../share/plix/systemd");
    for (const QString& unit : units.entryList(QDir::Files)) {
        rootOwnedCopy(units.filePath(unit).toStdString(), "share/plix/systemd/" + unit.toStdString());
    }
    return QString::fromStdString(rootOwnedCopy(installer.filePath().toStdString(), "bin/" + installer.fileName().toStdString()));
}

// Stands in for pkexec in a launched application's desktop run: the user said yes, so the command runs as root.
inline QString yesSayingPrompt() {
    const QString prompt = QString::fromStdString(makeTempDir("prompt")) + "/prompt";
    writeFile(prompt.toStdString(), "#!/bin/sh\nPKEXEC_UID=$(id -u) exec \"$@\"\n");
    QFile::setPermissions(prompt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return prompt;
}

}  // namespace plix::testing
