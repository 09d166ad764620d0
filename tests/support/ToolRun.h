#pragma once
// A program run to its end by a test: its exit status and what it printed.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix::testing {

struct ToolRun {
    int status = -1;  // -1 when the program did not exit on its own (crashed, killed, timed out, never started)
    QString out;  // standard output, or both streams when they are merged
    QString err;
};

struct ToolRunOptions {
    QString folder;  // the working folder; empty: this process's
    std::optional<QProcessEnvironment> environment;  // unset: this process's
    bool mergeChannels = false;  // standard error into out
    int timeoutMs = 60000;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments, const ToolRunOptions& options = {}) {
    QProcess process;
    if (!options.folder.isEmpty()) process.setWorkingDirectory(options.folder);
    if (options.environment) process.setProcessEnvironment(*options.environment);
    if (options.mergeChannels) process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(options.timeoutMs);
    ToolRun run;
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
        process.error() != QProcess::FailedToStart)
        run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace plix::testing
