#pragma once
// The script commands that start, stop and restart managed services by name and stored services by identifier
// or name, and through which the helper's reports set a service's status.
#include <QStringList>

#include "app/scripting/ScriptCommand.h"
#include "app/services/StoredService.h"

namespace plix {

// A stored service's port text as a port number: digits after an optional "+", "-" only before all zeros (0),
// at most 65535; none for anything else, the empty text too.
std::optional<std::uint16_t> scriptPortNumber(const QString& text);

// The stored service that the direct parameter names by identifier text (upper case) or else name, the first
// record either way. Fails with "Failed to retrieve arguments." without an argument dictionary, with missing
// without a text, and with "Service '<parameter>' not found." without a match; received, when given, is printed
// before the parameter first.
std::optional<StoredService> storedServiceArgument(ScriptCommand& command, const QString& missing,
                                                   const QString& received = {});

// Resumes the suspended command with the result once the pools of the versions answer on their sockets, or with an
// error naming those that did not within 8 s.
void answerOncePoolsAnswer(const std::shared_ptr<ScriptCommand>& command, const QStringList& versions,
                           std::optional<ScriptJson> result = std::nullopt);

// Registers StartServiceCommand, StopServiceCommand, RestartServiceCommand, RestartPHPServiceCommand,
// MarkServiceActiveCommand, MarkServiceInactiveCommand, StartExtraServiceCommand and StopExtraServiceCommand.
void registerServiceCommands(platform::scripting::ScriptingServer& server);

}  // namespace plix
