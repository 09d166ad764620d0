#pragma once
// Reads single environment variables (PATH, NVM_DIR) as the user's login shell sets them after its start-up file,
// by running that shell with a probe that prints the value after a marker line. Every read starts a shell; nothing
// is cached. A start-up file that hangs is cut off at the time limit, never blocking the caller longer.
#include <QMap>
#include <QString>

#include <optional>

namespace plix {

// The login shell of the passwd entry of the real user id, else SHELL; empty when neither is known.
QString userLoginShellPath();

// "bash", "zsh" or "fish" by a plain substring test of the shell's path ("bash" first), else none.
std::optional<QString> detectUserShellName(const QString& shellPath);
std::optional<QString> detectUserShellName();

// [[ -f FILE ]] && source FILE; printf '\nPLIX_ENV_KEY=%s\n' "$KEY". Without a start-up file only the printf part
// (fish reads its own start-up file at every start and knows no [[ ]]).
QString loginShellEnvProbeCommand(const std::optional<QString>& startupFile, const QString& key);

// Runs `shellPath -l -c command` with standard output on a pipe. At the time limit the shell's process group gets
// SIGTERM, and SIGKILL a second later; output read so far is still returned. Output stops counting once the shell
// has ended, so a background job of the start-up file holding the pipe does not hold up the read.
// None only when the shell cannot be launched.
std::optional<QString> runLoginShellCommand(const QString& shellPath, const QString& command,
                                            const std::optional<QMap<QString, QString>>& environment,
                                            double timeoutSeconds);

// The text after the last "PLIX_ENV_KEY=" up to the next line end; none when absent or empty.
std::optional<QString> parseLoginShellEnvValue(const QString& output, const QString& key);

// The variable as the user's login shell sees it (10 seconds at most); "Unsupported shell." and none for a shell
// other than bash, zsh and fish.
std::optional<QString> loginShellEnvironmentValue(const QString& key);
std::optional<QString> loginShellEnvironmentValue(const QString& key, const QString& shellPath);

// The login shell's PATH.
std::optional<QString> loginShellPath();

}  // namespace plix
