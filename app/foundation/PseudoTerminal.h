#pragma once
// Runs a task on a new pseudo-terminal: its output arrives as text on the main thread, then one exit event once both
// the output and the task have ended.
#include <QString>

#include <expected>
#include <functional>
#include <memory>

#include "platform/process/Task.h"

namespace plix {

class PseudoTerminal {
public:
    struct Event {
        enum class Kind { output, exit };
        Kind kind;
        QString text;    // output
        int status = 0;  // exit: the termination status
    };
    using EventHandler = std::function<void(const Event&)>;

    struct Error {
        int code;  // errno
        QString message;
    };

    // Sets TERM, COLUMNS and LINES in the task's environment (its own map, else a copy of the application's),
    // replaces its termination handler with one that runs the crash check, and launches it with the null device as
    // standard input and the terminal as standard output and error. Events are delivered on the main thread.
    static std::expected<void, Error> launch(const std::shared_ptr<platform::Task>& task, int columns, int rows,
                                             EventHandler handler);
};

}  // namespace plix
