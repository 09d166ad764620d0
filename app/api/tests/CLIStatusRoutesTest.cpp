// The command-line tool's status, site, error, process and Node routes against the running server, with a fixture
// site tree, fixture services and a recording Studio host.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/StudioHostStub.h"
#include "app/php/records/NodeInstallation.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/services/StoredService.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "PlixBuildInfo.h"

namespace {

using namespace plix;
using apitest::curl;
using apitest::QuietService;
using apitest::RecordingHost;
using Json = platform::json::Value;

// A stored service of the type, its id told apart from the others' by its second group (1111, 2222, ...).
StoredService fixtureService(const char* idGroup, const QString& type, const QString& name, const QString& port) {
    StoredService service;
    // The group becomes the second block of the UUID, so "1111" gives
    // 0b7c9d3e-1111-4222-8333-944455556666. It has to be four hex digits: fromString turns
    // malformed text into the null id, and two such services could no longer be told apart.
    service.id = QUuid::fromString(QStringLiteral("{0b7c9d3e-%1-4222-8333-944455556666}").arg(idGroup));
    service.type = {type};
    service.name = name;
    service.port = port;
    service.version = "7.2";
    return service;
}

// Each test starts with the server already running on its own parked folder, a recording host and
// Studio switched on. A test then replaces the server's callbacks, or writes sites below parked,
// before it sends the request that depends on them.
struct CLIStatusRoutesTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    // The fixture keeps its own reference, so a test can still ask the host what it was told, or
    // take it away from the server by setting studioHost to null.
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    // Atomic because a test flips it while the server is running and may be reading it through
    // studioEnabled on another thread.
    std::atomic<bool> studioOn{true};
    QString parked;

    // The configuration and the parked folder are written before startServer, so the server finds
    // them from its first request on.
    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) {
            // Port 0 lets the system pick a free port, so a run does not depend on a fixed one.
            // The mail values come back in the status reply, which expects the switch off and port
            // 2525.
            config.apiPort = 0;
            config.mails = false;
            config.smtpPort = 2525;
        });
        parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
        // The temporary folder is the one parked path, so a folder "blog" made in it is the site
        // "blog", served as blog.test under the default domain. mkpath comes first to give
        // config.json a folder to land in.
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        QDir().mkpath(TessikConfig::folder());
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        startServer([this](InternalAPIServer& s) {
            s.studioHost = host;
            // The callback reads the flag whenever it is called, so a test can switch Studio on or
            // off without restarting the server.
            s.studioEnabled = [this] { return studioOn.load(); };
        });
    }
};

TEST_F(CLIStatusRoutesTest, StatusListsServicesExtraServicesPhpFpmMailAndDumps) {
    QuietService nginx("Nginx"), running("Cache");
    nginx.setStatus(ServiceStatus::active);
    // Both records carry port 6380 on purpose: a status matched by port would give them the same
    // one, while matching by id gives "error" to redis and "stopped" to mysql.
    const StoredService redis = fixtureService("1111", "redis", "Cache", "6380");
    const StoredService mysql = fixtureService("2222", "mysql", "DB", "6380");
    server->storedServices = [=] { return QList<StoredService>{redis, mysql}; };
    // The running counterpart of the redis record is a managed service under its id; it is no "service".
    running.pid = redis.idText();
    running.setStatus(ServiceStatus::error);
    // Nginx matches no stored record and is listed under "services". The other service carries the
    // redis record's id in pid, so it lends that record its status and stays out of "services".
    // Nothing matches mysql, which therefore counts as stopped.
    server->managedServices = [&] { return QList<Service*>{&nginx, &running}; };
    platform::UserDefaults::standard().set("activeVersion", QString("8.3"));

    auto result = get("/cli/status");
    EXPECT_EQ(result.status, 200);
    const Json status = body(result);
    EXPECT_EQ(status["services"], Json::parse(R"([{"name":"Nginx","status":"active"}])"));
    EXPECT_EQ(status["extraServices"], Json::parse(R"([
        {"id":"0B7C9D3E-1111-4222-8333-944455556666","name":"Cache","type":"redis","port":"6380","version":"7.2","status":"error"},
        {"id":"0B7C9D3E-2222-4222-8333-944455556666","name":"DB","type":"mysql","port":"6380","version":"7.2","status":"stopped"}])"));
    // Installed are the versions with both binaries in the bin folder, newest first; the global version shows as set.
    Json installed = Json::array();
    // Which PHP versions are installed depends on the machine, so the expected list is worked out
    // from the catalogue. Its order is the one phpVersions() gives, and the reply has to keep it.
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->isInstalled()) installed.push_back(version->version().toStdString());
    EXPECT_EQ(status["php"], (Json{{"default", "8.3"}, {"installed", installed}}));
    EXPECT_EQ(status["fpm"], Json::parse(R"({"healthy":false,"repairing":false})"));
    EXPECT_EQ(status["mail"], Json::parse(R"({"enabled":false,"smtpPort":2525})"));
    // This is the configured port, still 0, and not the one the system picked when the server
    // started listening.
    EXPECT_EQ(status["dumps"]["apiPort"], 0);
    EXPECT_EQ(status["version"], PLIX_VERSION);
    // The comparison above would also hold for two empty strings, so this makes a build without a
    // version fail.
    EXPECT_NE(status["version"], "");
    // The mail server among the services catches PHP's mails, whatever the stored switch says.
    QuietService mails(QStringLiteral("Mails"));
    // The stored switch is still false, so "enabled" can turn true only through this service. No
    // status is set on it: being in the list is enough.
    server->managedServices = [&] { return QList<Service*>{&nginx, &mails}; };
    EXPECT_EQ(body(get("/cli/status"))["mail"], Json::parse(R"({"enabled":true,"smtpPort":2525})"));
    platform::UserDefaults::standard().remove("activeVersion");
}

TEST_F(CLIStatusRoutesTest, SiteInfoAndTheLastErrorOfASite) {
    QDir().mkpath(parked + "/blog");
    // The package stands under require-dev, not require, and has to be enough for hasTuln.
    plix::testing::writeFile((parked + "/blog/composer.json").toStdString(),
                             R"({"require-dev":{"quandor/tuln":"^1"}})");
    // A queue connection that needs a worker, which hasQueue reports as true below.
    plix::testing::writeFile((parked + "/blog/.env").toStdString(), "QUEUE_CONNECTION=redis\n");
    // A plain file inside the parked folder: its path exists, yet it must not pass for a site.
    plix::testing::writeFile((parked + "/notadir").toStdString(), "");

    // A missing or empty name is the caller's mistake and gives an error, while a name that
    // matches no site is an ordinary answer with "site" set to null.
    EXPECT_EQ(body(get("/cli/site-info")), Json::parse(R"({"error":"missing site"})"));
    EXPECT_EQ(get("/cli/site-info?site=").status, 400);
    EXPECT_EQ(body(get("/cli/site-info?site=nothing")), Json::parse(R"({"site":null})"));
    EXPECT_EQ(body(get("/cli/site-info?site=notadir")), Json::parse(R"({"site":null})"));
    // ".." joined to the parked folder names a directory that does exist, so checking for a
    // directory alone would report the parent folder as a site.
    EXPECT_EQ(body(get("/cli/site-info?site=..")), Json::parse(R"({"site":null})"));
    // The first "site" pair counts.
    const Json site = body(get("/cli/site-info?site=blog&site=other"))["site"];
    ASSERT_TRUE(site.is_object()) << site.dump();
    EXPECT_EQ(site["name"], "blog");
    EXPECT_EQ(site["host"], "blog.test");
    EXPECT_EQ(site["url"], "http://blog.test");
    // The path ends in a slash, and callers that append a file name rely on that form.
    EXPECT_EQ(site["path"], (parked + "/blog/").toStdString());
    EXPECT_EQ(site["secured"], false);
    EXPECT_EQ(site["isolatedPhpVersion"], Json(nullptr));
    EXPECT_EQ(site["hasTuln"], true);
    EXPECT_EQ(site["hasQueue"], true);
    EXPECT_EQ(site["hasDevCommand"], false);
    EXPECT_EQ(site["appServer"], false);
    // The count and the head of the list are fixed here, so a PHP version added to the list the
    // server offers means changing both lines.
    ASSERT_EQ(site["availablePhpVersions"].size(), 8u);
    EXPECT_EQ(site["availablePhpVersions"][0], Json::parse(R"({"version":"8.6","installed":false})"));
    // The key has to be absent altogether, unlike isolatedPhpVersion, which is present and null.
    EXPECT_FALSE(site.contains("type"));

    // The exception and its context come from the recording host; without a host the same route
    // answers null for both, as the process test shows.
    EXPECT_EQ(body(get("/cli/site/error?site=blog")),
              Json::parse(R"({"site":"blog","exception":{"message":"boom"},"context":{"route":"/"}})"));
    // The plus sign in the query decodes to a space, so the message has to name "a b" and not the
    // raw "a+b".
    const auto unknown = get("/cli/site/error?site=a+b");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(body(unknown), Json::parse(R"({"error":"a b is not a site Plix manages."})"));
    EXPECT_EQ(get("/cli/site/error").status, 400);
}

// With Studio off, starting dev is refused with 503, but stopping it still works, so a process
// started earlier can always be ended. The app process does not depend on the switch and starts
// either way.
TEST_F(CLIStatusRoutesTest, ProcessRoutesGuardTheStudioSwitchButNeverStopping) {
    const QString off =
        "Plix Studio is off, so Plix runs no dev processes. Run them yourself in a terminal, or turn Studio on "
        "in Plix's settings under AI.";
    // The rows also fix how the site name is read: " blog " is trimmed to "blog", while two spaces
    // or the number 5 count as no site at all. An unknown action or process gives 400 with the
    // accepted words in the message.
    struct Case {
        bool studio;
        const char* body;
        int status;
        Json reply;
    } cases[] = {
        {true, R"({"site":"  ","process":"dev","action":"start"})", 400, Json{{"error", "missing site"}}},
        {true, R"({"site":"blog","process":"dev","action":"restart"})", 400,
         Json{{"error", "action must be start or stop"}}},
        {true, R"({"site":"blog","process":"web","action":"start"})", 400,
         Json{{"error", "unknown process; use app, dev, vite, tuln or queue"}}},
        {true, R"({"site":" blog ","process":"dev","action":"start"})", 200,
         Json{{"site", "blog"}, {"dev", "running"}}},
        {false, R"({"site":"blog","process":"dev","action":"start"})", 503, Json{{"error", off.toStdString()}}},
        {false, R"({"site":"blog","process":"dev","action":"stop"})", 200, Json{{"site", "blog"}, {"dev", "stopped"}}},
        {false, R"({"site":"blog","process":"app","action":"start"})", 200, Json{{"site", "blog"}, {"app", "running"}}},
        {false, R"({"site":5,"process":"app","action":"start"})", 400, Json{{"error", "missing site"}}},
    };
    // The switch is set afresh for each row, so no row depends on the one before it. The whole
    // reply is compared, and an extra key would fail too.
    for (const Case& c : cases) {
        studioOn = c.studio;
        auto result = post("/cli/processes", c.body);
        EXPECT_EQ(result.status, c.status) << c.body;
        EXPECT_EQ(body(result), c.reply) << c.body;
        // Refusals need the header as much as successes do, since a cached answer would show an
        // outdated process state. The newline closes the value, so a longer one would not match.
        EXPECT_TRUE(result.headers.contains("cache-control: no-store\n")) << c.body;
    }
    // The last row of the table left the switch off.
    studioOn = true;
    EXPECT_EQ(body(get("/cli/processes?site=blog")), Json::parse(R"({"site":"blog","app":"stopped"})"));
    EXPECT_EQ(get("/cli/processes").status, 400);
    EXPECT_EQ(body(get("/cli/processes/all")), Json::parse(R"({"sites":[{"site":"blog","app":"stopped"}]})"));

    // The recording host answers with the line count it was handed, as the one line of output. The
    // text returned here is therefore the number the route passed on after reading the query.
    auto lines = [&](const QString& value) {
        return body(get("/cli/processes/output?site=blog&process=vite&lines=" + value))["output"]["vite"][0];
    };
    // Counts are held between 1 and 500: 0 and -4 become 1, and 10000 becomes 500.
    EXPECT_EQ(lines("0"), "1");
    EXPECT_EQ(lines("-4"), "1");
    EXPECT_EQ(lines("10000"), "500");
    // Text that is no number falls back to 50 instead of being refused.
    EXPECT_EQ(lines("many"), "50");
    // A bare plus would decode to a space, so it is sent as %2B; "+12" then reads as 12.
    EXPECT_EQ(lines("%2B12"), "12");
    EXPECT_EQ(get("/cli/processes/output?site=blog&process=web").status, 400);
    // Reading follows the same rule as starting: vite's output needs Studio, the app's does not.
    studioOn = false;
    EXPECT_EQ(get("/cli/processes/output?site=blog&process=vite").status, 503);
    EXPECT_EQ(body(get("/cli/processes/output?site=blog&process=app&lines=3")),
              Json::parse(R"({"site":"blog","process":"app","output":{"app":["3"]}})"));

    // Without a Studio host nothing runs: a start or a read is refused as with Studio off.
    server->studioHost = nullptr;
    // The switch goes back on so that the 503 below can come only from the missing host.
    studioOn = true;
    EXPECT_EQ(post("/cli/processes", R"({"site":"blog","process":"dev","action":"start"})").status, 503);
    EXPECT_EQ(body(get("/cli/processes/all")), Json::parse(R"({"sites":[]})"));
    // The error route answers 404 for a site it does not know, so the folder has to exist before
    // it is asked. With no host to hold an error, both values are null and the status is not a
    // failure.
    QDir().mkpath(parked + "/blog");
    EXPECT_EQ(body(get("/cli/site/error?site=blog")),
              Json::parse(R"({"site":"blog","exception":null,"context":null})"));
}

TEST_F(CLIStatusRoutesTest, SiteServicesRewriteTheSitesEnvAndAnswerTheNewRecord) {
    QDir().mkpath(parked + "/blog");
    const std::string env = (parked + "/blog/.env").toStdString();
    // "sync" is the project's own value, which the change to "unmanaged" further down has to bring
    // back.
    plix::testing::writeFile(env, "APP_NAME=Blog\nQUEUE_CONNECTION=sync\n");
    // A Rust project that depends on quandor-rust, used for the row that asks for a MongoDB
    // service as the database.
    QDir().mkpath(parked + "/rusty");
    plix::testing::writeFile((parked + "/rusty/Cargo.toml").toStdString(),
                             "[package]\nname = \"rusty\"\n\n[dependencies]\nquandor-rust = \"1\"\n");
    const StoredService redis = fixtureService("1111", "redis", "Cache", "6380");
    // The refusal table looks this one up as "docs", so a service is found by its name in any case
    // as well, and the message gives the name as stored.
    const StoredService mongo = fixtureService("3333", "mongodb", "Docs", "27017");
    server->storedServices = [=] { return QList<StoredService>{redis, mongo}; };
    const std::string before = plix::testing::readFile(env);

    // Each row breaks one rule, and the message lists the accepted words where there is a fixed
    // set. A missing "kind" gets the same answer as an unknown one, and "redis" is no native
    // option for queue although a redis service exists.
    struct Case {
        const char* body;
        int status;
        const char* error;
    } refused[] = {
        // The category is checked before the site.
        {R"({"site":"nowhere","category":"mail","kind":"unmanaged"})", 400,
         "unknown category; use one of database, queue, cache, broadcasting"},
        {R"({"site":"nowhere","category":"queue","kind":"unmanaged"})", 404, "site not found"},
        {R"({"site":"blog","category":"queue","kind":"native","id":"redis"})", 400,
         "unknown native option for queue; use one of sync, database"},
        {R"({"site":"blog","category":"queue","kind":"service","id":"valkey"})", 404,
         "no installed service matches [valkey]"},
        {R"({"site":"rusty","category":"database","kind":"service","id":"docs"})", 400,
         "Docs is a mongodb service and cannot be used for database"},
        {R"({"site":"blog","category":"queue","kind":"other"})", 400, "kind must be unmanaged, native or service"},
        {R"({"site":"blog","category":"queue"})", 400, "kind must be unmanaged, native or service"},
    };
    for (const Case& c : refused) {
        auto result = post("/cli/site/services", c.body);
        EXPECT_EQ(result.status, c.status) << c.body;
        EXPECT_EQ(body(result), (Json{{"error", c.error}})) << c.body;
    }
    // Compared once after all the refusals, so a single one that touched the file would show here.
    EXPECT_EQ(plix::testing::readFile(env), before) << "nothing changed before a check failed";

    // The stored type written in another case finds the service.
    auto wired = post("/cli/site/services", R"({"site":"blog","category":"queue","kind":"service","id":"REDIS"})");
    EXPECT_EQ(wired.status, 200) << wired.body.toStdString();
    const Json reply = body(wired);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["category"], "queue");
    // The reply names the service by its stored id, not by the word "REDIS" that the request used
    // to find it.
    EXPECT_EQ(reply["services"]["queue"]["current"],
              Json::parse(R"({"kind":"service","id":"0B7C9D3E-1111-4222-8333-944455556666"})"));
    EXPECT_EQ(reply["services"]["queue"]["installed"][0]["name"], "Cache");
    const QString written = QString::fromStdString(plix::testing::readFile(env));
    EXPECT_TRUE(written.contains("QUEUE_CONNECTION=redis")) << written.toStdString();
    // 6380 is the fixture's port and not the 6379 Redis uses by default, so the value must come
    // from the stored record.
    EXPECT_TRUE(written.contains("REDIS_PORT=6380")) << written.toStdString();
    EXPECT_TRUE(written.contains("APP_NAME=Blog"));
    // A successful change is also announced to the Studio host.
    EXPECT_TRUE(host->taken().contains("broadcast"));
    // The site record shows the same wiring.
    EXPECT_EQ(body(get("/cli/site-info?site=blog"))["site"]["services"]["queue"]["current"]["kind"], "service");

    // Back to the project's own values, whatever "id" says.
    auto back = post("/cli/site/services", R"({"site":"blog","category":"queue","kind":"unmanaged","id":"nonsense"})");
    EXPECT_EQ(back.status, 200);
    // The wiring had replaced "sync" with "redis"; going back has to restore what the file said
    // before, not just remove the line.
    EXPECT_TRUE(QString::fromStdString(plix::testing::readFile(env)).contains("QUEUE_CONNECTION=sync"));
    auto native = post("/cli/site/services", R"({"site":"blog","category":"queue","kind":"native","id":"database"})");
    // For the kind "native" the id names one of the built-in options, so "database" here is no
    // service.
    EXPECT_EQ(body(native)["services"]["queue"]["current"], Json::parse(R"({"kind":"native","id":"database"})"));
}

// A .env that is a named pipe holds neither the route nor the site record: both answer, the write with the reason.
TEST_F(CLIStatusRoutesTest, SiteServicesRefuseAnEnvThatIsNoRegularFile) {
    QDir().mkpath(parked + "/piped");
    const QByteArray env = QFile::encodeName(parked + "/piped/.env");
    // Opening a named pipe for reading normally blocks until a writer appears, so a route that
    // opened this .env like any file would never answer. Getting any reply at all is part of what
    // is checked.
    ASSERT_EQ(::mkfifo(env.constData(), 0600), 0);
    auto written = post("/cli/site/services", R"({"site":"piped","category":"queue","kind":"native","id":"sync"})");
    EXPECT_EQ(written.status, 500);
    EXPECT_EQ(
        body(written),
        (Json{{"error", ("failed to update .env: " + parked + "/piped/.env is not a regular file").toStdString()}}));
    auto record = get("/cli/site-info?site=piped");
    EXPECT_EQ(record.status, 200);
    // The site record treats the pipe as if there were no settings to read, so the queue shows as
    // unmanaged and the request still succeeds.
    EXPECT_EQ(body(record)["site"]["services"]["queue"]["current"]["kind"], "unmanaged");
    struct stat info {};
    // lstat looks at the entry itself. Writing a new file and renaming it over the old one would
    // have replaced the pipe, and this would notice.
    EXPECT_TRUE(::lstat(env.constData(), &info) == 0 && S_ISFIFO(info.st_mode));
}

TEST_F(CLIStatusRoutesTest, NodeVersionsByMajorNewestFirstOrNoneAfterTheTimeOut) {
    server->commandLine()
        .fetchInstalledNodeVersions = [](std::function<void(QList<CommandLineRoutes::NodeVersionInfo>)> completion) {
        // The completion runs on another thread, so the route has to wait for it instead of
        // expecting the list when the call returns.
        std::thread([completion] {
            completion(
                {{"v18.20.1", false}, {"v22.3.0", true}, {"vnext.1", false}, {"v20.11.0", false}, {"v0.12.18", false}});
        }).detach();
    };
    // The major is the part before the first dot, without the "v", but a 0.x release keeps two
    // parts: v0.12.18 gives "0.12". The list arrives unsorted; "next" is no number and comes after
    // 18 and before 0.12.
    EXPECT_EQ(body(get("/cli/node")), Json::parse(R"([
        {"major":"22","version":"v22.3.0","updateAvailable":true},
        {"major":"20","version":"v20.11.0","updateAvailable":false},
        {"major":"18","version":"v18.20.1","updateAvailable":false},
        {"major":"next","version":"vnext.1","updateAvailable":false},
        {"major":"0.12","version":"v0.12.18","updateAvailable":false}])"));
    // A listing that never ends gives an empty list once the wait is over.
    server->commandLine().nodeListTimeout = std::chrono::milliseconds(100);
    // This one drops the completion without calling it, so only the shortened wait of 100 ms can
    // end the request. The answer is then an empty list with status 200, not an error.
    server->commandLine().fetchInstalledNodeVersions =
        [](std::function<void(QList<CommandLineRoutes::NodeVersionInfo>)>) {};
    auto result = get("/cli/node");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body(result), Json::array());
}

TEST_F(CLIStatusRoutesTest, NodeVersionsComeFromTheVersionManagerWithTheFlagsOfItsRecords) {
    // The runner, the system lookup and the manager's records are shared by the whole process, so
    // the originals are kept and put back for the tests that follow.
    const NodeVersion::NvmRunner saved = NodeVersion::nvmRunner();
    NodeVersion::nvmRunner() = [](const QString& command) {
        // The arrow, the star and the "system" line are decoration the parser has to pass over:
        // what remains is 18.17.0 and 22.3.0. Any other command gets empty output.
        return command == "nvm ls node" ? QString("       v18.17.0\n->     v22.3.0 *\n         system\n") : QString();
    };
    // A record the manager already checked keeps its flag when the listing finds the same release again.
    auto checked = std::make_shared<NodeVersion>("22.3.0");
    checked->setIsInstalled(true);
    checked->setHasCheckedForUpdates(true);
    checked->setUpdateAvailable(true);
    NodeVersionManager::shared().mergeIntoCache({checked});
    // This machine's own Node.js is not the version manager's.
    const auto savedSystemNode = NodeVersionManager::shared().findSystemNode;
    NodeVersionManager::shared().findSystemNode = [] { return std::optional<NodeInstallation::SystemNode>(); };

    // The request is made while the replacements are in place, and its reply is kept so that they
    // can be undone before it is compared.
    const Json listed = body(get("/cli/node"));
    NodeVersion::nvmRunner() = saved;
    NodeVersionManager::shared().findSystemNode = savedSystemNode;
    NodeVersionManager::shared().mergeIntoCache({});
    // A major with no installed release is still listed, as "24.x", while an installed one shows
    // its full version without the "v". The flag of 22.3.0 comes from the record merged in above.
    EXPECT_EQ(listed, Json::parse(R"([
        {"major":"24","version":"24.x","updateAvailable":false},
        {"major":"22","version":"22.3.0","updateAvailable":true},
        {"major":"20","version":"20.x","updateAvailable":false},
        {"major":"18","version":"18.17.0","updateAvailable":false},
        {"major":"16","version":"16.x","updateAvailable":false}])"));
}

}  // namespace
