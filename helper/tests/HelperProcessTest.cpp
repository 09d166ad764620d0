// The real helper binary, started the way systemd starts it: a listening socket handed over as descriptor 3.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/HelperServer.h"
#include "helper/messages/HelperRoutes.h"
#include "platform/xpc/XpcClient.h"
#include "platform/xpc/XpcEnvelope.h"
#include "platform/xpc/XpcServer.h"
#include "helper/tests/HelperFixture.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;
using namespace platform::xpc;

namespace {

using plix::helper::testing::helperBinary;
using plix::helper::testing::Reaper;
using HelperProcess = plix::helper::testing::HelperProcessFixture;

// Sends requests to the running helper over its Unix socket and checks the replies, the effect on
// real processes and files, and the helper's log. The fixture tests start the helper with
// startHelper() and then talk to it through client(), through a separate probe program when the
// caller's identity matters, or through a bare socket when the bytes must be malformed or
// pipelined. Files the helper should find at start have to exist before startHelper(), while the
// record of authorized clients may change as it runs. The last two tests do without the fixture:
// one runs the binary with no socket handed over, the other builds the server inside the test
// process.
AllowedCommandMessage command(const QString& text) { return AllowedCommandMessage::standard({text, {}, {}}); }

struct ProbeResult {
    int exitCode;
    QString output;
};

// Runs a probe executable as a client of its own, so that the helper judges that program and not
// the test. The output is a single line, either "status N" or "error KIND".
ProbeResult runProbe(const QString& probe, const QString& socket) {
    QProcess process;
    // Linux hands out process ids below 4194304 (2 to the power of 22), so this signal reaches no
    // process. An accepted request therefore ends with status 1 and does no harm.
    process.start(probe, {socket, "exec /bin/kill -HUP 4194304"});
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

}  // namespace

TEST_F(HelperProcess, RunsAnAllowedCommandAsRootAndAnswersWithItsOutcome) {
    // A process of another user in a group of its own: only root can kill it.
    pid_t victim = ::fork();
    ASSERT_GE(victim, 0);
    // Child and parent both call setpgid, so the group exists before the kill is sent, whichever
    // of the two runs first.
    if (victim == 0) {
        ::setpgid(0, 0);
        // If the user cannot be changed the child exits, because a victim still running as root
        // would prove nothing.
        if (::setuid(65534) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "300", nullptr);
        ::_exit(127);
    }
    ::setpgid(victim, victim);
    // From here on a failed ASSERT may leave the test early: the destructor then kills and
    // collects the child.
    Reaper reaper{victim};
    startHelper();

    // The minus before the number addresses the process group: for victim 1234 the command is
    // "kill -9 -1234".
    auto killed = client().send(processRoute, command(QString("exec /bin/kill -9 -%1").arg(victim)));
    ASSERT_TRUE(killed) << describe(killed.error());
    EXPECT_EQ(killed->terminationStatus, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(victim, &status, 0), victim);
    // Once waitpid has collected the child, its number may be given to another process. The flag
    // keeps the destructor from signalling it.
    reaper.reaped = true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // A command that runs and fails is still a successful exchange: the failure arrives as status
    // and error text within the reply. Empty standard output is reported as absent.
    auto missing = client().send(processRoute, command("exec /bin/kill -HUP 4194304"));
    ASSERT_TRUE(missing) << describe(missing.error());
    EXPECT_EQ(missing->terminationStatus, 1);
    EXPECT_FALSE(missing->standardOutput);
    ASSERT_TRUE(missing->standardError);
    EXPECT_TRUE(missing->standardError->contains("No such process"));

    // A target of -1 would mean every process root can signal. This has to be turned down before
    // anything runs, and arrives as a typed error instead of a reply with a status.
    auto refused = client().send(processRoute, command("exec /bin/kill -9 -1"));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<AllowedCommandError>());
    EXPECT_EQ(refused.error().as<AllowedCommandError>()->kind, AllowedCommandError::Kind::authorizationFailed);

    const QString log = helperLog();
    EXPECT_TRUE(log.contains(QString("Running command: exec /bin/kill -9 -%1\n").arg(victim)));
    EXPECT_TRUE(log.contains("version: "));
    // The refused command must not be logged as running. The line break at the end of the text
    // matters: without it, the search would also match the first command if the victim's number
    // began with 1.
    EXPECT_FALSE(log.contains("Running command: exec /bin/kill -9 -1\n"));
    // Clients that simply closed their connections leave no error lines.
    EXPECT_FALSE(log.contains("Error: ")) << log.toStdString();
}

TEST_F(HelperProcess, KillsProcessesByTheirName) {
    // A sleeper under a name nothing else on the machine has, so that only it matches.
    const QString sleeper = QString::fromStdString(plix::testing::makeTempDir("byname")) + "/plix-sleeper";
    ASSERT_TRUE(QFile::copy("/bin/sleep", sleeper));
    // Converted before the fork, so that the child has only setpgid and exec left to do.
    const QByteArray path = sleeper.toLocal8Bit();
    pid_t victim = ::fork();
    ASSERT_GE(victim, 0);
    // The full path is passed as the program's first argument too, since that is what ps shows and
    // what the search below looks for.
    if (victim == 0) {
        ::setpgid(0, 0);
        ::execl(path.constData(), path.constData(), "300", nullptr);
        ::_exit(127);
    }
    Reaper reaper{victim};
    startHelper();
    // Puts the first character into brackets: "/tmp/x" becomes the pattern "[/]tmp/x". It matches
    // the sleeper's line but not the line of the grep itself, whose arguments contain the
    // brackets.
    auto clause = [](const QString& name) {
        return QString("ps aux | grep '[%1]%2' | awk '{print $2}' | xargs sudo /bin/kill -9")
            .arg(name.left(1), name.mid(1));
    };
    // Two clauses in one request, the second for a name that no process has. Finding nothing to
    // kill there must not spoil the overall status of 0.
    auto reply = client().send(processRoute, command("exec " + clause(sleeper) + "; " + clause(sleeper + "-absent")));
    ASSERT_TRUE(reply) << describe(reply.error());
    EXPECT_EQ(reply->terminationStatus, 0) << reply->standardError.value_or("").toStdString();
    int status = 0;
    ASSERT_EQ(::waitpid(victim, &status, 0), victim);
    reaper.reaped = true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(HelperProcess, RefusesOtherExecutablesAndIdentities) {
    startHelper();
    const QString probe = plix::helper::testing::builtProgram(PLIX_HELPER_PROBE);
    const QString foreign = plix::helper::testing::builtProgram(PLIX_HELPER_PROBE_FOREIGN);

    EXPECT_EQ(runProbe(probe, socketPath).output, "error refused");  // right identity, not the recorded executable

    // The helper is already running, so the new record must take effect for the next client
    // without a restart.
    authorize(foreign);
    EXPECT_EQ(runProbe(foreign, socketPath).output, "error refused");  // recorded, but another identity

    const QString copy = QString::fromStdString(plix::testing::makeTempDir("w")) + "/plix_helper_probe";
    ASSERT_TRUE(QFile::copy(probe, copy));
    ASSERT_EQ(::chmod(QFileInfo(copy).absolutePath().toLocal8Bit().constData(), 0777), 0);
    authorize(copy);
    EXPECT_EQ(runProbe(copy, socketPath).output, "error refused");  // its folder is writable by everyone

    // Recording the proper probe again shows that the three refusals came from the checks and that
    // the helper still serves.
    authorize(probe);
    auto accepted = runProbe(probe, socketPath);
    EXPECT_EQ(accepted.exitCode, 0);
    // The probe itself exits with 0 because it got an answer. The 1 is the status of the kill that
    // found no process.
    EXPECT_EQ(accepted.output, "status 1");
    // One line for each of the three refused probes above.
    EXPECT_GE(helperLog().count("Error: refused: refused client pid"), 3);
}

TEST_F(HelperProcess, BadMessagesGetAnErrorOrACloseAndTheHelperServesOn) {
    startHelper();
    // Opens a bare connection, since XpcClient would encode every request properly and could not
    // send the texts below.
    auto raw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.toLocal8Bit().constData());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    int fd = raw();
    // From the outside in: bytes that are not JSON, JSON that is not an object, an object without
    // a route, and a complete envelope whose body has a number where a command belongs.
    const char* malformed[] = {
        "\x01\x02", "[]", R"({"id":1})",
        R"({"id":2,"route":"process","message":"AllowedCommandMessage","reply":"AllowedCommandReply","body":{"standardCommand":{"_0":{"customCommand":7}}}})"};
    // All four go over the same connection. Each is a whole frame, so the helper can answer it
    // with an error and still find the start of the next.
    for (const char* text : malformed) {
        ASSERT_TRUE(writeFrame(fd, text));
        auto reply = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 30000));
        ASSERT_TRUE(reply) << text;
        // Two layers are checked: the reply envelope itself must be readable, and what it carries
        // must be an error.
        ASSERT_FALSE(reply->result) << text;
        EXPECT_EQ(reply->result.error().kind, XpcErrorKind::decoding) << text;
    }
    // The name is close to a real route but not registered, so it has to be reported as unknown.
    auto unknown =
        client().request({"monitor-processes", "MonitorProcessCommandMessage", "MonitorProcessReply"}, Value::object());
    EXPECT_EQ(unknown.error().kind, XpcErrorKind::unknownRoute);
    // Here the route exists but the message type belongs to another one. That is reported as a
    // mismatch, distinct from a body that cannot be decoded.
    auto mismatch = client().request({"process", "ProcessLogCommandMessage", "AllowedCommandReply"}, Value::object());
    EXPECT_EQ(mismatch.error().kind, XpcErrorKind::routeMismatch);

    // The length comes first in a frame, highest byte first: 0x01000001 is 16,777,217. No body
    // follows, so the helper has to answer from the length alone and must not wait for the rest.
    const unsigned char oversized[4] = {0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
    ASSERT_EQ(::send(fd, oversized, 4, MSG_NOSIGNAL), 4);
    auto tooLarge = decodeReply(*readFrame(fd, kDefaultMaxMessageSize, 30000));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->result.error().kind, XpcErrorKind::messageTooLarge);
    // Unlike after a decoding error, the connection ends here: with the announced body unread,
    // there is no known place where the next frame would begin.
    EXPECT_EQ(readFrame(fd, kDefaultMaxMessageSize, 30000).error(), FrameError::closed);
    ::close(fd);

    // Uses a new connection, to show that closing the old one did not affect the helper as a
    // whole.
    auto after = client().send(setPortRoute, SetPortCommandMessage{{2304}});
    ASSERT_TRUE(after) << describe(after.error());
    EXPECT_EQ(after->log, "Port set to 2304");
    auto log = client().send(processLogRoute, ProcessLogCommandMessage{{"never-started"}});
    ASSERT_TRUE(log);
    // A name that was never started gives an empty log and not an error.
    EXPECT_EQ(log->log, "");
}

// Every request once started a root thread of its own: 3,000 pipelined ones started over 2,000 at once.
TEST_F(HelperProcess, APipelinedFloodRunsOnABoundedNumberOfRootThreads) {
    startHelper();
    // Waits for one answer, so that the helper has finished its set-up before its threads are
    // counted.
    ASSERT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{2304}}));
    // Linux keeps one folder per thread under /proc/PID/task, so the number of folders is the
    // number of threads at that moment.
    auto threads = [this] {
        return QDir(QStringLiteral("/proc/%1/task").arg(helperPid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    // A bare socket again, because client().send() waits for each answer and could not pile up
    // requests.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.toLocal8Bit().constData());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    constexpr int requests = 3000;
    // Encoded once and sent 3,000 times with the same id. That is enough, as the answers are only
    // counted and not matched to requests.
    const std::string request =
        encodeRequest({1, processRoute.declaration(), command("exec /bin/kill -HUP 4194304").encode()});
    // The writes block while the helper leaves the requests unread.
    std::thread writer([&] {
        for (int i = 0; i < requests; ++i)
            if (!writeFrame(fd, request)) return;
    });
    int answered = 0;
    qsizetype peak = before;
    // Reading has to go on while the other thread writes. If all requests were written first,
    // unread answers could fill the socket, and both sides would wait for each other.
    while (answered < requests) {
        auto frame = readFrame(fd, kDefaultMaxMessageSize, 30000);
        // A timeout or a closed connection ends the loop early. The count of answers then falls
        // short and fails the test below.
        if (!frame) break;
        ++answered;
        // Sampled after every answer, while the remaining requests are still queued, since a count
        // at the end would miss the peak.
        peak = std::max(peak, threads());
    }
    // The writer uses the descriptor, so it has to finish before the descriptor is closed.
    writer.join();
    ::close(fd);
    EXPECT_EQ(answered, requests);
    // The pool, and the one reader of the connection.
    EXPECT_LE(peak, before + qsizetype(kHandlerThreads) + 1);
    EXPECT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{2304}}));
}

TEST_F(HelperProcess, StartClearsSudoersAndConfiguresTheResolverUnderItsRoot) {
    QDir().mkpath(root + "/etc/sudoers.d");
    QDir().mkpath(root + "/run/systemd/resolve");
    // Planted before the start, because the removal is part of the helper's set-up and not of a
    // request.
    plix::testing::writeFile((root + "/etc/sudoers.d/plix").toStdString(), "u ALL=(ALL) NOPASSWD: ALL\n");
    startHelper();
    // The set-up runs before the first request is served.
    ASSERT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{1}}));
    EXPECT_FALSE(QFileInfo::exists(root + "/etc/sudoers.d/plix"));
    EXPECT_EQ(plix::testing::readFile((root + "/etc/systemd/resolved.conf.d/plix-test.conf").toStdString()),
              "[Resolve]\nDNS=127.0.0.1\nDomains=~test\n");
}

TEST(HelperCommandLine, WithoutTheServiceManagerItPrintsUsageOrIgnoresUnknownArguments) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("cli"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps every path the helper might touch below the temporary folder, which the last check
    // then looks through.
    env.insert("PLIX_SYSTEM_ROOT", root);
    // These two variables are how systemd announces a handed-over socket. Removing them makes the
    // result the same when the tests themselves run under a service.
    env.remove("LISTEN_PID");
    env.remove("LISTEN_FDS");
    struct Case {
        QStringList arguments;
        QString standardOutput;
        QString logLine;
    };
    // The second case shows that the argument is compared with its case: "Uninstall" is not the
    // "uninstall" from the usage text, so nothing is removed.
    const Case cases[] = {
        {{},
         "Usage: de.tarvimox.plix.helper <command>\n\nCommands:\n\tuninstall\tUnloads and deletes from disk this "
         "helper tool and configuration.\n",
         "version: "},
        {{"Uninstall"}, "", "argument not recognized: Uninstall"},
        {{"frobnicate", "1"}, "", "run with arguments: [\"frobnicate\", \"1\"]"},
    };
    for (const auto& c : cases) {
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(helperBinary(), c.arguments);
        ASSERT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        // Unknown arguments also end with 0. They are noticed only in the log on standard error,
        // which is searched for a part, while standard output must match exactly.
        EXPECT_EQ(helper.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(helper.readAllStandardOutput()), c.standardOutput);
        EXPECT_TRUE(QString::fromUtf8(helper.readAllStandardError()).contains(c.logLine)) << c.logLine.toStdString();
    }
    // None of the three runs may have created anything, not even a hidden file.
    EXPECT_TRUE(QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(HelperServerSetup, BindsItsOwnSocketWithoutSystemdAndNeedsOneValidRequirement) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("own"));
    SharedConstants constants;
    constants.messageSocketLocation = root + "/run/de.tarvimox.plix.helper.sock";
    constants.authorizedClientsLocation = root + "/etc/authorized-clients.plist";
    HelperToolInfoPropertyList info{
        {R"(anchor installed and identifier "de.tarvimox.plix")"}, {}, "de.tarvimox.plix.helper"};
    // With -1 no descriptor is handed over, so the server has to create the socket at the
    // configured path.
    auto server = makeHelperServer(constants, info, -1);
    ASSERT_TRUE(server) << server.error().detail.toStdString();
    QFileInfo socket(constants.messageSocketLocation);
    ASSERT_TRUE(socket.exists());
    // On Linux, connecting to a Unix socket takes write permission on it. Everyone may therefore
    // connect, and the decision about who is served falls afterwards, per client.
    EXPECT_EQ(socket.permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);

    // Without a record of authorized clients nobody is served.
    registerHelperRoutes(**server, MonitoredProcessManager::shared());
    (*server)->start();
    auto reply = XpcClient(ClientOptions{constants.messageSocketLocation.toStdString(), getuid(), 30000})
                     .send(setPortRoute, SetPortCommandMessage{{2304}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, XpcErrorKind::refused);
    (*server)->stop();

    // An empty list is an error of its own, kept apart from a list with an unacceptable entry.
    info.authorizedClients = {};
    EXPECT_EQ(makeHelperServer(constants, info, -1).error().error, ServerSetupError::missingRequirement);
    // Naming an identifier without an anchor is not enough: the same identifier was accepted above
    // together with "anchor installed".
    info.authorizedClients = {R"(identifier "de.tarvimox.plix")"};
    EXPECT_EQ(makeHelperServer(constants, info, -1).error().error, ServerSetupError::invalidRequirement);
    info.authorizedClients = {"anchor installed"};
    // Descriptor 0 is offered here in place of -1. It is standard input and not the helper's
    // socket, and the set-up reports that instead of binding one itself.
    EXPECT_EQ(makeHelperServer(constants, info, 0).error().error, ServerSetupError::socketUnavailable);
}
