// plixscript: sends one script command to the running application and prints its answer.
//   plixscript [--socket PATH] [--server-uid UID] COMMAND [ARGUMENTS-JSON]
// A text answer prints as it is, any other value as JSON, no value as nothing. A script error goes to standard
// error as "error N: message" (with the value, when the command still answers one, on standard output), and the
// exit status is N (1 when N lies outside 1 to 255, or when the application could not be reached).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/json/BoundedParse.h"
#include "platform/scripting/ScriptingSocket.h"

namespace {

using platform::scripting::Json;

void printValue(const Json& value) {
    if (value.is_null()) return;
    if (value.is_string())
        std::cout << value.get<std::string>() << "\n";
    else
        std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

int usage() {
    std::cerr << "usage: plixscript [--socket PATH] [--server-uid UID] COMMAND [ARGUMENTS-JSON]\n";
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    uid_t serverUid = ::getuid();
    int index = 1;
    for (; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--socket" && index + 1 < argc)
            socketPath = argv[++index];
        else if (option == "--server-uid" && index + 1 < argc)
            serverUid = static_cast<uid_t>(std::strtoul(argv[++index], nullptr, 10));
        else
            break;
    }
    if (index >= argc || argc - index > 2) return usage();
    // Without ARGUMENTS-JSON the command gets no argument dictionary at all.
    platform::scripting::ScriptCommand command{argv[index], Json()};
    if (argc - index == 2) {
        Json arguments = platform::json::parseBounded<Json>(argv[index + 1]).value_or(Json());
        if (!arguments.is_object()) {
            std::cerr << "plixscript: the arguments are a JSON object, such as {\"\": \"Nginx\"}\n";
            return 64;
        }
        command.arguments = std::move(arguments);
    }
    if (socketPath.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        socketPath = platform::scripting::scriptingSocketPath(
            runtime && *runtime ? runtime : "/run/user/" + std::to_string(::getuid()));
    }
    platform::scripting::ClientOptions options{socketPath, serverUid, std::chrono::milliseconds(3000), true};
    auto reply = platform::scripting::sendScriptCommand(options, command);
    if (reply) {
        printValue(*reply);
        return 0;
    }
    if (reply.error().kind != platform::scripting::ScriptingErrorKind::scriptError) {
        std::cerr << "plixscript: " << platform::scripting::describe(reply.error()) << "\n";
        return 1;
    }
    const auto& error = reply.error().script;
    if (error.result) printValue(*error.result);
    std::cerr << "error " << error.errorNumber << ": " << error.errorMessage << "\n";
    return error.errorNumber > 0 && error.errorNumber < 256 ? error.errorNumber : 1;
}
