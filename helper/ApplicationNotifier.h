#pragma once
// Tells the application that a supervised service became active or inactive: the scripting command
// "activate service" or "deactivate service" with the service's name, sent to the scripting socket of the user
// whose application asked for the process. Each report is one work item; nothing is retried, and
// the application is never started for it.
#include <QString>

#include <functional>

#include <sys/types.h>

#include "helper/messages/HelperMessages.h"
#include "helper/messages/SystemRoot.h"
#include "platform/scripting/ScriptingSocket.h"

namespace plix::helper {

// The command for a status: active gives "activate service", inactive and error "deactivate service", the error
// with "failed": true.
platform::scripting::ScriptCommand serviceStatusCommand(const QString& name, Status status);

// The socket of that user's application: <root>/run/user/<uid>/plix/scripting.sock.
QString applicationScriptingSocket(const SystemRoot& root, uid_t uid);

// Sends the command now and logs "Error notifying Plix API " with the reason when it does not go through.
void executeNotificationScript(const QString& socketPath, uid_t uid, const platform::scripting::ScriptCommand& command);

using ApplicationNotifier = std::function<void(uid_t uid, const QString& name, Status status)>;

// Posts each report, in order, to a work queue of its own.
ApplicationNotifier scriptingNotifier(SystemRoot root);

}  // namespace plix::helper
