// Running the cloud CLI: the token file, the command line and its quoting, a real run of our runner and the packed
// stand-in CLI under php8.2 against the running internal API, and finding the cloud application of a site's remote.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/integrations/CloudClient.h"
#include "app/integrations/CloudDeployOutput.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/PromptBridge.h"
#include "app/integrations/tests/BridgeServer.h"
#include "helper/tests/LocalUser.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::waitFor;
using Json = platform::json::Value;

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. The struct starts
// zeroed, so a path that cannot be read gives 0, which matches neither the 0600 nor the 0700 the
// tests ask for.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(path.toLocal8Bit().constData(), &info);
    return info.st_mode & 07777;
}

// A file that cannot be opened gives the same empty bytes as an empty file. Where the difference
// matters, a test has to check existence another way.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test an empty account list, tokens held in memory, no token file and no PHP in the
// bin folder. The account model, the credential store, the configuration and the environment
// variables belong to the whole process, so what one test leaves there would reach the next.
struct CloudClientTest : ::testing::Test {
    apitest::RestoredSettings restoredSettings;
    // File names are appended to this directly, as in bin + "php82", so the value has to end with
    // its own slash.
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    const QString configFolder = QDir::homePath() + "/.config/cloud";

    void SetUp() override {
        // The memory store goes in before the accounts are cleared, and TearDown takes it out only
        // after clearing them again, so both removals run against the test's own store.
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        // With the folder gone, the first sync of a test has to create both folder and file, which
        // is what the 0700 and 0600 checks rely on.
        QDir(configFolder).removeRecursively();
        // Links made by an earlier test would change which PHP is picked, and an archive left here
        // would win over the one in the resources folder.
        for (const char* name : {"php85", "php84", "php83", "php82", "php81", "cloud.phar"}) QFile::remove(bin + name);
        // Points the resources at an empty folder, so there is no runner until a test calls
        // resourcesNamed, which sets the variable again.
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        clearAccounts();
    }
    void TearDown() override {
        clearAccounts();
        CredentialStore::setShared(nullptr);
        platform::UserDefaults::standard().remove("cloudServiceURL");
    }
    // Three passes rather than one, because handling a queued event may queue another. It is a
    // fixed number of passes and not a wait for a condition; use waitFor for work that ends on
    // another thread or in a process.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    static void clearAccounts() {
        for (const auto& integration : IntegrationViewModel::shared().integrations())
            IntegrationViewModel::shared().remove(integration);
        settle();
    }
    // Accounts are appended through the shared model and the queued events are run before
    // returning, so calls made one after the other give the list order the token tests depend on.
    static void addAccount(const QString& type, const QString& name, const QString& token) {
        auto record = std::make_shared<Integration>();
        record->type = type;
        record->name = name;
        record->accessToken = token;
        IntegrationViewModel::shared().save(record);
        settle();
    }
    // A missing file, broken JSON or a JSON array all come out as an empty object. Its
    // "api_tokens" is then undefined, which does not equal an empty array, so a check for an empty
    // list still fails when nothing was written.
    static QJsonObject tokenFile() { return QJsonDocument::fromJson(bytesOf(CloudClient::tokenFilePath())).object(); }
    // A resources folder of this name holding our runner and the packed CLI, as an installation lays them out.
    static QString resourcesNamed(const QString& name) {
        // The name sits below a fresh temporary folder, so a caller can put spaces, quotes or
        // backslashes into the path without meeting another test's folder.
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("res")) + "/" + name;
        QDir().mkpath(folder + "/cloud");
        // Uses EXPECT because the function returns a value, and the fatal ASSERT macros work only
        // in functions returning void. A failed copy is reported here and the caller carries on.
        EXPECT_TRUE(QFile::copy(qEnvironmentVariable("PLIX_SOURCE_DIR") + "/resources/cloud/plix-cloud-runner.php",
                                folder + "/cloud/plix-cloud-runner.php"));
        EXPECT_TRUE(QFile::copy(qEnvironmentVariable("PLIX_BUILD_DIR") + "/bin/cloud.phar", folder + "/cloud.phar"));
        // The paths of the runner and the archive follow this variable, so it has to be set before
        // a ship command is asked for. The folder is returned so that callers can build the paths
        // they expect.
        qputenv("PLIX_RESOURCES_DIR", folder.toLocal8Bit());
        return folder;
    }
    // The command of a ship with our runner, the packed CLI and one cloud account, its bridge at that port.
    std::optional<CloudClient::ShipCommand> shipWithBridgeAt(int port, const QString& session) {
        // The order matters: shipCommand gives nothing without a runner and a PHP of 8.2 or newer,
        // and it takes the bridge's address from apiPort, so it comes last. Call this once per
        // test; for another port, change apiPort and ask for a new command.
        resourcesNamed("res");
        QFile::link("/usr/bin/php8.2", bin + "php82");
        addAccount("quandor-cloud", "Acme", "tok-acme");
        EXPECT_TRUE(CloudClient::syncAccountTokens());
        PlixConfig::update([port](PlixConfig& config) { config.apiPort = port; });
        return CloudClient::shipCommand(session, false);
    }
    // The run as the deploy controller starts it: its line in a shell, its values in its environment.
    static ProgramRun runShip(const CloudClient::ShipCommand& command) {
        // Starts from this process's environment so that the shell keeps its usual variables, then
        // lays the command's values over it; a key present in both takes the command's value.
        QMap<QString, QString> environment = processEnvironmentDictionary();
        environment.insert(command.environment);
        return runProgramToEnd("/bin/sh", {"-c", command.line},
                               QString::fromStdString(plix::testing::makeTempDir("site")), environment);
    }
};

// Follows one token file through its life: made from nothing, rewritten around foreign keys,
// refused when it cannot be understood, and started afresh when blank.
TEST_F(CloudClientTest, TheTokenFileGetsTheAccountsTokensAndKeepsWhatElseItHolds) {
    // No account: an empty list, in an owner-only file and folder made here.
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    EXPECT_EQ(tokenFile().value("api_tokens"), QJsonArray());
    EXPECT_EQ(modeOf(CloudClient::tokenFilePath()), 0600u);
    EXPECT_EQ(modeOf(configFolder), 0700u);

    // Cloud accounts only, in list order, empty tokens dropped, the same organisation twice kept twice.
    addAccount("quandor-cloud", "Acme", "t-1");
    // The type alone decides whether an account counts. This one has a token and still must not
    // appear in the list.
    addAccount("ostrel", "Servers", "not-cloud");
    addAccount("quandor-cloud", "Acme", "t-2");
    addAccount("quandor-cloud", "Empty", "");
    EXPECT_EQ(CloudClient::accountTokens(), (QStringList{"t-1", "t-2"}));
    // Opens the folder to others, and the file is set to 0644 further down, so the sync has to
    // tighten both again and not merely create them with the right modes.
    QFile::setPermissions(configFolder,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    plix::testing::writeFile(CloudClient::tokenFilePath().toStdString(),
                             R"({"theme": {"dark": true}, "api_tokens": ["gone"], "region": "eu"})");
    ::chmod(CloudClient::tokenFilePath().toLocal8Bit().constData(), 0644);
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    const QJsonObject written = tokenFile();
    // Only "api_tokens" is replaced: the old "gone" disappears, while the nested theme object and
    // the region come back unchanged.
    EXPECT_EQ(written.value("api_tokens"), QJsonArray({"t-1", "t-2"}));
    EXPECT_EQ(written.value("theme"), QJsonObject({{"dark", true}}));
    EXPECT_EQ(written.value("region"), "eu");
    EXPECT_EQ(modeOf(CloudClient::tokenFilePath()), 0600u) << "the file is replaced, not rewritten in place";
    EXPECT_EQ(modeOf(configFolder), 0700u);
    // Hidden files are counted too, so a temporary file with a leading dot would make the size 2
    // and fail the check.
    EXPECT_TRUE(QDir(configFolder).entryList(QDir::Files | QDir::Hidden).size() == 1)
        << "no temporary file left behind";

    // A file that is no JSON object is left as it is, and the run is refused with a reason.
    for (const std::string broken : {"{\"theme\": ", "[\"t-1\"]", "null"}) {
        // The three texts fail in different ways: the first is cut off, the second is valid JSON
        // but an array, the third is a bare null. Overwriting any of them would lose content the
        // sync could not carry over.
        plix::testing::writeFile(CloudClient::tokenFilePath().toStdString(), broken);
        const auto refused = CloudClient::syncAccountTokens();
        ASSERT_FALSE(refused) << broken;
        EXPECT_TRUE(refused.error().contains("not a JSON object")) << refused.error().toStdString();
        // Compares raw bytes, because tokenFile would read each of these texts as the same empty
        // object and hide a change.
        EXPECT_EQ(bytesOf(CloudClient::tokenFilePath()).toStdString(), broken);
    }
    // An empty one holds nothing to keep.
    plix::testing::writeFile(CloudClient::tokenFilePath().toStdString(), "\n");
    // A lone newline is not valid JSON either, yet it is accepted, so blank content has to be told
    // apart from broken content before parsing is judged.
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    EXPECT_EQ(tokenFile().value("api_tokens"), QJsonArray({"t-1", "t-2"}));
}

TEST_F(CloudClientTest, TheCommandUsesTheNewestPhpAndQuotesEveryValueAsOneWord) {
    // The space in the folder name makes the expected command below show that the runner's path is
    // quoted.
    const QString resources = resourcesNamed("Application Support");
    // Without PHP 8.2 or newer there is no command.
    QFile::link("/usr/bin/php8.2", bin + "php81");
    // The link leads to PHP 8.2, yet it is turned down because it is called php81. The choice goes
    // by the file's name, not by the version the binary would report.
    EXPECT_EQ(CloudClient::phpBinaryPath(), std::nullopt);
    EXPECT_EQ(CloudClient::shipCommand("S", false), std::nullopt);
    QFile::link("/usr/bin/php8.2", bin + "php82");
    EXPECT_EQ(CloudClient::phpBinaryPath(), bin + "php82");
    QFile::link("/usr/bin/php8.2", bin + "php85");
    // Both php82 and php85 exist now and lead to the same binary, so only the order of preference
    // among the names can produce this answer.
    EXPECT_EQ(CloudClient::phpBinaryPath(), bin + "php85");

    PlixConfig::update([](PlixConfig& config) { config.apiPort = 2400; });
    EXPECT_EQ(CloudClient::bridgeURL(), "http://127.0.0.1:2400");
    EXPECT_EQ(CloudClient::cloudPharPath(), resources + "/cloud.phar");
    // The values the runner reads go in its environment; the command line names none of them.
    EXPECT_EQ(CloudClient::shipCommand("5E0F", true),
              (CloudClient::ShipCommand{
                  "clear && \"" + bin + "php85\" \"" + resources + "/cloud/plix-cloud-runner.php\" ship",
                  {{"PLIX_CLOUD_PHAR", resources + "/cloud.phar"},
                   {"PLIX_BRIDGE_URL", "http://127.0.0.1:2400"},
                   {"PLIX_BRIDGE_SESSION", "5E0F"}}}));
    // An archive in the bin folder comes first.
    QFile::copy(resources + "/cloud.phar", bin + "cloud.phar");
    EXPECT_EQ(CloudClient::cloudPharPath(), bin + "cloud.phar");
    // PHP and the archive are still in place, so the missing runner alone accounts for there being
    // no command.
    QFile::remove(resources + "/cloud/plix-cloud-runner.php");
    EXPECT_EQ(CloudClient::shipCommand("S", false), std::nullopt) << "no runner";

    // The shell reads each quoted value back as exactly that one word.
    for (const QString& value :
         {QString("plain"), QString("with space"), QString("$HOME and ${x}"), QString("say \"hi\""), QString("`id`"),
          QString("back\\slash\\"), QString("$(id) 'single' \\$ \\\"")}) {
        // printf repeats its format for each argument, so the bars count the words. Two quoted
        // copies of "with space" print "with space|with space|"; unquoted they would print
        // "with|space|with|space|". A value the shell expanded would differ in its text.
        const ProgramRun run = runProgramToEnd("/bin/sh", {"-c", "printf '%s|' " + CloudClient::commandQuoted(value) +
                                                                     " " + CloudClient::commandQuoted(value)});
        EXPECT_EQ(run.output, value + "|" + value + "|") << value.toStdString();
    }
}

// The runner and the packed CLI for real: php8.2, the internal API's prompt bridge, the site's folder.
struct CloudRunTest : CloudClientTest {
    std::unique_ptr<InternalAPIServer> server;
    PromptBridge& bridge = PromptBridge::shared();
    // The bridge is shared by the whole process, so each test takes a fresh id and cannot receive
    // questions or exits meant for another test's session.
    QString session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QList<Json> questions;
    // One "code reason" entry for each exit report, in order of arrival. Like the questions, the
    // entries are added by calls run on the application's thread, so the test body reads them
    // without a lock.
    QStringList exits;

    void SetUp() override {
        CloudClientTest::SetUp();
        server = plix::testing::startBridgeServer();
        ASSERT_EQ(server->status(), ServiceStatus::active);
        // Has to come after the base SetUp, which removes every PHP link from the bin folder.
        QFile::link("/usr/bin/php8.2", bin + "php82");
    }
    void TearDown() override {
        // The session's handlers capture this fixture, so the session ends first, while the
        // fixture is still whole. The server stops next, and the base clears the accounts and the
        // store last.
        bridge.endSession(session);
        server->stop();
        CloudClientTest::TearDown();
    }

    // Answers each question on the main thread, as the deploy controller does, from the answers by prompt type.
    void answerWith(QMap<QString, Json> answers) {
        bridge.registerSession(
            session, "shop",
            PromptBridge::NativeHandlers{
                [this, answers](const Json& payload) {
                    // The payload is captured by value because the call may run after the handler
                    // has returned and its reference is gone. The answer is matched to the
                    // question by the requestId taken from it.
                    QMetaObject::invokeMethod(qApp, [this, answers, payload] {
                        questions << payload;
                        const QString type = QString::fromStdString(payload.value("promptType", ""));
                        // A prompt type without an entry in the map is answered with a
                        // default-built value. The final false marks the answer as not cancelled.
                        bridge.answer(session, QString::fromStdString(payload["requestId"].get<std::string>()),
                                      answers.value(type), false);
                    });
                    // True says the question was taken and its answer will follow; returning false
                    // refuses it, as the last run of the failure test does.
                    return true;
                },
                [this](qint64 code, std::optional<QString> reason) {
                    // A missing reason is written as "none", so a plain success reads "0 none".
                    QMetaObject::invokeMethod(
                        qApp, [this, code, reason] { exits << QString::number(code) + " " + reason.value_or("none"); });
                }});
    }
    // The status stays 0 unless the shell reports a failure, so a 0 means a good run only together
    // with the stopped event that ship waits for.
    struct Run {
        QString output;
        qint64 status = 0;
    };
    Run ship(const QString& site) {
        const std::optional<CloudClient::ShipCommand> command = CloudClient::shipCommand(session, false);
        EXPECT_TRUE(command);
        // ASSERT cannot be used in a function that returns a value, so the missing command is
        // reported above and an empty run returned before the optional is read.
        if (!command) return {};
        Shell shell;
        Run run;
        bool stopped = false;
        QObject::connect(&shell, &Shell::publisher, [&](const ShellEvent& event) {
            // Both streams go into one text in the order their events arrive, and this joined text
            // is what the deploy parsers are given.
            if (event.kind == ShellEvent::Kind::output || event.kind == ShellEvent::Kind::error)
                run.output += event.text;
            if (event.kind == ShellEvent::Kind::failed) run.status = event.status;
            if (event.kind == ShellEvent::Kind::stopped) stopped = true;
        });
        EXPECT_TRUE(shell.runInDirectory(command->line, site, command->environment));
        // The session reaches the runner through its environment alone: the shell's arguments never hold it.
        EXPECT_FALSE(shell.task->arguments.join(' ').contains(session))
            << shell.task->arguments.join(' ').toStdString();
        // The runner's questions are answered by calls queued to this same thread, so the wait has
        // to keep handling events. Blocking here instead would leave the first question open and
        // the run would never end.
        EXPECT_TRUE(waitFor([&] { return stopped; }, 60000)) << run.output.toStdString();
        return run;
    }
};

TEST_F(CloudRunTest, TheCLIsQuestionsAreAnsweredThroughTheBridgeAndItsEndIsReported) {
    // Every awkward character in the folders the command names and runs in.
    resourcesNamed("Plix $HOME \"q\" `id` back\\slash");
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site")) + "/my $shop `x` \"y\"";
    QDir().mkpath(site);
    addAccount("quandor-cloud", "Acme", "tok-acme");
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    answerWith({{"select", Json("us-east")}, {"text", Json("My Shop")}, {"confirm", Json(true)}});

    const Run run = ship(site);
    EXPECT_EQ(run.status, 0) << run.output.toStdString();
    // The exit report comes through the bridge and the end of the run through the shell, so
    // neither is sure to be seen first. The report is waited for separately before it is compared.
    ASSERT_TRUE(waitFor([&] { return exits.size() == 1; })) << run.output.toStdString();
    EXPECT_EQ(exits, QStringList{"0 none"});
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(questions[0]["label"], "Which region should the application run in?") << "the escapes were cleaned away";
    EXPECT_EQ(questions[0]["type"], "prompt.request");
    EXPECT_EQ(questions[0]["options"][1]["value"], "us-east");
    // The question's default is the name of the folder the tool runs in, so the spaces, dollar
    // sign, backticks and quotes must have passed through the shell unexpanded.
    EXPECT_EQ(questions[1]["default"], "my $shop `x` \"y\"") << "the CLI ran in the site's folder";
    // Shows that two earlier answers arrived: the text "My Shop" appears as "my-shop" and the
    // select's "us-east" as the region. The deployed address checked next is built from the same
    // two values.
    EXPECT_EQ(questions[2]["label"], "Ship my-shop to us-east now?");
    EXPECT_EQ(cloudDeployedURL(run.output), "https://my-shop.us-east.quandor.cloud");
    EXPECT_EQ(cloudDeployDuration(run.output), "0:04");
    CloudDeployStepTracker tracker;
    tracker.feed(run.output);
    EXPECT_EQ(tracker.current().stage, CloudDeployStepTracker::Stage::releasing);
    EXPECT_EQ(tracker.current().label, "Finishing up…");
}

// Makes three runs in one session. The exit entries pile up across them and are compared together
// at the end, so the order of the runs is part of what is expected.
TEST_F(CloudRunTest, AFailedBuildARefusedQuestionAndAMissingTokenEachEndTheRunAsTheySay) {
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    resourcesNamed("res");
    // No token: the CLI says so in its failure frame.
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    // No question is expected without a token, but the session still has to be registered for its
    // exit report to be recorded.
    answerWith({});
    Run run = ship(site);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(cloudDeployFailureMessage(run.output),
              "No API token found. Connect a Quandor Cloud account, then ship again.");

    addAccount("quandor-cloud", "Acme", "tok-acme");
    ASSERT_TRUE(CloudClient::syncAccountTokens());
    answerWith({{"select", Json("eu-central")}, {"text", Json("fail-app")}, {"confirm", Json(true)}});
    run = ship(site);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(cloudDeployFailureMessage(run.output),
              "Build step \"composer install\" exited with 1. Your requirements could not be resolved.");

    // A refused question reaches the CLI as a cancellation: it ends interrupted.
    bridge.registerSession(session, "shop",
                           PromptBridge::NativeHandlers{[](const Json&) { return false; },
                                                        [this](qint64 code, std::optional<QString> reason) {
                                                            QMetaObject::invokeMethod(qApp, [this, code, reason] {
                                                                exits << QString::number(code) + " " +
                                                                             reason.value_or("none");
                                                            });
                                                        }});
    run = ship(site);
    // 130 is the shell convention for a program ended by an interrupt: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(run.status, 130);
    ASSERT_TRUE(waitFor([&] { return exits.size() == 3; }));
    // A failure reports the reason its frame shows, so no one has to wait for the output to find it.
    EXPECT_EQ(exits,
              (QStringList{"1 No API token found. Connect a Quandor Cloud account, then ship again.",
                           "1 Build step \"composer install\" exited with 1. Your requirements could not be resolved.",
                           "130 Cancelled in Plix."}));
}

// Root only: another account that took the internal API's port while Plix was not running hears nothing.
TEST_F(CloudClientTest, TheRunnerTellsNothingToAnotherAccountOnTheBridgesPort) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a second local user needs root";
    auto user = helper::testing::LocalUser::create("r", "cloudrun");
    ASSERT_TRUE(user) << "could not create a throwaway user";
    const int port = plix::testing::freeLoopbackPort(SOCK_STREAM);
    QProcess squatter;
    user->startByteCountingListener(squatter, port);
    QByteArray heard;
    // Reading empties the process's buffer, so each read is added to what was heard before.
    // Waiting for "ready" makes sure the port is held by the other user before the runner starts.
    ASSERT_TRUE(waitFor([&] { return (heard += squatter.readAll()).contains("ready\n"); }));
    const std::optional<CloudClient::ShipCommand> command = shipWithBridgeAt(port, "SESSION");
    ASSERT_TRUE(command);
    const ProgramRun run = runShip(*command);
    // Without the bridge the first question goes unanswered and the tool stops there.
    EXPECT_EQ(run.exitStatus, 130) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("shipped:"));
    // The question and the exit report each connected, found the server another account's and sent nothing.
    ASSERT_TRUE(waitFor([&] { return (heard += squatter.readAll()).count("connection") >= 2; })) << heard.toStdString();
    // Every connection line must report zero bytes. Two lines of "connection 0" count 2 on both
    // sides, while a "connection 57" would count only on the right and break the equality.
    EXPECT_EQ(heard.count("connection 0\n"), heard.count("connection")) << heard.toStdString();
    squatter.kill();
    squatter.waitForFinished(5000);
}

// Root only: a listener of this user's when the runner looks, another account's by the time it connects (the
// connection held back until the port changed hands). The owner is asked of the connection the question goes on.
TEST_F(CloudClientTest, TheRunnerAsksWhoseServerTookTheConnectionItSendsOn) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "another account's listener needs root";
    int port = 0;
    // The call fills in the port it took. This listener stays open until the runner is about to
    // connect, so a look at the port's owner before that point finds this user.
    int own = plix::testing::listenOnLoopback(port);
    ASSERT_GE(own, 0);
    const std::optional<CloudClient::ShipCommand> command = shipWithBridgeAt(port, "SESSION-KEPT");
    ASSERT_TRUE(command);
    const QString gate = QString::fromStdString(plix::testing::makeTempDir("gate"));
    QProcess runner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = command->environment.cbegin(); it != command->environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    // The preloaded library is handed from the shell to PHP through the environment. It signals
    // with a "reached" file in the gate folder and holds the connection until a "go" file appears
    // there; the port tells it which connection to hold.
    environment.insert("LD_PRELOAD", PLIX_CONNECT_GATE);
    environment.insert("PLIX_CONNECT_GATE", gate);
    environment.insert("PLIX_CONNECT_GATE_PORT", QString::number(port));
    runner.setProcessEnvironment(environment);
    runner.setWorkingDirectory(QString::fromStdString(plix::testing::makeTempDir("site")));
    runner.start("/bin/sh", {"-c", command->line});
    ASSERT_TRUE(runner.waitForStarted(5000));
    // The sequence from here is fixed: the runner stands at its connection, this user's listener
    // closes to free the port, the other account takes it, and only then is the runner let go.
    const bool reached = waitFor([&] { return QFile::exists(gate + "/reached"); }, 20000);
    ::close(own);
    std::optional<plix::testing::ForeignListener> squatter;
    if (reached) squatter.emplace(65534, port, AF_INET, plix::testing::ForeignListener::Serving::answer);
    // Written even when the runner never reached the gate or the other listener failed, so that a
    // runner held there later can go on and end.
    QFile go(gate + "/go");
    EXPECT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    const bool ended = runner.waitForFinished(30000);
    if (!ended) runner.kill();
    runner.waitForFinished(5000);
    // The fatal checks wait until the runner has ended or been killed, since an earlier return
    // would leave it running. This one also guards the reads of squatter below, which is set only
    // when the gate was reached.
    ASSERT_TRUE(reached) << "the runner never connected: " << runner.readAllStandardError().toStdString();
    ASSERT_TRUE(squatter->listening());
    EXPECT_TRUE(ended);
    EXPECT_EQ(runner.exitCode(), 130) << runner.readAllStandardError().toStdString();
    const std::string heard = squatter->leave();
    EXPECT_EQ(heard, "") << "the other account heard the question";
}

// A bridge of this user's that answers each question with the body given, chunked as it stands, and records the
// exit report's body. Raw, so that the framing can be broken.
class ChunkedBridge {
public:
    explicit ChunkedBridge(std::string chunkedAnswer) : answer_(std::move(chunkedAnswer)) {
        // The close-on-exec flag keeps the listening socket out of the programs the test starts.
        // The address is zeroed, so its port is 0 and the kernel picks a free one, which is read
        // back after the bind.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, when the socket listens and the port is known, since the thread uses the
        // listener at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~ChunkedBridge() {
        // The flag is set, the thread joined and only then the listener closed, so the thread
        // never polls a closed descriptor. Its poll gives up after 100 ms, which bounds how long
        // an idle thread takes to notice.
        ending_ = true;
        thread_.join();
        ::close(listener_);
    }
    // The thread works on this very object through its captured pointer, and the destructor closes
    // the descriptor, so a copy could share neither.
    ChunkedBridge(const ChunkedBridge&) = delete;
    ChunkedBridge& operator=(const ChunkedBridge&) = delete;

    std::string exitReport() {
        std::lock_guard locked(lock_);
        return exitReport_;
    }
    int port = 0;

private:
    void serve() {
        while (!ending_) {
            pollfd waiting{listener_, POLLIN, 0};
            // A timeout and an error both lead back to the loop's condition, which is where the
            // ending flag is seen.
            if (::poll(&waiting, 1, 100) != 1) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string request;
            char buffer[4096];
            for (;;) {
                // A request may arrive in pieces, so reading goes on until the blank line and the
                // announced body are both in. With the blank line at offset 120 and a length of
                // 40, that takes 120 + 4 + 40 = 164 bytes. The header is searched for in exactly
                // this spelling.
                const std::size_t split = request.find("\r\n\r\n");
                if (split != std::string::npos) {
                    const std::size_t length = request.find("Content-Length: ");
                    if (length != std::string::npos &&
                        request.size() >= split + 4 + std::stoul(request.substr(length + 16)))
                        break;
                }
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, std::size_t(got));
            }
            // The plain reply serves the exit report and any other request. Every reply announces
            // that the connection closes, matching the one request handled per connection.
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            // The space after the path makes the match exact, so a longer path with the same
            // beginning does not receive the answer.
            if (request.starts_with("POST /cli-prompt "))
                reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + answer_;
            else if (request.starts_with("POST /cli-exit ")) {
                std::lock_guard locked(lock_);
                exitReport_ = request.substr(request.find("\r\n\r\n") + 4);
            }
            // MSG_NOSIGNAL turns a peer that has already gone into a failed send, reported by this
            // check, instead of a SIGPIPE that would end the test program.
            EXPECT_EQ(::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
            ::close(connection);
        }
    }

    std::string answer_;
    int listener_ = -1;
    // Set by the thread that destroys the bridge and read by the serving thread, hence atomic. The
    // exit report crosses between the same threads under the lock.
    std::atomic<bool> ending_ = false;
    std::mutex lock_;
    std::string exitReport_;
    std::thread thread_;
};

// An answer is taken only as its chunks frame it: one whose chunk runs past its size is no answer, where two bytes
// there used to be skipped unread and what followed taken for the answer's rest.
TEST_F(CloudClientTest, TheRunnerTakesAChunkedAnswerOnlyWhenItsFramingHolds) {
    const std::string answer = R"({"cancelled":true})";
    // The answer has 18 characters: one chunk carries "{" and the next the other 17, which is 11
    // in hexadecimal, with an extension after its size. The second case puts XX where the first
    // chunk's line end belongs, so a reader that skipped two bytes there would rebuild the very
    // same answer.
    const struct {
        const char* framing;
        std::string chunks;
        const char* reason;
    } cases[] = {
        {"sound", "1\r\n{\r\n11;x=y\r\n" + answer.substr(1) + "\r\n0\r\n\r\n", "Cancelled in Plix."},
        {"out of step", "1\r\n{XX11\r\n" + answer.substr(1) + "\r\n0\r\n\r\n", "Plix did not answer the question."},
    };
    // True only for the first case: std::exchange hands back the old value and stores false, so
    // the second case asks for a new command with the links and the account already in place.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framing);
        ChunkedBridge bridge(c.chunks);
        // The resources and the account once; the bridge's port for each.
        PlixConfig::update([&bridge](PlixConfig& config) { config.apiPort = bridge.port; });
        const std::optional<CloudClient::ShipCommand> command = std::exchange(first, false)
                                                                    ? shipWithBridgeAt(bridge.port, "SESSION")
                                                                    : CloudClient::shipCommand("SESSION", false);
        ASSERT_TRUE(command);
        const ProgramRun run = runShip(*command);
        EXPECT_EQ(run.exitStatus, 130) << run.output.toStdString();
        // Both cases end with 130, a cancelled question and an unanswered one alike, so only the
        // reason in the report tells them apart. The search is on the raw text and expects no
        // space after the colon.
        EXPECT_NE(bridge.exitReport().find(std::string("\"reason\":\"") + c.reason + "\""), std::string::npos)
            << bridge.exitReport();
    }
}

TEST(CloudLookup, TheRepositoryIsTheOriginOnTheCodeHostAndNothingElse) {
    // The cases below spell this host out, so they mean nothing if the domain is another one; the
    // test stops here in that case.
    ASSERT_EQ(CloudClient::codeHostDomain(), "github.com");
    // The host has to match as a whole: a longer name ending in it, one beginning with it, and the
    // name inside another host's path all give nothing. A user name or token before the host is
    // passed over, a closing ".git" is dropped, and the letter case of the slug is kept.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"git@github.com:Acme/Shop.git", "Acme/Shop"},
        {"https://github.com/acme/shop.git", "acme/shop"},
        {"ssh://git@github.com/acme/shop", "acme/shop"},
        {"https://token@github.com/acme/shop", "acme/shop"},
        {"https://evilgithub.com/acme/shop", std::nullopt},
        {"https://github.com.evil.test/acme/shop", std::nullopt},
        {"https://gitlab.test/github.com/acme/shop", std::nullopt},
        {"https://github.com/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [remote, slug] : cases) {
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("repo"));
        ASSERT_TRUE(runProgramToEnd("/usr/bin/git", {"init", "-q", folder}).succeeded());
        // The empty entry stands for a repository with no origin at all, so no remote is added for
        // it.
        if (!remote.isEmpty()) {
            ASSERT_TRUE(runProgramToEnd("/usr/bin/git", {"-C", folder, "remote", "add", "origin", remote}).succeeded());
        }
        EXPECT_EQ(CloudClient::repositorySlug(folder), slug) << remote.toStdString();
    }
    EXPECT_EQ(CloudClient::repositorySlug("/nonexistent/folder"), std::nullopt);
}

// An application list as the service sends it, with the application's and environments' attributes given.
QJsonDocument applications(const QJsonObject& relationships, const QJsonArray& environments,
                           const QJsonObject& extraAttributes = {}) {
    QJsonObject attributes{{"name", "Shop"}, {"repository", QJsonObject{{"full_name", "Acme/Shop"}}}};
    // Inserting replaces a key already there, so a case can override the name or the repository as
    // well as add attributes.
    for (auto it = extraAttributes.begin(); it != extraAttributes.end(); ++it) attributes.insert(it.key(), it.value());
    // An application of another repository comes first, so taking the first entry without
    // comparing repositories would give the wrong id.
    const QJsonArray data{
        QJsonObject{{"id", "other"},
                    {"attributes", QJsonObject{{"repository", QJsonObject{{"full_name", "acme/blog"}}}}}},
        QJsonObject{{"id", "app-1"}, {"attributes", attributes}, {"relationships", relationships}}};
    // The relationships hold only ids, and the environments' attributes stand under "included"; a
    // lookup has to join the two by id and type.
    return QJsonDocument(QJsonObject{{"data", data}, {"included", environments}});
}
QJsonObject environment(const QString& id, const QJsonObject& attributes, const QString& type = "environments") {
    return {{"type", type}, {"id", id}, {"attributes", attributes}};
}
QJsonObject defaultEnvironment(const QString& id) {
    return {{"defaultEnvironment", QJsonObject{{"data", QJsonObject{{"id", id}}}}}};
}

TEST(CloudLookup, TheApplicationItsEnvironmentAndRegionAreTakenFromTheList) {
    using App = CloudClient::LinkedApp;
    const QJsonObject production{
        {"name", "production"}, {"vanity_domain", "shop.quandor.cloud"}, {"region", "eu-central"}};
    // The staging environment is listed first on purpose of the cases below: the default "env-1"
    // can then be found only by its id and not by its position.
    const QJsonArray both{environment("env-2", {{"name", "staging"}, {"vanity_domain", "http://staging.test"}}),
                          environment("env-1", production)};
    struct Case {
        const char* name;
        QJsonDocument document;
        std::optional<App> expected;
    };
    // An environment that cannot be resolved still leaves the application found, only without
    // address, environment or region. The environment's region is preferred: "ap-south" from its
    // cluster wins over "app-region", while a cluster with nothing but a numeric id gives none and
    // the application's "us-east" is used.
    const std::vector<Case> cases{
        {"the default environment", applications(defaultEnvironment("env-1"), both),
         App{"app-1", "Shop", "https://shop.quandor.cloud", "Acme/Shop", "production", "eu-central"}},
        {"no default: the first listed environment",
         applications({{"environments",
                        QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "env-2"}}, QJsonObject{{"id", "env-1"}}}}}}},
                      both),
         App{"app-1", "Shop", "http://staging.test", "Acme/Shop", "staging", std::nullopt}},
        {"the default environment missing from included", applications(defaultEnvironment("env-9"), both),
         App{"app-1", "Shop", std::nullopt, "Acme/Shop", std::nullopt, std::nullopt}},
        {"an included resource of another type",
         applications(defaultEnvironment("env-1"), {environment("env-1", production, "instances")}),
         App{"app-1", "Shop", std::nullopt, "Acme/Shop", std::nullopt, std::nullopt}},
        {"the region from the application, as an object's slug; an empty name is none",
         applications(
             defaultEnvironment("env-1"),
             {environment("env-1", {{"name", ""}, {"vanity_domain", ""}, {"cluster", QJsonObject{{"id", 3}}}})},
             {{"region_name", QJsonObject{{"slug", "us-east"}}}}),
         App{"app-1", "Shop", std::nullopt, "Acme/Shop", std::nullopt, "us-east"}},
        {"the region from an environment's cluster object",
         applications(defaultEnvironment("env-1"),
                      {environment("env-1", {{"cluster", QJsonObject{{"identifier", "ap-south"}}}})},
                      {{"region", "app-region"}}),
         App{"app-1", "Shop", std::nullopt, "Acme/Shop", std::nullopt, "ap-south"}},
        {"no relationships at all", applications({}, both),
         App{"app-1", "Shop", std::nullopt, "Acme/Shop", std::nullopt, std::nullopt}},
        {"not JSON", QJsonDocument(), std::nullopt},
    };
    // The slug asked for is in lower case and the list holds "Acme/Shop", so the comparison
    // ignores case while the result keeps the service's spelling.
    for (const Case& c : cases) EXPECT_EQ(CloudClient::findApp("acme/shop", c.document), c.expected) << c.name;
    EXPECT_EQ(CloudClient::findApp("acme/other", cases[0].document), std::nullopt);
}

TEST_F(CloudClientTest, EachAccountIsAskedInTurnUntilOneSeesTheRepository) {
    plix::testing::AnsweringHttpServer service;
    // The address is set with a closing slash, and the targets expected below still begin with a
    // single one. The setting outlives the test body and is removed in TearDown.
    platform::UserDefaults::standard().set("cloudServiceURL", service.address + "/");
    std::vector<std::string> authorizations;
    std::mutex lock;
    service.server.router().add("GET", "/api/applications", [&](platform::http::Request& request) {
        std::lock_guard guard(lock);
        authorizations.push_back(*request.header("authorization") + " " + *request.header("accept") + " " +
                                 request.target);
        platform::http::Response response;
        // An account whose token is refused must not end the search, and neither must one that
        // answers properly with an empty list, as "other" does below.
        if (*request.header("authorization") == "Bearer expired") return platform::http::Response::empty(401);
        response.body = applications(defaultEnvironment("env-1"), {environment("env-1", {{"name", "production"}})})
                            .toJson()
                            .toStdString();
        if (*request.header("authorization") == "Bearer other") response.body = "{\"data\":[]}";
        return response;
    });
    auto lookup = [](const QString& slug) {
        // The outer optional says whether the callback has run, the inner one whether an
        // application was found. Without the two levels, "still waiting" and "found nothing" would
        // look the same.
        std::optional<std::optional<CloudClient::LinkedApp>> result;
        CloudClient::linkedApp(slug, [&](std::optional<CloudClient::LinkedApp> app) { result = std::move(app); });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    };
    EXPECT_EQ(lookup("Acme/Shop"), std::nullopt) << "no account";
    addAccount("quandor-cloud", "Old", "expired");
    addAccount("quandor-cloud", "Elsewhere", "other");
    addAccount("quandor-cloud", "Acme", "good");
    addAccount("quandor-cloud", "Acme too", "also-good");
    const auto app = lookup("ACME/shop");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->repository, "Acme/Shop");
    EXPECT_EQ(app->environment, "production");
    std::lock_guard guard(lock);
    // Three requests for four accounts: the search stops at "good", so "also-good" never appears,
    // and the first lookup, made without accounts, sent none.
    EXPECT_EQ(authorizations, (std::vector<std::string>{
                                  "Bearer expired application/vnd.api+json /api/applications?include=environments",
                                  "Bearer other application/vnd.api+json /api/applications?include=environments",
                                  "Bearer good application/vnd.api+json /api/applications?include=environments"}))
        << "later accounts are not asked";
}

}  // namespace
