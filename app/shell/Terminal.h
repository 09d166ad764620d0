#pragma once
// The launchers of a terminal in a folder and of the scratchpad app. The terminal is the desktop's default one
// (x-terminal-emulator), started in the folder itself: a folder path never passes through a shell.
#include <QString>
#include <QStringList>

namespace plix {

class Terminal {
public:
    // The user default that chooses the terminal; absent or "terminal" is the desktop's default terminal, and
    // any other value opens nothing, since the other terminals it may name do not exist here.
    static inline const QString defaultsKey = QStringLiteral("default_terminal");
    // The user default holding the scratchpad app's web page, which the Gondal banner points to.
    static inline const QString marrowbyPageDefaultsKey = QStringLiteral("marrowbyPageURL");

    // Opens the folder in the chosen terminal.
    static void open(const QString& folder);
    // Opens the folder in the terminal and runs the banner that points to the scratchpad app, then the
    // framework's interactive shell ("php tolvane gondal").
    static void openGondal(const QString& folder);

    // The program and its arguments for a terminal in the folder, running the fixed command text when it is not
    // empty; the folder is the process's working folder, not an argument.
    static QStringList terminalCommand(const QString& command);
    static QString gondalCommand();
};

class Marrowby {
public:
    // The desktop has an application for "marrowby://" addresses.
    static bool isInstalled();
    // "marrowby://?cwd=" followed by the standard Base64 of the path's UTF-8 bytes.
    static QString folderURL(const QString& path);
};

}  // namespace plix
