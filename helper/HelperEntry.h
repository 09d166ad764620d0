#pragma once
// The helper's entry: a command from the command line, the start by the service manager, or the usage text.
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace plix::helper {

// The commands of the command line by their exact (case-sensitive) first argument; each gets the arguments
// after the program's path and returns the exit status.
using CommandLineCommand = std::function<int(const QStringList& arguments)>;
QHash<QString, CommandLineCommand>& commandLineCommands();

struct LaunchContext {
    bool startedBySystem = false;  // parent is PID 1, or systemd handed over the socket
    int handedOverSocket = -1;  // the socket systemd passed (LISTEN_FDS), if any
};

// Reads and clears the socket-activation variables, so that children do not inherit them.
LaunchContext launchContext();

QString usageText(const QString& executableName);

// Runs the helper; the server path never returns.
int helperMain(const QStringList& arguments);

}  // namespace plix::helper
