/*
 * Keeps the login start as a desktop autostart file. The object holds no flag of its own:
 * isEnabled() reads the file anew on each call, and setEnabled() writes or removes it at the same
 * entryPath().
 */
#include "app/settings/pages/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/process/Shell.h"
#include "app/base/ResourceFiles.h"

namespace plix {

LaunchAtLogin& LaunchAtLogin::shared() {
    static auto* state = new LaunchAtLogin(QCoreApplication::applicationFilePath());
    return *state;
}

LaunchAtLogin::LaunchAtLogin(QString executable, QObject* parent)
    : QObject(parent), executable_(std::move(executable)) {}

QString LaunchAtLogin::entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value counts as unset: with "conf" the entry still goes under ~/.config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/plix.desktop");
}

bool LaunchAtLogin::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = file.read(64 * 1024);
    // The leading line break ties each key to the start of a line, so a commented "#Hidden=true"
    // does not switch the entry off.
    return !text.contains("\nHidden=true") && !text.contains("\nX-GNOME-Autostart-enabled=false");
}

QByteArray LaunchAtLogin::entry() const {
    return QByteArrayLiteral(
               "[Desktop Entry]\nType=Application\nName=Plix\nComment=Local PHP development environment\n"
               "Exec=") +
           desktopEntryExecProgram(executable_).toUtf8() +
           QByteArrayLiteral("\nIcon=plix\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// Switching off with no entry there succeeds. isSymLink() is asked too, because exists() is false
// for a link whose target is gone. The signal follows success only, even if the flag had that
// value already.
std::expected<void, QString> LaunchAtLogin::setEnabled(bool enabled) {
    const QString path = entryPath();
    if (enabled) {
        if (!QDir().mkpath(QFileInfo(path).path()))
            return std::unexpected(QStringLiteral("Could not create ") + QFileInfo(path).path());
        QString error;
        if (!replaceFile(path, entry(), &error)) return std::unexpected(error);
    } else if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        QFile file(path);
        if (!file.remove()) return std::unexpected(file.errorString());
    }
    emit enabledChanged(enabled);
    return {};
}

}  // namespace plix
