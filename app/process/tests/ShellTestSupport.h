#pragma once
// What the runner's tests share: an event recorder and a wait that keeps the event loop running.
#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <ostream>
#include <string>

#include "app/process/Shell.h"
#include "tests/support/EventLoopWait.h"

namespace plix::testing {

// Keeps every event, on the main thread.
class ShellRecorder : public QObject {
public:
    explicit ShellRecorder(Shell& shell) {
        connect(&shell, &Shell::publisher, this, [this](const ShellEvent& event) { events.append(event); });
    }

    QString text(ShellEvent::Kind kind) const {
        QString joined;
        for (const ShellEvent& event : events) {
            if (event.kind == kind) joined += event.text;
        }
        return joined;
    }
    QString output() const { return text(ShellEvent::Kind::output); }
    QString errors() const { return text(ShellEvent::Kind::error); }
    // The events other than output and error, as text.
    QStringList lifecycle() const {
        QStringList seen;
        for (const ShellEvent& event : events) {
            if (event.kind != ShellEvent::Kind::output && event.kind != ShellEvent::Kind::error)
                seen << describe(event);
        }
        return seen;
    }
    bool hasStopped() const { return lifecycle().contains("stopped"); }

    QList<ShellEvent> events;
};

// What a step printed on standard output (the runner's and the services' log lines).
template <typename F>
std::string printed(F&& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

// Gone, or ended and waiting to be reaped: the runner's reaper may take a child before its QProcess does.
inline bool processHasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

}  // namespace plix::testing

// Readable failure messages for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << '[' << list.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE
