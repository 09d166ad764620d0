#include "companions/plix/NginxReload.h"

#include <QString>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/scripting/ScriptingSocket.h"

namespace plix::tool {

namespace {

auto askApplication(const char* command) {
    std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
    platform::scripting::ClientOptions options{platform::scripting::scriptingSocketPath(runtime), ::getuid(),
                                               std::chrono::milliseconds(10000)};
    return platform::scripting::sendScriptCommand(options, {command, {}});
}

}  // namespace

void requestSitesReload() {
    auto answer = askApplication(kReloadSitesCommand);
    if (answer || answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable) return;
    std::fprintf(stderr, "The sites list of Plix could not be reloaded: %s\n", describe(answer.error()).c_str());
}

int requestNginxReload() {
    auto answer = askApplication(kReloadNginxCommand);
    // Answered once the web server serves the change: false when it kept what it served before.
    if (answer && answer->is_boolean() && !answer->get<bool>()) {
        std::fprintf(stderr, "The web server did not take the change: its error log says why.\n");
        return 1;
    }
    if (answer) return 0;
    if (answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable) {
        std::printf("Plix is not running: the web server reads the change when Plix starts it.\n");
        return 0;
    }
    std::fprintf(stderr, "The web server could not be reloaded: %s\n", describe(answer.error()).c_str());
    return 1;
}

}  // namespace plix::tool
