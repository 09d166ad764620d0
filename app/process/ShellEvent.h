#pragma once
// What a `Shell` publishes about its task.
#include <QMetaType>
#include <QString>

namespace plix {

struct ShellEvent {
    enum class Kind { output, error, failed, started, stopped };

    Kind kind = Kind::started;
    QString text;  // output and error: one chunk of the stream
    qint64 status = 0;  // failed: the termination status (the signal number for a task ended by a signal)
    // Which launch of the runner published it (1, 2, ...): a late event of an earlier task tells itself apart.
    quint64 run = 0;

    static ShellEvent output(QString text, quint64 run = 0) { return {Kind::output, std::move(text), 0, run}; }
    static ShellEvent error(QString text, quint64 run = 0) { return {Kind::error, std::move(text), 0, run}; }
    static ShellEvent failed(qint64 status, quint64 run = 0) { return {Kind::failed, {}, status, run}; }
    static ShellEvent started(quint64 run = 0) { return {Kind::started, {}, 0, run}; }
    static ShellEvent stopped(quint64 run = 0) { return {Kind::stopped, {}, 0, run}; }

    bool operator==(const ShellEvent&) const = default;
};

// "output(hello)", "failed(3)", "stopped"
QString describe(const ShellEvent& event);

}  // namespace plix

Q_DECLARE_METATYPE(plix::ShellEvent)
