#include "helper/ApplicationNotifier.h"

#include "helper/HelperLog.h"
#include "platform/dispatch/Dispatch.h"

namespace plix::helper {

platform::scripting::ScriptCommand serviceStatusCommand(const QString& name, Status status) {
    platform::scripting::ScriptCommand command;
    command.command = status == Status::active ? "activate service" : "deactivate service";
    command.arguments = platform::scripting::Json::object();
    command.arguments["direct"] = name.toStdString();
    // An end the process came to by itself (its log says how), as against a stop.
    if (status == Status::error) command.arguments["failed"] = true;
    return command;
}

QString applicationScriptingSocket(const SystemRoot& root, uid_t uid) {
    const QString runtime = root.path(QStringLiteral("/run/user/%1").arg(uid));
    return QString::fromStdString(platform::scripting::scriptingSocketPath(runtime.toStdString()));
}

void executeNotificationScript(const QString& socketPath, uid_t uid,
                               const platform::scripting::ScriptCommand& command) {
    auto sent =
        platform::scripting::sendScriptCommand({socketPath.toStdString(), uid, std::chrono::seconds(3)}, command);
    if (!sent)
        helperLog(QStringLiteral("Error notifying Plix API ") +
                  QString::fromStdString(platform::scripting::describe(sent.error())));
}

ApplicationNotifier scriptingNotifier(SystemRoot root) {
    return [root](uid_t uid, const QString& name, Status status) {
        const QString socket = applicationScriptingSocket(root, uid);
        const auto command = serviceStatusCommand(name, status);
        // One queue for all reports keeps them in the order they were issued, so that the application never
        // sees a start after the stop that followed it; neither the main queue nor a handler waits for them.
        static platform::dispatch::SerialQueue* queue =
            new platform::dispatch::SerialQueue(QStringLiteral("notifications"));
        queue->async([socket, uid, command] { executeNotificationScript(socket, uid, command); });
    };
}

}  // namespace plix::helper
