#pragma once
// The helper installer as the root tests run it: it installs only from root-owned files beside it, so as root it
// runs from the run's private root-owned folder, laid out as the build lays it out (bin/ with the application and
// the helper, share/plix/systemd/ with the units), wherever the build lies.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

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
    // The web views' module, where Plix looks for it.
    rootOwnedCopy((bin + "/../lib/plix/plix-webviews.so").toStdString(), "lib/plix/plix-webviews.so");
    const QDir units(bin + "/../share/plix/systemd");
    for (const QString& unit : units.entryList(QDir::Files)) {
        rootOwnedCopy(units.filePath(unit).toStdString(), "share/plix/systemd/" + unit.toStdString());
    }
    return QString::fromStdString(
        rootOwnedCopy(installer.filePath().toStdString(), "bin/" + installer.fileName().toStdString()));
}

// Stands in for pkexec in a launched application's desktop run: the user said yes, so the command runs as root.
inline QString yesSayingPrompt() {
    const QString prompt = QString::fromStdString(makeTempDir("prompt")) + "/prompt";
    writeFile(prompt.toStdString(), "#!/bin/sh\nPKEXEC_UID=$(id -u) exec \"$@\"\n");
    QFile::setPermissions(prompt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return prompt;
}

// What a launched application's desktop run gives it over the test's own environment: the X display, the session
// bus, the yes-saying administrator prompt, the private system root the helper installs into, the build's resources
// and a temporary folder of its own.
inline QProcessEnvironment desktopRunEnvironment(QProcessEnvironment environment, const QString& display,
                                                 const QString& busAddress, const QString& systemRoot) {
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("DISPLAY", display);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    environment.insert("PLIX_PROMPT_COMMAND", yesSayingPrompt());
    environment.insert("PLIX_SYSTEM_ROOT", systemRoot);
    environment.insert("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
    environment.insert("TMPDIR", QString::fromStdString(makeTempDir("tmp")));
    return environment;
}

// Ends the helper the installer started in the system root, by the pid it recorded.
inline void killRecordedHelper(const QString& systemRoot) {
    QFile pidFile(systemRoot + "/run/de.tarvimox.plix.helper.pid");
    if (!systemRoot.isEmpty() && pidFile.open(QIODevice::ReadOnly)) {
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
        if (pid > 1) ::kill(pid, SIGKILL);
    }
}

}  // namespace plix::testing
