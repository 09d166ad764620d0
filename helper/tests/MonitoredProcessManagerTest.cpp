#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/MonitoredProcessManager.h"
#include "helper/RootCommands.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

using namespace plix::helper;

namespace {

struct Report {
    uid_t uid;
    QString name;
    Status status;
    bool operator==(const Report&) const = default;
};

class Supervision : public ::testing::Test {
protected:
    Supervision()
        : manager([this](uid_t uid, const QString& name, Status status) {
              std::lock_guard lock(mutex);
              reports.push_back({uid, name, status});
          }) {}

    MonitorProcessCommand command(const QString& name, const QString& text) {
        return {name, text, QUrl::fromLocalFile(QDir::tempPath()), {}};
    }
    // The command text runs through the runner's shell form.
    MonitorProcessReply start(const MonitorProcessCommand& command, uid_t requester) {
        auto reply =
            manager.start(command, ProgramLaunch::shellCommand(command.command, false, command.environment), requester);
        EXPECT_TRUE(reply);
        return reply.value_or(MonitorProcessReply{});
    }
    // The events arrive on the main queue, which the test's thread serves while it waits.
    bool waitFor(const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 20000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    std::vector<Report> reported() {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::mutex mutex;
    std::vector<Report> reports;
    MonitoredProcessManager manager;
};

}  // namespace

TEST_F(Supervision, AProcessThatFailsByItselfReportsOneDeactivateAndKeepsItsOutput) {
    // The worker waits at a pipe until the reply is in: a process that is already gone then is not running, and
    // under load the watch may see it end before the reply is made.
    const std::string gate = plix::testing::makeTempDir("gate") + "/go";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Open for both ends, which never blocks, and held until the end, so that the word waits for its reader.
    const int opened = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    auto closeGate = qScopeGuard([opened] { ::close(opened); });
    auto reply = start(command("Worker", QString::fromStdString("/bin/sh -c 'read go < " + gate +
                                                                "; printf one; printf two >&2; printf three; exit 3'")),
                       1000);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.isSuccessful);
    EXPECT_EQ(reply.output, "");
    ASSERT_TRUE(reply.pid);
    EXPECT_GT(*reply.pid, 1);
    ASSERT_EQ(::write(opened, "go\n", 3), 3);
    // How it ended is said in the log, on a line of its own (the output's last words may come after it).
    static const QRegularExpression end("(^|\n)Worker exited with status 3\n");
    ASSERT_TRUE(waitFor([&] {
        QString text = manager.logText("Worker", 0);
        return reported().size() >= 2 && text.contains(end) && text.remove(end).size() == 11;
    })) << manager.logText("Worker", 0).toStdString();
    const QString log = manager.logText("Worker", 0);
    EXPECT_TRUE(log.contains("one") && log.contains("two") && log.contains("three")) << log.toStdString();
    EXPECT_EQ(manager.status("Worker"), Status::error);
    EXPECT_EQ(reported(), (std::vector<Report>{{1000, "Worker", Status::active}, {1000, "Worker", Status::error}}));

    auto clean = start(command("Clean", "/bin/true"), 1000);
    ASSERT_TRUE(waitFor([&] { return manager.status("Clean") == Status::inactive; }));
    EXPECT_EQ(reported().back(), (Report{1000, "Clean", Status::inactive}));
}

TEST_F(Supervision, StopAndRestartKillTheOldGroupWithoutAReport) {
    auto first = start(command("Server", "/bin/sleep 300"), 0);
    ASSERT_TRUE(first.pid);
    ASSERT_TRUE(waitFor([&] { return reported().size() == 1; }));

    auto second = start(command("Server", "/bin/sleep 301"), 0);
    ASSERT_TRUE(second.isSuccessful);
    EXPECT_NE(second.pid, first.pid);
    ASSERT_TRUE(waitFor([&] { return reported().size() == 2; }));

    auto stopped = manager.stop(command("Server", ""), 0);
    EXPECT_EQ(stopped, (MonitorProcessReply{0, true, QString(), std::nullopt}));
    EXPECT_EQ(manager.logText("Server", 0), "");
    auto again = manager.stop(command("Server", ""), 0);
    EXPECT_EQ(again, (MonitorProcessReply{1, false, QString("Process not found"), std::nullopt}));

    // A later process's report shows that the killed ones' ends were dropped.
    start(command("Marker", "/bin/true"), 0);
    ASSERT_TRUE(waitFor([&] { return manager.status("Marker") == Status::inactive; }));
    EXPECT_EQ(reported(), (std::vector<Report>{{0, "Server", Status::active},
                                               {0, "Server", Status::active},
                                               {0, "Marker", Status::active},
                                               {0, "Marker", Status::inactive}}));
    EXPECT_EQ(manager.status("Server"), Status::active);  // a stop leaves the status as it was
}

// A restart right after a stop often gets a runner at the address of the one just released; the events the earlier
// runs queued (their start, output and end) must still be told apart from the current run's.
TEST_F(Supervision, EventsOfAnEarlierRunAreDroppedAfterAFastRestart) {
    for (int i = 0; i < 20; ++i) {
        start(command("Server", "/bin/sh -c 'printf old; exec /bin/sleep 300'"), 0);
        manager.stop(command("Server", ""), 0);
    }
    start(command("Server", "/bin/sh -c 'printf new; exec /bin/sleep 300'"), 0);
    // The earlier runs' events were queued before their runners were released, so before this marker.
    bool marked = false;
    platform::dispatch::mainAsync([&] { marked = true; });
    ASSERT_TRUE(waitFor([&] { return marked && manager.logText("Server", 0).contains("new"); }));
    EXPECT_EQ(manager.logText("Server", 0), "new");
    EXPECT_EQ(reported(), (std::vector<Report>{{0, "Server", Status::active}}));
    EXPECT_EQ(manager.status("Server"), Status::active);
    manager.stop(command("Server", ""), 0);
}

TEST_F(Supervision, ALaunchFailureAnswersWithPidZeroAndTheLogKeepsItsLastMiB) {
    MonitorProcessCommand nowhere{"Lost", "/bin/true", QUrl::fromLocalFile("/nonexistent/folder"), {}};
    EXPECT_EQ(start(nowhere, 0), (MonitorProcessReply{0, false, QString(), 0}));
    EXPECT_EQ(manager.status("Lost"), std::nullopt);

    start(command("Chatty", "/bin/sh -c \"head -c 1572864 /dev/zero | tr '\\\\000' a; printf END\""), 0);
    ASSERT_TRUE(waitFor([&] { return manager.logText("Chatty", 0).endsWith("END"); }));
    const QString log = manager.logText("Chatty", 0);
    EXPECT_EQ(log.size(), MonitoredProcessManager::kMaxLogSize);
    EXPECT_EQ(log.count('a'), MonitoredProcessManager::kMaxLogSize - 3);

    EXPECT_EQ(manager.setInternalApiPort(2304), "Port set to 2304");
    EXPECT_EQ(manager.internalApiPort(), 2304);
}

TEST(SupervisedCommand, OnlyTheWebServerAndResolverFormsFromRootOwnedExecutablesPass) {
    if (!QFileInfo::exists("/usr/sbin/nginx") || !QFileInfo::exists("/usr/sbin/dnsmasq"))
        PLIX_SKIP_MISSING_PROGRAM() << "needs nginx and dnsmasq";
    const QString copy = QString::fromStdString(plix::testing::makeTempDir("exe")) + "/nginx";
    ASSERT_TRUE(QFile::copy("/usr/sbin/nginx", copy));
    struct Case {
        QString command;
        bool allowed;
    };
    const Case cases[] = {
        {R"(/usr/sbin/nginx -g "daemon off; env HOME;" -c "/home/u/.config/Plix/config/nginx/nginx.conf")", true},
        {R"(/usr/sbin/dnsmasq --keep-in-foreground --conf-file="/home/u/Plix Data/dnsmasq.conf")", true},
        {R"(/usr/sbin/nginx -g "daemon off; env HOME;" -c "/x.conf"; id)", false},
        {R"(/usr/sbin/nginx -g "daemon off; env HOME;" -c "/x$(id).conf")", false},
        {R"(/usr/sbin/nginx -g "daemon off; env HOME;" -c "/x`id`.conf")", false},
        {"/usr/sbin/nginx -g \"daemon off; env HOME;\" -c \"/x\n.conf\"", false},
        {R"(/usr/sbin/dnsmasq -g "daemon off; env HOME;" -c "/x.conf")", false},
        {R"(/usr/bin/perl -g "daemon off; env HOME;" -c "/x.conf")", false},
        {copy + R"( -g "daemon off; env HOME;" -c "/x.conf")", false},
        {"/bin/sh -c id", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkSupervisedCommand(c.command).has_value(), c.allowed) << c.command.toStdString();
}

TEST_F(Supervision, AnotherUserCanNeitherStopNorReadNorTakeOverAServiceOnlyRootCan) {
    auto owned = start(command("Web", "/bin/sh -c 'printf secret; exec /bin/sleep 300'"), 1000);
    ASSERT_TRUE(owned.isSuccessful);
    ASSERT_TRUE(waitFor([&] { return manager.logText("Web", 1000) == "secret"; }));

    EXPECT_EQ(manager.logText("Web", 1001), "");
    EXPECT_EQ(manager.stop(command("Web", ""), 1001),
              (MonitorProcessReply{1, false, QString("Process not found"), std::nullopt}));
    EXPECT_FALSE(manager.start(command("Web", "/bin/true"), ProgramLaunch::shellCommand("/bin/true", false, {}), 1001));
    EXPECT_EQ(::kill(*owned.pid, 0), 0);  // still running
    EXPECT_EQ(manager.logText("Web", 0), "secret");

    EXPECT_EQ(manager.stop(command("Web", ""), 0), (MonitorProcessReply{0, true, QString(), std::nullopt}));
    // An ended service of another user may be taken over.
    start(command("Done", "/bin/true"), 1000);
    ASSERT_TRUE(waitFor([&] { return manager.status("Done") == Status::inactive; }));
    EXPECT_TRUE(manager.start(command("Done", "/bin/true"), ProgramLaunch::shellCommand("/bin/true", false, {}), 1001));
}
