#include "companions/plix/NginxReload.h"

#include <QString>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/scripting/ScriptingSocket.h"

namespace plix::tool {

int requestNginxReload() {
    std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
    platform::scripting::ClientOptions options{platform::scripting::scriptingSocketPath(runtime), ::getuid(),
                                               std::chrono::milliseconds(10000)};
    auto answer = platform::scripting::sendScriptCommand(options, {kReloadNginxCommand, {}});
    if (answer) return 0;
    if (answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable) {
        std::printf("Plix is not running: the web server reads the change when Plix starts it.\n");
        return 0;
    }
    std::fprintf(stderr, "The web server could not be reloaded: %s\n", describe(answer.error()).c_str());
    return 1;
}

}  // namespace plix::tool
