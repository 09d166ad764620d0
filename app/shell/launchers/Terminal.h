#pragma once
// The launchers of a terminal in a folder, of an SSH login and of the scratchpad app. Every launch is an argument
// vector: a folder, a user or a host is always a word of its own and never part of a shell text, so no name can
// change what runs.
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

class Terminal {
public:
    // The user default that chooses the terminal. "terminal" or absent (and "iterm" and "warp", kept from other
    // installs) is the desktop's default terminal, x-terminal-emulator; "gnome-terminal", "konsole" and "xterm"
    // name those. Any other value opens no folder, while the interactive shell and SSH logins take the default.
    static inline const QString defaultsKey = QStringLiteral("default_terminal");
    // The user default holding the scratchpad app's web page, which the Gondal banner points to.
    static inline const QString marrowbyPageDefaultsKey = QStringLiteral("marrowbyPageURL");

    // Opens the folder in the chosen terminal, its links resolved (as "cd -P" does).
    static void open(const QString& folder);
    // Opens the folder in the terminal and runs the banner that points to the scratchpad app, then the
    // framework's interactive shell ("php tolvane gondal").
    static void openGondal(const QString& folder);
    // An SSH login to user at host that changes into the remote folder and goes on in an interactive bash. A user
    // or host that is not a plain name opens nothing.
    static void ssh(const QString& user, const QString& host, const QString& remoteFolder);

    // The terminal program and its arguments for a setting; none when the setting opens no terminal. The program
    // runs "bash -c <script> _ <arguments…>" in the folder (the folder is also the process's working folder).
    static std::optional<QStringList> terminalCommand(const QString& setting, const QString& folder,
                                                      const QString& script, const QStringList& arguments);
    // The script of a folder: change into "$1" with its links resolved, run the fixed command text, then stay in an interactive shell.
    static QString folderScript(const QString& command);
    static QString gondalCommand();
    // Why a user and host make no SSH login: a user or host that is not a plain name (letters, digits, ".", "-",
    // "_", not starting with "-"), a host that is neither that nor an IPv6 literal. None when they do.
    static std::optional<QString> sshRefusal(const QString& user, const QString& host);
    // The words after "ssh": "-t", "--", user@host and the remote command; none when `sshRefusal` gives a reason.
    static std::optional<QStringList> sshArguments(const QString& user, const QString& host,
                                                   const QString& remoteFolder);
    // The setting as stored, absent read as "terminal".
    static QString setting();
};

class Marrowby {
public:
    // The desktop has an application for "marrowby://" addresses, or a "marrowby" program is on the PATH.
    static bool isInstalled();
    // "marrowby://?cwd=" followed by the standard Base64 of the path's UTF-8 bytes.
    static QString folderURL(const QString& path);
    // Opens the folder in the scratchpad app, or without it the framework's interactive shell in the terminal.
    // Asks the desktop, so not for the main thread.
    static void open(const QString& folder);
};

}  // namespace plix
