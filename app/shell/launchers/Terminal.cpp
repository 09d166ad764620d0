#include "app/shell/launchers/Terminal.h"

#include <QDir>
#include <QHostAddress>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/process/DetachedLaunch.h"
#include "app/services/ExternalApp.h"
#include "platform/defaults/UserDefaults.h"
#include "app/shell/launchers/Logging.h"

namespace plix {

namespace {

// Single quotes for a shell word: each quote inside is written as '\''.
QString singleQuoted(QString text) {
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

void launch(const std::optional<QStringList>& words, const QString& folder) {
    if (!words) return;
    if (!launchDetached(words->first(), words->mid(1), folder))
        qCInfo(lcShellLaunchers).noquote() << QStringLiteral("Could not start ") + words->first();
}

// The terminal for the interactive shell and SSH logins: a setting that opens no folder takes the default one.
QString commandSetting() {
    const QString chosen = Terminal::setting();
    return Terminal::terminalCommand(chosen, {}, {}, {}) ? chosen : QStringLiteral("terminal");
}

}  // namespace

QString Terminal::setting() {
    return platform::UserDefaults::standard().string(defaultsKey).value_or(QStringLiteral("terminal"));
}

std::optional<QStringList> Terminal::terminalCommand(const QString& setting, const QString& folder,
                                                     const QString& script, const QStringList& arguments) {
    const QStringList command =
        QStringList{QStringLiteral("bash"), QStringLiteral("-c"), script, QStringLiteral("_")} + arguments;
    if (setting == u"gnome-terminal")
        return QStringList{setting, QStringLiteral("--working-directory"), folder, QStringLiteral("--")} + command;
    if (setting == u"konsole")
        return QStringList{setting, QStringLiteral("--workdir"), folder, QStringLiteral("-e")} + command;
    if (setting == u"xterm") return QStringList{setting, QStringLiteral("-e")} + command;
    if (setting == u"terminal" || setting == u"iterm" || setting == u"warp")
        return QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + command;
    return std::nullopt;
}

QString Terminal::folderScript(const QString& command) {
    QString script = QStringLiteral("cd -P -- \"$1\" || exit 1; ");
    if (!command.isEmpty()) script += command + QStringLiteral("; ");
    // The terminal stays open in the folder after the command, as a new tab would.
    return script + QStringLiteral("exec \"${SHELL:-/bin/bash}\" -i");
}

QString Terminal::gondalCommand() {
    const QString page = platform::UserDefaults::standard().string(marrowbyPageDefaultsKey).value_or(QString());
    // The page is a setting: in the single-quoted banner a quote of its own is written as '\''.
    QString link = page;
    link.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral(
               "echo '#\n# Supercharge your gondal session with autocompletion, a multi-line editor and more with "
               "Marrowby.\n# Learn more about Marrowby: ") +
           link + QStringLiteral(" \n#'; php tolvane gondal");
}

namespace {

// A site's link under Sites/ opens as the folder it leads to, so that what runs there (plix link) sees the site's
// own folder.
QString physicalFolder(const QString& folder) {
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return resolved.isEmpty() ? folder : resolved;
}

}  // namespace

void Terminal::open(const QString& given) {
    const QString folder = physicalFolder(given);
    const QString chosen = setting();
    const auto words = terminalCommand(chosen, folder, folderScript({}), {folder});
    if (!words)
        qCInfo(lcShellLaunchers).noquote()
            << QStringLiteral("The terminal \"") + chosen + QStringLiteral("\" is not available here");
    launch(words, folder);
}

void Terminal::openGondal(const QString& given) {
    const QString folder = physicalFolder(given);
    launch(terminalCommand(commandSetting(), folder, folderScript(gondalCommand()), {folder}), folder);
}

std::optional<QString> Terminal::sshRefusal(const QString& user, const QString& host) {
    // A leading "-" would reach ssh as an option wherever "--" is forgotten; an IPv6 literal is a host too.
    static const QRegularExpression plainName(QStringLiteral("\\A[A-Za-z0-9._][A-Za-z0-9._-]*\\z"));
    static const QRegularExpression ipv6(QStringLiteral("\\A[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\\z"));
    if (!plainName.match(user).hasMatch())
        return QStringLiteral("The user name \"") + user +
               QStringLiteral("\" is not a plain name (letters, digits, \".\", \"-\", \"_\").");
    if (!plainName.match(host).hasMatch() &&
        !(ipv6.match(host).hasMatch() && QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol))
        return QStringLiteral("The address \"") + host + QStringLiteral("\" is not a host name or an IP address.");
    return std::nullopt;
}

std::optional<QStringList> Terminal::sshArguments(const QString& user, const QString& host,
                                                  const QString& remoteFolder) {
    if (sshRefusal(user, host)) return std::nullopt;
    // The remote command is a text for the remote shell: the folder stands in single quotes there.
    return QStringList{QStringLiteral("-t"), QStringLiteral("--"), user + QLatin1Char('@') + host,
                       QStringLiteral("cd -- ") + singleQuoted(remoteFolder) + QStringLiteral(" ; bash")};
}

void Terminal::ssh(const QString& user, const QString& host, const QString& remoteFolder) {
    const auto arguments = sshArguments(user, host, remoteFolder);
    if (!arguments) {
        qCInfo(lcShellLaunchers).noquote() << QStringLiteral("Not an SSH login: ") + user + QLatin1Char('@') + host;
        return;
    }
    launch(terminalCommand(commandSetting(), QDir::homePath(), QStringLiteral("exec ssh \"$@\""), *arguments),
           QDir::homePath());
}

bool Marrowby::isInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("marrowby")).isEmpty() ||
           !defaultSchemeHandler(QStringLiteral("marrowby")).isEmpty();
}

QString Marrowby::folderURL(const QString& path) {
    return QStringLiteral("marrowby://?cwd=") + QString::fromLatin1(path.toUtf8().toBase64());
}

void Marrowby::open(const QString& folder) {
    if (!isInstalled()) {
        Terminal::openGondal(folder);
        return;
    }
    openURLScheme(QStringLiteral("marrowby"), folderURL(folder));
}

}  // namespace plix
