#pragma once
// The frame every script command shares: one object per request, run on the main thread, reading its arguments
// (the direct parameter lies under the empty key), answering a value or nothing, failing with a number and a
// message, and suspending for long work until its completion resumes it exactly once, from any thread.
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/scripting/ScriptingSocket.h"

namespace plix {

using ScriptJson = platform::scripting::Json;

// The error numbers in use.
inline constexpr int kScriptArgumentError = 10;
inline constexpr int kScriptNothingToReturnError = 11;
inline constexpr int kScriptResourceInUseError = 20;
// The work was started but did not end within its limit.
inline constexpr int kScriptTimedOutError = 21;

class ScriptCommand : public std::enable_shared_from_this<ScriptCommand> {
public:
    virtual ~ScriptCommand() = default;

    // Does the work on the main thread; the reply, or none.
    virtual std::optional<ScriptJson> performDefaultImplementation() = 0;

    // The evaluated-argument dictionary; none when the request carried no arguments.
    const ScriptJson* evaluatedArguments() const { return arguments_.is_object() ? &arguments_ : nullptr; }
    // The direct parameter as a text. Without an argument dictionary fails with noArguments (or missing when
    // that is empty); with an empty one, without the entry or with one that is not a text, with missing.
    std::optional<QString> directText(const QString& missing, const QString& noArguments = {});
    // The direct parameter taken as it came: fails with the message unless it is a text.
    std::optional<QString> unevaluatedDirectText(const QString& message);
    // A named parameter of the expected kind, or the default.
    QString textArgument(const std::string& key, const QString& fallback = {}) const;
    bool flagArgument(const std::string& key, bool fallback) const;

    // Any thread; the number first, then the message.
    void setScriptError(int number, const QString& message);
    int scriptErrorNumber() const;
    QString scriptErrorString() const;

    // Before long work starts: the command then answers only when resumed. The handle, of the caller's own type,
    // is for the work to resume it by.
    template <class Command = ScriptCommand>
    std::shared_ptr<Command> suspendExecution() {
        suspend();
        return std::static_pointer_cast<Command>(shared_from_this());
    }
    // The work's completion, exactly once, from any thread; a second call is ignored.
    void resumeExecution(std::optional<ScriptJson> result = std::nullopt);

    // The frame's side: binds the request and runs the command.
    void run(ScriptJson arguments, std::shared_ptr<platform::scripting::PendingReply> reply);

private:
    void suspend();
    void answer(std::optional<ScriptJson> result);

    ScriptJson arguments_;
    std::shared_ptr<platform::scripting::PendingReply> reply_;
    mutable std::mutex mutex_;
    int errorNumber_ = 0;
    QString errorString_;
    bool suspended_ = false;
    // Keeps a suspended command alive until it is resumed.
    std::shared_ptr<ScriptCommand> self_;
};

using ScriptCommandFactory = std::function<std::shared_ptr<ScriptCommand>()>;

// Serves the command class under its plain class name: each request makes a fresh object on the main thread.
void registerScriptCommand(platform::scripting::ScriptingServer& server, const std::string& className,
                           ScriptCommandFactory make);

template <class Command>
void registerScriptCommand(platform::scripting::ScriptingServer& server, const std::string& className) {
    registerScriptCommand(server, className, [] { return std::make_shared<Command>(); });
}

// Serves a command made with what it is handed (std::ref for an object that outlives the server), so a command
// reaches its collaborators through itself rather than through a file's global.
template <class Command, class... Parts>
void registerScriptCommandWith(platform::scripting::ScriptingServer& server, const std::string& className,
                               Parts... parts) {
    registerScriptCommand(server, className, [parts...] { return std::make_shared<Command>(parts...); });
}

// A JSON list of the values in order.
inline ScriptJson scriptArray(const QList<ScriptJson>& values) {
    ScriptJson array = ScriptJson::array();
    for (const ScriptJson& value : values) array.push_back(value);
    return array;
}

// A text in the reply's JSON form: compact, "/" left as it is.
QString scriptJsonText(const ScriptJson& value);

}  // namespace plix
