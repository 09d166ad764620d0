#pragma once
// A program run to its end by a test: its exit status and what it printed.
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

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
    // The wait serves this thread's events: work the program asks of this process's main thread (as it asks of the
    // application's) is done meanwhile.
    bool servingEvents = false;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments, const ToolRunOptions& options = {}) {
    QProcess process;
    if (!options.folder.isEmpty()) process.setWorkingDirectory(options.folder);
    if (options.environment) process.setProcessEnvironment(*options.environment);
    if (options.mergeChannels) process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (options.servingEvents) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(options.timeoutMs, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning) loop.exec();
        if (process.state() != QProcess::NotRunning) process.kill();
    }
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
