// From "Start Sharing" to the share controller's `running` (the client launched from the base folder's bin, its
// output read through the pipes, decoded and scraped), against the same `ravlin share` reaching its "Public URL"
// line read directly, in the same run, on one loopback tunnel server, platform fake and nginx.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <string>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/sites/TessikSite.h"
#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/commands/tests/support/ShareProcess.h"
#include "bench/support/LoadConsoleReporter.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Members are destroyed in reverse order, so nginx ends before the tunnel server and the platform
// fake. nginx is optional because its page has to be written before it is launched.
struct Stack {
    ravlin::commands::testing::FakePlatform platform;
    ravlin::testing::TestServer server;
    std::string root = plix::testing::makeTempDir("www");
    std::optional<ravlin::testing::Nginx> nginx;
    std::string site;

    Stack() {
        plix::testing::writeFile(root + "/index.html", "<html><body>shared</body></html>");
        nginx.emplace(root, "");
        site = "http://127.0.0.1:" + std::to_string(nginx->port());
        platform.setToken("bench-token", true, false);
        server.command({{"cmd", "route"}, {"host", "share.test"}});
        server.waitEvent("routing");
        // Follows the HOME that main has isolated, so a Stack must not be built before
        // isolateHome() has run.
        const QString home = QDir::homePath();
        QDir().mkpath(home + "/.ravlin");
        plix::testing::writeFile((home + "/.ravlin/config.yml").toStdString(),
                                 "platform_url: '" + platform.url() +
                                     "'\nauth_token: 'bench-token'\nservers:\n  local:\n"
                                     "    host: '127.0.0.1'\n    port: " +
                                     std::to_string(server.port()) + "\ndefault_server: 'local'\n");
        // The file holds the token, so access is narrowed to its owner.
        QFile::setPermissions(home + "/.ravlin/config.yml", QFile::ReadOwner | QFile::WriteOwner);
        qputenv("RAVLIN_DISABLE_AUTOUPDATE", "1");
        // QFile::copy refuses to overwrite, so an existing client has to go first or the binary
        // under test would not be installed.
        QFile::remove(plix::RavlinConfiguration::clientPath());
        QFile::copy(RAVLIN, plix::RavlinConfiguration::clientPath());
        // The app's cached configuration gets the same token as the platform fake and the YAML
        // file, so the controller and the client present one identity.
        plix::RavlinConfiguration signedIn;
        signedIn.token = "bench-token";
        plix::RavlinConfiguration::cache(signedIn);
    }
};

// Gives access to the holder itself, which lets main destroy the stack at a chosen moment instead
// of during static destruction. If no benchmark ran, the holder is empty and resetting it does
// nothing.
std::unique_ptr<Stack>& made() {
    static std::unique_ptr<Stack> stack;
    return stack;
}

Stack& stack() {
    if (!made()) made() = std::make_unique<Stack>();
    return *made();
}

void DirectPublicURLLine(benchmark::State& state) {
    // Has to come before the copy of the environment: building the stack sets
    // RAVLIN_DISABLE_AUTOUPDATE, which the child should inherit.
    Stack& s = stack();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto _ : state) {
        ravlin::testing::ShareProcess share(
            {plix::RavlinConfiguration::clientPath().toStdString(), "share", s.site, "--no-interaction"}, env);
        if (!share.waitForLine("Public URL", "https://")) {
            state.SkipWithError(share.output().c_str());
            return;
        }
        // Killing and reaping the client is cleanup, so only the time from launch to the URL line
        // counts.
        state.PauseTiming();
        share.signal(SIGKILL);
        share.wait();
        state.ResumeTiming();
    }
}

void StartSharingToRunning(benchmark::State& state) {
    Stack& s = stack();
    using Phase = plix::RavlinShareController::Phase;
    // One controller serves all iterations, which is why each round must bring it back to idle
    // before the next start.
    plix::RavlinShareController controller(std::make_shared<plix::TessikSite>(
        nullptr, "bench", QString(), QString::fromStdString(s.site), "/srv/bench/", "8.2"));
    for (auto _ : state) {
        controller.start();
        // A failed phase ends the wait as well, so an error shows at once and not after 60
        // seconds. The second check then tells running from failed, and a timeout is skipped in
        // the same way.
        if (!QTest::qWaitFor(
                [&] { return controller.phase() == Phase::running || controller.phase() == Phase::failed; }, 60000) ||
            controller.phase() != Phase::running) {
            state.SkipWithError(controller.phaseText().toUtf8().constData());
            return;
        }
        state.PauseTiming();
        controller.stop();
        const bool stopped = QTest::qWaitFor([&] { return controller.phase() == Phase::idle; }, 60000);
        // Timing resumes before the result is checked, so the pause is closed on both paths.
        state.ResumeTiming();
        if (!stopped) {
            state.SkipWithError("the share did not stop");
            return;
        }
    }
}

}  // namespace

// Each iteration launches a real process, so the count is fixed at 20 for both benchmarks and not
// left to the library to choose.
BENCHMARK(DirectPublicURLLine)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(StartSharingToRunning)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    // Comes first because the paths and settings used later are derived from the home directory.
    plix::testing::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Replaces the shared store before the first controller is made, so the run works on
    // credentials kept in memory.
    plix::CredentialStore::setShared(std::make_unique<plix::MemoryCredentialStore>());
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    // nginx and the tunnel server end with the stack.
    made().reset();
    return 0;
}
