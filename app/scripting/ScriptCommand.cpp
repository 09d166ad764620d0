/*
 * Carries one script request from the socket to its answer: the registered handler hops to the
 * main thread, makes a command there and runs it, and the returned value and any recorded error
 * become one reply. A command that suspends holds itself alive and is answered by its resume
 * instead of by run. The mutex guards the error and the suspension state, because long work may
 * finish on another thread.
 */
#include "app/scripting/ScriptCommand.h"

#include "platform/dispatch/Dispatch.h"

namespace plix {

// The error is already set when this yields nothing, so a caller only has to return.
std::optional<QString> ScriptCommand::directText(const QString& missing, const QString& noArguments) {
    const ScriptJson* arguments = evaluatedArguments();
    if (!arguments) {
        setScriptError(kScriptArgumentError, noArguments.isEmpty() ? missing : noArguments);
        return std::nullopt;
    }
    const auto direct = arguments->find("");
    if (direct == arguments->end() || !direct->is_string()) {
        setScriptError(kScriptArgumentError, missing);
        return std::nullopt;
    }
    return QString::fromStdString(direct->get<std::string>());
}

std::optional<QString> ScriptCommand::unevaluatedDirectText(const QString& message) {
    const ScriptJson* arguments = evaluatedArguments();
    if (arguments) {
        if (const auto direct = arguments->find(""); direct != arguments->end() && direct->is_string()) {
            return QString::fromStdString(direct->get<std::string>());
        }
    }
    setScriptError(kScriptArgumentError, message);
    return std::nullopt;
}

QString ScriptCommand::textArgument(const std::string& key, const QString& fallback) const {
    const ScriptJson* arguments = evaluatedArguments();
    if (!arguments) return fallback;
    const auto value = arguments->find(key);
    if (value == arguments->end() || !value->is_string()) return fallback;
    return QString::fromStdString(value->get<std::string>());
}

// A value of another kind counts as absent: 1 or "true" gives the fallback, and only a JSON
// boolean is read.
bool ScriptCommand::flagArgument(const std::string& key, bool fallback) const {
    const ScriptJson* arguments = evaluatedArguments();
    if (!arguments) return fallback;
    const auto value = arguments->find(key);
    if (value == arguments->end() || !value->is_boolean()) return fallback;
    return value->get<bool>();
}

void ScriptCommand::setScriptError(int number, const QString& message) {
    std::lock_guard lock(mutex_);
    errorNumber_ = number;
    errorString_ = message;
}

int ScriptCommand::scriptErrorNumber() const {
    std::lock_guard lock(mutex_);
    return errorNumber_;
}

QString ScriptCommand::scriptErrorString() const {
    std::lock_guard lock(mutex_);
    return errorString_;
}

void ScriptCommand::suspend() {
    std::lock_guard lock(mutex_);
    if (suspended_) return;
    suspended_ = true;
    // From here the object owns itself until it is resumed; shared_from_this needs an object
    // already held by a shared_ptr.
    self_ = shared_from_this();
}

void ScriptCommand::resumeExecution(std::optional<ScriptJson> result) {
    std::shared_ptr<ScriptCommand> keepAlive;
    {
        std::lock_guard lock(mutex_);
        if (!suspended_ || !self_) return;
        // Emptying self_ makes a second call return above, while suspended_ stays true so that
        // run, if it has yet to look, does not answer as well. The local handle keeps the object
        // alive through answer.
        keepAlive = std::move(self_);
    }
    answer(std::move(result));
}

void ScriptCommand::answer(std::optional<ScriptJson> result) {
    const int number = scriptErrorNumber();
    // Moving the value out leaves the optional engaged, so the test below still tells an error
    // with a value from one without.
    ScriptJson value = result ? std::move(*result) : ScriptJson();
    if (number != 0) {
        reply_->resume(std::unexpected(platform::scripting::ScriptError{
            number, scriptErrorString().toStdString(), result ? std::optional<ScriptJson>(value) : std::nullopt}));
    } else {
        reply_->resume(std::move(value));
    }
}

void ScriptCommand::run(ScriptJson arguments, std::shared_ptr<platform::scripting::PendingReply> reply) {
    arguments_ = std::move(arguments);
    reply_ = std::move(reply);
    auto result = performDefaultImplementation();
    bool suspended = false;
    {
        std::lock_guard lock(mutex_);
        suspended = suspended_;
    }
    if (!suspended) answer(std::move(result));
}

void registerScriptCommand(platform::scripting::ScriptingServer& server, const std::string& className,
                           ScriptCommandFactory make) {
    // The inner closure copies the arguments and the reply, since it runs after this handler has
    // returned.
    server.registerAsyncCommand(
        className, [make = std::move(make)](const ScriptJson& arguments,
                                            std::shared_ptr<platform::scripting::PendingReply> reply) {
            // Commands touch the application's objects, which live on the main thread.
            platform::dispatch::mainAsync([make, arguments, reply] { make()->run(arguments, reply); });
        });
}

QString scriptJsonText(const ScriptJson& value) {
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, ScriptJson::error_handler_t::replace));
}

}  // namespace plix
