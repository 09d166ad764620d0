#pragma once
// What an app's start-up output says: one line without its colours and its process label, the progress phase of
// Cargo's status lines, and the line that shows the built program itself was started.
#include <QString>

#include <optional>
#include <utility>

namespace plix {

struct AppServerOutputLine {
    // Colour sequences removed; "[label] rest" gives the label and the trimmed rest; a line without a closing "]"
    // has no label.
    static std::pair<std::optional<QString>, QString> split(const QString& line);
    static QString message(const QString& line);
};

struct CargoOutputPhase {
    // The phase a Cargo status line announces; lines of processes other than the server and the queue worker
    // never set one.
    static std::optional<QString> classify(const QString& line);
    // Cargo's "Running `…`" of the server, printed right before it runs the built program.
    static bool signalsAppStart(const QString& line);
};

}  // namespace plix
