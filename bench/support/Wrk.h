#pragma once
// One wrk load of a URL on loopback, and the figures of its report.
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace plixbench {

// Waits for the process to end, or for the time, turning the event loop meanwhile.
inline void waitTurning(QProcess& process, int milliseconds) {
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) loop.exec();
}

struct WrkResult {
    bool ok = false;
    double requests = 0;
    double requestsPerSecond = 0;
    double latencyMilliseconds = 0;
    double errorAnswers = 0;  // answers other than 2xx or 3xx
};

// `connections` connections for `duration` seconds with the Host header given; `wrapper` runs wrk (taskset, say).
// A run without figures, or with error answers where `errorsExpected` is not set, is told on standard error under
// `label`.
inline WrkResult runWrk(const QString& url, const QString& host, int connections, int duration, const QString& label,
                        const QStringList& wrapper = {}, bool errorsExpected = false) {
    QProcess wrk;
    const QStringList arguments{"-t", QString::number(std::min(connections, 4)), "-c", QString::number(connections),
                                "-d", QString::number(duration) + "s",           "-H", "Host: " + host,
                                url};
    if (wrapper.isEmpty())
        wrk.start("wrk", arguments);
    else
        wrk.start(wrapper.first(), wrapper.mid(1) + QStringList{"wrk"} + arguments);
    waitTurning(wrk, duration * 1000 + 30000);
    const QString out = QString::fromUtf8(wrk.readAllStandardOutput());
    WrkResult result;
    const auto requests = QRegularExpression(R"((\d+) requests in)").match(out);
    const auto rate = QRegularExpression(R"(Requests/sec:\s+([\d.]+))").match(out);
    const auto latency = QRegularExpression(R"(Latency\s+([\d.]+)(us|ms|s|m))").match(out);
    if (!requests.hasMatch() || !rate.hasMatch()) {
        std::fprintf(stderr, "wrk gave no result for %s:\n%s\n", qPrintable(label), qPrintable(out));
        return result;
    }
    const auto errors = QRegularExpression(R"(Non-2xx or 3xx responses:\s+(\d+))").match(out);
    if (errors.hasMatch() && !errorsExpected)
        std::fprintf(stderr, "%s answered errors:\n%s\n", qPrintable(label), qPrintable(out));
    result.ok = true;
    if (errors.hasMatch()) result.errorAnswers = errors.captured(1).toDouble();
    result.requests = requests.captured(1).toDouble();
    result.requestsPerSecond = rate.captured(1).toDouble();
    if (latency.hasMatch()) {
        const double number = latency.captured(1).toDouble();
        const QString unit = latency.captured(2);
        const double seconds = unit == "us"   ? number / 1e6
                               : unit == "ms" ? number / 1e3
                               : unit == "s"  ? number
                                              : number * 60;
        result.latencyMilliseconds = seconds * 1e3;
    }
    return result;
}

}  // namespace plixbench
