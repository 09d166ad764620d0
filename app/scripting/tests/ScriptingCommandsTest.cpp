// The commands the application serves on its scripting socket, asked the way the command-line tool asks them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

#include <unistd.h>

#include "app/foundation/AppState.h"
#include "app/scripting/ScriptingCommands.h"
#include "app/process/tests/ShellTestSupport.h"
#include "tests/support/TempHome.h"

using namespace plix;

// sendScriptCommand is called straight from the main thread here, without a helper thread, so the
// answer must not depend on the main loop. The reload itself is queued there and arrives only once
// waitUntil lets events through.
TEST(ScriptingCommands, ReloadSitesReloadsTheSitesListOnTheMainQueue) {
    const std::string runtime = plix::testing::makeTempDir("runtime");
    auto server = platform::scripting::ScriptingServer::listen(platform::scripting::scriptingSocketPath(runtime));
    ASSERT_TRUE(server) << server.error();
    registerReloadSitesCommand(**server);
    (*server)->start();
    int reloads = 0;
    bool onMain = false;
    auto sitesList = std::make_unique<QObject>();
    // sitesList is the context object of the connection: destroying it further down also
    // disconnects the lambda, which leaves the signal without this listener.
    QObject::connect(&AppState::shared(), &AppState::sitesReloadWanted, sitesList.get(), [&] {
        ++reloads;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    const platform::scripting::ClientOptions options{platform::scripting::scriptingSocketPath(runtime), ::getuid(),
                                                     std::chrono::milliseconds(5000)};
    // The answer is true although no reload has been seen yet; it reports the request as taken,
    // not the list as reloaded.
    auto answer = platform::scripting::sendScriptCommand(options, {"reload sites", {}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, platform::scripting::Json(true));
    EXPECT_TRUE(plix::testing::waitUntil([&] { return reloads == 1; }));
    EXPECT_TRUE(onMain);
    // Without a sites list in the process the command still answers.
    sitesList.reset();
    EXPECT_TRUE(platform::scripting::sendScriptCommand(options, {"reload sites", {}}));
    (*server)->stop();
}
