// The site's sharing through a real session and the real share controller, with a stand-in tunnel client at
// <base>/bin/ravlin: the full form through every phase, a start refused while running, a failed start and the
// next one, the token's save and its error text, the plan and the token state; and the built client sharing
// through the loopback tunnel server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include "app/base/TessikConfig.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/studio/host/tests/RecordedAnalytics.h"
#include "app/studio/session/tests/GitFolders.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/FakePlatform.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using namespace std::chrono_literals;

// The client answers `info` from info.json beside it, refuses the token "bad" as the real one refuses a token,
// stores any other, and shares until it is ended.
const QByteArray standInClient = R"(#!/bin/bash
here=$(dirname "$0")
case "$1" in
  info) cat "$here/info.json" ;;
  token)
    if [ "$RAVLIN_SET_TOKEN" = bad ]; then printf '\n   ERROR   The token is not valid.  \n'; exit 1; fi
    printf '{"token":"%s","default_server":"main","default_domain":"","plan":"pro","version":"2.1","latency":"12ms","custom_domains":[],"servers":[]}' "$RAVLIN_SET_TOKEN" > "$here/info.json" ;;
  share)
    printf '\e[1mDashboard\e[0m   http://127.0.0.1:4040\n'
    printf 'Public URL   https://shop-x1.share.test\n'
    exec sleep 600 ;;
esac
)";

// The share controller is the real one and runs a script in place of the tunnel client. The script
// keeps its state in info.json, so a stored token shows up the next time the controller asks for
// the account.
class SiteSharing : public RecordedSession {
protected:
    // Credentials go to memory, so a test leaves nothing in the store of the machine.
    void SetUp() override {
        RecordedSession::SetUp();
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        parkSites({"shop"});
        const QString client = RavlinConfiguration::clientPath();
        put(client, standInClient);
        // The client is started as a program, so the written script needs the right to execute.
        QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The account starts without a token. The script's token command overwrites this same
        // file, which is how a later info answers with the token and the plan.
        put(QFileInfo(client).path() + "/info.json",
            R"({"token":null,"default_server":"main","default_domain":null,"plan":"","version":"2.1","latency":"","custom_domains":[],"servers":[]})");
    }
    void TearDown() override {
        RavlinManager::shared().killRunningShares();
        RecordedSession::TearDown();
        CredentialStore::setShared(nullptr);
    }
    // This fills only the cached configuration; info.json still has no token. It is enough for a
    // start to be allowed, as that goes by the cached token.
    static void signIn() {
        RavlinConfiguration configuration;
        configuration.token = "tok-1";
        RavlinConfiguration::cache(configuration);
    }
    QStringList events() const { return analytics.names(); }
    // The list is read on the session's queue, where messages are added to it, and the matches are
    // returned as copies that the test can look at freely.
    QList<Json> statuses(const std::shared_ptr<RecordingSocket>& socket) {
        QList<Json> found;
        onQueue([&] {
            for (const Json& message : socket->received)
                if (message.value("type", "") == "ravlin.status") found.append(message);
        });
        return found;
    }
    // Waits until the socket got this status.
    bool waitForStatus(const std::shared_ptr<RecordingSocket>& socket, const Json& expected) {
        // A match means that the whole message is equal: one key more or less and it doesn't
        // count. It also looks at everything since the last clear, so a status that occurred
        // before has to be cleared away first.
        return waitFor([&] { return statuses(socket).contains(expected); });
    }
    // Until the main thread has run what was posted to it so far.
    static void turnMainThread() {
        // The flag is posted behind the work already waiting on the main thread, so once it is set
        // that work has run.
        std::atomic<bool> done{false};
        platform::dispatch::mainAsync([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
    }
    // In this form the three fields are present even without a value, as null. The short answers
    // to a status request leave such keys out, so the two forms don't match each other.
    static Json full(bool running, const Json& shared, const Json& dashboard, const Json& error) {
        return Json{{"type", "ravlin.status"},
                    {"running", running},
                    {"sharedUrl", shared},
                    {"dashboardUrl", dashboard},
                    {"error", error}};
    }
    // The Studio window's socket: sharing needs its powers.
    std::shared_ptr<RecordingSocket> attachPage() {
        auto socket = std::make_shared<RecordingSocket>();
        // The socket gets its powers before it is added, because adding it already sends the first
        // status.
        onQueue([&] {
            session->poweredBrowsers.insert(socket.get());
            session->addBrowser(socket);
        });
        return socket;
    }
    plix::studiotest::Recorded analytics;
};

// The phases are told by which fields are set: starting is running without addresses, shared has
// both, and stopping keeps the dashboard but has lost the public address.
TEST_F(SiteSharing, TheFullFormFollowsTheControllerThroughEveryPhase) {
    signIn();
    auto page = attachPage();
    ASSERT_TRUE(waitForStatus(page, full(false, nullptr, nullptr, nullptr))) << "the attach sends the current state";
    dispatch(Json{{"type", "ravlin.start"}}, page);
    ASSERT_TRUE(waitForStatus(page, full(true, "https://shop-x1.share.test", "http://127.0.0.1:4040", nullptr)));
    EXPECT_EQ(events().count("devtools_ravlin_share"), 1);
    // The starting phase may pass quickly, so it is looked up in what was received and not waited
    // for.
    const QList<Json> seen = statuses(page);
    EXPECT_TRUE(seen.contains(full(true, nullptr, nullptr, nullptr))) << "starting";

    dispatch(Json{{"type", "ravlin.start"}}, page);
    // Without this turn the count could still be 1 merely because the second start hadn't been
    // handled yet.
    turnMainThread();
    EXPECT_EQ(events().count("devtools_ravlin_share"), 1) << "a running share is not started again";

    // The status sent on attaching equals the one awaited after the stop, so the wait would end at
    // once. Clearing also makes the first entry the stopping phase.
    onQueue([&] { page->received.clear(); });
    dispatch(Json{{"type", "ravlin.stop"}}, page);
    ASSERT_TRUE(waitForStatus(page, full(false, nullptr, nullptr, nullptr)));
    EXPECT_EQ(statuses(page).value(0), full(true, nullptr, "http://127.0.0.1:4040", nullptr))
        << "stopping: running, no public address";
}

TEST_F(SiteSharing, AFailedStartShowsItsMessageUntilTheNextStartMovesOn) {
    auto page = attachPage();
    dispatch(Json{{"type", "ravlin.start"}}, page);
    ASSERT_TRUE(waitForStatus(page, full(false, nullptr, nullptr, "No Ravlin account connected.")));
    signIn();
    dispatch(Json{{"type", "ravlin.start"}}, page);
    ASSERT_TRUE(waitForStatus(page, full(true, "https://shop-x1.share.test", "http://127.0.0.1:4040", nullptr)));
    // The count includes the failed start: the event stands for the attempt, not for a share that
    // came up.
    EXPECT_EQ(events().count("devtools_ravlin_share"), 2);
}

TEST_F(SiteSharing, TokensAreCheckedSavedAndReportedWithTheAccountsPlan) {
    auto page = attach();
    dispatch(Json{{"type", "ravlin.status.request"}}, page);
    ASSERT_TRUE(waitForStatus(page, Json{{"type", "ravlin.status"}, {"running", false}, {"tokenSet", false}}));
    dispatch(Json{{"type", "ravlin.status.request"}}, page);
    // The second answer is identical to the first, so waiting for the status itself would prove
    // nothing; two copies are needed.
    ASSERT_TRUE(waitFor([&] {
        return statuses(page).count(Json{{"type", "ravlin.status"}, {"running", false}, {"tokenSet", false}}) == 2;
    })) << "each request reads the configuration again";
    std::shared_ptr<void> subscription;
    ASSERT_TRUE(waitFor([&] {
        onQueue([&] { subscription = session->sharing().subscription(); });
        return subscription != nullptr;
    }));
    // The test holds on to the first subscription, so its address can't be used again. An equal
    // pointer therefore means the same subscription and not a new one in the same place.
    onQueue([&] { EXPECT_EQ(session->sharing().subscription(), subscription) << "observed once"; });

    onQueue([&] { page->received.clear(); });
    dispatch(Json{{"type", "ravlin.token.set"}, {"token", nullptr}}, page);
    // A null token counts as empty and is refused without asking the client, so the answer is
    // there without waiting.
    EXPECT_EQ(statuses(page),
              (QList<Json>{Json{{"type", "ravlin.status"}, {"running", false}, {"error", "Token cannot be empty"}}}));
    dispatch(Json{{"type", "ravlin.token.set"}, {"token", "bad"}}, page);
    // The client prints "   ERROR   The token is not valid.  " between line breaks and exits with
    // 1. The status must show the sentence alone, without the label and the blanks.
    ASSERT_TRUE(
        waitForStatus(page, Json{{"type", "ravlin.status"}, {"running", false}, {"error", "The token is not valid."}}));
    // The script writes the plan "pro" along with the token, so the plan in this status has been
    // read back from the client after the save.
    dispatch(Json{{"type", "ravlin.token.set"}, {"token", "good-token"}}, page);
    ASSERT_TRUE(
        waitForStatus(page, Json{{"type", "ravlin.status"}, {"running", false}, {"tokenSet", true}, {"plan", "pro"}}));
    // Three tokens were tried and one was stored; the empty and the refused one are not counted.
    EXPECT_EQ(events().count("devtools_ravlin_token_set"), 1);
}

}  // namespace

namespace {

using namespace plix;
using namespace plix::sessiontest;

// The built tunnel client against the loopback tunnel server and the platform fake: the widget sees the account,
// then the share's real public address, then the end of it.
TEST_F(SiteSharing, TheBuiltTunnelClientSharesTheSiteThroughTheLoopbackTunnelServer) {
    if (::access(RAVLIN_TESTSERVER, X_OK) != 0)
        GTEST_SKIP() << "the loopback tunnel server needs Go (scripts/install-deps.sh)";
    ravlin::commands::testing::FakePlatform platform;
    platform.setToken("studio-token-1", true, false);
    ravlin::testing::TestServer server;
    server.command({{"cmd", "route"}, {"host", "share.test"}});
    // The route has to be in place before the client connects and asks for a host.
    server.waitEvent("routing");
    const QString home = QDir::homePath();
    QDir().mkpath(home + "/.ravlin");
    // The configuration ties the pieces together: the platform's address, the token the platform
    // was told of, and the port the test server listens on.
    plix::testing::writeFile((home + "/.ravlin/config.yml").toStdString(),
                             "platform_url: '" + platform.url() +
                                 "'\nauth_token: 'studio-token-1'\nservers:\n  local:\n"
                                 "    host: '127.0.0.1'\n    port: " +
                                 std::to_string(server.port()) + "\ndefault_server: 'local'\n");
    QFile::setPermissions(home + "/.ravlin/config.yml", QFile::ReadOwner | QFile::WriteOwner);
    // Both variables are set before the client first runs, as it inherits them from this process.
    // The second keeps its state inside the test's home folder.
    qputenv("RAVLIN_DISABLE_AUTOUPDATE", "1");
    qputenv("XDG_STATE_HOME", (home + "/state").toUtf8());
    // QFile::copy doesn't replace an existing file, so the script from SetUp has to go first.
    QFile::remove(RavlinConfiguration::clientPath());
    ASSERT_TRUE(QFile::copy(RAVLIN, RavlinConfiguration::clientPath()));

    auto page = attachPage();
    dispatch(Json{{"type", "ravlin.status.request"}}, page);
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Json& status : statuses(page))
                if (status.value("tokenSet", false)) return true;
            return false;
        },
        60000))
        << "the client's info reports the stored token";
    dispatch(Json{{"type", "ravlin.start"}}, page);
    std::optional<Json> running;
    ASSERT_TRUE(waitFor(
        [&] {
            // The "error" key, which the answers to status requests lack here, picks out the full
            // form before its sharedUrl is read. A null address means the share is still starting,
            // so the wait goes on until it is text.
            for (const Json& status : statuses(page))
                if (status.contains("error") && status["sharedUrl"].is_string()) running = status;
            return running.has_value();
        },
        90000))
        << statuses(page).last().dump();
    EXPECT_EQ(running->value("running", false), true);
    // The address is given out at run time, so its form is checked and not its value.
    EXPECT_TRUE(QString::fromStdString(running->value("sharedUrl", "")).startsWith("http")) << running->dump();
    EXPECT_TRUE((*running)["dashboardUrl"].is_string()) << running->dump();
    EXPECT_TRUE((*running)["error"].is_null());
    dispatch(Json{{"type", "ravlin.stop"}}, page);
    ASSERT_TRUE(waitForStatus(page, full(false, nullptr, nullptr, nullptr)));
    // The environment belongs to the whole process, so later tests and their child programs would
    // inherit these settings.
    qunsetenv("RAVLIN_DISABLE_AUTOUPDATE");
    qunsetenv("XDG_STATE_HOME");
}

}  // namespace
