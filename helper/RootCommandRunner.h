#pragma once
// Runs the "process" route's commands as root through a login shell that reads no start-up file, and answers
// with the command's exit status and its trimmed output once it has ended.
#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

#include "helper/RootCommands.h"
#include "helper/messages/HelperMessages.h"
#include "platform/xpc/XpcServer.h"

namespace plix::helper {

inline constexpr const char* kAuthorizationRightName = "de.tarvimox.plix.helper.secure-action";

std::expected<AllowedCommandReply, platform::xpc::HandlerError> executeAllowedCommand(
    const AllowedCommandMessage& message, const platform::xpc::PeerCredentials& peer);

struct RootProgramResult {
    int status = -1;  // exit status, 128 + signal; -1 when it could not start
    QByteArray output;
    QByteArray error;
    QString launchFailure;
};

// Runs a program (arguments[0]) in a process group of its own with both output streams on pipes, drained
// together (1 MiB of each kept); standard input is the descriptor when one is given. Without an environment the
// helper's own, less LD_*.
RootProgramResult runProgram(const QStringList& arguments, const std::optional<Environment>& environment,
                             const std::optional<QString>& workingDirectory, int standardInput = -1);

// Runs the text with /bin/bash --noprofile --norc --login -c and logs its output.
RootCommandResult runRootShellCommand(const QString& command, const std::optional<Environment>& environment,
                                      const std::optional<QString>& workingDirectory);

// Logs "Command output: " and "Command error: " lines for a finished command.
void logRootCommandResult(const RootCommandResult& result);

// UTF-8 text trimmed at both ends; none for bytes that are not UTF-8 or nothing left after trimming.
std::optional<QString> readPipeText(const QByteArray& bytes);

// A client's environment without what would change the shell itself or the programs it starts.
Environment sanitizedEnvironment(const Environment& environment);

}  // namespace plix::helper
