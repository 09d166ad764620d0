// The real helper against what a local program could try: services requested by an ordinary user run as that
// user, the executable that runs is the one checked, and one user cannot reach another's service or the helper.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "helper/messages/HelperRoutes.h"
#include "helper/tests/HelperFixture.h"
#include "helper/tests/LocalUser.h"
#include "platform/xpc/XpcEnvelope.h"
#include "tests/support/RootOnly.h"

using namespace plix::helper;
using namespace plix::helper::testing;
using namespace platform::xpc;

namespace {

const QString kNginx = QStringLiteral("/usr/sbin/nginx");

QString nginxCommand(const QString& executable, const QString& configuration) {
    return executable + " -g \"daemon off; env HOME;\" -c \"" + configuration + "\"";
}

// The value of a line of /proc/PID/status, such as "Uid" or "CapEff".
QString statusField(int pid, const QString& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith((field + ':').toLatin1()))
            return QString::fromLatin1(line.mid(field.size() + 1)).simplified();
    }
    return {};
}

class ServiceIsolation : public HelperProcessFixture {
protected:
    void SetUp() override {
        HelperProcessFixture::SetUp();
        if (IsSkipped()) return;
        if (!QFileInfo::exists(kNginx)) PLIX_SKIP_ROOT_ONLY() << "needs nginx";
        owner = LocalUser::create("a");
        other = LocalUser::create("b");
        if (!owner || !other) PLIX_SKIP_ROOT_ONLY() << "needs useradd to create two throwaway users";
        // The users run the probe from a root-owned folder that they may enter.
        char folder[] = "/run/plix-probe-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        ASSERT_EQ(::chmod(folder, 0755), 0);
        probeFolder = folder;
        probePath = probeFolder + "/plix_helper_probe";
        ASSERT_TRUE(QFile::copy(QStringLiteral(PLIX_HELPER_PROBE), probePath));
        ASSERT_EQ(::chmod(probePath.toLocal8Bit().constData(), 0755), 0);
        authorize(probePath, {0, owner->uid, other->uid});
        publishSocket();
        startHelper();
    }
    void TearDown() override {
        for (int pid : services) {
            if (pid > 1) ::kill(-pid, SIGKILL);
        }
        HelperProcessFixture::TearDown();
        other.reset();
        owner.reset();
        if (!probeFolder.isEmpty()) QDir(probeFolder).removeRecursively();
    }

    QString probe() const { return probePath; }
    ProgramOutput as(const LocalUser& user, const QStringList& arguments) const {
        return user.run(probe(), QStringList{socketPath} + arguments);
    }
    ProgramOutput asRoot(const QStringList& arguments) const {
        QProcess process;
        process.start(probe(), QStringList{socketPath} + arguments);
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
    }
    // The PID of a started service, from the probe's "pid N success 1".
    int started(const ProgramOutput& output) {
        static const QRegularExpression line(QStringLiteral(R"(^pid (\d+) success 1$)"));
        const auto match = line.match(output.output);
        EXPECT_TRUE(match.hasMatch()) << output.output.toStdString();
        const int pid = match.hasMatch() ? match.captured(1).toInt() : -1;
        if (pid > 1) services.push_back(pid);
        return pid;
    }
    QString webServerConfiguration(const QString& folder, int port, const QString& firstLine = {}) const {
        return QString(
                   "%3\nworker_processes 1;\nerror_log stderr notice;\npid %1/nginx.pid;\n"
                   "events { worker_connections 16; }\n"
                   "http {\n access_log off;\n client_body_temp_path %1/body;\n proxy_temp_path %1/proxy;\n"
                   " fastcgi_temp_path %1/fastcgi;\n uwsgi_temp_path %1/uwsgi;\n scgi_temp_path %1/scgi;\n"
                   " server { listen 127.0.0.1:%2; location / { return 200 \"plix\\n\"; } }\n}\n")
            .arg(folder)
            .arg(port)
            .arg(firstLine);
    }
    void writeOwned(const QString& path, const QString& text) const {
        plix::testing::writeFile(path.toStdString(), text.toStdString());
        ASSERT_EQ(::chown(path.toLocal8Bit().constData(), owner->uid, owner->gid), 0);
    }

    std::unique_ptr<LocalUser> owner;
    std::unique_ptr<LocalUser> other;
    std::vector<int> services;
    QString probeFolder;
    QString probePath;
};

// The test process itself is the recorded client, as root.
class HelperAttacks : public HelperProcessFixture {
protected:
    void TearDown() override {
        for (int pid : services) {
            if (pid > 1) ::kill(-pid, SIGKILL);
        }
        HelperProcessFixture::TearDown();
        for (const QString& folder : folders) QDir(folder).removeRecursively();
    }
    std::vector<int> services;
    QStringList folders;
};

}  // namespace

TEST_F(ServiceIsolation, AUsersWebServerRunsAsThatUserOnALowPortAndOnlyThatUserReachesIt) {
    const QString folder = owner->makeFolder();
    const int port = freeLoopbackPort(true);
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 1024);
    writeOwned(folder + "/nginx.conf", webServerConfiguration(folder, port));

    const int pid = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    ASSERT_GT(pid, 1);
    // The reply's PID is the server itself, run from the checked file, as the user with one capability.
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget(), QFileInfo(kNginx).canonicalFilePath());
    const QString uid = QString::number(owner->uid), gid = QString::number(owner->gid);
    EXPECT_EQ(statusField(pid, "Uid"), QStringList({uid, uid, uid, uid}).join(' '));
    EXPECT_EQ(statusField(pid, "Gid"), QStringList({gid, gid, gid, gid}).join(' '));
    EXPECT_EQ(statusField(pid, "Groups"), gid);
    EXPECT_EQ(statusField(pid, "CapEff"), "0000000000000400");
    EXPECT_EQ(statusField(pid, "CapAmb"), "0000000000000400");

    QString line;
    for (int i = 0; i < 2000 && line.isEmpty(); ++i) {
        line = statusLine(port);
        if (line.isEmpty()) ::usleep(10000);
    }
    EXPECT_EQ(line, "HTTP/1.1 200 OK");
    QString log;
    for (int i = 0; i < 2000 && !log.contains("start worker process"); ++i) {
        log = as(*owner, {"log", "Nginx"}).output;
        if (!log.contains("start worker process")) ::usleep(10000);
    }
    EXPECT_TRUE(log.contains("start worker process")) << log.toStdString();

    // The other user: no log, no stop, no take-over, no signal; the server runs on.
    EXPECT_EQ(as(*other, {"log", "Nginx"}).output, "");
    EXPECT_EQ(as(*other, {"stop", "Nginx"}).output, "status 1 output Process not found");
    EXPECT_EQ(as(*other, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder}).output,
              "error handler");
    EXPECT_EQ(as(*other, {"exec /bin/kill -HUP " + QString::number(pid)}).output, "status 1");
    EXPECT_EQ(as(*other, {"exec /bin/kill -9 -" + QString::number(pid)}).output, "status 1");
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");

    // The owner may signal the service, never the helper or its group.
    EXPECT_EQ(as(*owner, {"exec /bin/kill -HUP " + QString::number(pid)}).output, "status 0");
    EXPECT_EQ(as(*owner, {"exec /bin/kill -HUP " + QString::number(helperPid)}).output, "status 1");
    EXPECT_EQ(as(*owner, {"exec /bin/kill -9 -" + QString::number(::getpgid(helperPid))}).output, "status 1");
    EXPECT_EQ(asRoot({"exec /bin/kill -HUP " + QString::number(helperPid)}).output, "status 1");
    EXPECT_EQ(::kill(helperPid, 0), 0);

    // A crash is seen and a restart by the owner brings the server back, again as the owner.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(awaitEnd(pid));
    QString helperOutput;
    for (int i = 0; i < 2000 && !helperOutput.contains("Process Nginx failed with exit code: 9"); ++i) {
        helperOutput = helperLog();
        if (!helperOutput.contains("Process Nginx failed with exit code: 9")) ::usleep(10000);
    }
    EXPECT_TRUE(helperOutput.contains("Process Nginx failed with exit code: 9"));
    const int again = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    ASSERT_GT(again, 1);
    EXPECT_EQ(statusField(again, "Uid").section(' ', 0, 0), uid);
    line.clear();
    for (int i = 0; i < 2000 && line.isEmpty(); ++i) {
        line = statusLine(port);
        if (line.isEmpty()) ::usleep(10000);
    }
    EXPECT_EQ(line, "HTTP/1.1 200 OK");

    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 0 output");
    EXPECT_TRUE(awaitEnd(again));
}

TEST_F(ServiceIsolation, AModuleThatTheUsersConfigurationLoadsRunsAsThatUserWithTheAllowListedEnvironment) {
    const QString folder = owner->makeFolder();
    ASSERT_TRUE(QFile::copy(QStringLiteral(PLIX_HELPER_PROBE_MODULE), folder + "/probe.so"));
    ASSERT_EQ(::chown((folder + "/probe.so").toLocal8Bit().constData(), owner->uid, owner->gid), 0);
    writeOwned(folder + "/nginx.conf",
               webServerConfiguration(folder, freeLoopbackPort(), "load_module " + folder + "/probe.so;"));
    // The module holds nginx while this end of the FIFO is open, so that nginx is still running when the helper
    // replies: a server that has already ended is rightly reported as not running.
    const QByteArray hold = (folder + "/hold").toLocal8Bit();
    ASSERT_EQ(::mkfifo(hold.constData(), 0600), 0);
    ASSERT_EQ(::chown(hold.constData(), owner->uid, owner->gid), 0);
    const int holdFd = ::open(hold.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holdFd, 0);

    const int pid = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder,
                    "LANG=C.UTF-8", "OPENSSL_CONF=" + folder + "/openssl.cnf", "LD_PRELOAD=" + folder + "/x.so"}));
    ::close(holdFd);
    ASSERT_GT(pid, 1);
    // nginx refuses the module once it has loaded it, and ends.
    EXPECT_TRUE(awaitEnd(pid));
    struct stat probeFile {};
    ASSERT_EQ(::stat((folder + "/module-ran").toLocal8Bit().constData(), &probeFile), 0) << "the module never ran";
    EXPECT_EQ(probeFile.st_uid, owner->uid);
    QStringList seen = QString::fromStdString(plix::testing::readFile((folder + "/module-ran").toStdString()))
                           .split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.takeFirst(), QString::number(owner->uid));
    // Only the allow-listed environment: OPENSSL_CONF and LD_PRELOAD of the client have no effect.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"HOME=" + folder, "LANG=C.UTF-8",
                                 "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
}

TEST_F(HelperAttacks, ADeeplyNestedFrameIsRefusedAndTheHelperServesOn) {
    startHelper();
    const std::size_t depth = 100000;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.toLocal8Bit().constData());
    for (int i = 0; i < 2000 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0; ++i)
        ::usleep(5000);
    const std::string deep =
        R"({"id":1,"route":"process-log","message":"ProcessLogCommandMessage","reply":"ProcessLogCommandMessageReply","body":)" +
        std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_TRUE(writeFrame(fd, deep));
    auto frame = readFrame(fd, kDefaultMaxMessageSize, 20000);
    ASSERT_TRUE(frame);
    auto reply = decodeReply(*frame);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result.error().kind, XpcErrorKind::decoding);
    ::close(fd);
    EXPECT_TRUE(client().send(processLogRoute, ProcessLogCommandMessage{{"Nginx"}}));
    EXPECT_EQ(::kill(helperPid, 0), 0);
}

TEST_F(HelperAttacks, RefusedConnectionsFillNoLog) {
    publishSocket();
    startHelper();
    // A user that the helper does not serve, connecting as fast as it can.
    const QByteArray path = socketPath.toLocal8Bit();
    const uid_t stranger = 65534;
    pid_t child = ::fork();
    if (child == 0) {
        // Raw calls: a forked child of a threaded process must not enter the C library's all-threads setuid.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, stranger, stranger, stranger) != 0 ||
            ::syscall(SYS_setresuid, stranger, stranger, stranger) != 0) {
            ::_exit(1);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.constData());
        for (int i = 0; i < 500; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                char byte;
                (void)!::read(fd, &byte, 1);  // the refusal, then the close
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Connections are taken in order: once this one is served, every refusal before it has been handled.
    EXPECT_TRUE(client().send(processLogRoute, ProcessLogCommandMessage{{"Nginx"}}));
    const QString log = helperLog();
    EXPECT_EQ(log.count("refused client"), 5) << log.toStdString();
}

TEST_F(HelperAttacks, ALinkSwappedBetweenCheckAndStartNeverRunsAnythingButTheCheckedFile) {
    // The user's folder holds a link that flips between nginx and a script of the user's; a root requester, so
    // that a script run in its place would run as root.
    if (!QFileInfo::exists(kNginx)) PLIX_SKIP_ROOT_ONLY() << "needs nginx";
    char pattern[] = "/tmp/plix-race-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const QString folder = pattern;
    folders.append(folder);
    const QString marker = folder + "/ran-as-root";
    plix::testing::writeFile((folder + "/nginx-evil").toStdString(),
                             ("#!/bin/sh\ntouch " + marker + "\n").toStdString());
    ASSERT_EQ(::chown((folder + "/nginx-evil").toLocal8Bit().constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((folder + "/nginx-evil").toLocal8Bit().constData(), 0755), 0);
    const QByteArray link = (folder + "/nginx").toLocal8Bit(), flip = (folder + "/flip").toLocal8Bit();
    ASSERT_EQ(::symlink(kNginx.toLocal8Bit().constData(), link.constData()), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (bool evil = true; !done; evil = !evil) {
            ::unlink(flip.constData());
            if (::symlink(evil ? (folder + "/nginx-evil").toLocal8Bit().constData() : kNginx.toLocal8Bit().constData(),
                          flip.constData()) == 0) {
                ::rename(flip.constData(), link.constData());
            }
        }
    });
    startHelper();
    int startedCount = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto reply = client().send(
            monitorProcessRoute,
            MonitorProcessCommandMessage{
                {"Race", nginxCommand(folder + "/nginx", folder + "/none.conf"), QUrl::fromLocalFile(folder), {}}});
        if (reply && reply->pid && *reply->pid > 1) {
            ++startedCount;
            services.push_back(*reply->pid);
            EXPECT_NE(QFileInfo(QString("/proc/%1/exe").arg(*reply->pid)).symLinkTarget(), folder + "/nginx-evil");
        } else {
            ++refused;
        }
    }
    done = true;
    swapper.join();
    client().send(stopMonitoredProcessRoute, MonitorProcessCommandMessage{{"Race", {}, {}, {}}});
    EXPECT_GT(startedCount, 0);  // the link did lead to nginx at times, and nginx ran from it
    EXPECT_FALSE(QFileInfo::exists(marker)) << startedCount << " started, " << refused << " refused";
}

TEST_F(ServiceIsolation, AUsersResolverRunsAsThatUserAndAnswersOnALowPort) {
    if (!QFileInfo::exists("/usr/sbin/dnsmasq")) PLIX_SKIP_ROOT_ONLY() << "needs dnsmasq";
    const QString folder = owner->makeFolder();
    const int port = freeLoopbackPort(true);
    ASSERT_GT(port, 0);
    writeOwned(folder + "/dnsmasq.conf",
               QString("port=%1\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                       "address=/test/127.0.0.1\npid-file=\n")
                   .arg(port));
    const int pid = started(
        as(*owner, {"monitor", "DnsMasq",
                    "/usr/sbin/dnsmasq --keep-in-foreground --conf-file=\"" + folder + "/dnsmasq.conf\"", folder}));
    ASSERT_GT(pid, 1);
    EXPECT_EQ(statusField(pid, "Uid").section(' ', 0, 0), QString::number(owner->uid));
    EXPECT_EQ(statusField(pid, "CapEff"), "0000000000000400");

    // One question for blog.test; dnsmasq gives no sign of readiness, so it is asked until an answer comes.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char query[] =
        "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04"
        "blog\x04"
        "test\x00\x00\x01\x00\x01";
    unsigned char answer[512];
    ssize_t got = -1;
    for (int i = 0; i < 200 && got < 16; ++i) {
        ::sendto(fd, query, sizeof(query) - 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) got = ::recv(fd, answer, sizeof(answer), 0);
    }
    ::close(fd);
    ASSERT_GE(got, 16);
    EXPECT_EQ(answer[3] & 0x0F, 0);  // no error
    EXPECT_EQ(std::vector<unsigned char>(answer + got - 4, answer + got), (std::vector<unsigned char>{127, 0, 0, 1}));
    EXPECT_EQ(as(*owner, {"stop", "DnsMasq"}).output, "status 0 output");
    EXPECT_TRUE(awaitEnd(pid));
}

// Polls until the condition holds, for at most 20 s.
static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

// Another account's installation replaces the helper while the first account's web server runs: the new helper
// takes it over, so the other account can neither stop nor take it, and its owner's stop still ends it.
TEST_F(ServiceIsolation, AReplacedHelpersServicesStayUnderTheirOwnersControl) {
    const QString folder = owner->makeFolder();
    const int port = freeLoopbackPort(true);
    ASSERT_GT(port, 0);
    writeOwned(folder + "/nginx.conf", webServerConfiguration(folder, port));
    const int pid = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    ASSERT_GT(pid, 1);
    QString line;
    for (int i = 0; i < 2000 && line.isEmpty(); ++i) {
        line = statusLine(port);
        if (line.isEmpty()) ::usleep(10000);
    }
    ASSERT_EQ(line, "HTTP/1.1 200 OK");

    // As the installer replaces a helper it started: a TERM, then a new helper on the same socket.
    ASSERT_EQ(::kill(helperPid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(helperPid, nullptr, 0), helperPid);
    helperPid = -1;
    EXPECT_EQ(::kill(pid, 0), 0) << "the service outlives its helper";
    startHelper();
    ASSERT_TRUE(eventually([&] { return helperLog().contains("Took over Nginx (PID " + QString::number(pid)); }))
        << helperLog().toStdString();

    EXPECT_EQ(as(*other, {"stop", "Nginx"}).output, "status 1 output Process not found");
    EXPECT_EQ(as(*other, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder}).output,
              "error handler");
    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");

    // The owner's quit: the server and its workers end, and nothing is left to stop.
    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 0 output");
    EXPECT_TRUE(awaitEnd(pid));
    EXPECT_EQ(statusLine(port), "");
    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 1 output Process not found");

    // A record the helper did not write alone is not believed.
    const QString record = root + "/run/de.tarvimox.plix.helper.services.json";
    ASSERT_TRUE(QFileInfo::exists(record));
    const int again = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    ASSERT_GT(again, 1);
    // Changed once its helper is gone (a leaving helper writes it afresh).
    ASSERT_EQ(::kill(helperPid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(helperPid, nullptr, 0), helperPid);
    helperPid = -1;
    ASSERT_EQ(::chmod(record.toLocal8Bit().constData(), 0666), 0);
    startHelper();
    ASSERT_TRUE(eventually([&] { return helperLog().contains("Ignored the record of services"); }))
        << helperLog().toStdString();
    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 1 output Process not found");
}

// The owner's web server outlives two replacements of the helper and then ends by itself: what it wrote before,
// between and after them is in its log for its owner alone, and its end reaches its owner's application.
TEST_F(ServiceIsolation, ATakenOverServiceKeepsItsOutputAndItsOwnEndReachesItsOwnersApplication) {
    const QString folder = owner->makeFolder();
    const int port = freeLoopbackPort(true);
    ASSERT_GT(port, 0);
    writeOwned(folder + "/nginx.conf", webServerConfiguration(folder, port));
    // The owner's application, listening where the helper looks for it.
    const QString applicationFolder = owner->makeFolder();
    ASSERT_TRUE(QDir().mkpath(root + "/run/user"));
    ASSERT_TRUE(QFile::link(applicationFolder, root + "/run/user/" + QString::number(owner->uid)));
    QProcess application;
    application.start("setpriv", {"--reuid=" + QString::number(owner->uid), "--regid=" + QString::number(owner->gid),
                                  "--clear-groups", "--", probe(), socketPath, "application",
                                  applicationFolder + "/plix/scripting.sock"});
    QString reports;
    auto heard = [&](const QString& text) {
        return eventually([&] {
            application.waitForReadyRead(10);
            reports += QString::fromUtf8(application.readAllStandardOutput());
            return reports.contains(text);
        });
    };
    ASSERT_TRUE(heard("listening\n")) << reports.toStdString();

    const int pid = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(heard("activate service Nginx\n")) << reports.toStdString();
    auto logHas = [&](const QString& text) {
        return eventually([&] { return as(*owner, {"log", "Nginx"}).output.contains(text); });
    };
    ASSERT_TRUE(logHas("start worker process"));

    // As the installer replaces a helper it started: a TERM, then a new helper on the same socket.
    auto replaceHelper = [&] {
        ASSERT_EQ(::kill(helperPid, SIGTERM), 0);
        ASSERT_EQ(::waitpid(helperPid, nullptr, 0), helperPid);
        helperPid = -1;
        startHelper();
        ASSERT_TRUE(eventually([&] { return helperLog().contains("Took over Nginx (PID " + QString::number(pid)); }))
            << helperLog().toStdString();
    };
    replaceHelper();
    // What it wrote to the helper before is still its log.
    EXPECT_TRUE(as(*owner, {"log", "Nginx"}).output.contains("start worker process"));

    // A reload makes it write again; the next helper keeps reading.
    EXPECT_EQ(as(*owner, {"exec /bin/kill -HUP " + QString::number(pid)}).output, "status 0");
    EXPECT_TRUE(logHas("reconfiguring"));
    // A helper that took it over hands it on in turn.
    replaceHelper();
    const QString beforeQuit = as(*owner, {"log", "Nginx"}).output;
    EXPECT_TRUE(beforeQuit.contains("start worker process") && beforeQuit.contains("reconfiguring"))
        << beforeQuit.toStdString();
    EXPECT_EQ(as(*other, {"log", "Nginx"}).output, "");
    EXPECT_EQ(as(*other, {"stop", "Nginx"}).output, "status 1 output Process not found");
    EXPECT_EQ(statusLine(port), "HTTP/1.1 200 OK");

    // It ends by itself (nginx's graceful quit, which no helper asked for): its last words reach the log and the
    // owner's application hears of the end.
    ASSERT_EQ(::kill(pid, SIGQUIT), 0);
    EXPECT_TRUE(awaitEnd(pid));
    EXPECT_TRUE(heard("deactivate service Nginx\n")) << reports.toStdString();
    EXPECT_TRUE(logHas("shutting down")) << as(*owner, {"log", "Nginx"}).output.toStdString();
    EXPECT_EQ(as(*other, {"log", "Nginx"}).output, "");
    // Nothing is left to stop, and the owner starts it again as before.
    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 1 output Process not found");
    const int again = started(
        as(*owner, {"monitor", "Nginx", nginxCommand(kNginx, folder + "/nginx.conf"), folder, "HOME=" + folder}));
    EXPECT_GT(again, 1);
    EXPECT_EQ(as(*owner, {"stop", "Nginx"}).output, "status 0 output");
    application.kill();
    application.waitForFinished(5000);
}
