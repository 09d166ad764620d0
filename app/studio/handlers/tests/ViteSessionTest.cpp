// The Vite record's project files and its liveness probe, against real listeners on the two loopback addresses.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <atomic>

#include <unistd.h>

#include "app/studio/handlers/ViteSession.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace std::chrono_literals;

// Each map entry becomes a file, with the key as its path inside a new temporary folder and the
// value as its content. An empty map gives an empty folder, which serves below as a project
// without a manifest or a hot file.
QString project(const std::map<std::string, std::string>& files) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("vite"));
    for (const auto& [name, content] : files) {
        const QString path = folder + "/" + QString::fromStdString(name);
        // The parent is made first because a key may name a subfolder, as "public/hot" does.
        QDir().mkpath(QFileInfo(path).absolutePath());
        plix::testing::writeFile(path.toStdString(), content);
    }
    return folder;
}

// A site counts as Vite when its manifest has both a "vite" entry in either dependency object and
// a "dev" script. Only the presence of the keys matters: the second row passes with the numbers 1
// and 0 as their values. The third row fails for want of "dev", the fourth because its
// dependencies are an array, the fifth because nothing names vite.
TEST(ViteSession, ManifestsThatMakeAViteSite) {
    struct Case {
        const char* manifest;
        // No value stands for a manifest that gives no answer at all, such as an array at the top
        // level or broken JSON. That differs from false, which is the answer for a readable
        // manifest of another kind of site.
        std::optional<bool> vite;
    } cases[] = {
        {R"({"devDependencies": {"vite": "^5"}, "scripts": {"dev": "vite"}})", true},
        {R"({"dependencies": {"vite": 1}, "scripts": {"dev": 0}})", true},
        {R"({"devDependencies": {"vite": "^5"}, "scripts": {"build": "vite build"}})", false},
        {R"({"dependencies": ["vite"], "scripts": {"dev": "vite"}})", false},
        {R"({"scripts": {"dev": "node server.js"}})", false},
        {R"([1, 2])", std::nullopt},
        {R"({"scripts": )", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto detected = ViteSession::detectVite(project({{"package.json", c.manifest}}));
        // This has to be an ASSERT: it ends the test on a mismatch, so the dereference of c.vite
        // below is reached only when both sides hold a value.
        ASSERT_EQ(detected.has_value(), c.vite.has_value()) << c.manifest;
        if (detected) {
            EXPECT_EQ(detected->first, *c.vite) << c.manifest;
        }
    }
    EXPECT_FALSE(ViteSession::detectVite(project({})));
    // A manifest past the size limit is not read.
    const std::string huge = R"({"devDependencies": {"vite": "^5"}, "scripts": {"dev": "vite"}, "pad": ")" +
                             std::string(std::size_t(ViteSession::manifestLimit), 'x') + "\"}";
    // The padding alone is manifestLimit characters long, so the whole text is over the limit by
    // the length of the rest. The JSON is complete and would otherwise be detected as Vite, which
    // leaves its size as the only reason for the refusal.
    EXPECT_FALSE(ViteSession::detectVite(project({{"package.json", huge}})));
}

// Lock files have a fixed rank, whatever else lies beside them: bun (under either of its two file
// names), then pnpm, then yarn, and npm when there is none. A folder with yarn.lock and
// pnpm-lock.yaml therefore gives pnpm.
TEST(ViteSession, TheFirstLockFileNamesThePackageManager) {
    const std::string manifest = R"({"devDependencies": {"vite": "^5"}, "scripts": {"dev": "vite"}})";
    const std::pair<std::vector<std::string>, VitePackageManager> cases[] = {
        {{"bun.lock", "pnpm-lock.yaml"}, VitePackageManager::bun},
        {{"yarn.lock", "bun.lockb"}, VitePackageManager::bun},
        {{"yarn.lock", "pnpm-lock.yaml"}, VitePackageManager::pnpm},
        {{"yarn.lock"}, VitePackageManager::yarn},
        {{}, VitePackageManager::npm},
    };
    for (const auto& [locks, manager] : cases) {
        std::map<std::string, std::string> files{{"package.json", manifest}};
        // The lock files stay empty, since their presence alone must decide.
        for (const std::string& lock : locks) files[lock] = "";
        const auto detected = ViteSession::detectVite(project(files));
        ASSERT_TRUE(detected && detected->first);
        EXPECT_EQ(detected->second, manager) << rawValue(manager).toStdString();
    }
    EXPECT_EQ(vitePackageManagerFromRawValue("pnpm"), VitePackageManager::pnpm);
    // Raw values are matched exactly, with case, and "running" alone is not the raw value of a
    // state.
    EXPECT_FALSE(vitePackageManagerFromRawValue("PNPM"));
    EXPECT_EQ(viteStateFromRawValue("running_external"), ViteState::runningExternal);
    EXPECT_FALSE(viteStateFromRawValue("running"));
}

// A blank file, bytes that are not UTF-8, an oversized file, a missing file and a missing folder
// argument all give the same result, no value.
TEST(ViteSession, TheHotFileIsItsTrimmedTextAndIsRemovedQuietly) {
    EXPECT_EQ(ViteSession::readHotURL(project({{"public/hot", "  http://localhost:5173\n"}})), "http://localhost:5173");
    EXPECT_FALSE(ViteSession::readHotURL(project({{"public/hot", " \n\t "}})));
    EXPECT_FALSE(ViteSession::readHotURL(project({{"public/hot", "http://a/\xff"}}))) << "not UTF-8";
    EXPECT_FALSE(ViteSession::readHotURL(project({{"public/hot", std::string(5000, 'a')}}))) << "past the size limit";
    EXPECT_FALSE(ViteSession::readHotURL(project({})));
    EXPECT_FALSE(ViteSession::readHotURL(std::nullopt));
    const QString folder = project({{"public/hot", "http://127.0.0.1:1"}});
    ViteSession::removeHotFile(folder);
    EXPECT_FALSE(ViteSession::hotFileExists(folder));
    ViteSession::removeHotFile(folder);  // missing: nothing to report
}

TEST(ViteSession, AHotURLBecomesTheLoopbackAddressesInTurn) {
    using Targets = QList<ViteSession::Endpoint>;
    const std::pair<const char*, Targets> cases[] = {
        {"http://[::1]:5173", {{"::1", 5173}, {"127.0.0.1", 5173}}},
        {"http://127.0.0.1:3000/", {{"127.0.0.1", 3000}, {"::1", 3000}}},
        {"https://localhost", {{"localhost", 443}, {"127.0.0.1", 443}, {"::1", 443}}},
        {"http://localhost:5173", {{"localhost", 5173}, {"127.0.0.1", 5173}, {"::1", 5173}}},
        {"https://vite.example:8443/app", {{"vite.example", 8443}}},
        {"http://shop.test", {{"shop.test", 80}}},
        // Only one http or https URL with a host is probed.
        {"not a url", {}},
        {"/just/a/path", {}},
        {"localhost:5173", {}},
        {"ftp://127.0.0.1:21", {}},
        {"http://127.0.0.1:5173 http://127.0.0.1:5174", {}},
        {"http://127.0.0.1:70000", {}},
    };
    for (const auto& [url, targets] : cases) EXPECT_EQ(ViteSession::probeCandidates(url), targets) << url;
}

// A port with a listener on one loopback address only; the other refuses.
struct OneSidedListener {
    QTcpServer server;
    // Port 0 lets the system choose a free port, which port() reads back. The check is an EXPECT
    // because gtest's ASSERT macros return from the function and cannot be used in a constructor.
    explicit OneSidedListener(const QHostAddress& address) { EXPECT_TRUE(server.listen(address, 0)); }
    int port() const { return server.serverPort(); }
};

// Each URL pairs an address with the port of the listener on the other address, so the first
// attempt is refused and success depends on the fallback.
TEST(ViteSession, TheProbeFallsFromOneLoopbackAddressToTheOther) {
    OneSidedListener v6(QHostAddress::LocalHostIPv6), v4(QHostAddress::LocalHost);
    // The first address refuses, the second answers.
    EXPECT_TRUE(ViteSession::isHotURLReachable(QStringLiteral("http://127.0.0.1:%1").arg(v6.port()), 500ms));
    EXPECT_TRUE(ViteSession::isHotURLReachable(QStringLiteral("http://[::1]:%1").arg(v4.port()), 500ms));
    EXPECT_TRUE(ViteSession::isHotURLReachable(QStringLiteral("http://localhost:%1").arg(v6.port()), 500ms));
    // Nothing listens on either: every endpoint refuses at once, no attempt waits out its limit.
    const int closed = v4.port();
    // The port was read before this call because serverPort() gives 0 once the server has stopped
    // listening.
    v4.server.close();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(ViteSession::isHotURLReachable(QStringLiteral("http://localhost:%1").arg(closed), 5000ms));
    // A single attempt that used up its limit would already reach 5000 ms, so staying below it
    // proves that none did.
    EXPECT_LT(elapsed.elapsed(), 5000) << "a refusal moved the chain on";
    // A text that names no server is not probed, and counts as alive.
    EXPECT_TRUE(ViteSession::isHotURLReachable(QStringLiteral("/no/host"), 500ms));
}

// An open port is not enough, the listener must also belong to the user. The second half puts both
// kinds on one port, and the foreign one must not end the search before the user's own is found.
TEST(ViteSession, AListenerOfAnotherAccountIsNoDevServer) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "playing the other account needs root";
    const int port = plix::testing::freeLoopbackPort(SOCK_STREAM);
    plix::testing::ForeignListener theirs(65534, port);
    // If the foreign listener had failed to start, the port would simply refuse and the check
    // below would pass for the wrong reason.
    ASSERT_TRUE(theirs.listening());
    EXPECT_FALSE(ViteSession::isHotURLReachable(QStringLiteral("http://127.0.0.1:%1").arg(port), 2000ms));
    // The user's own server on the other address of the name is taken.
    OneSidedListener own(QHostAddress::LocalHostIPv6);
    plix::testing::ForeignListener beside(65534, own.port());
    ASSERT_TRUE(beside.listening());
    EXPECT_TRUE(ViteSession::isHotURLReachable(QStringLiteral("http://localhost:%1").arg(own.port()), 2000ms));
}

TEST(ViteSession, TheChainCompletesOnceOnTheGivenQueue) {
    OneSidedListener v6(QHostAddress::LocalHostIPv6);
    platform::dispatch::SerialQueue queue(QStringLiteral("probe-test"));
    std::atomic<int> calls{0};
    // The callback writes these on the queue while the test's thread reads them, hence the
    // atomics.
    std::atomic<bool> alive{false}, onQueue{false};
    queue.async([&] {
        // The first endpoint refuses and the second answers. The third would answer too, so a
        // count of one shows that the chain stops at its first success.
        ViteSession::probeEndpoints({{"127.0.0.1", v6.port()}, {"::1", v6.port()}, {"::1", v6.port()}}, 0, queue, 500ms,
                                    [&](bool result) {
                                        alive = result;
                                        onQueue = queue.isCurrent();
                                        // Raised last, so that the waiting thread finds the other
                                        // two results already stored when it sees the count
                                        // change.
                                        ++calls;
                                    });
    });
    ASSERT_TRUE(plix::testing::waitUntil([&] { return calls.load() > 0; }, 5000));
    // The wait ends with the first call; a second one still on the queue would be missed if the
    // count were compared straight away.
    queue.drain();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(alive.load());
    EXPECT_TRUE(onQueue.load());
    // Past the end, or only unusable ports left: at once, in the call.
    bool direct = true;
    // This call comes from the test's own thread. The flag starts as true and is read right after
    // the call, so false proves that the callback has run before the return.
    ViteSession::probeEndpoints({{"127.0.0.1", 0}}, 0, queue, 500ms, [&](bool result) { direct = result; });
    EXPECT_FALSE(direct);
}

// The stop has two steps. beginStop marks the request, and finishRequestedStop clears the run's
// state and returns true only if the run is owned; otherwise it returns false and the request
// stays open.
TEST(ViteSession, AStopIsFinishedOnlyWhileTheRunIsStillOwned) {
    ViteSession vite;
    vite.beginStop(true);
    EXPECT_TRUE(vite.stopRequested);
    EXPECT_TRUE(vite.autoStartSuppressed);
    EXPECT_FALSE(vite.finishRequestedStop()) << "nothing owned";
    EXPECT_TRUE(vite.stopRequested);

    // The fields get values other than their resting ones, so that the reset by
    // finishRequestedStop can be seen.
    vite.ownsRunningInstance = true;
    vite.lastFailureExitCode = 1;
    vite.hotProbeFailures = 3;
    vite.hotFileIsStale = true;
    vite.stopWatchdog = 7;
    EXPECT_TRUE(vite.finishRequestedStop());
    EXPECT_FALSE(vite.ownsRunningInstance || vite.stopRequested || vite.hotFileIsStale || vite.stopWatchdog ||
                 vite.lastFailureExitCode);
    EXPECT_EQ(vite.hotProbeFailures, 0);
    EXPECT_TRUE(vite.autoStartSuppressed) << "only a start by hand lifts it";
    vite.beginStop(false);
    vite.autoStartSuppressed = false;
    // With false as its argument, beginStop leaves a lowered suppression flag lowered.
    vite.beginStop(false);
    EXPECT_FALSE(vite.autoStartSuppressed);
}

}  // namespace
