// The share controller and manager with small stand-in tunnel clients at <base>/bin/ravlin: the URLs read from
// split, coloured output, the exit texts, the forced kill of a client that ignores SIGTERM, and runs that overlap
// (a late exit, a launch that completes after its stop).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <future>
#include <thread>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/tests/FileBytes.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/sites/TessikSite.h"

namespace plix {
namespace {

using Phase = RavlinShareController::Phase;
using namespace std::chrono_literals;

using plix::testing::readAll;
using plix::testing::writeAll;

// Gone, or a zombie waiting for its parent.
bool processGone(pid_t pid) {
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain ")", so the last one is searched. In "4711 (sleep) Z 1" it is at index 11 and the
    // state at 13. An empty read counts as gone.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty()) return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

std::shared_ptr<TessikSite> siteAt(const QString& path, const QString& name) {
    return std::make_shared<TessikSite>(nullptr, name, QString(), "https://" + name + ".test", path, QString("8.2"));
}

class ShareController : public ::testing::Test {
protected:
    void SetUp() override {
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        signIn("tok-1");
        client = RavlinConfiguration::clientPath();
        folder = QFileInfo(client).path();
    }
    void TearDown() override {
        // Tests install schedulers and launch hooks that capture their own local variables by
        // reference. Both are static, so they are reset here before a later test can call into a
        // finished one.
        RavlinShareController::scheduler() = [](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, qApp, std::move(work));
        };
        RavlinShareController::beforeLaunch() = nullptr;
        // A failed ASSERT leaves a test early, possibly with clients still running. The recorded
        // process numbers let them be ended here in any case.
        for (pid_t pid : pids()) ::kill(pid, SIGKILL);
        CredentialStore::setShared(nullptr);
    }
    static void signIn(const QString& token) {
        RavlinConfiguration configuration;
        configuration.token = token;
        configuration.default_server = "eu-1";
        configuration.plan = "free";
        RavlinConfiguration::cache(configuration);
    }
    // The stand-in: records its arguments and process number, then runs the body.
    void clientDoes(const QByteArray& body) {
        // "arguments" is overwritten by each run while "pids" grows, so a test sees the latest
        // arguments but every process started. A body that begins with exec keeps the recorded
        // number, because exec replaces the shell within the same process.
        writeAll(client,
                 "#!/bin/bash\nhere=$(dirname \"$0\")\necho \"$@\" > \"$here/arguments\"\necho $$ >> \"$here/pids\"\n" +
                     body);
        QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // What the stand-in waits for: a file in its folder.
    void release(const QString& name) { writeAll(folder + "/" + name, ""); }
    // In order of recording, one number per line. The empty piece after the last newline is
    // skipped, since toInt would turn it into 0, and kill with 0 signals the caller's own process
    // group.
    QList<pid_t> pids() const {
        QList<pid_t> list;
        for (const QByteArray& line : readAll(folder + "/pids").split('\n'))
            if (!line.trimmed().isEmpty()) list << pid_t(line.trimmed().toInt());
        return list;
    }
    // Turns the event loop while it waits and returns as soon as the phase is reached. The 30
    // seconds are only spent when a test is about to fail.
    static bool waitPhase(RavlinShareController& controller, Phase phase) {
        return QTest::qWaitFor([&] { return controller.phase() == phase; }, 30000);
    }

    QString client, folder;
};

// The body of a shell function whose $1 is the name of a file made by release(). It lets a test
// hold the client at a chosen point instead of relying on timing.
const QByteArray waitFor = "until [ -e \"$here/$1\" ]; do sleep 0.02; done";

TEST_F(ShareController, ARunPublishesItsURLsFromSplitColouredOutputAndAStopEndsItsWholeGroup) {
    // The background sleep records its number as well, so the run has two processes to end. The
    // label and its URL are printed apart, with a no-break space (\xc2\xa0) and colour codes
    // between the words. The final wait keeps the shell alive until the stop.
    clientDoes("waitfor() { " + waitFor +
               "; }\n"
               "sleep 600 & echo $! >> \"$here/pids\"\n"
               "printf '\\e[1mDashboard\\e[0m  \\xc2\\xa0 \\e[4mhttp://127.0.0.1:4040\\e[0m\\n'\n"
               "waitfor dashboard-seen\n"
               "printf 'Public URL   '\n"
               "waitfor label-seen\n"
               "printf '\\xc2\\xa0https://caf\\xc3\\xa9-x1.share.test\\e[0m more\\n'\n"
               "wait\n");
    RavlinShareController controller(siteAt("/srv/caf/", "cafe"));
    controller.start();
    EXPECT_EQ(controller.phase(), Phase::starting);
    // A second start during a run must do nothing. The count of two recorded processes below, the
    // shell and its sleep, shows that no second client was launched.
    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.dashboardURL().has_value(); }, 30000));
    EXPECT_EQ(*controller.dashboardURL(), "http://127.0.0.1:4040");
    EXPECT_EQ(controller.phase(), Phase::starting) << "the dashboard comes first here";
    release("dashboard-seen");
    // Only when the bare label has been taken in is the URL released. This guarantees that the two
    // arrive in separate reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.retainedOutput().endsWith("Public URL   "); }, 30000));
    EXPECT_EQ(controller.phase(), Phase::starting);
    release("label-seen");
    ASSERT_TRUE(waitPhase(controller, Phase::running)) << controller.phaseText().toStdString();
    EXPECT_EQ(controller.phaseText(), QString::fromUtf8("https://café-x1.share.test"));
    EXPECT_EQ(readAll(folder + "/arguments"), "share https://cafe.test --no-interaction\n");
    EXPECT_EQ(controller.retainedOutput(), "") << "both URLs found: nothing more is kept";
    const QList<pid_t> started = pids();
    ASSERT_EQ(started.size(), 2);
    // The shell writes its number before it starts the sleep, so the first entry is the client
    // itself.
    EXPECT_EQ(controller.processId(), started[0]);

    controller.start();
    EXPECT_EQ(controller.phase(), Phase::running);
    controller.stop();
    EXPECT_EQ(controller.phase(), Phase::stopping);
    ASSERT_TRUE(waitPhase(controller, Phase::idle));
    EXPECT_EQ(controller.dashboardURL(), std::nullopt);
    // The sleep is a child of the shell and is never signalled by number. That it ends too shows
    // that the stop reaches the whole process group.
    for (pid_t pid : started)
        EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 10000)) << pid << " is left";
}

TEST_F(ShareController, TheURLIsFoundWhereverAReadSplitsTheLineAndNotAfterAColonOrOnceScrolledOut) {
    // This client stays silent, so the text fed in below is all that the controller sees.
    clientDoes("exec sleep 600\n");
    RavlinShareController controller(siteAt("/srv/x/", "x"));
    // Holds colour codes, a no-break space and characters of two and four UTF-8 bytes, so the cuts
    // below also fall inside an escape sequence and inside a character.
    const QByteArray line =
        "\x1b[32mPublic URL\x1b[0m \xc2\xa0 https://\xc3\xa9t\xc3\xa9-\xf0\x9f\x9a\x80.share.test\x1b[0m\n";
    // Both ends are included: at offset 0 the first chunk is empty, and at line.size() the second
    // one is. Each offset gets a run of its own, so a URL found earlier cannot make a later one
    // pass.
    for (qsizetype offset = 0; offset <= line.size(); ++offset) {
        SCOPED_TRACE(offset);
        controller.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
        // Both halves pass the same first argument, so a character cut in two can be joined again.
        // Its value alternates between 0 and 1 from run to run, which covers both.
        controller.ingestOutput(offset % 2, line.left(offset), controller.generation());
        controller.ingestOutput(offset % 2, line.mid(offset), controller.generation());
        ASSERT_TRUE(waitPhase(controller, Phase::running));
        EXPECT_EQ(controller.phaseText(), QString::fromUtf8("https://été-🚀.share.test"));
        controller.stop();
        ASSERT_TRUE(waitPhase(controller, Phase::idle));
    }

    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
    controller.ingestOutput(0, "Public URL: https://colon.share.test\n", controller.generation());
    // The scrape queue is serial: once the dashboard is in, the line before it was searched too.
    controller.ingestOutput(0, "Dashboard http://127.0.0.1:4041\n", controller.generation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.dashboardURL().has_value(); }, 30000));
    EXPECT_EQ(controller.phase(), Phase::starting) << "a colon after the label is not the form";

    // A label pushed out of the last 4096 characters (user-perceived: e plus a combining accent is one) is lost.
    controller.ingestOutput(0, "Public URL ", controller.generation());
    // Each step adds one visible character made of two UTF-16 units, so 5000 of them are well past
    // the limit of 4096 and push the label out.
    QString filler;
    for (int i = 0; i < 5000; ++i) filler += QString::fromUtf8("e\xcc\x81");
    controller.ingestOutput(0, filler.toUtf8(), controller.generation());
    controller.ingestOutput(0, "https://late.share.test\n", controller.generation());
    const QString kept = controller.retainedOutput();
    const QString tail = "https://late.share.test\n";
    // The tail has 24 characters of one unit each. The other 4072 kept characters have two units,
    // so the size is 4072 * 2 + 24 = 8168.
    EXPECT_EQ(kept.size(), (4096 - tail.size()) * 2 + tail.size()) << "4096 graphemes, not code units";
    EXPECT_TRUE(kept.endsWith("https://late.share.test\n"));
    EXPECT_EQ(controller.phase(), Phase::starting);
    // A chunk that is not UTF-8 is dropped whole.
    controller.ingestOutput(0, "\xff\xfe Public URL https://bad.share.test\n", controller.generation());
    EXPECT_FALSE(controller.retainedOutput().contains("bad.share"));
    controller.stop();
    ASSERT_TRUE(waitPhase(controller, Phase::idle));
}

TEST_F(ShareController, HowTheClientEndsDecidesTheFailureText) {
    struct Case {
        const char* what;
        QByteArray body;
        Phase phase;
        QString text;
    };
    // An exit with 0 ends in idle even after a URL. Otherwise the text is what the client printed,
    // without colour codes and outer blanks: " ERROR " followed by " Could" keeps its two inner
    // spaces. With nothing printed the code is named, and for a signal its number, 11 for SIGSEGV.
    // After both URLs no output is kept, so that crash also falls back to the code.
    const Case cases[] = {
        {"exit 0", "echo 'Public URL https://a.share.test'\nexit 0\n", Phase::idle, ""},
        {"exit 1 with its reason", "printf '\\e[31m ERROR \\e[0m Could not connect to 127.0.0.1:9\\n\\n'\nexit 1\n",
         Phase::failed, "ERROR  Could not connect to 127.0.0.1:9"},
        {"exit 3 in silence", "exit 3\n", Phase::failed, "ravlin share exited with code 3."},
        {"a signal", "kill -SEGV $$\n", Phase::failed, "ravlin share exited with code 11."},
        {"a crash after both URLs",
         "echo 'Public URL https://a.share.test'\necho 'Dashboard http://127.0.0.1:4040'\n"
         "until [ -e \"$here/crash\" ]; do sleep 0.02; done\nexit 2\n",
         Phase::failed, "ravlin share exited with code 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by an earlier case would let the client crash before the running phase has
        // been checked.
        QFile::remove(folder + "/crash");
        clientDoes(c.body);
        RavlinShareController controller(siteAt("/srv/y/", "y"));
        controller.start();
        if (QByteArray(c.what).startsWith("a crash")) {
            // The client prints the public URL before the dashboard. Once the dashboard is known,
            // the phase must therefore already be running.
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller.dashboardURL().has_value(); }, 30000));
            EXPECT_EQ(controller.phase(), Phase::running);
            release("crash");
        }
        // Waits for the process to be gone as well as for the phase, so the texts are read after
        // the run has fully ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return controller.phase() == c.phase && !controller.processRunning() &&
                       controller.phase() != Phase::starting;
            },
            30000))
            << controller.phaseText().toStdString();
        EXPECT_EQ(controller.phaseText(), c.text);
        EXPECT_EQ(controller.dashboardURL(), std::nullopt);
    }
    // A long failure shows its last 300 characters.
    clientDoes("printf 'x%.0s' $(seq 1 500); printf 'END'; exit 1\n");
    // The client prints 500 times "x" and then "END", 503 characters in all. The last 300 are 297
    // times "x" and "END".
    RavlinShareController controller(siteAt("/srv/z/", "z"));
    controller.start();
    ASSERT_TRUE(waitPhase(controller, Phase::failed));
    EXPECT_EQ(controller.phaseText().size(), 300);
    EXPECT_TRUE(controller.phaseText().endsWith("xxEND"));
    // "Retry" after it starts again; stop on a failure with no process keeps the message.
    controller.stop();
    EXPECT_EQ(controller.phase(), Phase::failed);
}

TEST_F(ShareController, WithoutATokenNothingStartsAndAStartAfterAFailureBeginsANewRun) {
    clientDoes("exec sleep 600\n");
    RavlinShareController controller(siteAt("/srv/w/", "w"));
    // Two ways to have no token: the null string removes the cached configuration, while the other
    // is not null and is cached as the token.
    for (const QString& token : {QString(), QString("")}) {
        if (token.isNull())
            RavlinConfiguration::removeCached();
        else
            signIn(token);
        controller.start();
        EXPECT_EQ(controller.phase(), Phase::failed);
        EXPECT_EQ(controller.phaseText(), "No Ravlin account connected.");
        controller.start();
        EXPECT_EQ(controller.phaseText(), "No Ravlin account connected.")
            << "a retry without a token fails the same way";
    }
    EXPECT_FALSE(QFile::exists(folder + "/arguments")) << "nothing was started";
    signIn("tok-2");
    controller.start();
    EXPECT_EQ(controller.phase(), Phase::starting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
    controller.stop();
    ASSERT_TRUE(waitPhase(controller, Phase::idle));
    controller.stop();
    EXPECT_EQ(controller.phase(), Phase::idle);
}

TEST_F(ShareController, AClientIgnoringSigtermIsKilledTwoSecondsAfterTheStop) {
    // The trap only notes the signal and the loop goes on, so SIGTERM does not end this client.
    clientDoes(
        "trap 'echo TERM >> \"$here/signals\"' TERM\necho 'Public URL https://a.share.test'\nwhile :; do sleep 0.05; done\n");
    // Work is collected instead of timed, so the test can look at the delay and decide itself when
    // the two seconds are over.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    RavlinShareController::scheduler() = [&](std::chrono::milliseconds delay, std::function<void()> work) {
        scheduled.emplace_back(delay, std::move(work));
    };
    RavlinShareController controller(siteAt("/srv/v/", "v"));
    controller.start();
    ASSERT_TRUE(waitPhase(controller, Phase::running));
    const pid_t pid = pid_t(controller.processId());
    controller.stop();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 2000ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(folder + "/signals").contains("TERM"); }, 30000))
        << "the group got SIGTERM";
    // With the signal noted and the forced kill still held back, the run has to stay in stopping
    // for as long as the client lives.
    EXPECT_EQ(controller.phase(), Phase::stopping);
    EXPECT_TRUE(controller.processRunning());
    // Runs the held work as if the delay had passed. Only this ends the client, and its exit
    // brings the phase to idle.
    scheduled[0].second();
    ASSERT_TRUE(waitPhase(controller, Phase::idle));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
}

TEST_F(ShareController, AStopBeforeTheLaunchLeavesNoProcessAndThatRunsLateExitIsIgnored) {
    clientDoes("exec sleep 600\n");
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> launches{0};
    // Holds back the first launch only, since launches++ gives 0 just once, and lets later ones
    // pass. The hook blocks while the test goes on, so it runs on another thread. This is why the
    // counter is atomic and the future is shared and copied into the hook.
    RavlinShareController::beforeLaunch() = [&launches, opened] {
        if (launches++ == 0) opened.wait();
    };
    RavlinShareController controller(siteAt("/srv/u/", "u"));
    controller.start();
    // The first launch must be waiting at the gate before the stop. Otherwise the stop could meet
    // a client that is already running and lead to stopping instead of idle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launches.load() == 1; }, 30000));
    controller.stop();
    EXPECT_EQ(controller.phase(), Phase::idle) << "nothing ran yet: the run ends at once";
    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.processRunning(); }, 30000));
    // Noted before the gate opens, because it is the only way to tell the two clients apart
    // afterwards.
    const pid_t second = pid_t(controller.processId());
    gate.set_value();
    // The first run's client starts now. Its kill is posted to the main thread, which this wait holds (it turns no
    // events), so the client gets to record itself first.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pids().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pids().size(), 2);
    // The file lists the clients in the order they recorded themselves. The first run's client is
    // the entry that is not the second's number.
    const pid_t first = pids()[0] == second ? pids()[1] : pids()[0];
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(first); }, 30000)) << "the late-launched client is gone";
    // Gives a late exit that is already posted the chance to be delivered. The second run must
    // remain untouched by it, and it can still publish its URL below.
    QTest::qWait(0);
    EXPECT_EQ(controller.phase(), Phase::starting);
    EXPECT_TRUE(controller.processRunning());
    controller.ingestOutput(0, "Public URL https://second.share.test\n", controller.generation());
    ASSERT_TRUE(waitPhase(controller, Phase::running));
    controller.stop();
    ASSERT_TRUE(waitPhase(controller, Phase::idle));
}

TEST_F(ShareController, TheManagerKeepsOneControllerPerFolderStopsOnlyActiveSharesAndKillsAtQuit) {
    // A client that outlives SIGTERM keeps the running share in stopping until the forced kill is
    // called by hand.
    clientDoes(
        "trap 'echo TERM >> \"$here/signals\"' TERM\necho 'Public URL https://a.share.test'\nwhile :; do sleep 0.05; done\n");
    RavlinManager& manager = RavlinManager::shared();
    // The manager is shared by the whole process and keeps its controllers. The reference is used
    // to the end of the test, so it must stay valid while further controllers are added.
    RavlinShareController& running = manager.controller(siteAt("/srv/a/", "a"));
    EXPECT_EQ(&manager.controller(siteAt("/srv/a/", "other")), &running);
    EXPECT_EQ(running.site()->site(), "a") << "the first site object stays";
    RavlinShareController& failed = manager.controller(siteAt("/srv/b/", "b"));
    RavlinShareController& idle = manager.controller(siteAt("/srv/c/", "c"));
    running.start();
    ASSERT_TRUE(waitPhase(running, Phase::running));
    // The token is removed only after the first share is running, so the failure hits just the
    // second controller.
    RavlinConfiguration::removeCached();
    failed.start();
    ASSERT_EQ(failed.phase(), Phase::failed);
    std::function<void()> forcedKill;
    // Keeps the work of the one active share. stopAll must have scheduled it by the time it
    // returns, because calling an empty std::function would throw.
    RavlinShareController::scheduler() = [&](std::chrono::milliseconds, std::function<void()> work) {
        forcedKill = std::move(work);
    };
    manager.stopAll();
    EXPECT_EQ(running.phase(), Phase::stopping);
    EXPECT_EQ(failed.phaseText(), "No Ravlin account connected.");
    EXPECT_EQ(idle.phase(), Phase::idle);
    forcedKill();
    ASSERT_TRUE(waitPhase(running, Phase::idle));

    // At quit: SIGKILL at once, no SIGTERM first.
    signIn("tok-3");
    // The stop above may have left a "TERM" note. With the file removed, its absence at the end
    // shows that quitting sent no SIGTERM.
    QFile::remove(folder + "/signals");
    running.start();
    ASSERT_TRUE(waitPhase(running, Phase::running));
    const pid_t pid = pid_t(running.processId());
    // No stop is requested first, so the phase does not pass through stopping, and the end of the
    // client is treated as a failure rather than as a finished stop.
    manager.killRunningShares();
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
    EXPECT_FALSE(QFile::exists(folder + "/signals"));
    ASSERT_TRUE(waitPhase(running, Phase::failed)) << "killed by the application: the run ends as a signal's end";
}

}  // namespace
}  // namespace plix
