/*
 * Starts the desktop's terminal in a folder, with a plain shell or with a banner and the
 * framework's shell, and builds addresses for the scratchpad app. Both ways of opening a terminal
 * meet in launch, which takes its words from terminalCommand.
 */
#include "app/shell/Terminal.h"

#include <QProcess>

#include "app/foundation/ResourceFiles.h"
#include "app/services/ExternalApp.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

bool launch(const QString& folder, const QString& command) {
    const QStringList words = Terminal::terminalCommand(command);
    // The list holds at least the program, so first() is valid even for an empty command. The
    // terminal is detached and outlives the application.
    if (QProcess::startDetached(words.first(), words.mid(1), folder)) return true;
    printLine(QStringLiteral("Could not open a terminal in ") + folder);
    return false;
}

}  // namespace

QStringList Terminal::terminalCommand(const QString& command) {
    QStringList words{QStringLiteral("x-terminal-emulator")};
    // The shell stays open after the command, as a terminal tab would.
    if (!command.isEmpty())
        words << QStringLiteral("-e") << QStringLiteral("sh") << QStringLiteral("-c")
              << command + QStringLiteral("; exec \"${SHELL:-/bin/sh}\"");
    return words;
}

QString Terminal::gondalCommand() {
    const QString page = platform::UserDefaults::standard().string(marrowbyPageDefaultsKey).value_or(QString());
    // The page is a setting: in the single-quoted banner a quote of its own is written as '\''.
    QString link = page;
    // Closes the quoted text, adds an escaped quote and opens it again, so "it's" becomes
    // "it'\''s".
    link.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("echo '#\n# Supercharge your gondal session with autocompletion, a multi-line editor and more with "
                          "Marrowby.\n# Learn more about Marrowby: ") +
           link + QStringLiteral(" \n#'; php tolvane gondal");
}

void Terminal::open(const QString& folder) {
    const QString chosen = platform::UserDefaults::standard().string(defaultsKey).value_or(QStringLiteral("terminal"));
    if (chosen != QLatin1String("terminal")) {
        printLine(QStringLiteral("The terminal \"") + chosen + QStringLiteral("\" is not available here"));
        return;
    }
    launch(folder, {});
}

void Terminal::openGondal(const QString& folder) { launch(folder, gondalCommand()); }

bool Marrowby::isInstalled() { return !defaultSchemeHandler(QStringLiteral("marrowby")).isEmpty(); }

QString Marrowby::folderURL(const QString& path) {
    return QStringLiteral("marrowby://?cwd=") + QString::fromLatin1(path.toUtf8().toBase64());
}

}  // namespace plix
