// Round trips of a trivial script command through the scripting socket, its connection thread and the hop to the
// main thread, against a bare Unix-socket echo of one line per connection in the same run. The benchmarks run on a
// thread of their own while the main thread runs the event loop the commands need.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/scripting/ScriptCommand.h"
#include "bench/support/PrivateHome.h"
#include "platform/dispatch/Dispatch.h"

namespace {

std::string runtimeFolder;

class NoopCommand : public plix::ScriptCommand {
public:
    std::optional<plix::ScriptJson> performDefaultImplementation() override { return plix::ScriptJson("ok"); }
};

void ScriptCommandRoundTrip(benchmark::State& state) {
    const std::string path = platform::scripting::scriptingSocketPath(runtimeFolder);
    auto server = platform::scripting::ScriptingServer::listen(path);
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    plix::registerScriptCommand<NoopCommand>(**server, "NoopCommand");
    (*server)->start();
    const platform::scripting::ClientOptions options{path, ::geteuid(), std::chrono::milliseconds(3000), true};
    for (auto _ : state) {
        auto reply = platform::scripting::sendScriptCommand(options, {"NoopCommand", {{"", "x"}}});
        if (!reply) {
            state.SkipWithError(platform::scripting::describe(reply.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One line in, the same line out, one connection per request: the socket's own cost without framing or hops.
void BareUnixSocketEcho(benchmark::State& state) {
    const std::string path = runtimeFolder + "/echo.sock";
    ::unlink(path.c_str());
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listening, 128);
    std::thread echo([listening] {
        for (;;) {
            int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char buffer[512];
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n == 1 && buffer[0] == 'q') {
                ::close(fd);
                return;
            }
            if (n > 0) (void)!::write(fd, buffer, static_cast<std::size_t>(n));
            ::close(fd);
        }
    });
    const std::string request = R"({"command":"NoopCommand","arguments":{"":"x"}})" "\n";
    for (auto _ : state) {
        int fd = connectTo(path);
        (void)!::write(fd, request.data(), request.size());
        char buffer[512];
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof(buffer)));
        ::close(fd);
    }
    int quit = connectTo(path);
    (void)!::write(quit, "q", 1);
    ::close(quit);
    echo.join();
    ::close(listening);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ScriptCommandRoundTrip)->UseRealTime();
BENCHMARK(BareUnixSocketEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    runtimeFolder = home.path().toStdString();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::thread runner([] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        platform::dispatch::mainAsync([] { QCoreApplication::quit(); });
    });
    application.exec();
    runner.join();
    return 0;
}
