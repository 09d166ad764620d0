// The cloud ship from a widget's socket: our runner and the packed stand-in CLI with php8.2 in the devtools
// sidecar companion's "cloud-deploy" pseudo-terminal, its questions through the internal API's prompt bridge to the
// widget and back, the application lookup against the cloud service on loopback.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/base/Paths.h"
#include "app/integrations/CloudClient.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/PromptBridge.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/tests/FakeCloudService.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "app/studio/session/tests/WidgetSessions.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/ProcessTable.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

// Tests on this fixture follow one pattern: send a message through page, wait with nth or question
// until the reply is there, then assert. The page keeps what it received until forget() is called,
// so the numbers given to nth and question count from the last forget(), or from the opening of
// the page.
class CloudShips : public StudioSessions {
protected:
    void SetUp() override {
        // The build's resources: our runner and the packed CLI.
        qputenv("PLIX_RESOURCES_DIR", GONDAL_RESOURCES);
        StudioSessions::SetUp();
        // The run's PLIX_BRIDGE_URL is built from apiPort, so the config must hold the port this
        // server got, or the CLI's questions would go to another address.
        PlixConfig::update([port = server->port()](PlixConfig& c) { c.apiPort = port; });
        // Set before connectAccount saves anything, so the test's token goes to memory and not to
        // the credential store of the user who runs the tests.
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        platform::UserDefaults::standard().set("cloudServiceURL", service.address);
        usePhp("/usr/bin/php8.2");
        shop = makeRepository(parked1 + "/shop");
        // The remote is written as Acme/Shop and the service lists acme/shop. The linked statuses
        // expected below therefore also depend on the lookup matching the two despite their case.
        git(shop, {"remote", "add", "origin", "git@github.com:Acme/Shop.git"});
        service.listApplication("acme/shop", "shop.eu.example");
    }
    // The accounts are removed while the memory store is still the shared one, and the store is
    // dropped last. Swapping these steps would send the removal to a different store, and an
    // account left behind would make the next test start connected.
    void TearDown() override {
        page.reset();
        for (const auto& integration : IntegrationViewModel::shared().integrations())
            IntegrationViewModel::shared().remove(integration);
        waitFor([] { return IntegrationViewModel::shared().snapshot().isEmpty(); });
        StudioSessions::TearDown();
        CredentialStore::setShared(nullptr);
        platform::UserDefaults::standard().remove("cloudServiceURL");
    }
    // Points the php82 link that a ship starts with at another program. The old link is removed
    // first because QFile::link does not overwrite an existing file. A failed ASSERT leaves this
    // helper only, and the calling test goes on.
    void usePhp(const QString& program) {
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        QFile::remove(bin + "php82");
        ASSERT_TRUE(QFile::link(program, bin + "php82"));
    }
    void connectAccount(const QString& token) {
        auto account = std::make_shared<Integration>();
        account->type = "quandor-cloud";
        account->name = "Acme";
        account->accessToken = token;
        IntegrationViewModel::shared().save(account);
        // The saved account shows in the snapshot some time after save returns, and a ship sent
        // before that could be answered as not connected. The wait only asks for a snapshot that
        // is not empty, so it proves nothing new if an account was already there.
        ASSERT_TRUE(waitFor([] { return !IntegrationViewModel::shared().snapshot().isEmpty(); }));
    }
    // The shop's widget, once the sidecar gave its session a worktree.
    void openPage() {
        page = widget("shop");
        // A ship asked for before the worktree exists is put off, which ShipBookkeeping covers.
        // Waiting here makes the ships of these tests start at once. The id is read on the
        // orchestrator's queue because the session changes there.
        ASSERT_TRUE(waitFor([&] {
            auto found = session("shop");
            return found && readOnQueue<bool>(*orchestrator, [&] { return found->worktreeId.has_value(); });
        }));
    }
    QList<Json> of(const std::string& type) {
        QList<Json> found;
        for (const Json& m : page->messages())
            if (m.value("type", "") == type) found.append(m);
        return found;
    }
    // The nth message of that type (from 1), once it came.
    Json nth(const std::string& type, int n = 1, int milliseconds = 60000) {
        // This is EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns
        // void. After a timeout the test is already marked as failed and the caller gets an empty
        // Json.
        EXPECT_TRUE(waitFor([&] { return of(type).size() >= n; }, milliseconds))
            << type << " #" << n << " after " << page->types().join(",").toStdString();
        const QList<Json> found = of(type);
        return found.size() >= n ? found[n - 1] : Json();
    }
    // The nth question (from 1), once it came; a question shown again to a page that opened is the same one.
    Json question(int n) {
        // Keeps the first message for each requestId, in order of arrival. With the ids a, a, b,
        // question(2) gives b, where nth("prompt.request", 2) would give the second a.
        auto distinct = [&] {
            QList<Json> found;
            std::set<std::string> seen;
            for (const Json& m : of("prompt.request"))
                if (!seen.count(m.value("requestId", ""))) {
                    seen.insert(m.value("requestId", ""));
                    found.append(m);
                }
            return found;
        };
        EXPECT_TRUE(waitFor([&] { return distinct().size() >= n; }, 60000))
            << "question #" << n << " after " << page->types().join(",").toStdString();
        const QList<Json> found = distinct();
        return found.size() >= n ? found[n - 1] : Json();
    }
    // The value's type must suit the question: the tests send a string for a select or text prompt
    // and a bool for a confirm.
    void answer(const Json& question, const Json& value) {
        page->send(Json{{"type", "prompt.response"},
                        {"requestId", question.value("requestId", "")},
                        {"cancelled", false},
                        {"value", value}});
    }
    // True once such an exit has been received since the last forget(), whichever ship it came
    // from. A test that ships in a loop must call forget() for each round, or the previous round's
    // exit would satisfy the wait.
    bool deployTerminalExited() {
        for (const Json& m : of("term.exited"))
            if (m.value("terminalId", "") == "cloud-deploy") return true;
        return false;
    }
    // Needs openPage to have run, since the session found is used without a check for null.
    bool shipRunning() {
        auto found = session("shop");
        return readOnQueue<bool>(*orchestrator, [&] { return found->cloud().ship().running; });
    }
    // The reader runs on the orchestrator's queue, so it should return a copy and not a reference
    // into the session, which may change once the queue moves on. T has to be named by the caller,
    // as it can't be deduced from a lambda passed as a std::function.
    template <typename T>
    T ofShop(const std::function<T(DevtoolsSession&)>& reader) {
        auto found = session("shop");
        return readOnQueue<T>(*orchestrator, [&] { return reader(*found); });
    }

    // A member, so it is constructed before SetUp runs and its address is ready to be written to
    // the defaults.
    plix::testing::FakeCloudService service;
    QString shop;
    std::unique_ptr<Widget> page;
};

TEST_F(CloudShips, AShipAnsweredInTheWidgetReportsItsStepsDurationAndAddress) {
    connectAccount("acct-token-1");
    openPage();
    page->send(Json{{"type", "cloud.ship"}});
    // The first status is sent as the ship starts and has no link fields yet. Those come with the
    // second status, after the exit.
    const Json started = nth("cloud.status");
    EXPECT_EQ(unordered(started), unordered(Json{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}}));

    const Json region = question(1);
    EXPECT_EQ(region.value("promptType", ""), "select");
    EXPECT_EQ(region.value("label", ""), "Which region should the application run in?") << "escape codes are taken out";
    // While the runner waits for the answer, the run's session is on no process's command line.
    const std::optional<QString> token =
        ofShop<std::optional<QString>>([](DevtoolsSession& shop) { return shop.cloudPromptToken; });
    ASSERT_TRUE(token);
    // This is the control for the next check: the process table does show the runner's command
    // line, so finding no line with the token means that it is absent and not that nothing was
    // searched.
    EXPECT_FALSE(plix::testing::commandLinesHolding(CloudClient::runnerScriptPath()).isEmpty()) << "the run is on";
    const QStringList showing = plix::testing::commandLinesHolding(*token);
    EXPECT_TRUE(showing.isEmpty()) << showing.join('\n').toStdString();
    // The sidecar was handed the values as the run's env, and keeps none of them for a test to read back.
    const Json sent = received();
    const auto run =
        std::find_if(sent.begin(), sent.end(), [](const Json& m) { return m.value("type", "") == "run_script.run"; });
    ASSERT_NE(run, sent.end()) << sent.dump();
    EXPECT_EQ(
        (*run)["env"],
        (Json{{"PLIX_BRIDGE_SESSION", "(hidden)"}, {"PLIX_BRIDGE_URL", "(hidden)"}, {"PLIX_CLOUD_PHAR", "(hidden)"}}));
    EXPECT_EQ(region["options"].size(), 2u);
    // A page opened while the question waits is shown it too.
    auto late = widget("shop");
    // The request must carry the same requestId on both pages, since an answer names its question
    // by that id alone.
    EXPECT_TRUE(waitFor([&] {
        for (const Json& m : late->messages())
            if (m.value("type", "") == "prompt.request" && m.value("requestId", "") == region.value("requestId", ""))
                return true;
        return false;
    }));
    answer(region, "us-east");
    const Json name = question(2);
    EXPECT_EQ(name.value("promptType", ""), "text");
    answer(name, "shop");
    const Json confirm = question(3);
    EXPECT_EQ(confirm.value("promptType", ""), "confirm");
    answer(confirm, true);

    const Json exited = nth("cloud.exited");
    // The address comes out of the CLI's run and is made of the answers given above: name "shop"
    // and region "us-east".
    EXPECT_EQ(unordered(exited), unordered(Json{{"type", "cloud.exited"},
                                                {"exitCode", 0},
                                                {"duration", "0:04"},
                                                {"url", "https://shop.us-east.quandor.cloud"}}));
    const Json linked = nth("cloud.status", 2);
    EXPECT_EQ(unordered(linked), unordered(Json{{"type", "cloud.status"},
                                                {"connected", true},
                                                {"linked", true},
                                                {"url", "https://shop.eu.example"},
                                                {"shipping", false}}));
    EXPECT_TRUE(of("cloud.error").isEmpty());

    // The steps only move forward, and the last is the release.
    QStringList stages;
    for (const Json& step : of("cloud.step")) stages.append(QString::fromStdString(step.value("stage", "")));
    ASSERT_FALSE(stages.isEmpty());
    // Equal neighbours are allowed, so preparing, building, building, releasing passes and
    // building, preparing fails. A stage that is not in the list ranks as -1 and fails if it
    // follows a listed one.
    EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end(), [](const QString& a, const QString& b) {
        static const QStringList order{"preparing", "building", "releasing"};
        return order.indexOf(a) < order.indexOf(b);
    })) << stages.join(',').toStdString();
    EXPECT_EQ(stages.last(), "releasing");

    // The command line is hidden: what the terminal shows begins with the CLI's clear screen.
    const QString shown = terminalText(*page, "cloud-deploy");
    // Clearing a terminal may erase the screen or the scrollback first, so either sequence is
    // accepted as the start.
    EXPECT_TRUE(shown.startsWith("\x1b[2J") || shown.startsWith("\x1b[3J")) << shown.left(40).toStdString();
    EXPECT_FALSE(shown.contains("PLIX_BRIDGE_SESSION"));
    EXPECT_TRUE(shown.contains("shipped: https://shop.us-east.quandor.cloud"));

    // The CLI read the account's token from its own file, which only the user can read.
    const QString config = QDir::homePath() + "/.config/cloud/config.json";
    struct stat info {};
    ASSERT_EQ(::stat(config.toLocal8Bit().constData(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: 0100600 for a
    // regular file becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value("api_tokens").toArray(),
              QJsonArray{"acct-token-1"});
    // The whole text of each message is searched, so a token in an unexpected field or message
    // type is found too.
    for (const Json& m : page->messages()) EXPECT_EQ(m.dump().find("acct-token-1"), std::string::npos) << m.dump();
}

TEST_F(CloudShips, ACancelEndsTheShipOnceWithoutAFailureAndAnswersTheWaitingQuestion) {
    // The two ways to cancel are told apart by their exit code: -1 when the ship itself is
    // cancelled and 130 when its question is.
    struct Case {
        const char* name;
        Json action;  // requestId filled in
        int exitCode;
    };
    const std::vector<Case> cases{
        {"cancelled from the widget", Json{{"type", "cloud.ship.cancel"}}, -1},
        {"cancelled at the question", Json{{"type", "prompt.response"}, {"cancelled", true}, {"value", nullptr}}, 130},
    };
    connectAccount("acct-token-1");
    openPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the counts, so question(1) and the single cloud.exited below belong to this
        // round.
        page->forget();
        page->send(Json{{"type", "cloud.ship"}});
        const Json waiting = question(1);
        // Copied before the cancel, because the bridge is asked about this token again after the
        // ship has ended.
        const QString token =
            ofShop<QString>([](DevtoolsSession& s) { return s.cloudPromptToken.value_or(QString()); });
        ASSERT_FALSE(token.isEmpty());
        ASSERT_EQ(PromptBridge::shared().pendingRequests(token),
                  QStringList{QString::fromStdString(waiting.value("requestId", ""))});
        // The cases are const and the requestId is known only once the question has come, so it is
        // filled into a copy.
        Json action = c.action;
        if (action.value("type", "") == "prompt.response") action["requestId"] = waiting.value("requestId", "");
        page->send(action);

        EXPECT_EQ(unordered(nth("cloud.exited")), unordered(Json{{"type", "cloud.exited"}, {"exitCode", c.exitCode}}));
        EXPECT_TRUE(PromptBridge::shared().pendingRequests(token).isEmpty());
        EXPECT_FALSE(PromptBridge::shared().siteForSession(token).has_value()) << "the token is forgotten";
        // The terminal must have ended before the messages are counted. Counted earlier, a second
        // cloud.exited caused by that exit could arrive after the check and go unseen.
        ASSERT_TRUE(waitFor([&] { return deployTerminalExited(); })) << "the CLI's terminal ends";
        EXPECT_FALSE(shipRunning());
        EXPECT_EQ(of("cloud.exited").size(), 1) << "the runner's report and the terminal's exit end nothing more";
        EXPECT_TRUE(of("cloud.error").isEmpty());
    }
}

TEST_F(CloudShips, AShipStartedRightAfterACancelRunsToItsOwnEnd) {
    connectAccount("acct-token-1");
    openPage();
    page->send(Json{{"type", "cloud.ship"}});
    question(1);
    // The cancelled CLI's terminal is killed and replaced at once; its late exit must not end the new ship.
    page->send(Json{{"type", "cloud.ship.cancel"}});
    page->send(Json{{"type", "cloud.ship"}});
    // The page was not told to forget, so question 1 is still the cancelled ship's, and 2, 3 and 4
    // are the new ship's region, name and confirmation.
    answer(question(2), "eu-central");
    answer(question(3), "again");
    answer(question(4), true);
    const Json second = nth("cloud.exited", 2);
    // The default -2 is neither code expected here, so a message without an exitCode can't pass
    // for a success (0) or a cancel (-1).
    EXPECT_EQ(second.value("exitCode", -2), 0);
    EXPECT_EQ(second.value("url", ""), "https://again.eu-central.quandor.cloud");
    EXPECT_EQ(of("cloud.exited").front().value("exitCode", -2), -1);
    ASSERT_TRUE(waitFor([&] { return deployTerminalExited(); }));
    EXPECT_EQ(of("cloud.exited").size(), 2);
}

TEST_F(CloudShips, AFailedRunNamesItsReasonOnce) {
    struct Case {
        const char* name;
        QString php;  // the interpreter the ship runs with
        QString appName;
        std::string reason;
    };
    const QString silent = QString::fromStdString(plix::testing::makeTempDir("crash")) + "/php";
    // A script that prints nothing and exits with 255 takes the interpreter's place, so the reason
    // has to be made from the exit code alone. It needs the execute permission set next to be run
    // through the php82 link.
    plix::testing::writeFile(silent.toStdString(), "#!/bin/sh\nexit 255\n");
    ::chmod(silent.toLocal8Bit().constData(), 0755);
    const std::vector<Case> cases{
        {"a CLI that dies without a word", silent, QString(), "The Cloud CLI exited without output (exit 255)."},
        {"a build that fails", "/usr/bin/php8.2", "fail-shop",
         "Build step \"composer install\" exited with 1. Your requirements could not be resolved."},
    };
    connectAccount("acct-token-1");
    openPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usePhp(c.php);
        page->forget();
        page->send(Json{{"type", "cloud.ship"}});
        // An empty appName marks the case that dies before it asks anything, where waiting for a
        // question would run into the timeout. In the other case the name "fail-shop" leads to the
        // failed build, on the same PHP with which "shop" ships.
        if (!c.appName.isEmpty()) {
            answer(question(1), "eu-central");
            answer(question(2), c.appName.toStdString());
            answer(question(3), true);
        }
        const Json exited = nth("cloud.exited");
        EXPECT_GT(exited.value("exitCode", 0), 0);
        EXPECT_FALSE(exited.contains("url"));
        EXPECT_EQ(nth("cloud.error").value("message", ""), c.reason);
        // The second look at the output has run and found nothing new to say.
        ASSERT_TRUE(waitFor([&] {
            // The timer's id is 0 while no look is pending. That is also so before one is armed,
            // which is why this comes after the waits for cloud.exited and cloud.error.
            return ofShop<std::uint64_t>([](DevtoolsSession& s) { return s.cloud().ship().failureMineTimer; }) == 0;
        }));
        ASSERT_TRUE(waitFor([&] { return deployTerminalExited(); }));
        EXPECT_EQ(of("cloud.error").size(), 1);
        EXPECT_EQ(of("cloud.exited").size(), 1);
    }
}

TEST_F(CloudShips, AShipThatCannotStartSaysWhyAndChangesNothing) {
    openPage();
    page->send(Json{{"type", "cloud.ship"}});
    EXPECT_EQ(unordered(nth("cloud.status")),
              unordered(Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", false}}))
        << "no account";

    connectAccount("acct-token-1");
    // With an account connected the start gets past the first check, so the missing php82 link is
    // now what stops it.
    QFile::remove(Paths::ensuredFolder("bin", Paths::shared().baseDir) + "php82");
    page->send(Json{{"type", "cloud.ship"}});
    EXPECT_EQ(nth("cloud.error").value("message", ""), "The Quandor Cloud CLI could not be located.")
        << "no PHP 8.2 or newer";
    EXPECT_FALSE(shipRunning());
    EXPECT_FALSE(ofShop<bool>([](DevtoolsSession& s) { return s.cloudPromptToken.has_value(); }));

    page->send(Json{{"type", "cloud.status.request"}});
    // The failed start sent no status of its own, so the reply to this request is the second one.
    // It is linked although nothing was shipped, as the link comes from the service's listing.
    EXPECT_EQ(unordered(nth("cloud.status", 2)), unordered(Json{{"type", "cloud.status"},
                                                                {"connected", true},
                                                                {"linked", true},
                                                                {"url", "https://shop.eu.example"},
                                                                {"shipping", false}}));
}

TEST_F(CloudShips, ConnectOpensTheServicesSignInPage) {
    openPage();
    QuandorCloud& cloud = QuandorCloud::shared();
    cloud.baseURL = service.address;
    QString opened;
    // The lambda writes to a local variable, and the shared object outlives this test. It is
    // therefore replaced before the test returns, after cancel() has ended the sign-in.
    cloud.openBrowser = [&](const QUrl& url) { opened = url.toString(); };
    page->send(Json{{"type", "cloud.connect"}});
    EXPECT_TRUE(waitFor([&] { return !opened.isEmpty(); })) << "the sign-in runs on the main thread";
    // Only the start is compared, because the port that follows is not fixed.
    EXPECT_TRUE(opened.startsWith(service.address + "/login?port=")) << opened.toStdString();
    EXPECT_EQ(cloud.status().state, QuandorCloud::State::waitingForBrowser);
    cloud.cancel();
    cloud.openBrowser = [](const QUrl&) {};
}

// ---- the ship's bookkeeping, with the sidecar and the timers recorded ----

class ShipBookkeeping : public RecordedSession {
protected:
    // Here no CLI runs. The test plays the browser and the sidecar itself, reads what the session
    // sent from toSidecar, and finds the timers it armed in delayed.
    void SetUp() override {
        RecordedSession::SetUp();
        qputenv("PLIX_RESOURCES_DIR", GONDAL_RESOURCES);
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        QFile::remove(bin + "php82");
        ASSERT_TRUE(QFile::link("/usr/bin/php8.2", bin + "php82"));
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        // Nothing answers there: a link lookup finds nothing and leaves this machine alone.
        platform::UserDefaults::standard().set("cloudServiceURL", QStringLiteral("http://127.0.0.1:1"));
        account = std::make_shared<Integration>();
        account->type = "quandor-cloud";
        account->accessToken = "acct-token-2";
        IntegrationViewModel::shared().save(account);
        ASSERT_TRUE(waitFor([] { return !IntegrationViewModel::shared().snapshot().isEmpty(); }));
        widget = attach();
        // No sidecar makes a worktree here, so the id is set by hand. Without it each ship would
        // stay pending.
        onQueue([&] { session->worktreeId = "wt"; });
    }
    void TearDown() override {
        IntegrationViewModel::shared().remove(account);
        waitFor([] { return IntegrationViewModel::shared().snapshot().isEmpty(); });
        CredentialStore::setShared(nullptr);
        platform::UserDefaults::standard().remove("cloudServiceURL");
        RecordedSession::TearDown();
    }
    void browser(const Json& m) {
        onQueue([&] { session->handleBrowserMessage(m, widget); });
    }
    void event(const Json& e) {
        onQueue([&] { session->handleSidecarEvent(e); });
    }
    void deploy(const std::string& data) {
        event(Json{{"type", "terminal.data"}, {"terminalId", "cloud-deploy"}, {"data", data}});
    }
    // The event names the terminal and a code, but not the ship. All ships share the id
    // "cloud-deploy", so the session itself must remember whether an earlier ship's exit is still
    // due.
    void exited(int code) {
        event(Json{{"type", "terminal.exited"}, {"terminalId", "cloud-deploy"}, {"exitCode", code}});
    }
    // The socket's list is read on the session's queue, where the messages are added to it.
    QList<Json> of(const std::string& type) {
        QList<Json> found;
        onQueue([&] {
            for (const Json& m : widget->received)
                if (m.value("type", "") == type) found.append(m);
        });
        return found;
    }
    QStringList errors() {
        QStringList out;
        for (const Json& m : of("cloud.error")) out.append(QString::fromStdString(m.value("message", "")));
        return out;
    }
    // Runs the timers armed so far, on the queue, as the host's clock would.
    void fireTimers() {
        // The list is emptied before the work runs, so a timer armed by that work waits for the
        // next call and does not disturb this loop.
        const auto due = std::exchange(delayed, {});
        for (const auto& [delay, work] : due) {
            EXPECT_EQ(delay, std::chrono::milliseconds(600));
            onQueue(work);
        }
    }
    // Counts since the session began; clearing the widget's received messages does not reset it.
    int sent(const QString& type) { return sidecarTypes().count(type); }
    std::optional<QString> token() {
        return read<std::optional<QString>>([&] { return session->cloudPromptToken; });
    }

    std::shared_ptr<Integration> account;
    std::shared_ptr<RecordingSocket> widget;
};

TEST_F(ShipBookkeeping, OneShipAtATimeAndAnEarlierShipsExitIsDroppedOnce) {
    browser(Json{{"type", "cloud.ship"}});
    browser(Json{{"type", "cloud.ship"}});
    EXPECT_EQ(sent("run_script.run"), 1) << "the second is ignored while the first runs";
    EXPECT_EQ(sent("terminal.spawn"), 1);
    // The types are listed in the order of toSidecar, so an index found in one is valid in the
    // other.
    const Json run = toSidecar[sidecarTypes().indexOf("run_script.run")];
    const QString command = QString::fromStdString(run.value("command", ""));
    EXPECT_TRUE(command.startsWith("clear && \"")) << command.toStdString();
    EXPECT_TRUE(command.endsWith("/cloud/plix-cloud-runner.php\" ship")) << command.toStdString();
    // The session goes in the run's environment, not on its command line.
    ASSERT_TRUE(token());
    EXPECT_FALSE(command.contains(*token())) << command.toStdString();
    EXPECT_EQ(run["env"].value("PLIX_BRIDGE_SESSION", ""), token()->toStdString()) << run.dump();
    EXPECT_EQ(run["env"].value("PLIX_BRIDGE_URL", ""),
              "http://127.0.0.1:" + std::to_string(PlixConfig::load().apiPort));
    EXPECT_EQ(PromptBridge::shared().siteForSession(token().value_or("")).value_or(""), "shop");
    EXPECT_FALSE(read<bool>([&] { return session->cloud().ship().staleExitPending; }))
        << "no earlier terminal to wait for";

    // The first ship is cancelled; its terminal's exit is still to come when the next one starts.
    browser(Json{{"type", "cloud.ship.cancel"}});
    EXPECT_EQ(of("cloud.exited").size(), 1);
    browser(Json{{"type", "cloud.ship"}});
    EXPECT_TRUE(
        read<bool>([&] { return session->cloud().ship().running && session->cloud().ship().staleExitPending; }));
    onQueue([&] { widget->received.clear(); });
    // Two exits follow with the same terminal id. The first (129) is taken as the cancelled ship's
    // and clears the pending mark, so the ship goes on; the second (0) is the running ship's and
    // ends it.
    exited(129);
    EXPECT_TRUE(of("term.exited").isEmpty()) << "the cancelled ship's end is not shown";
    EXPECT_TRUE(read<bool>([&] { return session->cloud().ship().running; }));
    exited(0);
    EXPECT_EQ(of("cloud.exited").size(), 1);
    EXPECT_FALSE(read<bool>([&] { return session->cloud().ship().running; }));
    EXPECT_FALSE(token().has_value());
}

TEST_F(ShipBookkeeping, TheSecondLookSendsAReasonThatCameLateButNeverTheSameOneTwice) {
    browser(Json{{"type", "cloud.ship"}});
    deploy("\x1b[2J\xe2\x9c\x98 Deployment failed: Build step \"npm ci\" exited with 1.\n");
    exited(1);
    // The reason is the text after "Deployment failed:", and it is sent at the exit without
    // waiting for the timer.
    EXPECT_EQ(errors(), QStringList{"Build step \"npm ci\" exited with 1."});
    // The rest of the box reaches the session after the exit.
    deploy("\xe2\x94\x82 The lock file is out of date.\n");
    fireTimers();
    // The second look reads the output again, now with the late line, and gets a longer reason. As
    // it differs from the one already sent, it goes out as a second error.
    EXPECT_EQ(errors(), (QStringList{"Build step \"npm ci\" exited with 1.",
                                     "Build step \"npm ci\" exited with 1. The lock file is out of date."}));

    // Found again unchanged, a reason is not repeated; a new ship cancels the look still pending.
    onQueue([&] { widget->received.clear(); });
    browser(Json{{"type", "cloud.ship"}});
    // The reason can also come as the failure_reason of a JSON line in the output.
    deploy("\x1b[2J{\"event\":\"deployment\",\"failure_reason\":\"Out of build minutes\"}\n");
    exited(1);
    EXPECT_EQ(errors(), QStringList{"Out of build minutes"});
    fireTimers();
    EXPECT_EQ(errors(), QStringList{"Out of build minutes"});
    browser(Json{{"type", "cloud.ship"}});
    exited(2);
    // fireTimers emptied the list, so this one timer was armed by the exit just above. The next
    // ship must drop it, or the old run's failure could be reported during the new run.
    ASSERT_EQ(delayed.size(), 1u);
    browser(Json{{"type", "cloud.ship"}});
    EXPECT_EQ(read<std::uint64_t>([&] { return session->cloud().ship().failureMineTimer; }), 0u);
}

TEST_F(ShipBookkeeping, TheCLIsReportEndsTheShipOnceItsTerminalShowsAllItsOutput) {
    browser(Json{{"type", "cloud.ship"}});
    // The report alone ends nothing. The duration and address are still to come through the
    // terminal, so the session holds the result until the terminal's exit.
    onQueue([&] { session->reportCloudShipEnd(0, std::nullopt); });
    EXPECT_TRUE(of("cloud.exited").isEmpty()) << "the last lines may still be on their way";
    deploy("\x1b[2J\xe2\x9c\x94 Deployment completed in 1:23\nshipped: https://shop.eu.example.cloud\n");
    exited(0);
    EXPECT_EQ(unordered(of("cloud.exited")), unordered(QList<Json>{Json{{"type", "cloud.exited"},
                                                                        {"exitCode", 0},
                                                                        {"duration", "1:23"},
                                                                        {"url", "https://shop.eu.example.cloud"}}}));

    // A reported failure keeps its own code and reason, and needs no second look.
    onQueue([&] { widget->received.clear(); });
    browser(Json{{"type", "cloud.ship"}});
    onQueue([&] { session->reportCloudShipEnd(3, QStringLiteral("Quota exceeded")); });
    exited(1);
    // The report said 3 and the terminal exits with 1: the reported code wins, and the reported
    // reason is sent without a timer being armed.
    EXPECT_EQ(unordered(of("cloud.exited")), unordered(QList<Json>{Json{{"type", "cloud.exited"}, {"exitCode", 3}}}));
    EXPECT_EQ(errors(), QStringList{"Quota exceeded"});
    EXPECT_TRUE(delayed.isEmpty());
}

TEST_F(ShipBookkeeping, AShipBeforeTheWorktreeWaitsAndAFailedSendRollsBack) {
    onQueue([&] { session->worktreeId.reset(); });
    browser(Json{{"type", "cloud.ship"}});
    EXPECT_EQ(sent("run_script.run"), 0);
    EXPECT_TRUE(read<bool>([&] { return session->cloud().ship().pending; }));
    // The worktree is set before the deferred starts run, in one piece of work on the queue, so
    // the pending ship finds it.
    onQueue([&] {
        session->worktreeId = "wt";
        session->runDeferredStarts();
    });
    EXPECT_EQ(sent("run_script.run"), 1) << "the ship starts with the worktree";
    EXPECT_FALSE(read<bool>([&] { return session->cloud().ship().pending; }));
    browser(Json{{"type", "cloud.ship.cancel"}});

    sidecarUp = false;
    onQueue([&] { widget->received.clear(); });
    browser(Json{{"type", "cloud.ship"}});
    // When the send fails the start is undone: the running mark, the bridge token and the
    // suppressing mark are all taken back, so that the next ship can start. That is tried below,
    // once the sidecar is up again.
    EXPECT_TRUE(read<bool>([&] {
        return !session->cloud().ship().running && !session->cloudPromptToken && !session->cloud().ship().suppressing;
    }));
    EXPECT_TRUE(of("cloud.status").isEmpty() && of("cloud.error").isEmpty()) << "no message";
    sidecarUp = true;

    // With the last account gone a running ship still shows as running.
    browser(Json{{"type", "cloud.ship"}});
    IntegrationViewModel::shared().remove(account);
    ASSERT_TRUE(waitFor([] { return IntegrationViewModel::shared().snapshot().isEmpty(); }));
    onQueue([&] { widget->received.clear(); });
    browser(Json{{"type", "cloud.status.request"}});
    // Being connected and shipping are separate: removing the account changes the first and leaves
    // the run alone.
    EXPECT_EQ(unordered(of("cloud.status")),
              unordered(QList<Json>{Json{{"type", "cloud.status"}, {"connected", false}, {"shipping", true}}}));
}

}  // namespace
