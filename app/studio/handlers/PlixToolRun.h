#pragma once
// Runs the product's command-line tool (<base>/bin/plix) from an argument vector: no shell reads a folder, a site
// name or a version. The bin folder and the login shell's PATH are its search path. Blocking: callers run it off
// the main thread.
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace plix {

// Output beyond this is read and dropped, so a runaway tool can neither block nor fill memory.
inline constexpr qsizetype plixToolOutputLimit = 4 * 1024 * 1024;

struct PlixToolRun {
    bool launched = false;
    int exitStatus = -1;  // 128 plus the signal for a killed tool
    QString output;  // standard output, and standard error when asked for
    bool succeeded() const { return launched && exitStatus == 0; }
    // The tool's "ERROR" line, else its last non-empty line, else a sentence naming the command and the status.
    QString errorLine(const QString& command) const;
};

// The whole tool's process group is killed once the time limit has passed; what it printed until then is kept.
PlixToolRun runPlixTool(const QStringList& arguments, const std::optional<QString>& directory,
                        const QMap<QString, QString>& extraEnvironment = {}, bool withStandardError = false,
                        std::chrono::seconds timeLimit = std::chrono::minutes(10));

}  // namespace plix
