#pragma once
// What a `Shell` publishes about its task.
#include <QMetaType>
#include <QString>

namespace plix {

struct ShellEvent {
    enum class Kind { output, error, failed, started, stopped };

    Kind kind = Kind::started;
    QString text;      // output and error: one chunk of the stream
    qint64 status = 0;  // failed: the termination status (the signal number for a task ended by a signal)

    static ShellEvent output(QString text) { return {Kind::output, std::move(text), 0}; }
    static ShellEvent error(QString text) { return {Kind::error, std::move(text), 0}; }
    static ShellEvent failed(qint64 status) { return {Kind::failed, {}, status}; }
    static ShellEvent started() { return {Kind::started, {}, 0}; }
    static ShellEvent stopped() { return {Kind::stopped, {}, 0}; }

    bool operator==(const ShellEvent&) const = default;
};

// "output(hello)", "failed(3)", "stopped"
QString describe(const ShellEvent& event);

}  // namespace plix

Q_DECLARE_METATYPE(plix::ShellEvent)
