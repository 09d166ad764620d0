#pragma once
// The user's shell start-up files, which the PATH lines go to, and the earlier set-up's sudoers entry.
#include <QString>
#include <functional>
#include <mutex>

#include "app/process/LoginShell.h"

namespace plix {

class ShellStartup {
public:
    // Puts <base>/bin on the PATH in the user's shell start-up file, unless that file or the login shell's PATH has it.
    static void addBinFolderToPath();
    // Whether /etc/sudoers.d/plix names the resources folder and /bin/kill: set up here before.
    static bool hasSudoersEntry();
    // The user's login shell whose start-up file the PATH lines go to; tests name another shell.
    static inline std::function<QString()> userShellPath = [] { return userLoginShellPath(); };
};

// Start-up file text helpers. Trims blanks, then quotes, then trailing "/" (a lone "/" stays).
QString normalizeShellPath(const QString& path);
// Held around every read-change-replace of a shell start-up file, so that two edits never lose each other's lines.
std::mutex& startupFileLock();
// ~/fileName, one level of symbolic link followed (a relative target below the home folder).
QString resolveStartupFile(const QString& fileName);
// Where bash's interactive-shell guard starts in a start-up file, -1 without one; lines meant for every shell
// go before it.
qsizetype bashInteractiveGuard(const QString& contents);
// Whether a PATH value holds the folder, compared normalised.
bool pathListContains(const QString& pathList, const QString& folder);

}  // namespace plix
