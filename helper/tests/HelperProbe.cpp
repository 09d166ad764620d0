// A client of the helper for its tests, run as any user: sends one request and prints the outcome.
// Usage: probe <socket> <command>                       "process" route; prints "status N"
//        probe <socket> monitor <name> <command> <folder> [NAME=VALUE…]   prints "pid N success 0|1"
//        probe <socket> stop <name>                      prints "status N output TEXT"
//        probe <socket> log <name>                       prints the log text
//        probe <socket> application <scripting socket>   stands in for the user's application: prints
//                                                        "listening", then a line per service report, until killed
// A refused or failed request prints "error KIND" and exits with 2.
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "helper/messages/HelperRoutes.h"
#include "platform/scripting/ScriptingSocket.h"
#include "platform/xpc/XpcClient.h"

namespace {

int failed(const platform::xpc::XpcError& error) {
    std::printf("error %s\n", platform::xpc::kindName(error.kind).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plix::helper;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <socket> <command> | monitor|stop|log …\n", argv[0]);
        return 64;
    }
    if (std::strcmp(argv[2], "application") == 0 && argc == 4) {
        auto server = platform::scripting::ScriptingServer::listen(argv[3]);
        if (!server) {
            std::printf("error %s\n", server.error().c_str());
            return 2;
        }
        for (const char* name : {"activate service", "deactivate service"}) {
            (*server)->registerCommand(
                name, [name](const platform::scripting::Json& arguments) -> platform::scripting::ScriptReply {
                    std::printf("%s %s\n", name, arguments.value("direct", "").c_str());
                    std::fflush(stdout);
                    return platform::scripting::Json(nullptr);
                });
        }
        (*server)->start();
        std::printf("listening\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    platform::xpc::XpcClient client(platform::xpc::ClientOptions{argv[1], 0, 30000});
    const QString mode = QString::fromUtf8(argv[2]);
    if (mode == "monitor" && argc >= 6) {
        Environment environment;
        for (int i = 6; i < argc; ++i) {
            const QString pair = QString::fromUtf8(argv[i]);
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        }
        auto reply =
            client.send(monitorProcessRoute,
                        MonitorProcessCommandMessage{{QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]),
                                                      QUrl::fromLocalFile(QString::fromUtf8(argv[5])), environment}});
        if (!reply) return failed(reply.error());
        std::printf("pid %d success %d\n", reply->pid.value_or(-1), reply->isSuccessful ? 1 : 0);
        return 0;
    }
    if (mode == "stop" && argc == 4) {
        auto reply =
            client.send(stopMonitoredProcessRoute,
                        MonitorProcessCommandMessage{{QString::fromUtf8(argv[3]), {}, QUrl::fromLocalFile("/"), {}}});
        if (!reply) return failed(reply.error());
        std::printf("status %d output %s\n", reply->status, reply->output.value_or(QString()).toUtf8().constData());
        return 0;
    }
    if (mode == "log" && argc == 4) {
        auto reply = client.send(processLogRoute, ProcessLogCommandMessage{{QString::fromUtf8(argv[3])}});
        if (!reply) return failed(reply.error());
        std::fputs(reply->log.toUtf8().constData(), stdout);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <socket> <command> | monitor|stop|log …\n", argv[0]);
        return 64;
    }
    auto reply = client.send(processRoute, AllowedCommandMessage::standard({mode, {}, {}}));
    if (!reply) return failed(reply.error());
    std::printf("status %d\n", reply->terminationStatus);
    return 0;
}
