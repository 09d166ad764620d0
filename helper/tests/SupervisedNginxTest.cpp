// The real helper supervising a real nginx as root, reporting to a recording scripting socket.
#include <gtest/gtest.h>

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <mutex>

#include "helper/messages/HelperRoutes.h"
#include "helper/tests/HelperFixture.h"
#include "platform/scripting/ScriptingSocket.h"
#include "tests/support/RootOnly.h"

using namespace plix::helper;
using plix::helper::testing::awaitEnd;
using plix::helper::testing::freeLoopbackPort;
using plix::helper::testing::statusLine;
using namespace platform::xpc;
using platform::scripting::Json;
using platform::scripting::ScriptError;

namespace {

// Stands in for the application: records the commands the helper sends.
struct RecordingApplication {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> commands;
    std::unique_ptr<platform::scripting::ScriptingServer> server;

    explicit RecordingApplication(const std::string& path) {
        auto listening = platform::scripting::ScriptingServer::listen(path);
        EXPECT_TRUE(listening) << listening.error();
        if (!listening) return;
        server = std::move(*listening);
        for (const char* name : {"activate service", "deactivate service"}) {
            server->registerCommand(name, [this, name](const Json& arguments) -> std::expected<Json, ScriptError> {
                std::lock_guard lock(mutex);
                commands.emplace_back(name, arguments.value("direct", ""));
                changed.notify_all();
                return Json(nullptr);
            });
        }
        server->start();
    }
    std::vector<std::pair<std::string, std::string>> awaitCount(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return commands.size() >= count; });
        return commands;
    }
};

class SupervisedNginx : public plix::helper::testing::HelperProcessFixture {
protected:
    void SetUp() override {
        HelperProcessFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!QFileInfo::exists("/usr/sbin/nginx")) PLIX_SKIP_ROOT_ONLY() << "needs nginx";
        folder = QString::fromStdString(plix::testing::makeTempDir("nginx"));
        port = freeLoopbackPort();
        plix::testing::writeFile(
            (folder + "/nginx.conf").toStdString(),
            QString("worker_processes 1;\nerror_log stderr notice;\npid %1/nginx.pid;\n"
                    "events { worker_connections 16; }\n"
                    "http {\n access_log off;\n client_body_temp_path %1/body;\n proxy_temp_path %1/proxy;\n"
                    " fastcgi_temp_path %1/fastcgi;\n uwsgi_temp_path %1/uwsgi;\n scgi_temp_path %1/scgi;\n"
                    " server { listen 127.0.0.1:%2; location / { return 200 \"plix\\n\"; } }\n}\n")
                .arg(folder)
                .arg(port)
                .toStdString());
        QDir().mkpath(root + "/run/user/0");
        application = std::make_unique<RecordingApplication>(root.toStdString() + "/run/user/0/plix/scripting.sock");
    }
    void TearDown() override {
        // Supervised processes outlive the helper, so a failed test must not leave its nginx behind.
        for (int pid : masters) {
            if (pid > 1) ::kill(-pid, SIGKILL);
        }
        HelperProcessFixture::TearDown();
    }

    MonitorProcessCommandMessage nginx() const {
        return {{"Nginx",
                 "/usr/sbin/nginx -g \"daemon off; env HOME;\" -c \"" + folder + "/nginx.conf\"",
                 QUrl::fromLocalFile(folder),
                 {{"HOME", folder}, {"BASH_ENV", folder + "/evil"}}}};
    }
    QString processLog() {
        auto reply = client().send(processLogRoute, ProcessLogCommandMessage{{"Nginx"}});
        return reply ? reply->log : QString();
    }

    QString folder;
    int port = 0;
    std::vector<int> masters;
    std::unique_ptr<RecordingApplication> application;
};

using Commands = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(SupervisedNginx, StartsReportsACrashAndStopsTheWebServer) {
    plix::testing::writeFile((folder + "/evil").toStdString(), "touch " + folder.toStdString() + "/pwned\n");
    startHelper();

    auto started = client().send(monitorProcessRoute, nginx());
    ASSERT_TRUE(started) << describe(started.error());
    EXPECT_EQ(started->status, 0);
    EXPECT_TRUE(started->isSuccessful);
    ASSERT_TRUE(started->pid);
    ASSERT_GT(*started->pid, 1);
    masters.push_back(*started->pid);
    EXPECT_EQ(application->awaitCount(1), (Commands{{"activate service", "Nginx"}}));

    QString log;
    for (int i = 0; i < 2000 && !log.contains("start worker process"); ++i) {
        log = processLog();
        if (!log.contains("start worker process")) ::usleep(10000);
    }
    EXPECT_TRUE(log.contains("start worker process")) << log.toStdString();
    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");
    EXPECT_FALSE(QFileInfo::exists(folder + "/pwned"));  // BASH_ENV of the client never reaches the root shell

    // A crash of the master: one deactivate, and its workers do not keep the port.
    ASSERT_EQ(::kill(*started->pid, SIGKILL), 0);
    EXPECT_EQ(application->awaitCount(2), (Commands{{"activate service", "Nginx"}, {"deactivate service", "Nginx"}}));
    EXPECT_TRUE(helperLog().contains("Process Nginx failed with exit code: 9"));
    QString afterCrash = "HTTP";
    for (int i = 0; i < 2000 && !afterCrash.isEmpty(); ++i) {
        afterCrash = statusLine(port);
        if (!afterCrash.isEmpty()) ::usleep(10000);
    }
    EXPECT_EQ(afterCrash, "");

    auto restarted = client().send(monitorProcessRoute, nginx());
    ASSERT_TRUE(restarted) << describe(restarted.error());
    ASSERT_TRUE(restarted->isSuccessful);
    masters.push_back(*restarted->pid);
    EXPECT_EQ(application->awaitCount(3).back(), (std::pair<std::string, std::string>{"activate service", "Nginx"}));

    auto stopped = client().send(stopMonitoredProcessRoute, nginx());
    ASSERT_TRUE(stopped) << describe(stopped.error());
    EXPECT_EQ(*stopped, (MonitorProcessReply{0, true, QString(), std::nullopt}));
    EXPECT_TRUE(awaitEnd(*restarted->pid));
    EXPECT_EQ(processLog(), "");
    auto again = client().send(stopMonitoredProcessRoute, nginx());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 1);
    EXPECT_EQ(again->output, "Process not found");
    EXPECT_EQ(application->awaitCount(3).size(), 3u);  // a requested stop sends nothing
}

TEST_F(SupervisedNginx, RefusesCommandsThatAreNoSupervisedService) {
    startHelper();
    auto message = nginx();
    message.standardCommand.command =
        "/usr/sbin/nginx -g \"daemon off; env HOME;\" -c \"" + folder + "/nginx.conf\"; touch " + folder + "/pwned";
    auto refused = client().send(monitorProcessRoute, message);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<AllowedCommandError>());
    EXPECT_EQ(refused.error().as<AllowedCommandError>()->kind, AllowedCommandError::Kind::authorizationFailed);
    EXPECT_FALSE(QFileInfo::exists(folder + "/pwned"));
    EXPECT_TRUE(helperLog().contains("Refused command"));
}
