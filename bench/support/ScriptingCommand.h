#pragma once
// A command of the application's scripting socket, as the benches send it: to the listener of this user only, and
// timed for the main thread's latency.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/scripting/ScriptingSocket.h"

namespace plixbench {

using platform::scripting::Json;

// The answer; none when the command failed.
inline std::optional<Json> sendCommand(const std::string& socket, const std::string& command,
                                       const Json& arguments = Json::object(),
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    platform::scripting::ClientOptions options;
    options.socketPath = socket;
    options.serverUid = ::getuid();
    options.timeout = timeout;
    auto answer = platform::scripting::sendScriptCommand(options, {command, arguments});
    return answer ? std::optional<Json>(std::move(*answer)) : std::nullopt;
}

// A round trip of the command, in milliseconds; negative when it failed or its answer is not the one expected.
inline double commandRoundTripMs(const std::string& socket, const std::string& command, const Json& arguments,
                                 const std::function<bool(const Json&)>& expected) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Json> answer = sendCommand(socket, command, arguments, std::chrono::milliseconds(120000));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return answer && expected(*answer) ? ms : -1;
}

}  // namespace plixbench
