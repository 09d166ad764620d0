#pragma once
// A child process run to its end while the calling thread's event loop keeps serving (the servers under test
// answer on it). The wait ends on QProcess's own finished or failed-to-start signal, whichever event loop takes the
// child's exit up, including one nested in a slot: polling waitForFinished() in a loop misses an exit reaped by
// processEvents(), since waitForFinished() answers false for a process that is no longer running.
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace plix::testing {

struct SpinningRun {
    bool finished = false;  // the child ran and ended (normally or by a signal)
    QString failure;  // why not: it did not start, or it outlived the limit and was killed
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray standardOutput;  // with standard error when the channels are merged
    QByteArray standardError;
    // The exit code of a normal end, else -1.
    int code() const { return finished && exitStatus == QProcess::NormalExit ? exitCode : -1; }
};

// Runs the program to its end or for at most `limitMs`; a child that does not start or outlives the limit is a
// test failure naming the program and why, reported at once. `prepare` may set the process up before the start.
inline SpinningRun runSpinning(const QString& program, const QStringList& arguments, int limitMs = 60000,
                               const std::function<void(QProcess&)>& prepare = {}) {
    SpinningRun run;
    QProcess process;
    if (prepare) prepare(process);
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&process, &QProcess::finished, &loop, [&](int code, QProcess::ExitStatus status) {
        ended = true;
        run.finished = true;
        run.exitCode = code;
        run.exitStatus = status;
        loop.quit();
    });
    // A crash is followed by finished; a child that never started has nothing to follow.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        ended = true;
        run.failure = "could not start: " + process.errorString();
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        run.failure = QStringLiteral("still running after %1 ms; killed").arg(limitMs);
        loop.quit();
    });
    process.start(program, arguments);
    // Either signal may already have come within start() itself.
    if (!ended) {
        limit.start(limitMs);
        loop.exec();
    }
    if (!ended) {
        QObject::disconnect(&process, nullptr, &loop, nullptr);
        process.kill();
        process.waitForFinished(5000);
    }
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    if (!run.failure.isEmpty())
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').left(200).toStdString() << ": "
                      << run.failure.toStdString() << "; standard error: " << run.standardError.left(500).toStdString();
    return run;
}

}  // namespace plix::testing
