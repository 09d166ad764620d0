// The signal senders against a message server standing in for the helper on its socket below a private system root.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "app/base/Paths.h"
#include "app/foundation/ServiceSignals.h"
#include "app/helperclient/HelperClient.h"
#include "app/process/tests/ShellTestSupport.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// A process whose command name is "nginx": a copy of sleep under that name, or of bash running the script.
class NamedProcess {
public:
    explicit NamedProcess(const QString& name, const QString& script = {}) {
        const QString path = QString::fromStdString(plix::testing::makeTempDir("named")) + "/" + name;
        QFile::copy(script.isEmpty() ? "/bin/sleep" : "/bin/bash", path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.start(path, script.isEmpty() ? QStringList{"30"} : QStringList{"-c", script});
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
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the client trusts only a helper socket served by root";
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
        server->registerRoute(
            helper::processRoute,
            [this](const helper::AllowedCommandMessage& message,
                   const auto&) -> std::expected<helper::AllowedCommandReply, platform::xpc::HandlerError> {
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

// A web server that has its handler for SIGHUP, as nginx once it has read its configuration.
const QString servingScript = "trap : HUP; while :; do sleep 0.05; done";

TEST_F(FakeHelper, ReloadSendsSighupToTheTrackedWebServer) {
    NamedProcess nginx("nginx", servingScript);
    ASSERT_TRUE(waitUntil([&] { return catchesHangup(nginx.pid()); }));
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
    EXPECT_NE(out.find("nginx reload (SIGHUP " + std::to_string(nginx.pid()) + ") response: "), std::string::npos)
        << out;
}

// A master still reading its configuration dies of a hangup: the reload waits until it catches the signal, and a
// master that ends before that gets none.
TEST_F(FakeHelper, AReloadWaitsUntilTheStartingWebServerCatchesTheSignal) {
    const QString gate = QString::fromStdString(plix::testing::makeTempDir("gate")) + "/ready";
    NamedProcess nginx("nginx", "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; " + servingScript);
    writePidFile(QString::number(nginx.pid()) + "\n");
    EXPECT_FALSE(catchesHangup(nginx.pid()));
    bool done = false;
    ::testing::internal::CaptureStdout();
    reloadNginx([&] { done = true; });
    waitUntil([] { return false; }, 150);
    EXPECT_FALSE(done);
    EXPECT_TRUE(received().isEmpty()) << "no hangup before the handler is in place";
    plix::testing::writeFile(gate.toStdString(), "");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(catchesHangup(nginx.pid()));
    EXPECT_EQ(received(), QStringList{"exec /bin/kill -HUP " + QString::number(nginx.pid())});

    NamedProcess ending("nginx", "sleep 0.3; exit 0");
    writePidFile(QString::number(ending.pid()) + "\n");
    bool ended = false;
    reloadNginx([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(received().size(), 1) << "the master that ended got nothing";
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

namespace {

// A child in a process group of its own, started in the folder; reaped by signalOf.
pid_t spawnIn(const QString& folder, const QStringList& arguments) {
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments) bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray directory = folder.toLocal8Bit();
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? 0 : pid;
}

// The signal that ended the child, 0 when it exited.
int signalOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

// No helper runs here: the application ends its own processes itself.
TEST(KillByName, EndsThisBaseFoldersProcessesOfTheNameSigtermFirstAndLeavesTheRestAlone) {
    const QString base = Paths::shared().baseDir;
    const QString tools = Paths::ensuredFolder(QStringLiteral("quiet-tools"), base);
    ASSERT_TRUE(QFile::copy("/bin/sleep", tools + "quietname"));
    QFile::setPermissions(tools + "quietname", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("other-base"));
    ASSERT_TRUE(QFile::copy("/bin/sleep", elsewhere + "/quietname"));
    QFile::setPermissions(elsewhere + "/quietname", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Named in its command line, which names the base folder.
    const pid_t inBase = spawnIn(elsewhere, {tools + "quietname", "300"});
    // Named, but neither its command line, its folder nor its parent's belong to this base folder.
    const pid_t other = spawnIn(elsewhere, {elsewhere + "/quietname", "300"});
    // A worker whose own command line names only the program, under a parent that names the base folder.
    const pid_t parent =
        spawnIn(elsewhere, {"/bin/bash", "-c", "(exec -a quietname-worker /bin/sleep 300) & wait", base + "/pool"});
    // Ignores SIGTERM: it is killed once the grace period is over.
    const pid_t stubborn = spawnIn(
        base, {"/bin/bash", "-c", "trap '' TERM; echo quietname >/dev/null; while :; do /bin/sleep 0.05; done"});
    ASSERT_TRUE(inBase && other && parent && stubborn);
    pid_t worker = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (qint64 pid : ownProcessesNamed({"quietname-worker"}))
            if (pid != parent) worker = pid_t(pid);
        return worker != 0;
    }));
    const QList<qint64> named = ownProcessesNamed({"quietname"});
    EXPECT_TRUE(named.contains(inBase) && named.contains(parent) && named.contains(worker) && named.contains(stubborn));
    EXPECT_FALSE(named.contains(other));
    EXPECT_FALSE(named.contains(::getpid()));

    bool done = false;
    killProcessesByName({"quietname"}, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        done = true;
    });
    EXPECT_FALSE(done) << "the completion runs later, on the main queue";
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_EQ(signalOf(inBase), SIGTERM);
    EXPECT_EQ(signalOf(stubborn), SIGKILL);
    EXPECT_EQ(signalOf(parent), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ::kill(worker, 0) != 0; }));
    EXPECT_EQ(::kill(other, 0), 0) << "another base folder's process of the same name was signalled";
    ::kill(other, SIGKILL);
    signalOf(other);
    ::killpg(stubborn, SIGKILL);
}
