#pragma once
// Runs a task with its output and error output on a new pseudo-terminal, for tools that print colours and progress
// only to a terminal. The terminal is for output alone: standard input is the null device and nothing is ever typed
// into it. The output arrives as text on the main thread, then one exit event once both the output and the task
// have ended, or at most 2 s after the task's end when a background job still holds the terminal.
#include <QString>

#include <expected>
#include <functional>
#include <memory>

#include "platform/process/Task.h"

namespace plix {

class PseudoTerminal {
public:
    struct Event {
        enum class Kind { output, exited };
        Kind kind;
        QString text;  // output: never empty
        int status = 0;  // exited: the termination status
    };
    using EventHandler = std::function<void(const Event&)>;

    struct Error {
        int code;  // errno
        QString message;
    };

    static constexpr int maximumSize = 65535;
    // How long the exit event waits for the end of the output after the task has ended.
    static constexpr int drainDelayMs = 2000;

    // Sets TERM, COLUMNS and LINES in the task's environment (its own map, else a copy of the application's),
    // replaces its termination handler with one that runs the crash check, and launches it. After a successful
    // return the handler gets zero or more output events and then exactly one exit event, on the main thread; after
    // an error it gets nothing and nothing is left open. Columns and rows run from 0 to 65535.
    static std::expected<void, Error> launch(const std::shared_ptr<platform::Task>& task, int columns, int rows,
                                             EventHandler handler);

    class Reader;
};

}  // namespace plix
