/*
 * Checks how a script command travels from a client to the application and how its answer comes
 * back. Three small commands are registered on a server with a private socket; tests ask them
 * through the real client program or through sendScriptCommand and compare exit code, output and
 * error text. The commands run in the main loop, on the same thread as the test body, so a waiting
 * test has to keep that loop turning, which spinUntil does. The commands leave their traces in
 * file-wide variables that the tests read afterwards.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/scripting/ScriptCommand.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "helper/tests/LocalUser.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// Counts each entry into EchoDirectCommand, refused parameters included, because the increment
// comes before the parameter is read. SetUp puts it back to 0.
std::atomic<int> echoRuns{0};
std::atomic<bool> ranOffMainThread{false};
// Keeps a share in each suspended command, so that a test can resume it long after
// performDefaultImplementation has returned. It is filled and read on the main thread and
// therefore has no lock; worker threads get a copied pointer instead.
std::vector<std::shared_ptr<ScriptCommand>> suspendedCommands;

// Joins the three readings with bars so that one line of output shows them all: direct "a/b",
// named "x" and flag true give a/b|x|true. Of the two refusals passed to directText, the first is
// for a direct value that is missing or of the wrong kind, the second for a call with no argument
// dictionary at all.
class EchoDirectCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        ++echoRuns;
        if (!platform::dispatch::isMainThread()) ranOffMainThread = true;
        auto name = directText(QStringLiteral("Parameter missing. You have to specify which service to start"),
                               QStringLiteral("Failed to retrieve arguments."));
        if (!name) return std::nullopt;
        return ScriptJson(name->toStdString() + "|" + textArgument("named", "fallback").toStdString() + "|" +
                          (flagArgument("flag", false) ? "true" : "false"));
    }
};

// The direct text picks the shape of the reply: no value, an empty text, a text that holds JSON,
// or a record. A kind not compared here, such as "fail", falls through to the end and gives an
// error together with the record.
class ShapesCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto kind = unevaluatedDirectText(QStringLiteral("Invalid parameter. Expected a string."));
        if (!kind) return std::nullopt;
        if (*kind == "none") return std::nullopt;
        if (*kind == "empty") return ScriptJson("");
        if (*kind == "json") return ScriptJson(scriptJsonText(ScriptJson::array({1, "a/b"})).toStdString());
        ScriptJson record = {{"status", "running"}, {"items", ScriptJson::array({{{"name", "Redis"}}})}};
        if (*kind == "record") return record;
        setScriptError(kScriptArgumentError, QStringLiteral("Couldn't install PHP 8.4."));
        return record;  // a failure that answers a value all the same
    }
};

class SuspendCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // After suspendExecution() the value returned below is not sent; the client goes on
        // waiting until resumeExecution() is called.
        suspendExecution();
        suspendedCommands.push_back(shared_from_this());
        return ScriptJson("not the answer");
    }
};

using scripttest::ClientRun;
using scripttest::spinUntil;

class ScriptFrame : public ::testing::Test {
protected:
    // The commands are registered before start(), so the server knows them when it serves its
    // first request. A failed listen ends SetUp with server still null, which the reset in
    // TearDown accepts.
    void SetUp() override {
        suspendedCommands.clear();
        echoRuns = 0;
        runtime = plix::testing::makeTempDir("frame");
        socket = platform::scripting::scriptingSocketPath(runtime);
        auto listening = platform::scripting::ScriptingServer::listen(socket);
        ASSERT_TRUE(listening) << listening.error();
        server = std::move(*listening);
        registerScriptCommand<EchoDirectCommand>(*server, "EchoDirectCommand");
        registerScriptCommand<ShapesCommand>(*server, "ShapesCommand");
        registerScriptCommand<SuspendCommand>(*server, "SuspendCommand");
        server->start();
    }
    void TearDown() override {
        // Resuming comes before the server goes, so a test that ended early leaves no command
        // pending. For a command already answered, the extra resume is dropped.
        for (auto& command : suspendedCommands) command->resumeExecution();
        server.reset();
    }

    // Puts the fixture's --socket in front of the test's own arguments. The process runs beside
    // the test; the caller owns it and passes it to finish() to collect the result.
    std::unique_ptr<QProcess> startClient(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(PLIX_SCRIPT_CLIENT),
                       QStringList{"--socket", QString::fromStdString(socket)} + arguments);
        process->waitForStarted();
        return process;
    }
    // Turns the event loop until the process ends. A blocking waitForFinished() would hold the
    // main thread, where the client's command has to run, so neither side would get on. EXPECT is
    // used because ASSERT works only in functions that return void.
    static ClientRun finish(QProcess& process) {
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; })) << "the client did not end";
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    // The temporary unique_ptr lives until the full expression ends, so the process outlasts
    // finish().
    ClientRun client(const QStringList& arguments) { return finish(*startClient(arguments)); }

    std::string runtime;
    std::string socket;
    std::unique_ptr<platform::scripting::ScriptingServer> server;
};

}  // namespace

TEST_F(ScriptFrame, ReadsTheDirectParameterAndNamedParametersOnTheMainThread) {
    struct Case {
        QStringList arguments;
        // A script error of 10 becomes the exit code itself, while the negative numbers in these
        // tests, -1708 and -1712, come out as 1.
        int exitCode;
        std::string out;
        std::string err;
    };
    // No argument dictionary at all: the command's own text for it.
    {
        const auto run = client({"EchoDirectCommand"});
        EXPECT_EQ(run.exitCode, 10);
        EXPECT_EQ(run.err, "error 10: Failed to retrieve arguments.\n");
    }
    const std::vector<Case> table = {
        {{"EchoDirectCommand", "{}"},
         10,
         "",
         "error 10: Parameter missing. You have to specify which service to start\n"},
        {{"EchoDirectCommand", R"({"direct":"Nginx"})"},
         10,
         "",
         "error 10: Parameter missing. You have to specify which service to start\n"},
        {{"EchoDirectCommand", R"({"":5})"},
         10,
         "",
         "error 10: Parameter missing. You have to specify which service to start\n"},
        {{"EchoDirectCommand", R"({"":null})"},
         10,
         "",
         "error 10: Parameter missing. You have to specify which service to start\n"},
        {{"EchoDirectCommand", R"({"":"Nginx "})"}, 0, "Nginx |fallback|false\n", ""},
        {{"EchoDirectCommand", R"({"":"a/b","named":"x","flag":true})"}, 0, "a/b|x|true\n", ""},
        {{"EchoDirectCommand", R"({"":"n","named":7,"flag":"true"})"},
         0,
         "n|fallback|false\n",
         ""},  // wrong kinds take defaults
        {{"ShapesCommand", R"({"":["none"]})"}, 10, "", "error 10: Invalid parameter. Expected a string.\n"},
        {{"NoSuchCommand", "{}"}, 1, "", "error -1708: Unknown command: NoSuchCommand\n"},
    };
    for (const Case& c : table) {
        const auto run = client(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.out, c.out) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, c.err) << c.arguments.join(' ').toStdString();
    }
    // One call without a dictionary plus the seven EchoDirectCommand rows of the table make 8; the
    // ShapesCommand and NoSuchCommand rows do not count.
    EXPECT_EQ(echoRuns.load(), 8);
    EXPECT_FALSE(ranOffMainThread.load());
}

TEST_F(ScriptFrame, RepliesKeepNoValueEmptyTextJsonTextAndRecordsApart) {
    using platform::scripting::Json;
    // The second field is the user the server has to belong to; the client refuses a server of
    // another one.
    const platform::scripting::ClientOptions options{socket, ::geteuid(), std::chrono::milliseconds(3000), true};
    // The main loop runs the commands while the asking thread waits, so ask from a thread and spin here.
    auto askSpinning = [&](const std::string& kind) {
        // The thread writes reply before it sets done, and reply is read only after join(), so it
        // needs no lock. join() also runs when the spin has timed out, since destroying a joinable
        // thread would end the program.
        std::optional<std::expected<Json, platform::scripting::ScriptingError>> reply;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            reply = platform::scripting::sendScriptCommand(options, {"ShapesCommand", {{"", kind}}});
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        asker.join();
        return *reply;
    };
    auto none = askSpinning("none");
    ASSERT_TRUE(none);
    // No value arrives as JSON null, while the empty text below stays a string; a caller can tell
    // the two apart.
    EXPECT_TRUE(none->is_null());
    auto empty = askSpinning("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json(""));
    auto json = askSpinning("json");
    ASSERT_TRUE(json);
    ASSERT_TRUE(json->is_string());  // a JSON text stays a text
    EXPECT_EQ(json->get<std::string>(), R"([1,"a/b"])");
    auto record = askSpinning("record");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["items"][0]["name"], "Redis");

    auto failed = askSpinning("fail");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().script.errorNumber, 10);
    EXPECT_EQ(failed.error().script.errorMessage, "Couldn't install PHP 8.4.");
    // The error does not displace the value: the record returned after setScriptError travels
    // inside the error.
    ASSERT_TRUE(failed.error().script.result.has_value());
    EXPECT_EQ((*failed.error().script.result)["status"], "running");
    // The client prints the value too and exits with the number.
    const auto run = client({"ShapesCommand", R"({"":"fail"})"});
    EXPECT_EQ(run.exitCode, 10);
    // Key order counts: status stands before items, as the command built the record. Sorted keys
    // would put items first and fail here.
    EXPECT_EQ(run.out, R"({"status":"running","items":[{"name":"Redis"}]})"
                       "\n");
    EXPECT_EQ(run.err, "error 10: Couldn't install PHP 8.4.\n");
}

TEST_F(ScriptFrame, ASuspendedCommandAnswersOnceWhileOthersAreServed) {
    auto waiting = startClient({"SuspendCommand", "{}"});
    // Waits until the command has run and put itself on the list; front() below must not meet an
    // empty vector.
    ASSERT_TRUE(spinUntil([] { return suspendedCommands.size() == 1; }));
    // Another client is answered while the first waits.
    const auto meanwhile = client({"EchoDirectCommand", R"({"":"Nginx"})"});
    EXPECT_EQ(meanwhile.out, "Nginx|fallback|false\n");
    // A client that is still running shows that the other answer neither waited for this one nor
    // released it.
    EXPECT_EQ(waiting->state(), QProcess::Running);

    // The completion sets the error, then resumes, from a worker thread; a second resume is dropped.
    auto command = suspendedCommands.front();
    // The error has to be in place before the resume, which settles the reply. Joining each thread
    // in turn fixes the order, so "late" surely comes second.
    std::thread([command] {
        command->setScriptError(kScriptArgumentError, QStringLiteral("Couldn't install PHP 8.2."));
        command->resumeExecution();
    }).join();
    std::thread([command] { command->resumeExecution(ScriptJson("late")); }).join();
    const auto run = finish(*waiting);
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "error 10: Couldn't install PHP 8.2.\n");
}

// Eight threads race to answer one reply, each with its own number. resume() returns true for the
// winner alone, so counted ends at 1. Which number won is open, hence only its kind is checked.
// wait() comes after the joins, when the answer is already there.
TEST(PendingReply, TakesTheFirstOfConcurrentAnswers) {
    auto reply = std::make_shared<platform::scripting::PendingReply>();
    std::atomic<int> counted{0};
    std::vector<std::thread> resumers;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        resumers.emplace_back([&, i] {
            if (reply->resume(ScriptJson(i))) ++counted;
        });
    }
    for (auto& t : resumers) t.join();
    EXPECT_EQ(counted.load(), 1);
    auto answer = reply->wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_number_integer());
}

TEST_F(ScriptFrame, AClientThatLeavesBeforeTheResumeHarmsNothing) {
    auto leaving = startClient({"SuspendCommand", "{}"});
    ASSERT_TRUE(spinUntil([] { return suspendedCommands.size() == 1; }));
    leaving->kill();
    // Called for its wait, not its result: the client must be gone before the resume, or the reply
    // would still have a reader.
    finish(*leaving);
    std::thread([command = suspendedCommands.front()] { command->resumeExecution(ScriptJson("done")); }).join();
    // The server still answers.
    const auto after = client({"EchoDirectCommand", R"({"":"Mailpit"})"});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.out, "Mailpit|fallback|false\n");
}

TEST_F(ScriptFrame, StoppingTheServerAnswersWaitingClients) {
    auto waiting = startClient({"SuspendCommand", "{}"});
    ASSERT_TRUE(spinUntil([] { return suspendedCommands.size() == 1; }));
    // stop() itself settles the pending reply with error -1712, so the client ends without a
    // resume from the command.
    server->stop();
    const auto run = finish(*waiting);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error -1712: The application is quitting.\n");
    suspendedCommands.front()->resumeExecution();  // after the server has stopped: dropped
}

TEST_F(ScriptFrame, RefusesAClientOfAnotherUser) {
    if (::geteuid() != 0) {
        PLIX_SKIP_ROOT_ONLY() << "needs root to run a client as a second user";
    }
    auto other = helper::testing::LocalUser::create(QStringLiteral("peer"), QStringLiteral("scripting"));
    ASSERT_NE(other, nullptr) << "useradd failed";
    // A socket the other user may reach: only the kernel's peer check stands between them.
    QByteArray folder = "/tmp/scripting-sock-XXXXXX";
    // mkdtemp writes the final name over the X's in the array's own buffer and makes the folder
    // with mode 0700, closed to other users.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string path = platform::scripting::scriptingSocketPath(folder.toStdString());
    auto listening = platform::scripting::ScriptingServer::listen(path);
    ASSERT_TRUE(listening) << listening.error();
    auto open = std::move(*listening);
    registerScriptCommand<EchoDirectCommand>(*open, "EchoDirectCommand");
    open->start();
    // 0711 lets the other user pass through both folders without listing them, and 0666 gives the
    // write permission that connecting to the socket needs. Without these, file permissions would
    // turn the client away and the peer check would not be reached.
    ASSERT_EQ(::chmod(folder.constData(), 0711), 0);
    ASSERT_EQ(::chmod((folder.toStdString() + "/plix").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const QString home = other->makeFolder();
    const QString copy = home + "/plixscript";
    // The other user runs a copy from a folder of its own, so the test does not depend on the
    // build folder being open to that user.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PLIX_SCRIPT_CLIENT), copy));
    ASSERT_EQ(::chown(copy.toLocal8Bit().constData(), other->uid, other->gid), 0);

    // Even told to trust this server's owner, the other user's client gets no answer and runs nothing.
    const auto refused = other->run(copy, {"--socket", QString::fromStdString(path), "--server-uid",
                                           QString::number(::geteuid()), "EchoDirectCommand", R"({"":"Nginx"})"});
    EXPECT_EQ(refused.exitCode, 1);
    // Its own client refuses a server of another user before it sends anything.
    const auto wrongPeer =
        other->run(copy, {"--socket", QString::fromStdString(path), "EchoDirectCommand", R"({"":"Nginx"})"});
    EXPECT_EQ(wrongPeer.exitCode, 1);
    // The owner itself is served on the same socket; a command wrongly taken from the other user would have
    // run on the main loop before this one.
    const auto own = client({"--socket", QString::fromStdString(path), "EchoDirectCommand", R"({"":"Nginx"})"});
    EXPECT_EQ(own.out, "Nginx|fallback|false\n");
    // The counter is shared by both servers and was zeroed in SetUp, so 1 is the owner's run
    // alone.
    EXPECT_EQ(echoRuns.load(), 1);
    // The server goes first, so that its folder is not removed while it still listens there.
    open.reset();
    QDir(QString::fromLatin1(folder)).removeRecursively();
}
