// The signal senders against a message server standing in for the helper on its socket below a private system root.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "app/foundation/Paths.h"
#include "app/foundation/ServiceSignals.h"
#include "app/foundation/XPCClientHelper.h"
#include "app/foundation/tests/ShellTestSupport.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// A process whose command name is "nginx": a copy of sleep under that name.
class NamedProcess {
public:
    explicit NamedProcess(const QString& name) {
        const QString path = QString::fromStdString(plix::testing::makeTempDir("named")) + "/" + name;
        QFile::copy("/bin/sleep", path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.start(path, {"30"});
        process.waitForStarted();
    }
    ~NamedProcess() {
        process.kill();
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

QString pidFile() { return Paths::shared().baseDir + "/.pid/nginx.pid"; }

void writePidFile(const QString& text) {
    QDir().mkpath(Paths::shared().baseDir + "/.pid");
    plix::testing::writeFile(pidFile().toStdString(), text.toStdString());
}

class FakeHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the client trusts only a helper socket served by root";
        // The application's helper client keeps the socket path it saw first: every test of the process serves there.
        static const QString shared = QString::fromStdString(plix::testing::makeTempDir("sys"));
        root = shared;
        QDir(root).removeRecursively();
        QDir().mkpath(root + "/run");
        ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
        auto fd = platform::xpc::listenOnPath((root + "/run/de.tarvimox.plix.helper.sock").toStdString());
        ASSERT_TRUE(fd);
        server = std::make_unique<platform::xpc::XpcServer>(
            *fd, [](const platform::xpc::PeerCredentials&) -> std::expected<void, std::string> { return {}; });
        server->registerRoute(helper::processRoute, [this](const helper::AllowedCommandMessage& message, const auto&)
                                                        -> std::expected<helper::AllowedCommandReply, platform::xpc::HandlerError> {
            std::lock_guard lock(mutex);
            commands.append(message.command.customCommand.value_or(QString()));
            return helper::AllowedCommandReply{0, QString(), QString()};
        });
        server->start();
    }
    void TearDown() override {
        if (server) server->stop();
    }
    QStringList received() {
        std::lock_guard lock(mutex);
        return commands;
    }

    QString root;
    std::unique_ptr<platform::xpc::XpcServer> server;
    std::mutex mutex;
    QStringList commands;
};

}  // namespace

TEST(TrackedPid, OnlyTheLiveProcessOfThatNameWrittenSinceBootCounts) {
    NamedProcess nginx("nginx");
    const QString pid = QString::number(nginx.pid());
    writePidFile(pid + "\n");
    EXPECT_EQ(trackedPid(pidFile(), "nginx"), nginx.pid());
    EXPECT_EQ(trackedPid(pidFile(), "dnsmasq"), std::nullopt) << "another program under that number";

    // A file written before the system booted names a process of an earlier boot.
    utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(::utime(pidFile().toLocal8Bit().constData(), &old), 0);
    EXPECT_EQ(trackedPid(pidFile(), "nginx"), std::nullopt);

    for (const char* text : {"", "  \n", "12ab", "-5", "1", "0x10", "99999999"}) {
        writePidFile(text);
        EXPECT_EQ(trackedPid(pidFile(), "nginx"), std::nullopt) << text;
    }
    QFile::remove(pidFile());
    EXPECT_EQ(trackedPid(pidFile(), "nginx"), std::nullopt);
}

TEST(TrackedPid, AProcessStartedAfterTheFileWasWrittenIsNotTheOneItNames) {
    writePidFile("1\n");
    NamedProcess nginx("nginx");
    writePidFile(QString::number(nginx.pid()));
    utimbuf early{::time(nullptr) - 120, ::time(nullptr) - 120};
    ASSERT_EQ(::utime(pidFile().toLocal8Bit().constData(), &early), 0);
    // The file was written two minutes before this process started, so a process reusing the number owns it now.
    EXPECT_EQ(trackedPid(pidFile(), "nginx"), std::nullopt);
}

TEST_F(FakeHelper, ReloadSendsSighupToTheTrackedWebServer) {
    NamedProcess nginx("nginx");
    writePidFile(QString::number(nginx.pid()) + "\n");
    bool done = false;
    ::testing::internal::CaptureStdout();
    reloadNginx([&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(received(), QStringList{"exec /bin/kill -HUP " + QString::number(nginx.pid())});
    EXPECT_NE(out.find("nginx reload (SIGHUP " + std::to_string(nginx.pid()) + ") response: "), std::string::npos) << out;
}

TEST_F(FakeHelper, ReloadWithoutAPidFileSendsNothingAndStillCompletes) {
    QFile::remove(pidFile());
    bool done = false;
    ::testing::internal::CaptureStdout();
    reloadNginx([&] { done = true; });
    EXPECT_FALSE(done) << "the completion runs later, on the main queue";
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nginx reload: no tracked pid file at " + pidFile().toStdString()), std::string::npos) << out;
    EXPECT_TRUE(received().isEmpty());
}

TEST_F(FakeHelper, KillByNameSendsOneClausePerNameAndCompletesOnTheMainQueue) {
    bool done = false;
    killProcessesByName({"php-fpm"}, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(received(), QStringList{"exec ps aux | grep '[p]hp-fpm' | awk '{print $2}' | xargs sudo /bin/kill -9"});
}

